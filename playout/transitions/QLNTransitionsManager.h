#pragma once
// The one list of transitions the application offers: the built-in ones of the
// "DefaultTransitions" resource and the user's own from the custom "Transitions.plist", sorted
// user transitions first, then by name. It refuses duplicate unique IDs, remembers hidden
// built-in transitions in the "HiddenTransitions" default, records additions, removals and
// property changes for undo, saves the custom list after each change and checks that movie
// transitions have their files.
//
// Entries of the custom file that cannot be used here (not dictionaries, "maskingMovie" ones,
// damaged ones) are kept as they were read and written back with every save, so a save never
// loses what the file holds.
//
// Threads: the list is guarded by one recursive lock, held while the delegate, observers and
// saving run for an insertion or removal. Undo and observation run on the thread that changes a
// transition (the main thread in the application).
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QVariantList>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/foundation/UndoManager.h"
#include "playout/transitions/QLNTransition.h"

class UserDefaults;

inline const QString QLNHiddenTransitionsKey = QStringLiteral("HiddenTransitions");

// Every method optional.
class QLNtransitionsManagerDelegate
{
public:
    virtual ~QLNtransitionsManagerDelegate() = default;
    virtual void transitionsAdded(const QList<QLNTransitionRef>&) {}
    virtual void transitionsRemoved(const QList<QLNTransitionRef>&) {}
    virtual void transitionChanged(const QLNTransitionRef&) {}
};

class QLNTransitionsManager : public QObject
{
    Q_OBJECT
public:
    // The process-wide manager, holding the built-in list once made.
    static QLNTransitionsManager& sharedTransitionsManager();

    // `defaults` (not owned) holds "HiddenTransitions"; the standard defaults when none.
    explicit QLNTransitionsManager(UserDefaults* defaults = nullptr, QObject* parent = nullptr);
    ~QLNTransitionsManager() override;

    QList<QLNTransitionRef> transitions() const;

    bool loadTransitionsFromPropertyListAtURL(const QUrl& url, QString* error, QString* warnings);
    bool loadTransitionsFromUserDefaultsUsingKeyPath(const QString& key, QString* error, QString* warnings);
    bool loadTransitionsFromArray(const QVariantList& array, QString* error, QString* warnings);
    QLNTransitionRef transitionFromDictionary(const QVariantMap& dictionary, QString* errorString) const;
    bool addTransitionFromDictionary(const QVariantMap& dictionary, QString* errorString);

    void addTransitions(const QList<QLNTransitionRef>& transitions);
    // Ascending indexes; each transition goes to its index in the grown list.
    void insertTransitions(const QList<QLNTransitionRef>& transitions, const std::vector<size_t>& indexes);
    void removeTransitionsAtIndexes(const std::vector<size_t>& indexes);
    void removeTransitionWithUniqueID(const QString& uniqueID);
    QList<QLNTransitionRef> transitionsAtIndexes(const std::vector<size_t>& indexes) const;
    QLNTransitionRef transitionWithUniqueID(const QString& uniqueID) const;
    QLNTransitionRef transitionWithName(const QString& name) const;
    // A copy with the new duration and scaled mix points when the duration is editable, else the
    // listed transition itself; none without a transition of that name.
    QLNTransitionRef transitionWithName(const QString& name, double duration) const;

    void loadCustomTransitions();
    void saveCustomTransitions();
    void saveHiddenTransitions();
    // Empty when no custom folder is set: without a folder there is no custom file.
    QString customTransitionsFilePath() const;
    void checkForMissingClips();

    QLNtransitionsManagerDelegate* delegate() const { return m_delegate; }
    void setDelegate(QLNtransitionsManagerDelegate* delegate) { m_delegate = delegate; }
    QString customTransitionsDirectoryPath() const;
    void setCustomTransitionsDirectoryPath(const QString& path);
    UndoManager* undoManager() { return &m_undoManager; }
    QString undoGroupPresentablePropertyName() const { return m_groupName; }

    // user first, then names in the locale's order.
    static bool transitionSortComparator(const QLNTransitionRef& a, const QLNTransitionRef& b);

private:
    using PropertyMap = std::vector<std::pair<QLNTransitionRef, QVariantMap>>;
    bool loadArray(const QVariantList& array, QString* error, QString* warnings, QVariantList* unusable);
    void startObservingTransitions(const QList<QLNTransitionRef>& transitions);
    void stopObservingTransitions(const QList<QLNTransitionRef>& transitions);
    void observedValueChanged(const QLNTransitionRef& transition, const QString& key,
                              const QVariant& oldValue, const QVariant& newValue);
    void setTransitionProperties(const std::shared_ptr<PropertyMap>& properties);
    void undoManagerCheckpoint();
    QLNTransitionRef findLocked(const std::function<bool(const QLNTransition&)>& test) const;

    mutable std::recursive_mutex m_lock; // the list's lock
    std::vector<QLNTransitionRef> m_transitions;
    QLNtransitionsManagerDelegate* m_delegate = nullptr;
    QString m_customTransitionsDirectoryPath;
    UndoManager m_undoManager;
    UserDefaults* m_defaults;
    QVariantList m_keptCustomEntries; // what the custom file held that the list cannot use
    QHash<const QLNTransition*, QMetaObject::Connection> m_observations;

    // The current undo group.
    QSet<const QLNTransition*> m_undoGroupInsertedTransitions;
    std::shared_ptr<PropertyMap> m_undoGroupOldPropertiesByTransition;
    QString m_groupName;
    bool m_undoGroupHasChangesToMultipleProperties = false;
};
