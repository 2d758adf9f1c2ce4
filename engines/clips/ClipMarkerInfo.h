#pragma once
// One entry of a session's Browser: a clip (an in and an out point on the session's time line,
// usually of one input, its default input) or a one-point marker. Every point is kept twice: as
// a session time stamp (seconds; -1 for none) and as a timecode value.
//
// Made and edited on the main thread; name is read and written under the entry's own lock, and
// the fields the REST forms read (points, timecodes, duration, kind, identity, input, export
// flag) are written under another, so the forms may be made on any thread. The point setters, renaming and
// the duration record their undo with the document's undo manager (nothing without a document). The change
// signals stand for the key observations of the platform: nameChanged carries the old and the new name.
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/devices/QLNTimeValue.h"
#include "platform/foundation/Error.h"
#include "session/model/QLNSessionExportTypes.h"

class QLNVantrelSession;
class QLNTimecodeSource;
class UndoManager;

namespace engines
{

class ClipMarkerCategory;
class ClipMarkersDocument;

// The dictionary form's keys.
inline const QString ClipMarkerNameKey = QStringLiteral("ClipMarkerName");
inline const QString ClipMarkerInPointKey = QStringLiteral("ClipMarkerInPoint");
inline const QString ClipMarkerInPointTCKey = QStringLiteral("ClipMarkerInPointTC");
inline const QString ClipMarkerOutPointKey = QStringLiteral("ClipMarkerOutPoint");
inline const QString ClipMarkerOutPointTCKey = QStringLiteral("ClipMarkerOutPointTC");
inline const QString ClipMarkerDurationKey = QStringLiteral("ClipMarkerDuration");
inline const QString ClipMarkerIsMarkerKey = QStringLiteral("ClipMarkerIsMarker");
inline const QString ClipMarkerUniqueIDKey = QStringLiteral("ClipMarkerUniqueID");
inline const QString ClipMarkerExportedKey = QStringLiteral("ClipMarkerExported");
inline const QString ClipMarkerDefaultInputUniqueIDKey = QStringLiteral("ClipMarkerDefaultInputUniqueID");
inline const QString ClipMarkerCategoryNameKey = QStringLiteral("ClipMarkerCategoryName");
inline const QString ClipMarkerInPointStringKey = QStringLiteral("ClipMarkerInPointString");
inline const QString ClipMarkerOutPointStringKey = QStringLiteral("ClipMarkerOutPointString");
// The clipboard and drag type of the Browser's entries (archivedArrayData).
inline const QString ClipMarkerPasteboardType =
    QStringLiteral("application/x-com.quillonmedia.vantrel.clipType");

class ClipMarkerInfo : public QObject, public ::ClipMarkerInfo
{
    Q_OBJECT
    // Observed as one: told of any change of either point.
    Q_PROPERTY(bool inOutValue READ hasInOrOutPoint NOTIFY inOutValueChanged)
    Q_PROPERTY(bool hasInPoint READ hasInPoint NOTIFY inPointChanged)
    Q_PROPERTY(bool hasOutPoint READ hasOutPoint NOTIFY outPointChanged)

public:
    // A clip named "Clip" with a new unique ID, no points, no timecodes and no category.
    ClipMarkerInfo();
    // init, then loadFromDict.
    explicit ClipMarkerInfo(const QVariantMap& dictionary);
    ~ClipMarkerInfo() override;

    // Values of the wrong type are skipped (read as absent).
    void loadFromDict(const QVariantMap& dictionary);
    QVariantMap dictionaryRepresentation() const;
    // The form used for copying and dragging: the dictionary form as property-list bytes.
    QByteArray archivedData() const;
    // An entry from those bytes; null with an error for anything but a dictionary. Every value is
    // type-checked as loadFromDict does, and nothing but an entry is ever made from the data.
    static std::shared_ptr<ClipMarkerInfo> fromArchivedData(const QByteArray& data, Error* error);
    // The Browser's copy and drag form: an XML property list of an array of the entries'
    // dictionary forms.
    static QByteArray archivedArrayData(const QList<std::shared_ptr<ClipMarkerInfo>>& entries);
    // The entries of that form. Other processes may write the clipboard, so nothing but entries
    // is made, and only when the data is an array of dictionaries each of which names its entry
    // (string name and unique ID, number points, a marker flag) and holds every key it has with
    // its type (timecodes in 32 bits); otherwise none, with the error saying why.
    static QList<std::shared_ptr<ClipMarkerInfo>> fromArchivedArrayData(const QByteArray& data, Error* error);
    // A new entry (new unique ID) with the name, points, duration, kind, category and default
    // input; neither session, document, export state nor tags.
    std::shared_ptr<ClipMarkerInfo> copy() const;

    QString name() const override;
    // Undoable ("Rename"); the same name changes and records nothing.
    void setName(const QString& name) override;
    // A proposed empty name is replaced by the current one; always valid.
    bool validateName(QString& proposed, Error* error) const;
    QString uniqueID() const { return m_uniqueID; }
    void setUniqueID(const QString& id);

    // The undoable point setters with their rules (a marker's two points follow each other; a
    // clip's other point moves one frame beyond the new one when they cross).
    void setInPoint(double timeStamp, const std::optional<QLNTimeValue>& value);
    void setOutPoint(double timeStamp, const std::optional<QLNTimeValue>& value);
    // Plain accessors: one field each.
    void setInPoint(double timeStamp);
    void setOutPoint(double timeStamp);
    void setInPointSMPTETime(const std::optional<QLNTimeValue>& value);
    void setOutPointSMPTETime(const std::optional<QLNTimeValue>& value);
    // The time stamp of -1; the timecode stays; not undoable.
    void clearInPoint() { setInPoint(-1.0); }
    void clearOutPoint() { setOutPoint(-1.0); }
    // Timecode seconds (0 without a timecode); setting one finds its time stamp in the session's
    // timecode history (0 without a session).
    double inPointTcInSeconds() const;
    double outPointTcInSeconds() const;
    void setInPointTcInSeconds(double seconds);
    void setOutPointTcInSeconds(double seconds);
    // The platform's nil for the two timecode-seconds keys is ignored.
    void setNilValueForKey(const QString& key);

    bool hasInPoint() const { return inPoint() != -1.0; }
    bool hasInOrOutPoint() const { return hasInPoint() || hasOutPoint(); }
    bool hasOutPoint() const { return outPoint() != -1.0; }
    bool isValid() const { return hasInPoint() && hasOutPoint() && outPoint() > inPoint(); }
    bool isDebug() const;
    bool hasDefaultInput() const { return !m_defaultInputUniqueID.isEmpty(); }

    void setDuration(double seconds) { setDuration(seconds, true); }
    // With update, a clip with one point and no timecode for the other gets it from the duration.
    void setDuration(double seconds, bool updateInOrOutpointBasedOnDuration);

    void setIsMarker(bool marker);
    QLNVantrelSession* session() const { return m_session; }
    void setSession(QLNVantrelSession* session) { m_session = session; }
    ClipMarkersDocument* document() const;
    void setDocument(ClipMarkersDocument* document);
    QVariantList& tags() { return m_tags; }
    bool isOutDated() const { return m_isOutDated; }
    void setIsOutDated(bool outDated);
    bool hasBeenExported() const { return m_hasBeenExported; }
    void setHasBeenExported(bool exported);
    const ClipMarkerCategory* category() const { return m_category; }
    void setCategory(const ClipMarkerCategory* category);
    // The shared manager's category of that name; none for a name no category bears.
    void setCategoryNamed(const QString& name);
    QString defaultInputUniqueID() const { return m_defaultInputUniqueID; }
    void setDefaultInputUniqueID(const QString& id);

    // Export state. The entry observes its batch's status; "done" marks it exported and its
    // document changed.
    void setMovieExportSession(std::shared_ptr<MovieExportSession> session) override;
    bool isExportable() const;
    bool exportInProgressOrPending() const;
    QList<QUrl> exportedFileURLs() const;
    void clearWarnings();

    // The category's icon, else the application image "Marker" or "Clip".
    QImage badgeImage() const;

    // The dictionary forms of the REST interface; any thread.
    QVariantMap JSONDescription() const;
    QVariantMap RESTDictionaryRespresentation() const;

    // The value a sort key of the Browser names (the property names above); invalid for others.
    QVariant valueForKey(const QString& key) const;

signals:
    void nameChanged(const QString& oldName, const QString& newName);
    void inPointChanged();           // also hasInPoint
    void outPointChanged();          // also hasOutPoint
    void inPointSMPTETimeChanged();  // also inPointTcInSeconds
    void outPointSMPTETimeChanged(); // also outPointTcInSeconds
    // Any change of either timecode: what observers of the clip in creation watch.
    void inOutValueChanged();
    // Only when the value really changes.
    void durationChanged();
    void isMarkerChanged();
    void isOutDatedChanged();
    void hasBeenExportedChanged();
    void categoryChanged();
    void defaultInputUniqueIDChanged();
    void exportInProgressOrPendingChanged();
    void isExportableChanged();

private:
    ::UndoManager* undoManager() const;
    QLNTimecodeSource* timecodeSource() const;
    // (timecode, time stamp) of timecode seconds, from the session's history.
    std::pair<QLNTimeValue, double> pointFromTcSeconds(double seconds) const;
    double oneFrame() const;
    void exportStatusChanged(int oldStatus, int newStatus);

    // What the REST forms read, copied at once under m_fieldsLock.
    struct Fields {
        QString uniqueID;
        QString defaultInputUniqueID;
        bool hasBeenExported = false;
        bool isMarker = false;
        double inPoint = -1;
        double outPoint = -1;
        double duration = 0;
        std::optional<QLNTimeValue> inTC;
        std::optional<QLNTimeValue> outTC;
    };
    Fields fields() const;

    mutable std::mutex m_nameLock;
    // Taken by the main thread's writes of the fields above and by fields(); never with m_nameLock.
    mutable std::mutex m_fieldsLock;
    QString m_name;
    QString m_uniqueID;
    QLNVantrelSession* m_session = nullptr;
    QPointer<ClipMarkersDocument> m_document;
    QVariantList m_tags;
    bool m_isOutDated = false;
    bool m_hasBeenExported = false;
    const ClipMarkerCategory* m_category = nullptr;
    QString m_defaultInputUniqueID;
    QMetaObject::Connection m_exportConnection;
    // Set while a setter moves the other point, so that the move cannot bounce back and forth.
    bool m_adjustingPoints = false;
};

using ClipMarkerInfoRef = std::shared_ptr<ClipMarkerInfo>;

// Advanced once a change is in place to what any entry's forms show (name, points, timecodes,
// duration, kind, identity, input, export flag) or to any document's list, on any thread. Forms
// made from a read of the revision onwards stay current while it has not moved past that read:
// what lets the REST answers be kept between requests.
quint64 clipsAndMarkersRevision();
void advanceClipsAndMarkersRevision();

} // namespace engines
