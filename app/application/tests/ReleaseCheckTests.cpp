/*
 * Checks version parsing and ordering, the choice of the version to announce, the notifications
 * this leads to and the connectivity probe. The first tests call static functions with literal
 * input and need no set-up. The fixture drives the shared application object against a local HTTP
 * server, with a private message bus taking its notifications. That object and the standard user
 * defaults outlive a single test, so what a test changes there is put back at its end. Requests,
 * bus calls and handlers are asynchronous, so results are read only after a wait.
 */
#include "app/application/QLNReleaseCheck.h"
#include "app/application/QLNUserNotificationCenter.h"
#include "app/application/VantrelApplication.h"
#include "app/application/tests/AppTestSupport.h"
#include "platform/foundation/UserDefaults.h"

#include <QDBusMessage>
#include <QElapsedTimer>
#include <QJsonArray>
#include <gtest/gtest.h>

namespace
{

QLNVersionRecord v(const char* text)
{
    return QLNVersionRecord::fromString(QString::fromLatin1(text));
}

TEST(VersionRecord, ReadsReleasesAndBetas)
{
    struct Case {
        const char* text;
        int major, minor, patch, beta;
        bool isBeta;
    };
    // A component that is no number counts as zero and keeps its place, and anything after the
    // third is dropped: "10.x.7.9" reads as 10, 0, 7. A missing patch is zero, so "3.1b4" is beta
    // 4 of 3.1.0.
    for (const Case& c : {Case{"3.1", 3, 1, 0, 0, false}, Case{"3.1b4", 3, 1, 0, 4, true},
                          Case{"3.1.2b4", 3, 1, 2, 4, true}, Case{"3.1.2", 3, 1, 2, 0, false},
                          Case{"10.x.7.9", 10, 0, 7, 0, false}, Case{"", 0, 0, 0, 0, false}}) {
        const QLNVersionRecord r = v(c.text);
        EXPECT_EQ(r.major, c.major) << c.text;
        EXPECT_EQ(r.minor, c.minor) << c.text;
        EXPECT_EQ(r.patch, c.patch) << c.text;
        EXPECT_EQ(r.betaNumber, c.beta) << c.text;
        EXPECT_EQ(r.isBeta, c.isBeta) << c.text;
    }
    // The three numbers are compared first, and only when they are equal does a release rank above
    // its betas. So 3.1.2 is later than 3.1.2b9, while 3.1.3b1 is later than 3.1.2b9 although its
    // beta number is smaller.
    EXPECT_TRUE(v("3.1.2").isLaterThan(v("3.1.2b9")));
    EXPECT_FALSE(v("3.1.2b9").isLaterThan(v("3.1.2")));
    EXPECT_TRUE(v("3.1.3b1").isLaterThan(v("3.1.2b9")));
    EXPECT_TRUE(v("3.1.2b9").isLaterThan(v("3.1.2b4")));
    // The missing patch equals an explicit zero, so neither spelling may count as an upgrade of
    // the other.
    EXPECT_FALSE(v("3.1").isLaterThan(v("3.1.0")));
    // 99999999999 does not fit a 32-bit int, whose largest value is 2147483647. The bounded parser
    // answers no value, not a wrapped number that could pass for a real version.
    EXPECT_FALSE(QLNVersionRecord::fromStringBounded(QStringLiteral("3.99999999999")).has_value());
}

// Wraps the entries as the service's answer and returns raw bytes, so that evaluate() runs its own
// JSON parsing in the tests too.
QByteArray results(const QJsonArray& entries)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("results"), entries}}).toJson();
}

// Without minOS the key is left out altogether, neither null nor empty, which stands for a version
// with no system requirement.
QJsonObject entry(const char* version, const char* minOS = nullptr)
{
    QJsonObject o{{QStringLiteral("version"), QString::fromLatin1(version)}};
    if (minOS)
        o.insert(QStringLiteral("min_os_version"), QString::fromLatin1(minOS));
    return o;
}

TEST(ReleaseCheck, PicksTheVersionToAnnounce)
{
    struct Case {
        const char* name;
        QByteArray answer;
        const char* current;
        // The system version as one integer. In the cases below 12.4 ranks above 1100 and below
        // 1500.
        int64_t system;
        const char* announced; // nullptr: none
    };
    // One answer that reads differently by build. Build 3.0 is a release and skips both betas,
    // which leaves 3.1. Build 3.1b1 accepts betas and gets 3.1.2b4, the latest of the three. Build
    // 3.2 is past them all and gets nothing.
    const QByteArray three = results({entry("3.1"), entry("3.1b4"), entry("3.1.2b4")});
    // The minimum system is read with surrounding blanks ignored, as " 12.4 " shows. A minimum of
    // the wrong type drops its entry; it is not taken as no minimum. Malformed answers must end in
    // no announcement, and the builds beside them are old enough that a version read by mistake
    // would be announced.
    const Case cases[] = {
        {"release build told of the release", three, "3.0", 1500, "3.1"},
        {"release build never told of a beta", results({entry("3.1.2b4")}), "3.0", 1500, nullptr},
        {"beta build told of the later beta", three, "3.1b1", 1500, "3.1.2b4"},
        {"beta build told of a later release", results({entry("3.2"), entry("3.1.2b4")}), "3.1.2b1", 1500,
         "3.2"},
        {"nothing newer", three, "3.2", 1500, nullptr},
        {"min_os above the system", results({entry("3.5", "12.4")}), "3.0", 1100, nullptr},
        {"min_os below the system", results({entry("3.5", " 12.4 ")}), "3.0", 1500, "3.5"},
        {"beta order independent of answer order", results({entry("3.1.3b1"), entry("3.1.2b9")}), "3.1.2b1",
         1500, "3.1.3b1"},
        {"empty results", results({}), "3.0", 1500, nullptr},
        {"version of the wrong type", R"({"results":[{"version":3}]})", "2.0", 1500, nullptr},
        {"min_os of the wrong type", R"({"results":[{"version":"4.0","min_os_version":12}]})", "2.0", 1500,
         nullptr},
        {"entry that is no object", R"({"results":["4.0",7,null]})", "2.0", 1500, nullptr},
        {"numbers out of range", results({entry("4.99999999999999")}), "2.0", 1500, nullptr},
        {"results of the wrong type", R"({"results":{"version":"4.0"}})", "2.0", 1500, nullptr},
        {"garbage", "<html>no</html>", "2.0", 1500, nullptr},
    };
    for (const Case& c : cases) {
        const QLNReleaseCheck::Outcome o = QLNReleaseCheck::evaluate(c.answer, v(c.current), c.system);
        if (c.announced) {
            // Fatal on purpose, since the next line dereferences the optional. It leaves the whole
            // test, so later rows do not run after such a failure.
            ASSERT_TRUE(o.announce.has_value()) << c.name;
            EXPECT_EQ(o.announce->text, QString::fromLatin1(c.announced)) << c.name;
        } else {
            EXPECT_FALSE(o.announce.has_value()) << c.name;
        }
    }
    // Refused answers say why, once; good ones say nothing.
    EXPECT_TRUE(QLNReleaseCheck::evaluate(three, v("3.0"), 1500).problem.isEmpty());
    EXPECT_FALSE(QLNReleaseCheck::evaluate("garbage", v("3.0"), 1500).problem.isEmpty());
    EXPECT_FALSE(
        QLNReleaseCheck::evaluate(R"({"results":[{"version":3}]})", v("3.0"), 1500).problem.isEmpty());
}

TEST(ReleaseCheck, NoEndpointDialsNothing)
{
    // An unset endpoint and one of blanks alone both give no URL, so the caller has nothing to
    // request.
    EXPECT_FALSE(QLNReleaseCheck::requestURL(QString(), QStringLiteral("vtrl")).has_value());
    EXPECT_FALSE(QLNReleaseCheck::requestURL(QStringLiteral("  "), QStringLiteral("vtrl")).has_value());
    // The product becomes a query item, and the trailing slash of the path is kept in front of it.
    const auto url = QLNReleaseCheck::requestURL(QStringLiteral("http://127.0.0.1:9/support/release-notes/"),
                                                 QStringLiteral("vtrl"));
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->toString(), QStringLiteral("http://127.0.0.1:9/support/release-notes/?product=vtrl"));
}

// The application's release check against Python's http.server, its notifications on a private
// bus that dbus-monitor watches.
class ReleaseCheckOnTheWire : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_app = app::VantrelApplication::sharedApplication();
        ASSERT_NE(m_app, nullptr);
        // A skip or fatal failure here keeps the test body from running, but TearDown() still
        // runs, so it must cope with a half-built fixture.
        if (!peer::havePrograms({"dbus-daemon", "dbus-monitor", "/usr/bin/python3"}))
            GTEST_SKIP() << "needs dbus-daemon, dbus-monitor and python3";
        m_bus = std::make_unique<apptest::PrivateBus>();
        ASSERT_TRUE(m_bus->ok());
        ASSERT_TRUE(m_bus->serveNotifications(&m_server));
        // From here on the application's notifications go to the private bus and not to the
        // desktop session of whoever runs the tests.
        m_app->setNotificationBus(m_bus->client());
        // m_active is read each time the question is asked, so a test can move the application to
        // the front in mid-run.
        m_app->notificationCenter().setIsApplicationActive([this] { return m_active; });
        // The monitor is a process of its own and reports what crosses the bus independently of
        // the fake service. Its match rule admits only Notify calls, which keeps other traffic out
        // of the count.
        m_monitor = std::make_unique<peer::RunningTool>(
            QStandardPaths::findExecutable(QStringLiteral("dbus-monitor")),
            QStringList{QStringLiteral("--address"), m_bus->address(),
                        QStringLiteral(
                            "type='method_call',interface='org.freedesktop.Notifications',member='Notify'")});
        // A Notify sent before the monitor listens would be missing from its count, hence the
        // wait. If the expected text does not come, a monitor that is still running is accepted.
        ASSERT_TRUE(apptest::readUntil(*m_monitor, m_monitored, "NameAcquired") || m_monitor->running());
    }
    void TearDown() override
    {
        // Null when SetUp() stopped at its first assertion.
        if (m_app) {
            UserDefaults::standardUserDefaults().remove(ReleaseNotesEndpointURL);
            m_app->setBundleInfo(QLNBundleInfo::mainBundle());
            // The observer set by check() refers to a local variable of that function, which has
            // returned by now, so it must not be called again.
            m_app->setReleaseCheckObserver({});
            m_app->setNotificationBus(QDBusConnection::sessionBus());
        }
    }

    // Runs one check of the build `current` against the endpoint; answers the Notify calls seen.
    QList<apptest::FakeNotificationServer::Call> check(const QString& endpoint, const char* current)
    {
        UserDefaults::standardUserDefaults().setValue(ReleaseNotesEndpointURL, endpoint);
        // Starts from the real bundle information and replaces the version alone, so the other
        // fields stay those of the application.
        QLNBundleInfo bundle = QLNBundleInfo::mainBundle();
        bundle.shortVersionString = QString::fromLatin1(current);
        m_app->setBundleInfo(bundle);
        bool done = false;
        m_app->setReleaseCheckObserver([&done] { done = true; });
        // Taken before the check starts, so that calls left by earlier checks of the same test are
        // not returned again.
        const qsizetype before = m_server.calls.size();
        m_app->checkForLatestVersion();
        // An EXPECT, because the fatal form cannot be used in a function that returns a value.
        EXPECT_TRUE(apptest::waitFor([&] { return done; }, 15000));
        // A posted notification reaches the service after the check's end.
        apptest::waitFor([&] { return m_server.calls.size() > before; }, 1500);
        // The wait above may run out, since no call is a valid result; the list is then empty.
        // With two calls before and three after, mid(2) holds just the new one.
        return m_server.calls.mid(before);
    }

    int monitoredNotifyCalls()
    {
        // The output is gathered before it is counted, so a line split between two reads is still
        // found. The answer is the total since SetUp(), not the number of new calls.
        m_monitored += m_monitor->read(300);
        return int(m_monitored.count("member=Notify"));
    }

    app::VantrelApplication* m_app = nullptr;
    // The bus gets a pointer to this object, and members are destroyed in reverse order, so it is
    // declared before m_bus to outlive it. The monitor likewise ends before the bus it watches.
    apptest::FakeNotificationServer m_server;
    std::unique_ptr<apptest::PrivateBus> m_bus;
    std::unique_ptr<peer::RunningTool> m_monitor;
    QByteArray m_monitored;
    bool m_active = false;
};

TEST_F(ReleaseCheckOnTheWire, PostsExactlyTheUpgradeNotifications)
{
    const QString three =
        QString::fromUtf8(results({entry("3.1"), entry("3.1b4"), entry("3.1.2b4", "12.4")}));
    apptest::ReleaseServer server(QJsonObject{
        {QStringLiteral("/support/release-notes/"), QJsonObject{{QStringLiteral("body"), three}}},
        {QStringLiteral("/garbage/"), QJsonObject{{QStringLiteral("body"), QStringLiteral("{not json")}}},
        {QStringLiteral("/wrongtype/"),
         QJsonObject{{QStringLiteral("body"), QStringLiteral(R"({"results":[{"version":3}]})")}}},
        {QStringLiteral("/huge/"),
         QJsonObject{{QStringLiteral("body"), QStringLiteral(R"({"results":[{"version":"9.0"}]} )")},
                     {QStringLiteral("repeat"), 300000}}},
    });
    ASSERT_TRUE(server.ok());
    const QString endpoint = server.url(QStringLiteral("/support/release-notes/"));

    // A release build hears of 3.1 (a minor upgrade); a 2.x build of a major one.
    auto calls = check(endpoint, "3.0");
    // Fatal, because calls[0] is read next.
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0].summary, QStringLiteral("Version 3.1 is now available!"));
    EXPECT_EQ(calls[0].body,
              QStringLiteral(
                  "Check our website to make sure that your setup meets the eventual new requirements."));
    // Notify carries its actions as a flat list of pairs, the identifier first and then the label
    // on the button.
    EXPECT_EQ(calls[0].actions,
              (QStringList{QStringLiteral("UpgradeNotificationAction"), QStringLiteral("Upgrade")}));
    EXPECT_EQ(calls[0].appName, QStringLiteral("Vantrel"));
    // From 2.5 to 3.1 the first number rises, which selects the text about upgrade costs. From 3.0
    // to 3.1 it does not.
    calls = check(endpoint, "2.5");
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(
        calls[0].body,
        QStringLiteral("It's a major version upgrade. Check our website for the eventual upgrade costs."));
    // A beta build hears of the later beta (the system is 15.0, above the 12.4 minimum).
    calls = check(endpoint, "3.1b1");
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0].summary, QStringLiteral("Version 3.1.2b4 is now available!"));
    // Up to date, a missing page, garbage, a wrong type, a huge answer: nothing.
    EXPECT_TRUE(check(endpoint, "3.1.2").isEmpty());
    // The builds in these four checks claim to be 1.0, so a version accepted from the answer would
    // count as newer. Silence therefore means that the answer was refused.
    EXPECT_TRUE(check(server.url(QStringLiteral("/missing/")), "1.0").isEmpty());
    EXPECT_TRUE(check(server.url(QStringLiteral("/garbage/")), "1.0").isEmpty());
    EXPECT_TRUE(check(server.url(QStringLiteral("/wrongtype/")), "1.0").isEmpty());
    // The body is 32 bytes repeated 300000 times, 9.6 MB in all, and each copy names 9.0.
    EXPECT_TRUE(check(server.url(QStringLiteral("/huge/")), "1.0").isEmpty());
    // In front, the application posts nothing.
    m_active = true;
    // The same check posted a notification at the start of this test, so only m_active can account
    // for the silence.
    EXPECT_TRUE(check(endpoint, "3.0").isEmpty());
    m_active = false;

    // The independent witness saw the same three calls on the bus, and no others.
    apptest::waitFor([&] { return monitoredNotifyCalls() >= 3; }, 3000);
    // The wait above ends at the third call and could not notice a fourth. The pause gives a
    // surplus call time to reach the monitor.
    QThread::msleep(300);
    EXPECT_EQ(monitoredNotifyCalls(), 3) << m_monitored.constData();
    EXPECT_TRUE(m_monitored.contains("Version 3.1 is now available!"));
}

TEST_F(ReleaseCheckOnTheWire, PostingNeverWaitsForTheService)
{
    // The fake service answers on this (the main) thread: a post that waited for its answer
    // would wait out the bus time-out here, as it would on any main thread the service needs.
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < 20; ++i)
        EXPECT_TRUE(m_app->displayNotification(QStringLiteral("t%1").arg(i), QStringLiteral("m")));
    EXPECT_LT(t.elapsed(), 1000);
    // The posts were only queued until now, and the fake service answers them during this wait.
    // The count is exact because each test gets a new m_server.
    EXPECT_TRUE(apptest::waitFor([&] { return m_server.calls.size() == 20; }));
}

TEST_F(ReleaseCheckOnTheWire, TheUpgradeActionOfOurNotificationIsAnswered)
{
    // A centre of the test's own, on the application's bus connection, so that responses reach the
    // list below and not the application's handler.
    QLNUserNotificationCenter center(m_bus->client(), QStringLiteral("Vantrel"));
    center.setIsApplicationActive([] { return false; });
    center.setNotificationCategories(
        {{QStringLiteral("UpgradeNotification"), QStringLiteral("UpgradeNotificationAction"),
          QStringLiteral("Upgrade")}});
    QList<std::pair<QString, QString>> responses;
    center.setResponseHandler([&](const QString& c, const QString& a) { responses.append({c, a}); });
    ASSERT_TRUE(center.postNotification(QStringLiteral("Version 9 is now available!"), QStringLiteral("m"),
                                        QStringLiteral("UpgradeNotification")));
    ASSERT_TRUE(apptest::waitFor([&] { return !m_server.calls.isEmpty(); }));
    // Relies on the fake service numbering notifications from 1 in the order of the calls, so the
    // first one has the id 1.
    const uint ours = uint(m_server.calls.size());
    auto invoke = [&](uint id) {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                         QStringLiteral("org.freedesktop.Notifications"),
                                                         QStringLiteral("ActionInvoked"));
        signal << id << QStringLiteral("UpgradeNotificationAction");
        ASSERT_TRUE(m_bus->service().send(signal));
    };
    // A predicate that stays false makes this a plain 200 ms of event handling. The centre learns
    // its notification's id from the service's reply; before that it could not recognise the
    // signal as its own.
    apptest::waitFor([] { return false; }, 200); // the id of ours has come back
    // Sent first, because the bus keeps the order of one sender's messages: once ours is answered,
    // the foreign one has been delivered as well. The second pause then lets a surplus response
    // show up before the count.
    invoke(ours + 7);                            // another application's notification
    invoke(ours);
    ASSERT_TRUE(apptest::waitFor([&] { return !responses.isEmpty(); }));
    apptest::waitFor([] { return false; }, 200);
    ASSERT_EQ(responses.size(), 1);
    EXPECT_EQ(responses[0].first, QStringLiteral("UpgradeNotification"));
    EXPECT_EQ(responses[0].second, QStringLiteral("UpgradeNotificationAction"));
}

TEST(ConnectivityProbe, OnlyA204IsOnline)
{
    if (!peer::havePrograms({"/usr/bin/python3"}))
        GTEST_SKIP();
    apptest::ReleaseServer server(QJsonObject{
        {QStringLiteral("/generate_204"), QJsonObject{{QStringLiteral("status"), 204}}},
        {QStringLiteral("/ok"),
         QJsonObject{{QStringLiteral("status"), 200}, {QStringLiteral("body"), QStringLiteral("hi")}}},
        {QStringLiteral("/silent"), QJsonObject{{QStringLiteral("silent"), true}}},
    });
    ASSERT_TRUE(server.ok());
    app::VantrelApplication* app = app::VantrelApplication::sharedApplication();
    auto probe = [&](const QString& address) {
        UserDefaults::standardUserDefaults().setValue(InternetConnectivityCheckURL, address);
        // Empty means that no answer has come yet, which a plain bool could not tell from offline.
        std::optional<bool> result;
        QElapsedTimer t;
        t.start();
        app->runInternetConnectivityTestWithResultHandler([&](bool ok) {
            EXPECT_EQ(QThread::currentThread(), app->thread());
            result = ok;
        });
        // Waits longer than the 5500 ms allowed below, so a probe that is merely slow fails on its
        // measured time and not for want of a result.
        EXPECT_TRUE(apptest::waitFor([&] { return result.has_value(); }, 8000)) << address.toStdString();
        EXPECT_LT(t.elapsed(), 5500) << address.toStdString();
        // A missing result turns into true, so that a probe expected to be offline fails here too.
        return result.value_or(true);
    };
    EXPECT_TRUE(probe(server.url(QStringLiteral("/generate_204"))));
    // A page with content is what a login portal serves in place of the real answer, so status 200
    // must not count as online.
    EXPECT_FALSE(probe(server.url(QStringLiteral("/ok"))));
    EXPECT_FALSE(probe(server.url(QStringLiteral("/silent"))));
    EXPECT_FALSE(probe(QString())); // no address given: nothing dialled
    UserDefaults::standardUserDefaults().remove(InternetConnectivityCheckURL);
}

} // namespace
