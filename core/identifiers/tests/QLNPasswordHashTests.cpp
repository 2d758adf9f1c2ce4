#include "core/identifiers/QLNPasswordHash.h"
#include "platform/testing/PeerTools.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QSet>

namespace
{

// crypt(3) of Debian's Python, an implementation apart from ours that reads the same texts.
QString pythonCrypt(const QString& password, const QString& setting)
{
    const auto r = peer::runTool(
        "/usr/bin/python3",
        {"-W", "ignore", "-c",
         "import crypt, sys; print(crypt.crypt(sys.argv[1], sys.argv[2]) or '', end='')", password, setting});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return QString::fromUtf8(r.out);
}

} // namespace

TEST(QLNPasswordHash, NewTextsAreSalted512CryptThatPythonAndOpenSSLReproduce)
{
    if (!peer::havePrograms({"/usr/bin/python3", "openssl"}))
        GTEST_SKIP();
    const QRegularExpression form(QStringLiteral("^\\$6\\$([./0-9A-Za-z]{16})\\$[./0-9A-Za-z]{86}$"));
    QSet<QString> salts;
    for (const QString& password : {QStringLiteral("secret"), QStringLiteral("pässwörd ☃"),
                                    QStringLiteral("a:b c"), QString(300, QLatin1Char('x'))}) {
        const QString text = QLNPasswordHash::hash(password);
        const auto match = form.match(text);
        ASSERT_TRUE(match.hasMatch()) << text.toStdString();
        EXPECT_TRUE(QLNPasswordHash::isCurrentMethod(text));
        salts.insert(match.captured(1));
        EXPECT_EQ(pythonCrypt(password, text), text);
        EXPECT_TRUE(QLNPasswordHash::verify(password, text));
        EXPECT_FALSE(QLNPasswordHash::verify(password + QLatin1Char('!'), text));
        if (password.toUtf8().size() > 256)
            continue; // openssl passwd cuts longer passwords
        const auto openssl = peer::runTool("openssl", {"passwd", "-6", "-salt", match.captured(1), password});
        ASSERT_EQ(openssl.exitCode, 0) << openssl.err.toStdString();
        EXPECT_EQ(QString::fromUtf8(openssl.out).trimmed(), text);
    }
    EXPECT_EQ(salts.size(), 4) << "every hash takes a salt of its own";
    // The same password twice gives two texts.
    EXPECT_NE(QLNPasswordHash::hash(QStringLiteral("secret")),
              QLNPasswordHash::hash(QStringLiteral("secret")));
}

TEST(QLNPasswordHash, OlderTextsVerifyAndBadInputNeverMatches)
{
    if (!peer::havePrograms({"/usr/bin/python3"}))
        GTEST_SKIP();
    const QString des = pythonCrypt(QStringLiteral("remote"), QStringLiteral("ab"));
    ASSERT_EQ(des.size(), 13);
    const QString md5 = pythonCrypt(QStringLiteral("remote"), QStringLiteral("$1$saltsalt"));
    ASSERT_TRUE(md5.startsWith(QLatin1String("$1$")));
    const QString current = QLNPasswordHash::hash(QStringLiteral("remote"));

    struct Case {
        const char* what;
        QString password, stored;
        bool matches;
    };
    const Case cases[] = {
        {"traditional DES", QStringLiteral("remote"), des, true},
        {"DES, wrong password", QStringLiteral("remote!"), des, false},
        {"MD5 crypt", QStringLiteral("remote"), md5, true},
        {"empty password", QString(), current, false},
        {"empty password on an empty text", QString(), QString(), false},
        {"no stored text", QStringLiteral("remote"), QString(), false},
        {"a NUL cuts no password short", QStringLiteral("remote") + QChar(0) + QStringLiteral("x"), current,
         false},
        {"wrong case", QStringLiteral("Remote"), current, false},
        {"locked text", QStringLiteral("remote"), QStringLiteral("!") + current, false},
        {"failure token", QStringLiteral("remote"), QStringLiteral("*0"), false},
        {"plain text stored", QStringLiteral("remote"), QStringLiteral("remote"), false},
        {"cut text", QStringLiteral("remote"), current.left(current.size() - 1), false},
        {"not ASCII", QStringLiteral("remote"), current + QStringLiteral("é"), false},
        {"unknown method", QStringLiteral("remote"), QStringLiteral("$99$abc$def"), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QLNPasswordHash::verify(c.password, c.stored), c.matches) << c.what;

    EXPECT_FALSE(QLNPasswordHash::isCurrentMethod(des));
    EXPECT_TRUE(QLNPasswordHash::hash(QString()).isEmpty());
    EXPECT_TRUE(QLNPasswordHash::hash(QStringLiteral("a") + QChar(0)).isEmpty());
}
