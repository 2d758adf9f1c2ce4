#include "FakeNetService.h"
#include "WebTestSupport.h"
#include "core/identifiers/QLNPasswordHash.h"
#include "core/log/QLNScriptedAlertPresenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/testing/PeerTools.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

using namespace webtest;

namespace
{

// A port nobody listens on now.
int freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// What `ss` lists as listening on the port.
QStringList listeningAddresses(int port)
{
    const auto r = peer::runTool("ss", {"-ltnH", QStringLiteral("sport = :%1").arg(port)});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    QStringList addresses;
    for (const QByteArray& line : r.out.split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 4)
            addresses << QString::fromLatin1(fields[3]);
    }
    addresses.sort();
    return addresses;
}

// Runs the main loop (where the alerts are queued) until the condition holds.
template <typename F>
bool pumpUntil(F condition, std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    return waitFor(
        [&] {
            QCoreApplication::processEvents();
            return condition();
        },
        timeout);
}

class RemoteControlTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QLNWebRemoteControl::registerDefaults(defaults);
        port = freePort();
        defaults.setValue(QLNWebRemoteControl::HTTPPortNumber, port);
        defaults.setValue(QLNWebRemoteControl::NetServiceName, QStringLiteral("Replay 1"));
        rc.setVersionString(QStringLiteral("1.2.3"));
        rc.setConsole([this](const QString& line) {
            std::lock_guard lock(mutex);
            console << line;
        });
        rc.setConnectionFactory([] { return std::make_shared<EchoConnection>(); });
        gRemoteControl = &rc;
    }
    void TearDown() override
    {
        gRemoteControl = nullptr;
        QLNAlertUtilities::setPresenter({});
    }
    QStringList lines()
    {
        std::lock_guard lock(mutex);
        return console;
    }

    FakeNetServices bonjour;
    UserDefaults defaults{QString()};
    QLNWebRemoteControl rc{defaults};
    int port = 0;
    std::mutex mutex;
    QStringList console;
};

} // namespace

TEST_F(RemoteControlTest, ListensOnLoopbackUnlessAPasswordGuardsItOrTheOperatorOpensIt)
{
    if (!peer::havePrograms({"ss", "curl"}))
        GTEST_SKIP();
    // ::1 and the dual-stack wildcard only where the host has IPv6.
    const int v6 = ::socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 a6{};
    a6.sin6_family = AF_INET6;
    a6.sin6_addr = in6addr_loopback;
    const bool haveIPv6 = v6 >= 0 && ::bind(v6, reinterpret_cast<sockaddr*>(&a6), sizeof a6) == 0;
    if (v6 >= 0)
        ::close(v6);
    QStringList loopback = {"127.0.0.1:" + QString::number(port)};
    if (haveIPv6)
        loopback << "[::1]:" + QString::number(port);
    const QStringList everywhere = {(haveIPv6 ? "*:" : "0.0.0.0:") + QString::number(port)};

    rc.applyHTTPSettings();
    ASSERT_TRUE(rc.webServer() && rc.webServer()->isRunning());
    EXPECT_EQ(listeningAddresses(port), loopback);
    EXPECT_TRUE(
        lines().contains(QStringLiteral("Remote Control is enabled on port: %1 (loopback only)").arg(port)));

    // Required with no password set: still loopback (and every request is refused).
    defaults.setValue(QLNWebRemoteControl::RequiredPassword, true);
    rc.applyHTTPSettings();
    EXPECT_EQ(listeningAddresses(port), loopback);
    const auto refused =
        peer::runTool("curl", {"-s", "-o", "/dev/null", "-w", "%{http_code}",
                               QStringLiteral("http://127.0.0.1:%1/?user=vantrel&password=").arg(port)});
    EXPECT_EQ(refused.out, "401");

    rc.setPassword(QStringLiteral("open sesame"));
    rc.applyHTTPSettings();
    EXPECT_EQ(listeningAddresses(port), everywhere);
    EXPECT_TRUE(lines().contains(
        QStringLiteral("Remote Control is enabled on port: %1 (every interface)").arg(port)));
    const auto ok =
        peer::runTool("curl", {"-s", "-o", "/dev/null", "-w", "%{http_code}", "-u", "vantrel:open sesame",
                               QStringLiteral("http://127.0.0.1:%1/").arg(port)});
    EXPECT_EQ(ok.out, "200");

    defaults.setValue(QLNWebRemoteControl::RequiredPassword, false);
    rc.applyHTTPSettings();
    EXPECT_EQ(listeningAddresses(port), loopback) << "a password set but not required opens nothing";

    defaults.setValue(QLNWebRemoteControl::HTTPListenOnAllInterfaces, true);
    rc.applyHTTPSettings();
    EXPECT_EQ(listeningAddresses(port), everywhere);

    defaults.setValue(QLNWebRemoteControl::AllowHTTPRemoteControl, false);
    rc.applyHTTPSettings();
    EXPECT_TRUE(listeningAddresses(port).isEmpty());
    ASSERT_TRUE(rc.webServer());
    EXPECT_FALSE(rc.webServer()->isRunning()) << "stopped, and still the current server";
    EXPECT_TRUE(lines().contains(QStringLiteral("Remote Control is disabled")));
}

TEST_F(RemoteControlTest, ANameOrPortChangeReplacesTheServerAndItsBonjourRecord)
{
    rc.applyHTTPSettings();
    const auto first = rc.webServer();
    ASSERT_TRUE(first && first->isRunning());
    ASSERT_EQ(bonjour.made().size(), 1);
    auto record = bonjour.made().last();
    EXPECT_EQ(record->type(), QStringLiteral("_vantrel_http._tcp."));
    EXPECT_EQ(record->domain(), QString());
    EXPECT_EQ(record->name(), QStringLiteral("Replay 1"));
    EXPECT_EQ(record->port(), port);
    EXPECT_EQ(record->txtRecord().value(QStringLiteral("Version")), "1.2.3");
    EXPECT_TRUE(record->isPublished());

    rc.applyHTTPSettings();
    EXPECT_EQ(rc.webServer(), first) << "the same settings keep the server";
    EXPECT_EQ(record->publishCount(), 1);

    defaults.setValue(QLNWebRemoteControl::NetServiceName, QStringLiteral("Replay 2"));
    rc.applyHTTPSettings();
    const auto second = rc.webServer();
    EXPECT_NE(second, first);
    EXPECT_FALSE(first->isRunning());
    EXPECT_FALSE(record->isPublished()) << "the old record is withdrawn";
    record = bonjour.made().last();
    EXPECT_EQ(record->name(), QStringLiteral("Replay 2"));
    EXPECT_TRUE(record->isPublished());

    // A clash on the network renames the record; the server takes the name it got.
    record->clash(QStringLiteral("Replay 2 #2"));
    EXPECT_EQ(second->netServiceName(), QStringLiteral("Replay 2 #2"));
    rc.applyHTTPSettings();
    EXPECT_EQ(rc.webServer(), second) << "the name it asked for is still the setting";

    const int other = freePort();
    defaults.setValue(QLNWebRemoteControl::HTTPPortNumber, other);
    rc.applyHTTPSettings();
    EXPECT_NE(rc.webServer(), second);
    EXPECT_EQ(rc.webServer()->boundPort(), other);
    EXPECT_EQ(bonjour.made().last()->port(), other);
    EXPECT_EQ(statusOf(exchange(other, "GET / HTTP/1.1\r\n\r\n").bytes), 200);
}

TEST_F(RemoteControlTest, ABusyPortLogsAndAsksTryAgainOrCancel)
{
    // Someone else holds the port on loopback.
    int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(quint16(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(holder, 1), 0);

    auto presenter = QLNScriptedAlertPresenter::install();
    presenter->answer(QStringLiteral("Try again"));
    presenter->answer(QStringLiteral("Cancel"));
    rc.applyHTTPSettings();
    EXPECT_TRUE(pumpUntil([&] { return presenter->shown().size() == 2; }));
    pumpUntil([] { return false; }, std::chrono::milliseconds(200));
    const auto shown = presenter->shown();
    ASSERT_EQ(shown.size(), 2) << "Try again asked once more, Cancel ended it";
    EXPECT_EQ(shown[0].style, QLNAlertUtilities::Critical);
    EXPECT_EQ(shown[0].title, QStringLiteral("Could not start the web server"));
    EXPECT_EQ(shown[0].message,
              QStringLiteral(
                  "Vantrel could not start the web server on port %1 because it is invalid or already being "
                  "used by another service. You should either stop the service that is using it or "
                  "configure a different port number in the preferences.")
                  .arg(port));
    EXPECT_EQ(shown[0].buttonTitles, QStringList({"Try again", "Cancel"}));
    EXPECT_TRUE(lines().contains(QStringLiteral("Failed to start HTTP Server on port:%1").arg(port)));
    EXPECT_TRUE(lines().contains(
        QStringLiteral("Error: Could not listen on port %1: Address already in use").arg(port)));
    ASSERT_TRUE(rc.webServer());
    EXPECT_FALSE(rc.webServer()->isRunning()) << "kept, not running";

    // The operator frees the port and tries again.
    struct FreeingPresenter : QLNAlertPresenter {
        int* fd;
        int panels = 0;
        qint64 runAlertPanel(QLNAlertUtilities::AlertStyle, const QString&, const QString&,
                             const QStringList&) override
        {
            ++panels;
            ::close(*fd);
            *fd = -1;
            return QLNAlertUtilities::FirstButtonReturn;
        }
    };
    auto freeing = std::make_shared<FreeingPresenter>();
    freeing->fd = &holder;
    QLNAlertUtilities::setPresenter(freeing);
    rc.applyHTTPSettings();
    EXPECT_TRUE(pumpUntil([&] { return rc.webServer()->isRunning(); }));
    EXPECT_EQ(freeing->panels, 1);

    // A presenter that always answers "Try again" is followed a bounded number of times.
    auto stubborn = QLNScriptedAlertPresenter::install();
    defaults.setValue(QLNWebRemoteControl::HTTPPortNumber, 70000);
    rc.applyHTTPSettings();
    EXPECT_TRUE(pumpUntil([&] { return stubborn->shown().size() == 20; }));
    pumpUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(stubborn->shown().size(), 20);

    // Headless (no presenter) a busy port is reported once, not retried for ever.
    QLNAlertUtilities::setPresenter({});
    defaults.setValue(QLNWebRemoteControl::HTTPPortNumber, 70000);
    rc.applyHTTPSettings();
    pumpUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_FALSE(rc.webServer()->isRunning());
    EXPECT_TRUE(lines().contains(QStringLiteral("Failed to start HTTP Server on port:-1")));
}

TEST_F(RemoteControlTest, PasswordsAreSaltedHashesAndOlderOnesStillCheck)
{
    EXPECT_FALSE(rc.hasPassword()) << "no password is built in";
    EXPECT_FALSE(rc.checkPassword(QString()));
    EXPECT_FALSE(rc.checkPassword(QStringLiteral("anything")));

    rc.setRESTAuthenticationToken(QStringLiteral("tok"));
    EXPECT_TRUE(rc.validateRESTAuthenticationToken(QStringLiteral("tok")));
    EXPECT_FALSE(rc.validateRESTAuthenticationToken(QStringLiteral("tok2")));
    EXPECT_FALSE(rc.validateRESTAuthenticationToken(QString()));

    rc.setPassword(QStringLiteral("r3play"));
    const QString stored = defaults.stringForKey(QLNWebRemoteControl::Password);
    EXPECT_TRUE(stored.startsWith(QLatin1String("$6$")));
    EXPECT_FALSE(rc.validateRESTAuthenticationToken(QStringLiteral("tok")))
        << "a new password clears the token";
    if (peer::havePrograms({"openssl"})) {
        const QString salt = stored.section(QLatin1Char('$'), 2, 2);
        const auto r = peer::runTool("openssl", {"passwd", "-6", "-salt", salt, "r3play"});
        EXPECT_EQ(QString::fromUtf8(r.out).trimmed(), stored);
    }
    EXPECT_TRUE(rc.checkPassword(QStringLiteral("r3play")));
    EXPECT_FALSE(rc.checkPassword(QStringLiteral("r3pla")));

    // The same password again keeps its text (and the token); an empty one is ignored.
    rc.setRESTAuthenticationToken(QStringLiteral("tok"));
    rc.setPassword(QStringLiteral("r3play"));
    rc.setPassword(QString());
    EXPECT_EQ(defaults.stringForKey(QLNWebRemoteControl::Password), stored);
    EXPECT_TRUE(rc.validateRESTAuthenticationToken(QStringLiteral("tok")));

    // A text an older version stored (traditional DES) still checks out.
    defaults.setValue(QLNWebRemoteControl::Password,
                      QStringLiteral("abNANd1rDfiNc")); // crypt("secret", "ab")
    EXPECT_TRUE(rc.checkPassword(QStringLiteral("secret")));
    EXPECT_FALSE(rc.checkPassword(QStringLiteral("secret2")));
    EXPECT_TRUE(rc.validateUser(QStringLiteral("vantrel"), QStringLiteral("secret")));
    EXPECT_FALSE(rc.validateUser(QStringLiteral("Vantrel"), QStringLiteral("secret")));
}

TEST_F(RemoteControlTest, NoPasswordOrAuthorizationValueReachesTheLog)
{
    if (!peer::havePrograms({"curl"}))
        GTEST_SKIP();
    defaults.setValue(QLNWebRemoteControl::RequiredPassword, true);
    rc.setPassword(QStringLiteral("Zq9-pass-word"));
    QLNWebServerLimits limits;
    limits.writeTimeout = std::chrono::milliseconds(1);
    rc.applyHTTPSettings();
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(port);
    for (const QStringList& args : {QStringList{"-u", "vantrel:Zq9-pass-word", base + "/a"},
                                    QStringList{"-u", "vantrel:Zq9-wrong-word", base + "/b"},
                                    QStringList{base + "/c?user=vantrel&password=Zq9-pass-word"},
                                    QStringList{"-H", "Authorization: Bearer Zq9-token-value", base + "/d"}})
        peer::runTool("curl", QStringList{"-s", "-o", "/dev/null"} + args);
    rc.setPassword(QStringLiteral("Zq9-new-pass"));
    rc.applyHTTPSettings();
    ASSERT_FALSE(lines().isEmpty());
    for (const QString& line : lines()) {
        EXPECT_FALSE(line.contains(QLatin1String("Zq9"))) << line.toStdString();
        EXPECT_FALSE(line.contains(QLatin1String("dmFudHJlbDpa"))) << line.toStdString();
    }
    EXPECT_FALSE(defaults.stringForKey(QLNWebRemoteControl::Password).contains(QLatin1String("Zq9")));
}
