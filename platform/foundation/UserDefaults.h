#pragma once
// The application's settings: registered defaults beside stored values; a stored value wins.
// Stored values persist as an XML property list ("<organization domain>.<application>.plist"
// reversed as the platform names it, e.g. "com.quillonmedia.Vantrel.plist") in
// QStandardPaths::AppConfigLocation. A stored file that cannot be parsed is renamed aside to
// "<name>.corrupt" (never overwritten) and the store starts empty. Safe to use from any thread;
// valueChanged is emitted on the thread that made the change (observers connect with the
// connection type they need).
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <mutex>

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
    // Writes the stored values now (changes are written at once anyway; this reports failure).
    bool synchronize();

signals:
    // Emitted when the effective value of key changes (stored or registered).
    void valueChanged(const QString& key);

private:
    bool writeLocked();
    void loadLocked();
    QVariant effectiveLocked(const QString& key) const;
    mutable std::recursive_mutex m_mutex; // held while writing the file, never while emitting
    QString m_path;
    QVariantMap m_registered;
    QVariantMap m_stored;
    // Set when the file on disk could not be read nor moved aside: it is never overwritten.
    bool m_readOnly = false;
};
