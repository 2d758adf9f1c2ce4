/*
 * Runs UserDefaults against real files in a temporary folder. A lookup tries the stored value
 * first and the registered one second, and a signal reports each key whose visible result changed.
 * Changes are written on the store's own queue, so tests call synchronize() or destroy the store
 * before they judge the file. They then open a second store on the same path, parse the file with
 * PropertyList or compare raw bytes. Later tests cover damaged and unreadable files, racing
 * threads and a store folder that disappears.
 */
#include "PlistPeer.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QSize>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

// A new fixture, and so a new folder, is made for each test. Stores that are locals of a test body
// die before dir does, so their last write still finds the folder in place.
class UserDefaultsTest : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    // The prefs folder does not exist at the start: the store's first write has to make it, and
    // writeRaw makes it for itself.
    QString file() const { return dir.filePath(QStringLiteral("prefs/com.example.Test.plist")); }

    // Keys stay in the order of emission with repeats kept, so one comparison checks order,
    // duplicates and unwanted signals together.
    static QStringList changes(const QSignalSpy& spy)
    {
        QStringList keys;
        for (const QList<QVariant>& args : spy)
            keys << args.at(0).toString();
        return keys;
    }
    // Replaces whatever the file held. The ASSERT leaves only this helper, so the calling test
    // goes on after a failure. The bytes are flushed when f is destroyed on return.
    void writeRaw(const QByteArray& bytes)
    {
        QDir().mkpath(QFileInfo(file()).absolutePath());
        QFile f(file());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // A file that cannot be opened reads as empty, so equality with non-empty bytes also proves
    // that the file is there.
    QByteArray readRaw(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

TEST_F(UserDefaultsTest, StoredValuesWinOverRegisteredOnes)
{
    UserDefaults d(file());
    d.registerDefaults({{QStringLiteral("a"), 1}, {QStringLiteral("b"), QStringLiteral("x")}});
    d.setValue(QStringLiteral("a"), 2);
    EXPECT_EQ(d.integerForKey(QStringLiteral("a")), 2);
    EXPECT_EQ(d.stringForKey(QStringLiteral("b")), QStringLiteral("x"));
    EXPECT_FALSE(d.contains(QStringLiteral("c")));
    EXPECT_FALSE(d.value(QStringLiteral("c")).isValid());

    // Removing takes away only the stored 2, and the registered 1 shows through again.
    d.remove(QStringLiteral("a"));
    EXPECT_EQ(d.integerForKey(QStringLiteral("a")), 1);
    d.setValue(QStringLiteral("b"), QVariant()); // invalid removes; only the registered value remains
    EXPECT_EQ(d.stringForKey(QStringLiteral("b")), QStringLiteral("x"));
    EXPECT_TRUE(d.contains(QStringLiteral("b")));
}

TEST_F(UserDefaultsTest, OneSignalPerKeyWhoseEffectiveValueChanged)
{
    UserDefaults d(file());
    QSignalSpy spy(&d, &UserDefaults::valueChanged);

    d.registerDefaults({{QStringLiteral("a"), 1}, {QStringLiteral("b"), 2}});
    EXPECT_EQ(changes(spy), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    spy.clear();

    d.setValue(QStringLiteral("a"), 1); // same as the registered value: nothing changes
    d.setValue(QStringLiteral("b"), 3);
    d.setValue(QStringLiteral("b"), 3);
    d.registerDefaults({{QStringLiteral("b"), 4}}); // hidden by the stored 3
    d.setValue(QStringLiteral("c"), QStringLiteral("new"));
    d.setValue(QStringLiteral("c"), 1.0); // a change of type is a change
    d.remove(QStringLiteral("missing"));
    d.remove(QStringLiteral("b")); // back to the registered 4
    // The trace: b goes 2 to 3, c appears as text, c becomes 1.0, b falls from 3 to the registered
    // 4. The repeated 3, the hidden registration and the missing key add nothing.
    EXPECT_EQ(changes(spy), (QStringList{QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("c"),
                                         QStringLiteral("b")}));
    EXPECT_EQ(d.integerForKey(QStringLiteral("b")), 4);
}

TEST_F(UserDefaultsTest, StoredValuesPersistAcrossInstancesAndRegisteredOnesDoNot)
{
    const QVariantMap nested{{QStringLiteral("list"), QVariantList{1, QStringLiteral("two")}}};
    {
        UserDefaults d(file());
        d.registerDefaults({{QStringLiteral("registered"), true}});
        // Letters outside ASCII and XML markup characters must both survive the encoding and the
        // way back.
        d.setValue(QStringLiteral("text"), QStringLiteral("Gr\u00fc\u00dfe <&>"));
        d.setValue(QStringLiteral("number"), 2.5);
        d.setValue(QStringLiteral("nested"), nested);
        d.setValue(QStringLiteral("gone"), 1);
        d.remove(QStringLiteral("gone"));
        EXPECT_TRUE(d.synchronize());
    }
    // The first store is gone by now, so these values can only have come from the file.
    UserDefaults again(file());
    EXPECT_EQ(again.stringForKey(QStringLiteral("text")), QStringLiteral("Gr\u00fc\u00dfe <&>"));
    EXPECT_EQ(again.doubleForKey(QStringLiteral("number")), 2.5);
    EXPECT_EQ(again.dictionaryForKey(QStringLiteral("nested")), nested);
    EXPECT_FALSE(again.contains(QStringLiteral("gone")));
    EXPECT_FALSE(again.contains(QStringLiteral("registered")));

    // The file is an ordinary property list another reader agrees with.
    const plistpeer::Result r = plistpeer::plistlibDump({file()});
    ASSERT_TRUE(r.ok) << r.diagnostics.toStdString();
    // Two independent parsers are compared through the same dump format, so a file only
    // PropertyList understands would fail here.
    EXPECT_EQ(QString::fromUtf8(r.out), plistpeer::dump(PropertyList::readFile(file())));
    EXPECT_EQ(QDir(QFileInfo(file()).absolutePath()).entryList(QDir::Files),
              QStringList{QFileInfo(file()).fileName()}); // no temporary files left behind
}

TEST_F(UserDefaultsTest, TheStoreIsReadableByItsOwnerOnly)
{
    // Under a permissive umask too, and over a file an older build left readable by all.
    const mode_t old = ::umask(0);
    writeRaw("<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict/></plist>");
    // Each hex digit is one class in the order owner, user, group, other, with 4 for read and 2
    // for write: 6644 lets group and others read.
    ASSERT_TRUE(QFile::setPermissions(file(), QFileDevice::Permissions(0x6644)));
    {
        UserDefaults d(file());
        d.setValue(QStringLiteral("Password"), QStringLiteral("$6$salt$hash"));
        EXPECT_TRUE(d.synchronize());
    }
    ::umask(old);
    // Qt reports the owner and the current user separately, and here they are the same account, so
    // both pairs appear. A bit for group or others would break the equality.
    EXPECT_EQ(QFileInfo(file()).permissions(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                   QFileDevice::ReadUser | QFileDevice::WriteUser);
}

TEST_F(UserDefaultsTest, MalformedFileIsMovedAsideNeverOverwritten)
{
    // The text ends inside the dictionary, so it cannot be parsed, not even for the key it names.
    const QByteArray broken = "<?xml version=\"1.0\"?>\n<plist><dict><key>a</key>";
    writeRaw(broken);
    {
        UserDefaults d(file());
        EXPECT_FALSE(d.contains(QStringLiteral("a")));
        // The store starts empty and stays usable: this value is written to the original path when
        // the scope ends.
        d.setValue(QStringLiteral("fresh"), 1);
    }
    EXPECT_EQ(readRaw(file() + QStringLiteral(".corrupt")), broken);
    EXPECT_EQ(UserDefaults(file()).integerForKey(QStringLiteral("fresh")), 1);

    // A second bad file does not replace the first one kept aside; a non-dictionary root is bad too.
    const QByteArray array = PropertyList::toXml(QVariantList{1, 2});
    writeRaw(array);
    UserDefaults d(file());
    EXPECT_FALSE(d.contains(QStringLiteral("fresh")));
    EXPECT_EQ(readRaw(file() + QStringLiteral(".corrupt")), broken);
    EXPECT_EQ(readRaw(file() + QStringLiteral(".corrupt-2")), array);
}

TEST_F(UserDefaultsTest, UnreadableFileIsNotOverwritten)
{
    // Root is not held back by permission bits, so the file would be readable and the refusal
    // could not be seen.
    if (geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    writeRaw(PropertyList::toXml(QVariantMap{{QStringLiteral("a"), 1}}));
    // The file exists but its contents cannot be loaded. Writing now would replace values the
    // store has never seen, so synchronize() has to report failure.
    QFile::setPermissions(file(), QFileDevice::WriteOwner);
    UserDefaults d(file());
    d.setValue(QStringLiteral("b"), 2);
    EXPECT_FALSE(d.synchronize());
    QFile::setPermissions(file(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    EXPECT_EQ(UserDefaults(file()).integerForKey(QStringLiteral("a")), 1);
}

TEST_F(UserDefaultsTest, ValuesAPropertyListCannotHoldAreRefused)
{
    UserDefaults d(file());
    d.setValue(QStringLiteral("good"), 1);
    QSignalSpy spy(&d, &UserDefaults::valueChanged);
    // QSize has no property list form. It sits inside a list, so the check has to look into
    // containers and not just at the outer type.
    d.setValue(QStringLiteral("bad"), QVariantList{QVariant::fromValue(QSize(1, 1))});
    EXPECT_FALSE(d.contains(QStringLiteral("bad")));
    EXPECT_EQ(spy.count(), 0);
    // The refused value leaves nothing behind that would make later writes fail.
    EXPECT_TRUE(d.synchronize());
    EXPECT_EQ(UserDefaults(file()).integerForKey(QStringLiteral("good")), 1);
}

TEST_F(UserDefaultsTest, TypedGettersConvertLikeThePlatform)
{
    // One stored value and what the four getters make of it. "12abc" gives integer 12 from its
    // leading digits but double 0.0, while " 2.5 " gives 2 and 2.5 despite the blanks. Reals are
    // cut toward zero, so -2.75 gives -2, yet 0.25 is still true as a boolean. The invalid value
    // in the last row removes the key, which shows the results for a missing one.
    struct Case {
        QVariant value;
        QString asString;
        qint64 asInteger;
        double asDouble;
        bool asBool;
    } cases[] = {
        {QStringLiteral("12abc"), QStringLiteral("12abc"), 12, 0.0, true},
        {QStringLiteral(" 2.5 "), QStringLiteral(" 2.5 "), 2, 2.5, true},
        {QStringLiteral("YES"), QStringLiteral("YES"), 0, 0.0, true},
        {QStringLiteral("true"), QStringLiteral("true"), 0, 0.0, true},
        {QStringLiteral("no"), QStringLiteral("no"), 0, 0.0, false},
        {QStringLiteral("0"), QStringLiteral("0"), 0, 0.0, false},
        {7, QStringLiteral("7"), 7, 7.0, true},
        {-2.75, QStringLiteral("-2.75"), -2, -2.75, true},
        {0.25, QStringLiteral("0.25"), 0, 0.25, true},
        {true, QStringLiteral("1"), 1, 1.0, true},
        {QVariantList{1}, QString(), 0, 0.0, false},
        {QVariant(), QString(), 0, 0.0, false},
    };
    UserDefaults d{QString()};
    for (const Case& c : cases) {
        SCOPED_TRACE(plistpeer::dump(c.value).toStdString());
        d.setValue(QStringLiteral("k"), c.value);
        EXPECT_EQ(d.stringForKey(QStringLiteral("k")), c.asString);
        EXPECT_EQ(d.integerForKey(QStringLiteral("k")), c.asInteger);
        EXPECT_EQ(d.doubleForKey(QStringLiteral("k")), c.asDouble);
        EXPECT_EQ(d.boolForKey(QStringLiteral("k")), c.asBool);
    }
    d.setValue(QStringLiteral("list"), QStringList{QStringLiteral("a")});
    EXPECT_EQ(d.arrayForKey(QStringLiteral("list")), QVariantList{QStringLiteral("a")});
    // Asking for the wrong kind of container gives an empty result, not a conversion.
    EXPECT_TRUE(d.dictionaryForKey(QStringLiteral("list")).isEmpty());
    EXPECT_TRUE(d.arrayForKey(QStringLiteral("nothing")).isEmpty());
}

TEST_F(UserDefaultsTest, SetStorePathReloadsAndReportsWhatChanged)
{
    {
        // The inner scope matters: destroying this store puts its values on disk before d is
        // pointed at the file.
        UserDefaults other(dir.filePath(QStringLiteral("other.plist")));
        other.setValue(QStringLiteral("shared"), 1);
        other.setValue(QStringLiteral("onlyOther"), 1);
    }
    UserDefaults d(file());
    d.setValue(QStringLiteral("shared"), 1);
    d.setValue(QStringLiteral("onlyHere"), 1);
    QSignalSpy spy(&d, &UserDefaults::valueChanged);
    d.setStorePath(dir.filePath(QStringLiteral("other.plist")));
    // shared is 1 in both files and stays silent. onlyHere lost its value and onlyOther gained
    // one, so both are reported.
    EXPECT_EQ(changes(spy), (QStringList{QStringLiteral("onlyHere"), QStringLiteral("onlyOther")}));
    EXPECT_EQ(d.storePath(), dir.filePath(QStringLiteral("other.plist")));
}

// Writers on several threads while a reader of the store and a reader of the file look on: the
// writes land on the store's queue, each reader sees whole values (a long text of one repeated
// letter), and after synchronize the file holds the newest value of every key.
TEST_F(UserDefaultsTest, ConcurrentWritersLoseNothingAndReadersSeeWholeValues)
{
    UserDefaults d(file());
    d.setValue(QStringLiteral("text"), QString(4000, QLatin1Char('a')));
    // The file has to exist with a full text before the readers start, because a missing file or
    // value counts as torn.
    ASSERT_TRUE(d.synchronize());
    std::atomic<bool> done{false};
    std::atomic<int> torn{0}, fileReads{0};
    // The size is tested first, so at(0) is not reached for an empty string.
    auto whole = [](const QString& text) {
        return text.size() == 4000 && text.count(text.at(0)) == text.size();
    };
    std::thread storeReader([&] {
        while (!done.load())
            torn += !whole(d.stringForKey(QStringLiteral("text")));
    });
    std::thread fileReader([&] {
        while (!done.load()) {
            Error e;
            // Reading the path directly, without the store's help, shows whether a half-written
            // file can ever be seen there.
            const QVariant v = PropertyList::readFile(file(), &e);
            torn += !v.isValid() || !whole(v.toMap().value(QStringLiteral("text")).toString());
            ++fileReads;
        }
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&d, t] {
            for (int i = 0; i < 25; ++i) {
                d.setValue(QStringLiteral("t%1.%2").arg(t).arg(i), i);
                // The letters run from b to y: thread 3 at i = 24 gives 99 % 24 = 3, which is e.
                // The a of the start and the z of the end stay unmistakable.
                d.setValue(QStringLiteral("text"), QString(4000, QLatin1Char(char('b' + (t * 25 + i) % 24))));
            }
        });
    for (auto& th : threads)
        th.join();
    // Set after the writers are joined, so z is certainly the newest value.
    d.setValue(QStringLiteral("text"), QString(4000, QLatin1Char('z')));
    // EXPECT and not ASSERT: returning early would destroy reader threads that are still joinable,
    // which terminates the program.
    EXPECT_TRUE(d.synchronize());
    // On a loaded machine the writers can finish before the file reader has run at all.
    QElapsedTimer waited;
    waited.start();
    while (fileReads.load() == 0 && waited.elapsed() < 10000)
        std::this_thread::yield();
    done.store(true);
    storeReader.join();
    fileReader.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_GT(fileReads.load(), 0);
    const QVariantMap stored = PropertyList::readFile(file()).toMap();
    // Four writers with 25 keys each make 100, and text is one more.
    EXPECT_EQ(stored.size(), 101);
    EXPECT_EQ(stored.value(QStringLiteral("t3.24")).toInt(), 24);
    EXPECT_EQ(stored.value(QStringLiteral("text")).toString(), QString(4000, QLatin1Char('z')));
}

// The caller does not wait on the disk: with a store so large that one write takes a while,
// twenty changes return sooner than a single write, yet all of them reach the file (on
// synchronize, and through the destructor without it).
TEST_F(UserDefaultsTest, ChangesAreWrittenOffTheCallersThread)
{
    // 2 << 20 is 2,097,152 bytes, enough to make one write measurable.
    const QByteArray big(2 << 20, '\x5a');
    {
        UserDefaults d(file());
        d.setValue(QStringLiteral("big"), big);
        QElapsedTimer oneWrite;
        oneWrite.start();
        ASSERT_TRUE(d.synchronize());
        const qint64 writeNs = oneWrite.nsecsElapsed();
        QElapsedTimer changes;
        changes.start();
        for (int i = 0; i < 20; ++i)
            d.setValue(QStringLiteral("k%1").arg(i), i);
        const qint64 changesNs = changes.nsecsElapsed();
        // The limit is a write timed on the same machine, so it scales with the speed of the disk.
        EXPECT_LT(changesNs, writeNs)
            << "20 changes took " << changesNs / 1000 << " us, one write " << writeNs / 1000 << " us";
        EXPECT_TRUE(d.synchronize());
        EXPECT_EQ(UserDefaults(file()).integerForKey(QStringLiteral("k19")), 19);
        // No synchronize() follows, so only the destructor can bring this value to the file.
        d.setValue(QStringLiteral("last"), QStringLiteral("flushed on destruction"));
    }
    UserDefaults again(file());
    EXPECT_EQ(again.stringForKey(QStringLiteral("last")), QStringLiteral("flushed on destruction"));
    EXPECT_EQ(again.value(QStringLiteral("big")).toByteArray().size(), big.size());
}

// A store whose folder went with its owner (a test's temporary folder) is not revived by a late
// write, however it arrives; the folder that comes back is written to again.
TEST_F(UserDefaultsTest, ARemovedStoreFolderIsNeverMadeAgain)
{
    // The store is passed as a reference to its unique_ptr so that a row can destroy it as its way
    // of writing late.
    struct Row {
        const char* lateWrite;
        std::function<void(std::unique_ptr<UserDefaults>&, const QString& folder)> write;
    };
    const std::vector<Row> rows{
        {"queued, then flushed by the destructor", [](auto& d, const QString&) { d.reset(); }},
        {"re-pointed elsewhere",
         [this](auto& d, const QString&) { d->setStorePath(dir.filePath("other/x.plist")); }},
        {"synchronize",
         [](auto& d, const QString& folder) {
             EXPECT_FALSE(d->synchronize());
             EXPECT_FALSE(d->synchronize()); // still refused, and said once
             ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/prefs")));
             EXPECT_TRUE(d->synchronize()); // made again by its owner: written again
             // The value set while the folder was missing was kept in memory through both refusals
             // and is written now.
             EXPECT_EQ(UserDefaults(folder + QStringLiteral("/prefs/x.plist")).integerForKey("late"), 2);
             // Removed once more, so that the change below and the destructor's write meet a
             // missing folder as well.
             ASSERT_TRUE(QDir(folder).removeRecursively());
             d->setValue(QStringLiteral("later"), 3);
             d.reset();
         }},
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].lateWrite);
        const QString owner = dir.filePath(QStringLiteral("owner-%1").arg(i));
        auto d = std::make_unique<UserDefaults>(owner + QStringLiteral("/prefs/x.plist"));
        d->setValue(QStringLiteral("early"), 1);
        ASSERT_TRUE(d->synchronize()); // the folders did not exist yet: made for the first write
        ASSERT_TRUE(QDir(owner).removeRecursively());
        d->setValue(QStringLiteral("late"), 2);
        rows[i].write(d, owner);
        // Does nothing for rows that have already reset the store. For the others it forces the
        // last write before the folder is checked.
        d.reset();
        EXPECT_FALSE(QFileInfo::exists(owner));
    }
}

TEST_F(UserDefaultsTest, StandardStoreIsNamedAfterTheApplication)
{
    // Only the path is compared. The test sets no value in this shared store.
    const QString path = UserDefaults::standardUserDefaults().storePath();
    EXPECT_EQ(path, QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) +
                        QStringLiteral("/com.quillonmedia.Vantrel.plist"));
}

} // namespace
