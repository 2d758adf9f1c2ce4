#pragma once
// The session's clips-and-markers document as the session calls it; the engines subsystem
// fills in the clips. The base holds none: it reads any property list and writes an empty array.
#include <QUrl>
#include <QVariantMap>
#include <functional>

#include "platform/foundation/Document.h"
#include "platform/foundation/Error.h"

class ClipMarkerInfo;
class QLNVantrelSession;

class ClipMarkersDocument : public Document
{
    Q_OBJECT

public:
    using Document::Document;
    static QString fileType() { return QStringLiteral("ClipMarkerDocType"); }

    virtual void setSession(QLNVantrelSession* session) { m_session = session; }
    QLNVantrelSession* session() const { return m_session; }
    bool readFromData(const QByteArray& data, const QString& type, Error* error) override;
    std::optional<QByteArray> dataOfType(const QString& type, Error* error) override;
    // Marks the clips and markers whose material loop recording has overwritten.
    virtual void invalidateClipsAndMarkersBeforeTimestamp(double) {}
    // Every clip and marker in order; the base holds none.
    virtual void
    enumerateClipsAndMarkersUsingBlock(const std::function<void(ClipMarkerInfo*, bool& stop)>&) const
    {
    }
    // The clip or marker of that unique ID, or none (an empty ID names none); found through
    // enumerateClipsAndMarkersUsingBlock.
    virtual ClipMarkerInfo* entryWithUniqueID(const QString& uniqueID) const;

private:
    QLNVantrelSession* m_session = nullptr;
};
