#pragma once
// Every clip and marker of one session in one ordered list, saved as an XML property list (an
// array of the entries' dictionary forms) inside the session package and kept there by autosave
// in place. Additions, removals and entry edits are undoable; the engine controller, REST and the
// Browser look entries up here, and the delegate (the Browser) hears of insertions.
//
// Every list access holds m_lock, which is re-entrant, so operations may nest. The delegate is
// told under that lock on the caller's thread: it must not wait for a thread that waits for the
// lock. Edits come on the main thread (the undo manager's); lookups and enumeration from any.
#include <QHash>
#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "core/text/QLNIndexSet.h"
#include "engines/clips/ClipMarkerInfo.h"
#include "session/model/ClipMarkersDocument.h"

namespace engines
{

class ClipMarkersDocument;

class ClipMarkersDocumentDelegate
{
public:
    virtual ~ClipMarkersDocumentDelegate() = default;
    virtual void clipMarkersDocumentDidReceiveClipsAndMarkers(ClipMarkersDocument*,
                                                              const QList<ClipMarkerInfoRef>&)
    {
    }
};

// One key of the Browser's sort order (a ClipMarkerInfo::valueForKey key).
struct ClipMarkerSortDescriptor {
    QString key;
    bool ascending = true;
};

class ClipMarkersDocument : public ::ClipMarkersDocument
{
    Q_OBJECT

public:
    explicit ClipMarkersDocument(QObject* parent = nullptr);
    ~ClipMarkersDocument() override;

    static bool autosavesInPlace() { return true; }
    static bool preservesVersions() { return true; }

    // An array of dictionaries; elements of another kind are skipped. Data that is no property
    // list, or whose root is no array, fails with an error and changes nothing.
    bool readFromData(const QByteArray& data, const QString& type, Error* error) override;
    std::optional<QByteArray> dataOfType(const QString& type, Error* error) override;

    void setSession(QLNVantrelSession* session) override;

    QList<ClipMarkerInfoRef> clipsAndMarkers() const;
    qsizetype count() const;
    void enumerateClipsAndMarkersUsingBlock(
        const std::function<void(::ClipMarkerInfo*, bool& stop)>& block) const override;
    void enumerateEntries(const std::function<void(const ClipMarkerInfoRef&, bool& stop)>& block) const;

    // Appended; its document and session become this one's, a clip without a default input gets
    // the selected output's input, and the rules run on a clip.
    void addClipMarker(const ClipMarkerInfoRef& entry);
    // The entries land at the indexes (ascending); false and nothing changes when the counts
    // differ or an index lies beyond the list.
    bool insertClipsAndMarkers(const QList<ClipMarkerInfoRef>& entries, const QLNIndexSet& indexes);
    void removeAllClipsAndMarkers();
    void removeClipsAndMarkersAtIndexes(const QLNIndexSet& indexes);
    void removeClipsAndMarkers(const QList<ClipMarkerInfoRef>& entries);
    // Empty when the set's last index is not below the count.
    QList<ClipMarkerInfoRef> clipsAndMarkersAtIndexes(const QLNIndexSet& indexes) const;
    ClipMarkerInfoRef clipOrMarkerWithUniqueID(const QString& uniqueID) const;
    // The list is taken to be in time order.
    ClipMarkerInfoRef firstMarkerBeforeTimeStamp(double timeStamp) const;
    ClipMarkerInfoRef firstMarkerAfterTimeStamp(double timeStamp) const;
    void invalidateClipsAndMarkersBeforeTimestamp(double timeStamp) override;

    // The name unchanged when no entry bears it, else "name N" with the first free N from 1, as
    // the string helper makes unique names (separator " "); kept quick for thousands of "Clip N".
    QString uniqueDisplayName(const QString& name) const;

    void sort();
    QList<ClipMarkerSortDescriptor> sortDescriptors() const;
    void setSortDescriptors(const QList<ClipMarkerSortDescriptor>& descriptors);
    ClipMarkerInfoRef lastCreatedMarker() const;
    void setLastCreatedMarker(const ClipMarkerInfoRef& marker);
    ClipMarkersDocumentDelegate* delegate() const { return m_delegate; }
    void setDelegate(ClipMarkersDocumentDelegate* delegate) { m_delegate = delegate; }

    // Undo registration off, every entry removed (observation stopped, exports cancelled).
    void close() override;

signals:
    // The list changed (entries added, removed or reordered): the observation of
    // "clipsAndMarkers". Sent on the editing thread, under the list lock, before the delegate
    // hears of an insertion.
    void clipsAndMarkersChanged();

private:
    void entryNameChanged(ClipMarkerInfo* entry, const QString& oldName, const QString& newName);
    // The session's rules manager runs its rules on a clip.
    void applyRulesForClip(ClipMarkerInfo* clip);
    // The input of the engine controller's selected output, or empty.
    QString selectedOutputInputUniqueID() const;

    void countName(const QString& name, int delta);

    mutable std::recursive_mutex m_lock;
    // How many entries bear each name, and per base name a counter below which every "base N"
    // is taken (a lower bound of the first free one).
    QHash<QString, int> m_nameCounts;
    mutable QHash<QString, quint64> m_counterFloors;
    std::vector<ClipMarkerInfoRef> m_clipsAndMarkers;
    ClipMarkerInfoRef m_lastCreatedMarker;
    ClipMarkersDocumentDelegate* m_delegate = nullptr;
    QList<ClipMarkerSortDescriptor> m_sortDescriptors;
    bool m_closed = false;
};

} // namespace engines
