#pragma once
// The application's settings: registered defaults beside stored values; a stored value wins.
// Stored values persist as an XML property list ("<organization domain>.<application>.plist"
// reversed as the platform names it, e.g. "com.quillonmedia.Vantrel.plist") in
// QStandardPaths::AppConfigLocation. A stored file that cannot be parsed is renamed aside to
// "<name>.corrupt" (never overwritten) and the store starts empty. Safe to use from any thread;
// valueChanged is emitted on the thread that made the change (observers connect with the
// connection type they need).
//
// Changes are written on the store's own queue, never on the caller's thread: at most one write
// is in flight, and a write always takes the newest values, so a burst of changes costs one or
// two writes. The file is replaced whole (a temporary file renamed over it), so another reader
// sees the old or the new values, never half of them. synchronize, the destructor and the
// application's quitting flush what is pending.
//
// A store folder that does not exist yet is created on the first write; one that existed since
// the store was pointed at it and has since been removed is never made again: a late write (the
// queued one, the flush at exit) into a folder that went with its owner fails with a warning.
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <memory>
#include <mutex>

namespace dispatch
{
class Queue;
}

class UserDefaults : public QObject
{
    Q_OBJECT
public:
    static UserDefaults& standardUserDefaults();

    // A separate store at the given file (tests, side stores); empty path: memory only.
    explicit UserDefaults(const QString& storePath, QObject* parent = nullptr);
    ~UserDefaults() override;

    QString storePath() const;
    // Re-points the store (tests); reloads the stored values from the new file.
    void setStorePath(const QString& path);

    void registerDefaults(const QVariantMap& defaults);
    QVariantMap registeredDefaults() const;

    QVariant value(const QString& key) const; // stored, else registered, else invalid
    bool contains(const QString& key) const;
    QString stringForKey(const QString& key) const;
    qint64 integerForKey(const QString& key) const;
    double doubleForKey(const QString& key) const;
    bool boolForKey(const QString& key) const;
    QVariantList arrayForKey(const QString& key) const;
    QVariantMap dictionaryForKey(const QString& key) const;

    void setValue(const QString& key, const QVariant& value); // an invalid value removes
    void remove(const QString& key);
    // Writes the stored values now and waits for the disk; false when they could not be saved.
    bool synchronize();

signals:
    // Emitted when the effective value of key changes (stored or registered).
    void valueChanged(const QString& key);

private:
    // Writes the stored values unless the newest change is already on disk (force: always).
    bool writePending(bool force);
    // Counts a change of the stored values and queues a write unless one is already queued.
    void changedLocked();
    void loadLocked();
    QVariant effectiveLocked(const QString& key) const;
    mutable std::recursive_mutex m_mutex; // never held while writing the file nor while emitting
    std::mutex m_writeMutex;              // one write at a time, taken before m_mutex
    std::shared_ptr<dispatch::Queue> m_queue;
    quint64 m_changeCount = 0;  // changes of m_stored; guarded by m_mutex like the rest
    quint64 m_writtenCount = 0; // the change count the file holds
    bool m_writeQueued = false;
    bool m_lastWriteOk = true;
    QString m_path;
    QVariantMap m_registered;
    QVariantMap m_stored;
    // Set when the file on disk could not be read nor moved aside: it is never overwritten.
    bool m_readOnly = false;
    // The store's folder has existed since m_path was set: if it goes, it is not made again.
    bool m_folderSeen = false;
    bool m_folderGoneWarned = false;
};
