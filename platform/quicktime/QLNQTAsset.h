#pragma once
// A QuickTime movie as an atom tree: its top-level atoms ("ftyp", "moov", "free", "mdat"...) as
// the children of a root without a header. Media data is not loaded from files: a top-level
// "mdat" keeps only its position and size (its payload is external), so a header can be read
// from a file of any length, and the header region of a growing file, whose "mdat" runs past the
// data written so far, parses as well.
#include "platform/quicktime/QLNQTAtom.h"
#include "platform/quicktime/QLNQTmoovAtom.h"

class QLNQTAsset
{
public:
    // Top-level atoms other than media data are held in memory up to this size.
    static constexpr qint64 kMaxLoadedAtomSize = qint64(1) << 30;

    QLNQTAsset();

    // Each parses the whole range and fails (leaving the asset empty) on a malformed atom or when
    // there is no "moov".
    bool initWithData(const QByteArray& data, Error* error = nullptr);
    // length -1: to the end of data. Source offsets count from the start of data.
    bool initWithDataRange(const QByteArray& data, qint64 offset, qint64 length, Error* error = nullptr);
    bool initWithFile(const QString& path, Error* error = nullptr);

    QLNQTAtom& root() { return *m_root; }
    const QLNQTAtom& root() const { return *m_root; }
    const std::vector<QLNQTAtom::Ptr>& atoms() const { return m_root->children(); }
    std::shared_ptr<QLNQTmoovAtom> moovAtom() const;
    QLNQTAtom::Ptr atomAtPath(QStringView path) const { return m_root->atomAtPath(path); }
    template <class T> std::shared_ptr<T> atomAtPathAs(QStringView path) const
    {
        return m_root->atomAtPathAs<T>(path);
    }

    // The top-level atoms serialized in order, every size recomputed (external payloads are not
    // written, only their headers).
    QByteArray assetData() const;

private:
    bool finish(Error* error);
    std::shared_ptr<QLNQTAtom> m_root;
};
