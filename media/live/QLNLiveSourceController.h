#pragma once
// The process-wide registry of live sources, in the order of the user default "LiveSources". It
// connects the sources to capture inputs as the device controller announces them appearing and
// going, and answers look-ups by name or input unique ID.
//
// Threads: the array lock covers insertions, removals and look-ups; it is never held while a
// source is called into (a source takes its own lock and may call back here), so removal and
// saving work on a copy taken under it. Device notifications arrive on the posting thread.
#include <QList>
#include <QString>
#include <mutex>

#include "core/text/QLNIndexSet.h"
#include "media/live/QLNLiveSource.h"
#include "media/live/QLNLiveSourceDelegate.h"
#include "platform/foundation/NotificationCenter.h"

class QLNDeviceController;
class UserDefaults;

inline const QString LiveSources = QStringLiteral("LiveSources");
// Posted on the default centre after every save; no object.
inline const QString LiveSourcesDidChange = QStringLiteral("LiveSourcesDidChange");

class QLNLiveSourceController : public QLNLiveSourceDelegate
{
public:
    struct Options {
        UserDefaults* userDefaults = nullptr;            // null: the standard user defaults; not owned
        QLNDeviceController* deviceController = nullptr; // null: the shared one; not owned
    };

    static QLNLiveSourceController& sharedLiveSourceController();

    // Observes the device notifications, then loads the stored sources.
    QLNLiveSourceController();
    explicit QLNLiveSourceController(Options options);
    ~QLNLiveSourceController() override;
    QLNLiveSourceController(const QLNLiveSourceController&) = delete;
    QLNLiveSourceController& operator=(const QLNLiveSourceController&) = delete;

    void loadLiveSourcesFromPrefs();
    void saveLiveSourcesToPrefs();
    void deviceInputAppeared(const Notification& notification);
    void deviceInputDisappeared(const Notification& notification);

    // Neither saves the user default.
    void insertLiveSources(const QList<QLNLiveSourceRef>& sources, const QLNIndexSet& indexes);
    void removeLiveSourcesAtIndexes(const QLNIndexSet& indexes);

    QLNLiveSourceRef sourceWithName(const QString& name) const;
    QLNLiveSourceRef firstEnabledSourceWithInputUniqueID(const QString& uniqueID,
                                                         const QLNLiveSource* ignoringLiveSource) const;
    QList<QLNLiveSourceRef> sourcesWithInputUniqueID(const QString& uniqueID) const;

    void liveSourceDidUpdateLastKnownConnectionDescriptionTo(QLNLiveSource* source,
                                                             const QString& description) override;
    void applicationWillTerminate();

    QList<QLNLiveSourceRef> liveSources() const;
    void setLiveSources(const QList<QLNLiveSourceRef>& sources);

private:
    UserDefaults& defaults() const;
    QLNDeviceController& devices() const;
    void connectInputs(const Notification& notification, bool appeared);

    const Options m_options;
    mutable std::mutex m_arrayLock;
    QList<QLNLiveSourceRef> m_liveSources;
    ScopedObserver m_appeared;
    ScopedObserver m_disappeared;
};
