/*
 * Keeps settings as two maps, stored values over registered defaults, and saves the stored ones as
 * a property list. Typed getters fetch the effective value and convert it on the way out. A change
 * updates the map under m_mutex, raises m_changeCount and queues one write on a serial queue;
 * writePending then copies the map and writes the file without holding m_mutex. Where both locks
 * are needed, m_writeMutex is taken before m_mutex. valueChanged is emitted after the locks are
 * released, and only when the effective value differs.
 */
#include "platform/foundation/UserDefaults.h"

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/VariantNumbers.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>

namespace
{

// Booleans are a kind of their own here (see kind); characters are small integers.
bool isNumber(const QVariant& v)
{
    return isNumberVariant(v, VariantBooleans::AreNotNumbers, VariantCharacters::AreNumbers);
}

bool isReal(const QVariant& v)
{
    return v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float;
}

// Integers of any width are one kind (a stored int reads back as a 64-bit integer), but a change
// of kind (1 to 1.0 or true) is a change even where QVariant compares the numbers equal.
int kind(const QVariant& v)
{
    // The negative results cannot collide with the type ids returned at the end. Reals are tested
    // before numbers in general, so 1.0 gives -2 and 1 gives -3.
    if (v.typeId() == QMetaType::Bool)
        return -1;
    if (isReal(v))
        return -2;
    if (isNumber(v))
        return -3;
    return v.typeId();
}

bool same(const QVariant& a, const QVariant& b)
{
    return kind(a) == kind(b) && a == b;
}

// Converting NaN or an out-of-range double to an integer is undefined in C++, so those cases are
// answered first. The bound is 2^63, one more than the largest qint64: 1e300 gives the maximum,
// -3.9 gives -3.
qint64 truncated(double d)
{
    if (std::isnan(d))
        return 0;
    if (d >= 9.2233720368547758e18)
        return std::numeric_limits<qint64>::max();
    if (d <= -9.2233720368547758e18)
        return std::numeric_limits<qint64>::min();
    return qint64(d);
}

// The leading decimal integer of a text, as the platform reads numbers out of strings.
qint64 leadingInteger(const QString& text)
{
    const QString s = text.trimmed();
    qsizetype end = 0;
    if (end < s.size() && (s.at(end) == QLatin1Char('-') || s.at(end) == QLatin1Char('+')))
        ++end;
    // isDigit also accepts digits of other scripts; the bound keeps the scan to ASCII. "42px"
    // gives 42 and "-7.9" gives -7, while no digits, or too many for 64 bits, give 0.
    while (end < s.size() && s.at(end).isDigit() && s.at(end).unicode() < 0x80)
        ++end;
    bool ok = false;
    const qint64 n = s.left(end).toLongLong(&ok);
    return ok ? n : 0;
}

QString defaultFileName()
{
    QString app = QCoreApplication::applicationName();
    if (app.isEmpty())
        app = QStringLiteral("Vantrel");
    // The domain is reversed: "b.a" with the application "App" gives "a.b.App.plist", and an empty
    // domain gives "App.plist".
    QStringList parts = QCoreApplication::organizationDomain().split(QLatin1Char('.'), Qt::SkipEmptyParts);
    std::reverse(parts.begin(), parts.end());
    parts.append(app);
    return parts.join(QLatin1Char('.')) + QStringLiteral(".plist");
}

// Picks the first free name (.corrupt, .corrupt-2, .corrupt-3), so files set aside earlier are
// kept.
QString asideName(const QString& path)
{
    QString aside = path + QStringLiteral(".corrupt");
    for (int n = 2; QFileInfo::exists(aside); ++n)
        aside = path + QStringLiteral(".corrupt-%1").arg(n);
    return aside;
}

// A function given to atexit cannot capture anything, so it reaches the shared object through this
// pointer.
UserDefaults* g_standard = nullptr;

} // namespace

UserDefaults& UserDefaults::standardUserDefaults()
{
    // The initializer runs once even when several threads ask together. The application name and
    // organization domain must be set before the first call, since the file name is built from
    // them here and not looked at again.
    static UserDefaults* shared = [] {
        const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
        if (dir.isEmpty())
            qWarning("UserDefaults: no configuration folder; settings are kept in memory only");
        auto* d = new UserDefaults(dir.isEmpty() ? QString() : dir + QLatin1Char('/') + defaultFileName());
        // Lives until exit with the main thread's affinity, whichever thread asked first.
        if (QCoreApplication* app = QCoreApplication::instance()) {
            d->moveToThread(app->thread());
            QObject::connect(
                app, &QCoreApplication::aboutToQuit, d, [d] { d->synchronize(); }, Qt::DirectConnection);
        }
        // Never destroyed: what is still pending at exit is written then.
        g_standard = d;
        std::atexit([] { g_standard->writePending(false); });
        return d;
    }();
    return *shared;
}

UserDefaults::UserDefaults(const QString& storePath, QObject* parent)
    : QObject(parent), m_queue(dispatch::createSerial(QStringLiteral("com.quillonmedia.userDefaults"))),
      m_path(storePath)
{
    std::lock_guard lk(m_mutex);
    loadLocked();
}

UserDefaults::~UserDefaults()
{
    m_queue->sync([] {}); // the queued writes refer to this object
    writePending(false);
}

QString UserDefaults::storePath() const
{
    std::lock_guard lk(m_mutex);
    return m_path;
}

void UserDefaults::setStorePath(const QString& path)
{
    writePending(false); // what was changed belongs in the old file
    QStringList changed;
    {
        std::lock_guard wk(m_writeMutex);
        std::lock_guard lk(m_mutex);
        const QVariantMap before = m_stored;
        m_path = path;
        loadLocked();
        // The map now mirrors the new file, so nothing is pending.
        m_writtenCount = m_changeCount;
        QSet<QString> keys;
        for (auto it = before.begin(); it != before.end(); ++it)
            keys.insert(it.key());
        for (auto it = m_stored.begin(); it != m_stored.end(); ++it)
            keys.insert(it.key());
        for (const QString& key : keys) {
            // What the key answered before the switch: the old file's value, else the registered
            // default, which a switch does not touch.
            const QVariant old = before.contains(key) ? before.value(key) : m_registered.value(key);
            if (!same(old, effectiveLocked(key)))
                changed.append(key);
        }
    }
    // A QSet has no fixed order; sorting makes the order of the signals repeatable.
    changed.sort();
    for (const QString& key : changed)
        emit valueChanged(key);
}

// Merges into the defaults registered so far, replacing equal keys. A key with a stored value
// keeps its effective value and so emits nothing. Registered defaults are not part of what is
// written to the file.
void UserDefaults::registerDefaults(const QVariantMap& defaults)
{
    QStringList changed;
    {
        std::lock_guard lk(m_mutex);
        for (auto it = defaults.begin(); it != defaults.end(); ++it) {
            const QVariant before = effectiveLocked(it.key());
            m_registered.insert(it.key(), it.value());
            if (!same(before, effectiveLocked(it.key())))
                changed.append(it.key());
        }
    }
    for (const QString& key : changed)
        emit valueChanged(key);
}

QVariantMap UserDefaults::registeredDefaults() const
{
    std::lock_guard lk(m_mutex);
    return m_registered;
}

QVariant UserDefaults::value(const QString& key) const
{
    std::lock_guard lk(m_mutex);
    return effectiveLocked(key);
}

bool UserDefaults::contains(const QString& key) const
{
    std::lock_guard lk(m_mutex);
    return m_stored.contains(key) || m_registered.contains(key);
}

QString UserDefaults::stringForKey(const QString& key) const
{
    const QVariant v = value(key);
    if (v.typeId() == QMetaType::QString)
        return v.toString();
    if (v.typeId() == QMetaType::Bool)
        return v.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    // The shortest text that reads back as the same double: 0.1 gives "0.1".
    if (isReal(v))
        return QString::number(v.toDouble(), 'g', QLocale::FloatingPointShortest);
    if (isNumber(v))
        return v.toString();
    return QString();
}

qint64 UserDefaults::integerForKey(const QString& key) const
{
    const QVariant v = value(key);
    if (v.typeId() == QMetaType::Bool)
        return v.toBool() ? 1 : 0;
    if (isReal(v))
        return truncated(v.toDouble());
    if (isNumber(v))
        return v.toLongLong();
    if (v.typeId() == QMetaType::QString)
        return leadingInteger(v.toString());
    return 0;
}

// Unlike integerForKey, a string must be a number as a whole: "1.5x" gives 0 here but 1 there.
double UserDefaults::doubleForKey(const QString& key) const
{
    const QVariant v = value(key);
    if (v.typeId() == QMetaType::Bool)
        return v.toBool() ? 1.0 : 0.0;
    if (isNumber(v))
        return v.toDouble();
    if (v.typeId() == QMetaType::QString) {
        bool ok = false;
        const double d = v.toString().trimmed().toDouble(&ok);
        return ok ? d : 0.0;
    }
    return 0.0;
}

bool UserDefaults::boolForKey(const QString& key) const
{
    const QVariant v = value(key);
    if (v.typeId() == QMetaType::Bool)
        return v.toBool();
    // Reals are compared before any conversion to an integer, so 0.5 is true. The text "0.5" is
    // false, because its leading integer is 0.
    if (isReal(v))
        return v.toDouble() != 0.0;
    if (isNumber(v))
        return v.toLongLong() != 0;
    if (v.typeId() == QMetaType::QString) {
        const QString s = v.toString().trimmed();
        if (s.compare(QLatin1String("YES"), Qt::CaseInsensitive) == 0 ||
            s.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
            return true;
        return leadingInteger(s) != 0;
    }
    return false;
}

// Lists are not made out of other kinds: a stored string or number gives an empty list.
QVariantList UserDefaults::arrayForKey(const QString& key) const
{
    const QVariant v = value(key);
    if (v.typeId() == QMetaType::QVariantList || v.typeId() == QMetaType::QStringList)
        return v.toList();
    return {};
}

QVariantMap UserDefaults::dictionaryForKey(const QString& key) const
{
    const QVariant v = value(key);
    if (v.typeId() == QMetaType::QVariantMap || v.typeId() == QMetaType::QVariantHash)
        return v.toMap();
    return {};
}

void UserDefaults::setValue(const QString& key, const QVariant& value)
{
    if (!value.isValid()) {
        remove(key);
        return;
    }
    // Refused before it reaches the store: one bad value must not make the whole file unwritable.
    Error error;
    // A trial conversion; the XML itself is thrown away.
    if (PropertyList::toXml(value, &error).isEmpty()) {
        qWarning("UserDefaults: not storing \"%s\": %s", qPrintable(key),
                 qPrintable(error.localizedDescription()));
        return;
    }
    bool changed = false;
    {
        std::lock_guard lk(m_mutex);
        // The comparison is with the stored value, not the effective one. With a registered
        // default of 5, setting 5 still stores it and queues a write, but emits nothing; the key
        // then stays 5 even if the default later changes.
        auto it = m_stored.constFind(key);
        if (it != m_stored.constEnd() && same(*it, value))
            return;
        const QVariant before = effectiveLocked(key);
        m_stored.insert(key, value);
        changedLocked();
        changed = !same(before, value);
    }
    if (changed)
        emit valueChanged(key);
}

// Removes the stored value only, so a registered default shows through again: stored 7 over
// default 5 becomes 5 and is announced, stored 5 over default 5 is removed silently.
void UserDefaults::remove(const QString& key)
{
    bool changed = false;
    {
        std::lock_guard lk(m_mutex);
        auto it = m_stored.find(key);
        if (it == m_stored.end())
            return;
        const QVariant before = *it;
        m_stored.erase(it);
        changedLocked();
        changed = !same(before, effectiveLocked(key));
    }
    if (changed)
        emit valueChanged(key);
}

bool UserDefaults::synchronize()
{
    // Forced, so the file is written even when no change is pending, for instance to retry after a
    // failed write.
    return writePending(true);
}

// Call with m_mutex held, after changing m_stored.
void UserDefaults::changedLocked()
{
    ++m_changeCount;
    // Without a path there is nothing to write, so the change counts as written at once.
    if (m_path.isEmpty()) {
        m_writtenCount = m_changeCount;
        return;
    }
    if (m_writeQueued)
        return; // the queued write will take this change too
    m_writeQueued = true;
    m_queue->async([this] {
        {
            // The flag is cleared before the snapshot is taken. A change that slips in between
            // queues one more write, which finds the counts equal and returns; clearing it
            // afterwards could leave a change with no write queued.
            std::lock_guard lk(m_mutex);
            m_writeQueued = false; // changes from now on need another write
        }
        writePending(false);
    });
}

// Needs m_mutex held. A key in neither map gives an invalid QVariant.
QVariant UserDefaults::effectiveLocked(const QString& key) const
{
    auto it = m_stored.constFind(key);
    if (it != m_stored.constEnd())
        return *it;
    return m_registered.value(key);
}

// Needs m_mutex held. A missing file means empty, writable settings; an unreadable one is
// protected by m_readOnly; one with unusable content is moved aside so that a new file can take
// its place.
void UserDefaults::loadLocked()
{
    m_stored.clear();
    m_readOnly = false;
    // Remembers whether the folder was there, so that writePending can tell a folder removed since
    // from one not created yet.
    m_folderSeen = !m_path.isEmpty() && QFileInfo(QFileInfo(m_path).absolutePath()).isDir();
    m_folderGoneWarned = false;
    if (m_path.isEmpty() || !QFileInfo::exists(m_path))
        return;
    Error error;
    const QVariant v = PropertyList::readFile(m_path, &error);
    if (v.typeId() == QMetaType::QVariantMap) {
        m_stored = v.toMap();
        return;
    }
    // The file could not be read at all, so its content may still be good: it stays where it is.
    // Changes then live in memory until another path is loaded.
    if (!v.isValid() && error.code() == PropertyList::FileRead) {
        qWarning("UserDefaults: %s; settings will not be saved over it",
                 qPrintable(error.localizedDescription()));
        m_readOnly = true;
        return;
    }
    const QString why =
        v.isValid() ? QStringLiteral("the file does not hold a dictionary") : error.localizedDescription();
    const QString aside = asideName(m_path);
    if (QFile::rename(m_path, aside)) {
        qWarning("UserDefaults: cannot read %s (%s); moved it aside to %s and starting empty",
                 qPrintable(m_path), qPrintable(why), qPrintable(aside));
    } else {
        qWarning("UserDefaults: cannot read %s (%s) nor move it aside; settings will not be saved over it",
                 qPrintable(m_path), qPrintable(why));
        m_readOnly = true;
    }
}

bool UserDefaults::writePending(bool force)
{
    // Held for the whole write, so an older snapshot cannot land on top of a newer one. m_mutex is
    // held only for the copy and the bookkeeping, so getters and setters do not wait for the disk.
    std::lock_guard wk(m_writeMutex);
    QString path;
    QVariantMap snapshot;
    quint64 count;
    bool folderSeen;
    {
        std::lock_guard lk(m_mutex);
        // Nothing new to save: the answer is the outcome of the last write.
        if (!force && m_writtenCount == m_changeCount)
            return m_lastWriteOk;
        if (m_path.isEmpty())
            return true;
        if (m_readOnly)
            return false;
        path = m_path;
        // Qt maps share their data until one side changes, so this copy is cheap under the lock.
        snapshot = m_stored;
        count = m_changeCount;
        folderSeen = m_folderSeen;
    }
    // m_path and m_folderSeen change only under m_writeMutex, which this write holds.
    bool ok = false;
    bool gone = false;
    const QString dir = QFileInfo(path).absolutePath();
    Error error;
    // An existing folder is used, even one that has come back after being removed. A missing one
    // is created only if it was not seen before; if that fails, folderSeen stays false and the
    // next write tries again.
    if (QFileInfo(dir).isDir()) {
        folderSeen = true;
    } else if (folderSeen) {
        gone = true; // removed by its owner (a temporary folder, a deleted profile): not ours to revive
    } else if (QDir().mkpath(dir)) {
        folderSeen = true;
    } else {
        qWarning("UserDefaults: cannot create %s", qPrintable(dir));
    }
    if (folderSeen && !gone) {
        // The settings hold the remote-control password's hash and tokens: the user's alone.
        if (PropertyList::writeFile(path, snapshot, &error, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
            ok = true;
        else
            qWarning("UserDefaults: %s", qPrintable(error.localizedDescription()));
    }
    bool warnGone = false;
    {
        std::lock_guard lk(m_mutex);
        // The exchange runs only when the folder is gone, so the warning appears once until a
        // write succeeds again.
        warnGone = gone && !std::exchange(m_folderGoneWarned, true);
        if (ok)
            m_folderGoneWarned = false;
        m_folderSeen = folderSeen;
        // Records the snapshot's count, not the current one: if a change raises 7 to 8 during the
        // write, 7 is recorded and the change stays pending. A failed write is recorded too, so
        // only a further change or synchronize tries again.
        m_writtenCount = count;
        m_lastWriteOk = ok;
    }
    if (warnGone)
        qWarning("UserDefaults: %s has been removed; settings are no longer saved there", qPrintable(dir));
    return ok;
}
