#include "app/application/VantrelApplication.h"
#include "app/application/tests/AppTestSupport.h"
#include "core/log/QLNAlertUtilities.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "playout/devices/QLNDeviceController.h"
#include "session/model/QLNSessionObjectFactory.h"
#include "session/model/QLNVantrelSession.h"

#include <QAction>
#include <QDBusMessage>
#include <QDir>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QUuid>
#include <QWidget>
#include <gtest/gtest.h>

namespace
{

app::VantrelApplication& application()
{
    return *app::VantrelApplication::sharedApplication();
}

TEST(VantrelApplication, IsTheSessionsApplicationWithItsIdentity)
{
    app::VantrelApplication& a = application();
    EXPECT_EQ(&QLNSessionObjectFactory::shared().application(), static_cast<::VantrelApplication*>(&a));
    EXPECT_EQ(a.applicationPrefix(), QStringLiteral("com.quillonmedia.Vantrel"));
    EXPECT_EQ(a.applicationOSType(), uint32_t('V') << 24 | uint32_t('T') << 16 | uint32_t('R') << 8 | 'L');
    EXPECT_EQ(a.applicationCode(), 20);
    EXPECT_EQ(a.applicationVersion(), 10);
    EXPECT_EQ(a.applicationAdditionalLicenseInfo(),
              QStringLiteral("This software uses librairies from the FFmpeg project\runder the LGPLv2.1"));
    EXPECT_EQ(QuillonApplication::fullDiskAccessStatus(), 1);

    const QLNBundleInfo saved = a.bundleInfo();
    struct Case {
        const char* identifier;
        const char* name;
        const char* idWithoutFirst;
        const char* nameWithoutFirst;
        const char* nameWithoutAny;
        int64_t index;
    };
    for (const Case& c :
         {Case{"com.quillonmedia.Vantrel11", "Vantrel 12", "com.quillonmedia.Vantrel11", "Vantrel 12",
               "Vantrel", 0},
          Case{"com.quillonmedia.Vantrel1", "Vantrel 1", "com.quillonmedia.Vantrel", "Vantrel", "Vantrel", 0},
          Case{"com.quillonmedia.Vantrel3", "Vantrel", "com.quillonmedia.Vantrel3", "Vantrel", "Vantrel",
               2}}) {
        QLNBundleInfo b = saved;
        b.identifier = QString::fromLatin1(c.identifier);
        b.name = QString::fromLatin1(c.name);
        a.setBundleInfo(b);
        EXPECT_EQ(a.applicationBundleIdentifierIgnoringFirstInstanceNumber(),
                  QString::fromLatin1(c.idWithoutFirst));
        EXPECT_EQ(a.applicationBundleNameIgnoringFirstInstanceNumber(),
                  QString::fromLatin1(c.nameWithoutFirst));
        EXPECT_EQ(a.applicationBundleNameIgnoringInstanceNumber(), QString::fromLatin1(c.nameWithoutAny));
        EXPECT_EQ(a.applicationInstanceIndex(), c.index) << c.identifier;
    }
    a.setBundleInfo(saved);
}

TEST(VantrelApplication, RegistersItsDefaults)
{
    // A store with nothing stored shows the registered values.
    UserDefaults d{QString()};
    app::VantrelApplication::initialize(d);
    EXPECT_TRUE(d.dictionaryForKey(SavedOutputs).isEmpty());
    EXPECT_EQ(d.integerForKey(QStringLiteral("LiveDelayOffsetInFrames")), 10);
    EXPECT_EQ(d.doubleForKey(QStringLiteral("podsVolumeSliderValue")), 1.0);
    EXPECT_TRUE(d.boolForKey(AllowHTTPRemoteControl));
    EXPECT_EQ(d.integerForKey(HTTPPortNumber), 8090);
    EXPECT_FALSE(d.stringForKey(NetServiceName).isEmpty());
    EXPECT_FALSE(d.boolForKey(RequiredPassword));
    EXPECT_EQ(d.integerForKey(QStringLiteral("DefaultNumberOfAudioChannels")), 16);
    EXPECT_EQ(d.integerForKey(QStringLiteral("DefaultBitsPerAudioChannel")), 16);
    EXPECT_TRUE(d.boolForKey(QStringLiteral("QLNUserDefaultsEnableHFRDisplayModes")));
    EXPECT_EQ(d.integerForKey(QStringLiteral("InputEngineOutputBufferSize")), 2);
    EXPECT_TRUE(d.boolForKey(QStringLiteral("PreviewDeinterlace")));
    EXPECT_TRUE(d.boolForKey(QStringLiteral("PreviewHighQuality")));
    EXPECT_EQ(d.value(QStringLiteral("PreviewRefresh")), QVariant(0));
    // No built-in password.
    EXPECT_FALSE(d.contains(Password));
    EXPECT_FALSE(UserDefaults::standardUserDefaults().registeredDefaults().contains(Password));

    // The base's: the log folder, and every outside address empty.
    const QVariantMap base = UserDefaults::standardUserDefaults().registeredDefaults();
    EXPECT_FALSE(base.value(QStringLiteral("technicalLogFolderPath")).toString().isEmpty());
    EXPECT_TRUE(base.value(QStringLiteral("firstLaunched")).toBool());
    for (const QString& key : {ReleaseNotesEndpointURL, DownloadsPageURL, InternetConnectivityCheckURL}) {
        EXPECT_TRUE(base.contains(key)) << key.toStdString();
        EXPECT_TRUE(base.value(key).toString().isEmpty()) << key.toStdString();
    }
    // The launch remembered the version it is.
    EXPECT_EQ(UserDefaults::standardUserDefaults().stringForKey(LastOpenedVersion),
              application().applicationBundleVersionString());
}

TEST(VantrelApplication, TempFolderIsTheUsersAlone)
{
    const QString path = application().applicationSupportTempDirectoryURL().toLocalFile();
    EXPECT_TRUE(path.endsWith(QStringLiteral("/Quillon/Vantrel/Temp/"))) << path.toStdString();
    EXPECT_EQ(path, QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
                        .filePath(QStringLiteral("Quillon/Vantrel/Temp/")));
    const peer::ToolRun st =
        peer::runTool(QStringLiteral("stat"), {QStringLiteral("-c"), QStringLiteral("%a %F"), path});
    ASSERT_EQ(st.exitCode, 0);
    EXPECT_EQ(st.out.trimmed(), QByteArray("700 directory"));
}

TEST(VantrelApplication, UniqueIDIsAKeyedHashOfTheMachineID)
{
    const QByteArray machineID = "0123456789abcdef0123456789abcdef\n";
    const QString id = app::VantrelApplication::serialNumberFromMachineID(machineID);
    EXPECT_FALSE(QUuid::fromString(id).isNull()) << id.toStdString();
    EXPECT_EQ(id, id.toUpper());
    EXPECT_EQ(QUuid::fromString(id).version(), QUuid::Random);
    EXPECT_FALSE(id.toLower().remove(u'-').contains(QStringLiteral("0123456789abcdef")));
    EXPECT_EQ(app::VantrelApplication::serialNumberFromMachineID("0123456789abcdef0123456789abcdef"), id);
    EXPECT_NE(app::VantrelApplication::serialNumberFromMachineID("0123456789abcdef0123456789abcdee"), id);
    EXPECT_TRUE(app::VantrelApplication::serialNumberFromMachineID("").isEmpty());
    // The running application's: the same hash of this machine's id, never the id.
    QFile f(QStringLiteral("/etc/machine-id"));
    if (f.open(QIODevice::ReadOnly)) {
        const QByteArray real = f.readAll().trimmed();
        EXPECT_EQ(application().uniqueID(), app::VantrelApplication::serialNumberFromMachineID(real));
        EXPECT_FALSE(
            application().uniqueID().toLower().remove(u'-').contains(QString::fromLatin1(real.left(12))));
    }
}

TEST(VantrelApplication, QuitSetsQuittingUntilTheNextAction)
{
    app::VantrelApplication& a = application();
    QAction other(QStringLiteral("Other"));
    QAction quit(QStringLiteral("Quit"));
    QWidget target;
    a.connectAction(&other, QStringLiteral("show:"), &target); // QWidget::show(), no sender
    EXPECT_FALSE(a.isQuitting());
    // The quit is cancelled here (a target that does not quit), as when the operator says no.
    a.connectAction(&quit, QStringLiteral("terminate:"), &target);
    quit.trigger();
    EXPECT_TRUE(a.isQuitting());
    other.trigger();
    EXPECT_FALSE(a.isQuitting());
    EXPECT_TRUE(target.isVisible());
    EXPECT_FALSE(a.sendAction(QStringLiteral("noSuchAction:"), &target, nullptr));
}

TEST(VantrelApplication, SavedVirtualOutputsAreMadeAgain)
{
    if (!peer::havePrograms({"/usr/bin/python3"}))
        GTEST_SKIP();
    qputenv("VANTREL_PLUGINS_DIR", VANTREL_PLUGINS_DIR);
    QTemporaryDir dir;
    const QString store = dir.filePath(QStringLiteral("defaults.plist"));
    // Two virtual outputs and three bad entries, written by plistlib.
    const peer::ToolRun py =
        peer::runTool(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QStringLiteral(R"(
import plistlib, sys
saved = {
  "A": {"deviceType": 3, "uniqueID": "VIRT-A", "displayname": "Virtual A"},
  "B": {"deviceType": 3, "uniqueID": "VIRT-B", "displayname": "Virtual B"},
  "C": "not a dictionary",
  "D": {"deviceType": 1, "uniqueID": "CARD-D", "displayname": "A card"},
  "E": {"deviceType": 3, "uniqueID": "VIRT-E"},
}
plistlib.dump({"SavedOutputs": saved}, open(sys.argv[1], "wb"), fmt=plistlib.FMT_XML)
)"),
                                                           store});
    ASSERT_EQ(py.exitCode, 0) << py.err.constData();
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    const QString oldStore = defaults.storePath();
    defaults.setStorePath(store);
    QLNDeviceController& devices = QLNDeviceController::sharedDeviceController();
    const qsizetype before = devices.availableOutputs().size();
    application().createVirtualOutputFromUserDefaults();
    QStringList made;
    for (const QLNVideoOutputRef& o : devices.availableOutputs())
        if (o->uniqueID().startsWith(QStringLiteral("VIRT-")))
            made << o->uniqueID();
    made.sort();
    EXPECT_EQ(made, (QStringList{QStringLiteral("VIRT-A"), QStringLiteral("VIRT-B")}));
    EXPECT_EQ(devices.availableOutputs().size(), before + 2);
    ASSERT_TRUE(application().virtualOutput());
    EXPECT_EQ(application().virtualOutput()->uniqueID(), QStringLiteral("VIRT-B")); // the last one
    defaults.setStorePath(oldStore);
}

TEST(VantrelApplication, CrashTextCarriesTheSessionSettingsWithoutSecrets)
{
    QTemporaryDir dir;
    const QVariantMap settings{
        {QStringLiteral("sessionName"), QStringLiteral("Match day")},
        {QStringLiteral("destinations"),
         QVariantList{QVariantMap{{QStringLiteral("path"), QStringLiteral("/media/a")},
                                  {QStringLiteral("SMBPassword"), QStringLiteral("hunter2")}}}},
        {QStringLiteral("streamURL"), QStringLiteral("srt://host:9000?passphrase=opensesame")},
        {QStringLiteral("uploadURL"), QStringLiteral("ftp://me:swordfish@host/path")},
        {QStringLiteral("RESTAuthenticationToken"), QStringLiteral("tok-123")},
    };
    ASSERT_TRUE(PropertyList::writeFile(dir.filePath(QStringLiteral("VantrelSession.plist")), settings));
    UserDefaults::standardUserDefaults().setValue(LastSessionPath, dir.path());
    const QString text = application().applicationLogForCrashManager();
    UserDefaults::standardUserDefaults().remove(LastSessionPath);
    EXPECT_TRUE(text.contains(u'\n' + dir.path() + u'\n'));
    EXPECT_TRUE(text.contains(QStringLiteral("Match day")));
    EXPECT_TRUE(text.contains(QStringLiteral("/media/a")));
    for (const char* secret : {"hunter2", "opensesame", "swordfish", "tok-123"})
        EXPECT_FALSE(text.contains(QString::fromLatin1(secret))) << secret;
    // No settings file or one that is no property list: nothing added.
    UserDefaults::standardUserDefaults().setValue(LastSessionPath, dir.filePath(QStringLiteral("none")));
    EXPECT_FALSE(application().applicationLogForCrashManager().contains(QStringLiteral("none")));
    UserDefaults::standardUserDefaults().remove(LastSessionPath);
}

TEST(VantrelApplication, SupportFilesOfTheSessionFollowNoLink)
{
    QTemporaryDir dir, outside;
    auto touch = [](const QString& path) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    };
    const QString root = dir.filePath(QStringLiteral("Day.rpl"));
    touch(root + QStringLiteral("/Media/CAM A.MOV"));
    touch(root + QStringLiteral("/Media/CAM A.ancd"));
    touch(root + QStringLiteral("/VantrelSession.plist"));
    touch(root + QStringLiteral("/.hidden/notes.txt"));
    touch(outside.filePath(QStringLiteral("secret/id_rsa")));
    touch(outside.filePath(QStringLiteral("passwd")));
    ASSERT_TRUE(QFile::link(outside.filePath(QStringLiteral("secret")), root + QStringLiteral("/linkdir")));
    ASSERT_TRUE(QFile::link(outside.filePath(QStringLiteral("passwd")), root + QStringLiteral("/link.txt")));
    UserDefaults& d = UserDefaults::standardUserDefaults();
    d.setValue(SessionsPaths, QVariantList{root});
    d.setValue(contactSupportSendExtraFiles, false);
    QStringList files = application().applicationsAdditionalFilePaths();
    files.sort();
    EXPECT_EQ(files, (QStringList{root + QStringLiteral("/.hidden/notes.txt"),
                                  root + QStringLiteral("/VantrelSession.plist")}));
    d.setValue(contactSupportSendExtraFiles, true);
    files = application().applicationsAdditionalFilePaths();
    files.sort();
    EXPECT_EQ(files, (QStringList{root + QStringLiteral("/.hidden/notes.txt"),
                                  root + QStringLiteral("/Media/CAM A.ancd"),
                                  root + QStringLiteral("/VantrelSession.plist")}));
    const QStringList all = application().supportFilePathsWithDate(QDate(2026, 3, 1));
    ASSERT_EQ(all.size(), 4 + files.size());
    EXPECT_TRUE(all[0].endsWith(QStringLiteral("/Vantrel Log 2026-03-01.log")));
    EXPECT_TRUE(all[1].endsWith(QStringLiteral("/Vantrel Log 2026-02-28.log")));
    EXPECT_TRUE(all[2].endsWith(QStringLiteral("/Vantrel 2026-03-01.log")));
    EXPECT_TRUE(all[3].endsWith(QStringLiteral("/Vantrel 2026-02-28.log")));
    d.remove(SessionsPaths);
    d.remove(contactSupportSendExtraFiles);
}

TEST(VantrelApplication, DropsKeypadEventsWithoutKeyOrText)
{
    struct Catcher : QWidget {
        int presses = 0;
        void keyPressEvent(QKeyEvent*) override { ++presses; }
    } w;
    QKeyEvent buggy(QEvent::KeyPress, 0, Qt::KeypadModifier, 91, 0, 0, QString());
    QCoreApplication::sendEvent(&w, &buggy);
    EXPECT_EQ(w.presses, 0);
    QKeyEvent digit(QEvent::KeyPress, Qt::Key_7, Qt::KeypadModifier, 79, 0, 0, QStringLiteral("7"));
    QCoreApplication::sendEvent(&w, &digit);
    QKeyEvent arrow(QEvent::KeyPress, Qt::Key_Left, Qt::KeypadModifier, 83, 0, 0, QString());
    QCoreApplication::sendEvent(&w, &arrow);
    EXPECT_EQ(w.presses, 2);
}

TEST(VantrelApplication, LogindPowerOffIsNoted)
{
    if (!peer::havePrograms({"dbus-daemon"}))
        GTEST_SKIP();
    apptest::PrivateBus bus;
    ASSERT_TRUE(bus.ok());
    ASSERT_TRUE(bus.service().registerService(QStringLiteral("org.freedesktop.login1")));
    application().observePowerOff(bus.client());
    bool announced = false;
    QObject context;
    QObject::connect(&application(), &QuillonApplication::poweringOff, &context, [&] { announced = true; });
    auto emitPrepare = [&](bool start) {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                         QStringLiteral("org.freedesktop.login1.Manager"),
                                                         QStringLiteral("PrepareForShutdown"));
        signal << start;
        ASSERT_TRUE(bus.service().send(signal));
    };
    emitPrepare(false); // the end of a cancelled shutdown
    apptest::waitFor([] { return false; }, 300);
    EXPECT_FALSE(application().isPoweringOff());
    emitPrepare(true);
    EXPECT_TRUE(apptest::waitFor([&] { return announced; }));
    EXPECT_TRUE(application().isPoweringOff());
}

TEST(VantrelApplication, RESTTokenComparesWhole)
{
    app::VantrelApplication& a = application();
    EXPECT_FALSE(a.validateRESTAuthenticationToken(QString()));
    a.setRESTAuthenticationToken(QStringLiteral("abc123"));
    EXPECT_TRUE(a.validateRESTAuthenticationToken(QStringLiteral("abc123")));
    EXPECT_FALSE(a.validateRESTAuthenticationToken(QStringLiteral("abc12")));
    EXPECT_FALSE(a.validateRESTAuthenticationToken(QStringLiteral("abc124")));
    a.setRESTAuthenticationToken(QString());
    EXPECT_FALSE(a.validateRESTAuthenticationToken(QString()));
}

} // namespace

namespace
{

TEST(VantrelApplication, PasswordsAreHashedAndCheckedByThePeerToo)
{
    if (!peer::havePrograms({"/usr/bin/python3"}))
        GTEST_SKIP();
    app::VantrelApplication& a = application();
    UserDefaults& d = UserDefaults::standardUserDefaults();
    d.remove(Password);
    // None set: nothing passes, the empty password neither.
    EXPECT_FALSE(a.checkPassword(QString()));
    EXPECT_FALSE(a.checkPassword(QStringLiteral("anything")));

    a.setRESTAuthenticationToken(QStringLiteral("tok"));
    a.setPassword(QString()); // changes nothing
    EXPECT_FALSE(d.contains(Password));
    a.setPassword(QStringLiteral("Gr\u00fcn 42"));
    const QString stored = d.stringForKey(Password);
    EXPECT_TRUE(stored.startsWith(QStringLiteral("$6$"))) << stored.toStdString();
    EXPECT_FALSE(a.validateRESTAuthenticationToken(QStringLiteral("tok"))); // a new password clears it
    EXPECT_TRUE(a.checkPassword(QStringLiteral("Gr\u00fcn 42")));
    EXPECT_FALSE(a.checkPassword(QStringLiteral("Gr\u00fcn 43")));
    EXPECT_FALSE(a.checkPassword(QString()));
    // The same password again keeps the stored text and the token.
    a.setRESTAuthenticationToken(QStringLiteral("tok2"));
    a.setPassword(QStringLiteral("Gr\u00fcn 42"));
    EXPECT_EQ(d.stringForKey(Password), stored);
    EXPECT_TRUE(a.validateRESTAuthenticationToken(QStringLiteral("tok2")));

    // Python's crypt agrees with the stored text, and a DES text it makes still verifies here.
    const peer::ToolRun py = peer::runTool(
        QStringLiteral("/usr/bin/python3"),
        {QStringLiteral("-W"), QStringLiteral("ignore"), QStringLiteral("-c"),
         QStringLiteral("import crypt,sys; print(crypt.crypt(sys.argv[1], sys.argv[2]) == sys.argv[2]); "
                        "print(crypt.crypt('legacy pw', 'ab'))"),
         QStringLiteral("Gr\u00fcn 42"), stored});
    ASSERT_EQ(py.exitCode, 0) << py.err.constData();
    const QList<QByteArray> lines = py.out.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], QByteArray("True"));
    d.setValue(Password, QString::fromLatin1(lines[1]));
    EXPECT_TRUE(a.checkPassword(QStringLiteral("legacy pw")));
    EXPECT_FALSE(a.checkPassword(QStringLiteral("legacy")));
    d.remove(Password);
    a.setRESTAuthenticationToken(QString());
}

} // namespace
