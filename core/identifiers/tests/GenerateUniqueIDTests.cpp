#include "core/identifiers/GenerateUniqueID.h"
#include "core/identifiers/RecEngineGenerateUniqueID.h"
#include "platform/foundation/UserDefaults.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE

namespace
{

const QRegularExpression
    kUuidPattern(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
const QRegularExpression kHashPattern(QStringLiteral("^([A-Z0-9]{4}-){4}[A-Z0-9]{4}$"));

class FileHashTest : public ::testing::Test
{
protected:
    QUrl makeFile(const QString& relativePath, const QByteArray& content = "payload")
    {
        const QString path = dir.filePath(relativePath);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        return QUrl::fromLocalFile(path);
    }
    static void setModificationTime(const QUrl& url, time_t seconds, long nanoseconds = 0)
    {
        const struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
        ASSERT_EQ(utimensat(AT_FDCWD, QFile::encodeName(url.toLocalFile()).constData(), times, 0), 0);
    }
    QTemporaryDir dir;
};

} // namespace

TEST(GenerateUniqueID, IdentifiersAreDistinctUpperCaseUuids)
{
    QSet<QString> seen;
    for (int i = 0; i < 2000; ++i) {
        const QString id =
            (i % 2) ? GenerateUniqueID::generateUniqueID() : RecEngineGenerateUniqueID::generateUniqueID();
        ASSERT_TRUE(kUuidPattern.match(id).hasMatch()) << id.toStdString();
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 2000);
}

// The hash of fixed content must never change between runs or machines: graphics items store it.
// The expected string was worked out apart from this code: Python's plistlib for the XML,
// `openssl enc -aes-128-cbc` under SHA-256("QLNh") (key, then IV), SHA-256, base 36.
TEST(GenerateUniqueID, HashOfFixedContentIsStableAndFollowsTheKeySetting)
{
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    defaults.remove(GenerateUniqueIDHashKeyDefaultsKey);
    const QVariantMap identity{{GenerateUniqueID::kNameKey, QStringLiteral("clip.mov")},
                               {GenerateUniqueID::kCreationDateKey, qint64(1700000000123456789)},
                               {GenerateUniqueID::kContentModificationDateKey, qint64(1700000001000000000)},
                               {GenerateUniqueID::kFileSizeKey, qint64(1048576)}};
    const QString hash = GenerateUniqueID::hashStringForDictionary(identity);
    EXPECT_EQ(hash, QStringLiteral("D7OR-PJZV-AAXA-Q4M1-IV53"));
    EXPECT_EQ(defaults.stringForKey(GenerateUniqueIDHashKeyDefaultsKey), GenerateUniqueIDHashKeyDefaultValue);

    defaults.setValue(GenerateUniqueIDHashKeyDefaultsKey, QStringLiteral("abcd"));
    EXPECT_NE(GenerateUniqueID::hashStringForDictionary(identity), hash);
    defaults.remove(GenerateUniqueIDHashKeyDefaultsKey);
    EXPECT_EQ(GenerateUniqueID::hashStringForDictionary(identity), hash);

    QVariantMap other = identity;
    other[GenerateUniqueID::kFileSizeKey] = qint64(1048577);
    EXPECT_NE(GenerateUniqueID::hashStringForDictionary(other), hash);
}

TEST_F(FileHashTest, SameFileSameHashUntilTouchedOrRenamed)
{
    const QUrl url = makeFile(QStringLiteral("a.mov"));
    setModificationTime(url, 1600000000);
    const QString first = GenerateUniqueID::hashStringForFileAtURL(url);
    ASSERT_TRUE(kHashPattern.match(first).hasMatch()) << first.toStdString();
    EXPECT_EQ(GenerateUniqueID::hashStringForFileAtURL(url), first);

    setModificationTime(url, 1600000000, 500); // within the same second
    const QString touched = GenerateUniqueID::hashStringForFileAtURL(url);
    EXPECT_NE(touched, first);

    const QString renamedPath = dir.filePath(QStringLiteral("b.mov"));
    ASSERT_TRUE(QFile::rename(url.toLocalFile(), renamedPath));
    EXPECT_NE(GenerateUniqueID::hashStringForFileAtURL(QUrl::fromLocalFile(renamedPath)), touched);
}

TEST_F(FileHashTest, CreationDateIsBirthTimeWhereKept)
{
    const QUrl url = makeFile(QStringLiteral("c.mov"));
    setModificationTime(url, 1000000000);
    const QVariantMap identity = GenerateUniqueID::identityOfFileAtURL(url);
    struct statx st {
    };
    ASSERT_EQ(statx(AT_FDCWD, QFile::encodeName(url.toLocalFile()).constData(), 0, STATX_BTIME, &st), 0);
    const qint64 modified = qint64(1000000000) * 1000000000;
    EXPECT_EQ(identity.value(GenerateUniqueID::kContentModificationDateKey).toLongLong(), modified);
    EXPECT_EQ(identity.value(GenerateUniqueID::kFileSizeKey).toLongLong(), 7);
    EXPECT_EQ(identity.value(GenerateUniqueID::kNameKey).toString(), QStringLiteral("c.mov"));
    if (st.stx_mask & STATX_BTIME)
        EXPECT_EQ(identity.value(GenerateUniqueID::kCreationDateKey).toLongLong(),
                  qint64(st.stx_btime.tv_sec) * 1000000000 + st.stx_btime.tv_nsec);
    else
        EXPECT_EQ(identity.value(GenerateUniqueID::kCreationDateKey).toLongLong(), modified);
}

TEST_F(FileHashTest, MissingOrNonLocalFilesGiveNothing)
{
    EXPECT_TRUE(GenerateUniqueID::hashStringForFileAtURL(QUrl()).isNull());
    EXPECT_TRUE(
        GenerateUniqueID::hashStringForFileAtURL(QUrl::fromLocalFile(dir.filePath("none.mov"))).isNull());
    EXPECT_TRUE(
        GenerateUniqueID::hashStringForFileAtURL(QUrl(QStringLiteral("https://example.com/a.mov"))).isNull());
    EXPECT_TRUE(GenerateUniqueID::hashStringForFileAtURLs({}).isNull());
    const QUrl present = makeFile(QStringLiteral("present.mov"));
    EXPECT_TRUE(
        GenerateUniqueID::hashStringForFileAtURLs({present, QUrl::fromLocalFile(dir.filePath("none.mov"))})
            .isNull());
}

TEST_F(FileHashTest, SeveralFilesKeyedByNameLaterWins)
{
    const QUrl a = makeFile(QStringLiteral("one/clip.mov"), "first");
    const QUrl b = makeFile(QStringLiteral("two/clip.mov"), "second file");
    const QUrl c = makeFile(QStringLiteral("two/other.mov"));
    EXPECT_EQ(GenerateUniqueID::hashStringForFileAtURLs({a, b}),
              GenerateUniqueID::hashStringForFileAtURLs({b}));
    EXPECT_NE(GenerateUniqueID::hashStringForFileAtURLs({a, b}),
              GenerateUniqueID::hashStringForFileAtURLs({a}));
    const QString both = GenerateUniqueID::hashStringForFileAtURLs({a, c});
    EXPECT_TRUE(kHashPattern.match(both).hasMatch());
    EXPECT_EQ(GenerateUniqueID::hashStringForFileAtURLs({c, a}), both); // keyed, so order-free
    EXPECT_NE(both, GenerateUniqueID::hashStringForFileAtURL(a));
}
