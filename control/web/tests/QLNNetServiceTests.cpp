#include "FakeNetService.h"
#include "WebTestSupport.h"
#include "platform/testing/PeerTools.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

using namespace webtest;

namespace
{

const char* kBusConfig = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=@DIR@/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_type="method_return"/>
    <allow send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="signal"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
  </policy>
</busconfig>
)";

const char* kAvahiConfig = R"([server]
host-name=vantrel-test
use-ipv4=yes
use-ipv6=no
allow-interfaces=lo
enable-dbus=yes
[publish]
publish-addresses=yes
publish-hinfo=no
publish-workstation=no
)";

// Inside new network, mount and process namespaces: loopback with multicast, a system bus of its
// own at @DIR@/bus and an Avahi daemon on it. When the namespace's first process goes, the
// kernel ends the rest.
const char* kScript = R"(set -e
ip link set lo up
ip link set lo multicast on
mount -t tmpfs tmpfs /run
mkdir -p /run/avahi-daemon
dbus-daemon --config-file=@DIR@/bus.conf --nofork >@DIR@/dbus.log 2>&1 &
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=@DIR@/bus
for i in $(seq 100); do [ -S @DIR@/bus ] && break; sleep 0.05; done
echo BUS
for i in $(seq 600); do [ -e @DIR@/start-avahi ] && break; sleep 0.05; done
avahi-daemon -f @DIR@/avahi.conf --no-drop-root --no-chroot --no-rlimits >@DIR@/avahi.log 2>&1 &
for i in $(seq 200); do
  if dbus-send --system --dest=org.freedesktop.Avahi --print-reply / org.freedesktop.Avahi.Server.GetVersionString >/dev/null 2>&1; then
    touch @DIR@/avahi-ready
    break
  fi
  sleep 0.05
done
wait
)";

void writeFile(const QString& path, QByteArray text, const QString& dir)
{
    text.replace("@DIR@", dir.toUtf8());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
}

} // namespace

TEST(QLNNetService, TheServerRegistersItsRecordWithTheDoubleAndWithdrawsIt)
{
    FakeNetServices bonjour;
    auto server = QLNWebServer::create(0, QStringLiteral("_vantrel_http._tcp."), std::nullopt,
                                       QStringLiteral("Replay"), QVariantMap{{"Version", "4.5"}});
    ASSERT_TRUE(server);
    ASSERT_EQ(bonjour.made().size(), 1);
    EXPECT_FALSE(bonjour.made().last()->isPublished()) << "not before the server listens";
    ASSERT_TRUE(server->start());
    auto record = bonjour.made().last();
    EXPECT_TRUE(record->isPublished());
    EXPECT_EQ(record->port(), server->boundPort());
    EXPECT_EQ(record->txtRecord(), (QLNNetService::TXTRecord{{"Version", "4.5"}}));

    server->setNetServiceName(QStringLiteral("Replay B"));
    EXPECT_FALSE(record->isPublished());
    record = bonjour.made().last();
    EXPECT_EQ(record->name(), QStringLiteral("Replay B"));
    EXPECT_EQ(record->txtRecord(), (QLNNetService::TXTRecord{{"Version", "4.5"}}))
        << "the TXT record carries over";
    EXPECT_TRUE(record->isPublished());
    server->stop();
    EXPECT_FALSE(record->isPublished());

    // Without a name the host name stands in, without ".local".
    auto unnamed = QLNWebServer::create(0, QStringLiteral("_vantrel_http._tcp."), std::nullopt, std::nullopt,
                                        std::nullopt);
    EXPECT_EQ(unnamed->netServiceName(), QLNWebConnection::defaultBonjourServiceName());
    EXPECT_FALSE(QLNWebConnection::defaultBonjourServiceName().endsWith(QLatin1String(".local")));
    EXPECT_FALSE(QLNWebConnection::defaultBonjourServiceName().isEmpty());
}

TEST(QLNNetService, WhateverTheDaemonTheServerServes)
{
    // Here there may or may not be a system bus and a daemon: the server answers either way.
    auto server = QLNWebServer::create(0, QStringLiteral("_vantrel_http._tcp."), std::nullopt,
                                       QStringLiteral("Nobody Listens"), std::nullopt);
    ASSERT_TRUE(server && server->start());
    EXPECT_EQ(statusOf(exchange(server->boundPort(), "GET / HTTP/1.1\r\n\r\n").bytes), 404);
}

// Runs in a process of its own (the bus's address is read once per process), started by the
// test below with the namespace's bus: first without a daemon, then with one.
TEST(QLNNetServiceInNamespace, NoDaemonThenTheNameAndVersionOnTheNetwork)
{
    const QString dir = qEnvironmentVariable("VANTREL_AVAHI_TEST_DIR");
    if (dir.isEmpty())
        GTEST_SKIP() << "started by AvahiInANamespaceOfOurOwn";
    std::mutex m;
    QStringList logged;
    QLNNetService::setLogHandler([&](const QString& text, int) {
        std::lock_guard lock(m);
        logged << text;
    });
    // No daemon yet: one log line, and the server serves.
    for (int i = 0; i < 3; ++i) {
        auto server = QLNWebServer::create(0, QStringLiteral("_vantrel_http._tcp."), std::nullopt,
                                           QStringLiteral("Early"), std::nullopt);
        ASSERT_TRUE(server && server->start());
        EXPECT_FALSE(server->netService()->isPublished());
        EXPECT_EQ(statusOf(exchange(server->boundPort(), "GET / HTTP/1.1\r\n\r\n").bytes), 404);
    }
    {
        std::lock_guard lock(m);
        ASSERT_EQ(logged.size(), 1) << logged.join('\n').toStdString();
        EXPECT_TRUE(logged[0].startsWith("Bonjour: the remote control is not advertised"))
            << logged[0].toStdString();
    }

    // The daemon comes up.
    QFile(dir + "/start-avahi").open(QIODevice::WriteOnly);
    ASSERT_TRUE(waitFor([&] { return QFile::exists(dir + "/avahi-ready"); }, std::chrono::seconds(20)));

    auto server = QLNWebServer::create(0, QStringLiteral("_vantrel_http._tcp."), std::nullopt,
                                       QStringLiteral("Replay Test"), QVariantMap{{"Version", "1.2.3"}});
    ASSERT_TRUE(server && server->start());
    auto first = server->netService();
    ASSERT_TRUE(waitFor([&] { return first->isPublished(); }, std::chrono::seconds(15)));
    // The same name again is a clash: Avahi's alternative is taken and reported.
    auto second = QLNNetService::create(QString(), QStringLiteral("_vantrel_http._tcp."),
                                        QStringLiteral("Replay Test"), 8091);
    QString renamedTo;
    second->setNameChangedHandler([&](const QString& n) {
        std::lock_guard lock(m);
        renamedTo = n;
    });
    second->setTXTRecordData({{"Version", "1.2.3"}});
    second->publish();
    EXPECT_TRUE(
        waitFor([&] { return first->isPublished() && second->isPublished(); }, std::chrono::seconds(15)));
    EXPECT_EQ(second->name(), QStringLiteral("Replay Test #2"));
    {
        std::lock_guard lock(m);
        EXPECT_EQ(renamedTo, QStringLiteral("Replay Test #2"));
    }

    const QByteArray ours =
        "=;lo;IPv4;Replay\\032Test;_vantrel_http._tcp;local;vantrel-test.local;127.0.0.1;" +
        QByteArray::number(server->boundPort()) + ";\"Version=1.2.3\"";
    const QByteArray renamed = "=;lo;IPv4;Replay\\032Test\\032\\0352;_vantrel_http._tcp;local;vantrel-test."
                               "local;127.0.0.1;8091;\"Version=1.2.3\"";
    QByteArray browse;
    for (int attempt = 0; attempt < 5 && !(browse.contains(ours) && browse.contains(renamed)); ++attempt)
        browse = peer::runTool("avahi-browse", {"-rpt", "_vantrel_http._tcp"}, 30000).out;
    EXPECT_TRUE(browse.contains(ours)) << browse.toStdString();
    EXPECT_TRUE(browse.contains(renamed)) << browse.toStdString();

    // Stopped, the record leaves the network.
    second->stop();
    QByteArray after;
    for (int attempt = 0; attempt < 10; ++attempt) {
        after = peer::runTool("avahi-browse", {"-pt", "_vantrel_http._tcp"}, 30000).out;
        if (!after.contains("\\0352"))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_FALSE(after.contains("\\0352")) << after.toStdString();
    EXPECT_TRUE(after.contains("Replay\\032Test")) << after.toStdString();
    QLNNetService::setLogHandler({});
}

TEST(QLNNetService, AvahiInANamespaceOfOurOwnShowsTheNameAndVersion)
{
    if (!peer::havePrograms({"unshare", "avahi-daemon", "avahi-browse", "dbus-daemon", "dbus-send", "ip"}))
        GTEST_SKIP();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    writeFile(dir.filePath("bus.conf"), kBusConfig, dir.path());
    writeFile(dir.filePath("avahi.conf"), kAvahiConfig, dir.path());
    writeFile(dir.filePath("run.sh"), kScript, dir.path());
    peer::RunningTool ns(QStandardPaths::findExecutable("unshare"),
                         {"--net", "--mount", "--pid", "--fork", "--kill-child", "--mount-proc", "bash",
                          dir.filePath("run.sh")});
    ASSERT_TRUE(ns.started());
    QByteArray out;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!out.contains("BUS") && ns.running() && std::chrono::steady_clock::now() < end)
        out += ns.read(200);
    if (!out.contains("BUS"))
        GTEST_SKIP() << "no namespace with a bus of its own could be made here (" << out.toStdString()
                     << "); the double's test covers the registration";

    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + QFile::encodeName(dir.filePath("bus")));
    qputenv("VANTREL_AVAHI_TEST_DIR", QFile::encodeName(dir.path()));
    const auto child = peer::runTool(QFile::symLinkTarget("/proc/self/exe"),
                                     {"--gtest_filter=QLNNetServiceInNamespace.*"}, 120000);
    qunsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    qunsetenv("VANTREL_AVAHI_TEST_DIR");
    ns.kill();
    EXPECT_EQ(child.exitCode, 0) << child.out.toStdString() << child.err.toStdString();
    EXPECT_TRUE(child.out.contains("[  PASSED  ] 1 test.")) << child.out.toStdString();
}
