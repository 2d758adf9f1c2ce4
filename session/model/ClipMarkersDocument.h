#pragma once
// The session's clips-and-markers document as the session calls it; the engines subsystem
// fills in the clips. The base reads and writes a property list.
#include <QObject>
#include <QUrl>
#include <QVariantMap>
#include <functional>

#include "platform/foundation/Error.h"

class ClipMarkerInfo;
class QLNVantrelSession;

class ClipMarkersDocument : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    static QString fileType() { return QStringLiteral("com.quillonmedia.vantrel.clipsandmarkers"); }

    virtual void setSession(QLNVantrelSession* session) { m_session = session; }
    QLNVantrelSession* session() const { return m_session; }
    virtual bool readFromURL(const QUrl& url, const QString& type, Error* error);
    virtual bool writeToURL(const QUrl& url, const QString& type, Error* error);
    QUrl fileURL() const { return m_fileURL; }
    void setFileURL(const QUrl& url) { m_fileURL = url; }
    virtual bool hasUnautosavedChanges() const { return false; }
    virtual void saveDocument() { writeToURL(m_fileURL, fileType(), nullptr); }
    virtual void close() {}
    // Marks the clips and markers whose material loop recording has overwritten.
    virtual void invalidateClipsAndMarkersBeforeTimestamp(double) {}
    // Every clip and marker in order; the base holds none.
    virtual void
    enumerateClipsAndMarkersUsingBlock(const std::function<void(ClipMarkerInfo*, bool& stop)>&) const
    {
    }
    // The entry of that unique ID, or none (an empty ID names none).
    virtual ClipMarkerInfo* clipOrMarkerWithUniqueID(const QString& uniqueID) const;
    virtual QVariantMap dictionary() const { return {{QStringLiteral("Clips"), QVariantList()}}; }

private:
    QLNVantrelSession* m_session = nullptr;
    QUrl m_fileURL;
};
