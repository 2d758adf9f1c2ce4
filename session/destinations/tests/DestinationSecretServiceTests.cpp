// The credential store against a real Secret Service: the outer test starts a private session
// bus with an unlocked keyring and runs the inner test of this same program inside it.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QStandardPaths>
#include <thread>

#include "platform/foundation/CredentialStore.h"
#include "recorder/engine/QLNRecordingSettingsKeys.h"
#include "session/destinations/Destination.h"
#include "session/destinations/tests/DestinationTestSupport.h"

using namespace destinationtest;

namespace
{

const char* const kInsideVariable = "VANTREL_SECRET_SERVICE_TEST";

// Every other test of this program runs without a session bus, so that the machine's own
// keyring is never touched and the memory fallback is what they see.
const bool secretTestBusCut = [] {
    if (!qEnvironmentVariableIsSet(kInsideVariable))
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vantrel-no-bus");
    return true;
}();

QString secretLookup(const QString& service, const QString& account)
{
    QProcess p;
    p.start(q("secret-tool"), {q("lookup"), q("service"), service, q("account"), account});
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

} // namespace

TEST(DestinationSecretServiceTest, SecretsLiveInTheSecretServiceUnderTheDestinationID)
{
    ASSERT_TRUE(secretTestBusCut);
    if (!qEnvironmentVariableIsSet(kInsideVariable)) {
        for (const char* tool : {"dbus-run-session", "gnome-keyring-daemon", "secret-tool"})
            if (QStandardPaths::findExecutable(q(tool)).isEmpty())
                GTEST_SKIP() << tool << " is not installed (scripts/install-deps)";
        QTemporaryDir home;
        QDir(home.path()).mkpath(q("run"));
        QFile::setPermissions(home.filePath(q("run")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(q("DBUS_SESSION_BUS_ADDRESS"));
        env.insert(q(kInsideVariable), q("1"));
        env.insert(q("HOME"), home.path());
        env.insert(q("XDG_DATA_HOME"), home.filePath(q("data")));
        env.insert(q("XDG_RUNTIME_DIR"), home.filePath(q("run")));
        QProcess p;
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(q("dbus-run-session"), {q("--"), q("sh"), q("-c"),
                                        q("echo vantrel-test | gnome-keyring-daemon --unlock "
                                          "--components=secrets >/dev/null && exec \"$0\" "
                                          "--gtest_filter=DestinationSecretServiceTest.*"),
                                        QCoreApplication::applicationFilePath()});
        ASSERT_TRUE(p.waitForFinished(120000));
        const QString out = QString::fromUtf8(p.readAll());
        EXPECT_EQ(p.exitCode(), 0) << out.toStdString();
        EXPECT_TRUE(out.contains(q("[  PASSED  ] 1 test"))) << out.toStdString();
        EXPECT_FALSE(out.contains(q("SKIPPED"))) << out.toStdString();
        return;
    }

    // Inside: the daemon registers its name shortly after it forks.
    const auto bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.isConnected());
    for (int i = 0; i < 100 && !bus.interface()->isServiceRegistered(q("org.freedesktop.secrets")); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    CredentialStore& store = CredentialStore::sharedCredentialStore();
    store.reset();
    ASSERT_TRUE(store.isAvailable());

    Fixtures fixtures;
    ASSERT_TRUE(fixtures.ok());
    const Destination d(fixtures["secrets"]);
    EXPECT_EQ(secretLookup(Destination::FTPPasswordService, q("FIXTURE-SECRETS")), q("ftp-clear-value-4711"));
    EXPECT_EQ(secretLookup(Destination::AmazonS3SecretKeyService, q("FIXTURE-SECRETS")),
              q("s3-clear-value-0815"));
    EXPECT_FALSE(d.dictionary().contains(DestinationFTPPassword));
    EXPECT_FALSE(d.dictionary().contains(DestinationAmazonS3SecretKey));

    // After the memory is gone, the value still comes from the service.
    store.reset();
    EXPECT_EQ(d.FTPPassword(), q("ftp-clear-value-4711"));

    const DestinationRef c = d.copy();
    EXPECT_EQ(secretLookup(Destination::FTPPasswordService, c->destinationUniqueID()),
              q("ftp-clear-value-4711"));
    EXPECT_EQ(c->amazonS3SecretKey(), q("s3-clear-value-0815"));

    // A new value replaces the old one; an empty one removes it.
    c->setFTPPassword(q("changed"));
    EXPECT_EQ(secretLookup(Destination::FTPPasswordService, c->destinationUniqueID()), q("changed"));
    c->setFTPPassword(QString());
    EXPECT_TRUE(secretLookup(Destination::FTPPasswordService, c->destinationUniqueID()).isEmpty());
    EXPECT_EQ(d.FTPPassword(), q("ftp-clear-value-4711"));
}
