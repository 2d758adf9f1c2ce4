/*
 * Drives the session configuration sheet, the session open panel and the naming editor as live
 * widgets, and checks what the user sees, what the session holds and what lands on disk. The
 * fixture builds a temporary sessions folder, points the default session path at it, and installs
 * a factory whose engine controllers count starts and a presenter that records alerts. A sheet
 * test makes a session, then a ParentWindow that begins the sheet; the test works the controls and
 * reads responses, alerts, session values or plist files. Package creation and some notifications
 * finish later, so waitFor or drainMainQueue has to run the event loop before their results are
 * read. The legibility tests repeat the sheet test in a dark and a light palette and measure
 * contrast on grabbed pictures.
 */
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <thread>

#include "control/timecode/QLNTimecodeSource.h"
#include "core/log/QLNScriptedAlertPresenter.h"
#include "core/tokens/QLNToken.h"
#include "platform/appkit/QLNDarkAppearance.h"
#include "platform/appkit/QLNPathControl.h"
#include "platform/appkit/QLNPopover.h"
#include "platform/testing/Screenshots.h"
#include "platform/testing/TestStrings.h"
#include "playout/devices/QLNDeviceController.h"
#include "session/config/QLNSessionConfig.h"
#include "session/model/tests/SessionTestSupport.h"
#include "session/ui/config/QLNCustomNamingViewController.h"
#include "session/ui/config/QLNSessionConfigWindowController.h"
#include "session/ui/config/QLNSessionOpenPanel.h"

namespace
{
using namespace sessiontest;

// Counts engine starts across controllers. It is global because the factory makes the controllers
// out of a test's reach; SetUp zeroes it, so a test can compare it with an absolute number.
int g_starts = 0;

// Replaces start() with a count and does not call the base, so a confirmed sheet can be checked
// without running an engine.
class CountingEngineController : public QLNEngineController
{
public:
    using QLNEngineController::QLNEngineController;
    void start() override { ++g_starts; }
};

// Supplies the counting controller for sessions made while this factory is installed; the rest
// comes from FakeFactory.
class SheetFactory : public FakeFactory
{
public:
    std::unique_ptr<QLNEngineController> createEngineController(QLNVantrelSession* session) override
    {
        return std::make_unique<CountingEngineController>(session);
    }
};

// The session window: begins the sheet and, on a confirmation, starts the engine controller.
class ParentWindow : public QMainWindow
{
public:
    // The finished handler is connected before beginSheet(), so no answer can go unrecorded. The
    // window is shown first because the sheet is modal to it.
    ParentWindow(QLNVantrelSession* session, QLNDeviceController* devices) : m_session(session)
    {
        sheet = new QLNSessionConfigWindowController(this);
        sheet->setDeviceController(devices);
        sheet->setVantrelSession(session);
        connect(sheet, &QDialog::finished, this, [this](int response) {
            // Every answer is recorded, but only the confirm response starts the engine; that is
            // what ties g_starts to a confirmation.
            responses.append(response);
            if (response == QLNSessionConfig::kConfirmResponse)
                m_session->engineController().start();
        });
        show();
        sheet->beginSheet();
    }
    QLNSessionConfigWindowController* sheet = nullptr;
    // Answers in the order they came. Empty means the sheet has not finished, which the tests use
    // to tell a refused confirmation from an accepted one.
    QList<int> responses;

private:
    // Not owned. Tests declare the session before the window, so it is destroyed after it.
    QLNVantrelSession* m_session;
};

// Takes the plist path as its first argument and the wanted keys after it. Keys that the file
// lacks are left out, not printed as null, and default=str turns values JSON cannot hold, such as
// dates, into text.
const char* kReadScript = R"(
import json, plistlib, sys
with open(sys.argv[1], 'rb') as f:
    d = plistlib.load(f)
print(json.dumps({k: d[k] for k in sys.argv[2:] if k in d}, default=str))
)";

// Reads a plist through Python's plistlib, so the file is judged by a reader other than the
// program's own. A failed script fails the test but does not stop it; an absent key then reads as
// undefined, which toInt() turns into 0 and toString() into an empty string.
QJsonObject readPlist(const QString& path, const QStringList& keys)
{
    bool ok = false;
    const QByteArray out = python(kReadScript, QStringList{path} + keys, &ok);
    EXPECT_TRUE(ok);
    return QJsonDocument::fromJson(out).object();
}

// Runs the event loop until done() holds or ms have passed, so that queued results reach the main
// thread while a test waits. The condition is tested before the first event and once more at the
// end, so it is called repeatedly and must have no side effects. A condition that already holds
// returns without processing events.
bool waitFor(const std::function<bool()>& done, int ms = 5000)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

// Shared ground for the sheet tests: folder, devices and alerts are members, so they outlive the
// session and window that a test body declares.
class SheetTest : public SessionTest
{
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        QLNSessionObjectFactory::install(std::make_unique<SheetFactory>());
        g_starts = 0;
        alerts = QLNScriptedAlertPresenter::install();
        folder = dir.filePath(q("sessions"));
        // These two packages occupy the first names, so confirming the name "Session" has to yield
        // "Session 3.rpl".
        QDir().mkpath(folder + q("/Session.rpl"));
        QDir().mkpath(folder + q("/Session 2.rpl"));
        // The sheet takes its destination from this default, so it is set before a test creates a
        // window.
        UserDefaults::standardUserDefaults().setValue(DefaultSessionPath, folder);
        // A confirmed session observes these devices: none, from a folder without plug-ins.
        QDir().mkpath(dir.filePath(q("no-plugins")));
        devices = std::make_unique<QLNDeviceController>(
            QLNDeviceController::Options{dir.filePath(q("no-plugins")), nullptr, nullptr, std::nullopt});
    }
    // The presenter is taken out before the base tears down, so later tests do not report into
    // this one's record. The fixture's own shared pointer keeps the record alive until the fixture
    // goes.
    void TearDown() override
    {
        QLNAlertUtilities::setPresenter({});
        SessionTest::TearDown();
    }
    // Chooses an item as a user would. QComboBox emits activated() for user choices only, so
    // setting the index in code has to be followed by emitting it by hand; the index goes first so
    // that handlers see the new current item. An unknown text fails the test, but the assertion
    // returns from this helper only and the caller carries on.
    static void choose(QComboBox* box, const QString& text)
    {
        const int i = box->findText(text);
        ASSERT_GE(i, 0) << text.toStdString();
        box->setCurrentIndex(i);
        emit box->activated(i);
    }
    std::shared_ptr<QLNScriptedAlertPresenter> alerts;
    QString folder;
    std::unique_ptr<QLNDeviceController> devices;
};

// Follows one confirmation from the controls to the session, the package's config file and the
// stored defaults.
TEST_F(SheetTest, ConfirmingCreatesTheNextFreePackageAndRemembersTheChoices)
{
    QLNVantrelSession session;
    ParentWindow window(&session, devices.get());
    QLNSessionConfigWindowController* sheet = window.sheet;
    ASSERT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    // Whatever name the sheet starts with is removed, so the typed keys make up the whole name.
    sheet->nameTextField()->clear();
    QTest::keyClicks(sheet->nameTextField(), q("Session"));
    choose(sheet->codecPopupButton(), q("Apple ProRes 422 (HQ)"));
    // The menu is searched by the mode's own name(), while the config file is checked further down
    // against its oldName().
    const QString mode = QLNDisplayMode::displayModeWithName(q("1080p50"))->name();
    choose(sheet->videoModePopupButton(), mode);
    choose(sheet->numberOfAudioChannelsPopupButton(), q("8"));
    choose(sheet->bitsPerAudioChannelPopupButton(), q("24 bits"));
    sheet->loopRecordingCheckBox()->setChecked(true);
    sheet->presetDurationTextField()->setValue(3600);
    sheet->colorSpacePopupButton()->setCurrentIndex(2);
    // The expected value is read from the chosen item itself, so the test holds whatever number
    // the third colour space carries.
    const qint64 colour = sheet->colorSpacePopupButton()->currentData().toLongLong();
    ASSERT_TRUE(sheet->okButton()->isEnabled());
    // Set before the confirmation, so that the selection is there to be announced once the session
    // is ready.
    session.setPodsConfigurationSelectedPodLayoutUniqueID(q("LAYOUT-4"));
    QStringList layoutsShown;
    // Collects each announced layout ID. The observer is registered before the click and removed
    // when it leaves scope, and the string is copied because the notification carries only a
    // pointer.
    ScopedObserver layouts(NotificationCenter::defaultCenter(),
                           NotificationCenter::defaultCenter().addObserver(
                               PodsLayoutSelectionDidChangeNotification, nullptr, [&](const Notification& n) {
                                   layoutsShown << *static_cast<const QString*>(n.object);
                               }));

    QTest::mouseClick(sheet->okButton(), Qt::LeftButton);
    EXPECT_TRUE(sheet->isCreatingPackage()); // creation runs off the main thread
    // The response arrives through the event loop, so nothing about the finished package can be
    // checked before this wait.
    ASSERT_TRUE(waitFor([&] { return !window.responses.isEmpty(); }));
    EXPECT_EQ(window.responses, QList<int>{QLNSessionConfig::kConfirmResponse});
    EXPECT_EQ(g_starts, 1);
    EXPECT_TRUE(alerts->shown().isEmpty());
    const QString package = folder + q("/Session 3.rpl");
    EXPECT_EQ(session.path(), package);
    EXPECT_EQ(session.sessionDisplayName(), q("Session 3"));
    // Device observation and the layout announcement come after the sheet's answer, so the main
    // queue is emptied before they are checked.
    drainMainQueue();
    // After the sheet's answer: the session observes the devices, then the layout is shown.
    EXPECT_TRUE(session.deviceObservationStarted());
    EXPECT_EQ(&session.deviceController(), devices.get());
    EXPECT_EQ(layoutsShown, QStringList{q("LAYOUT-4")});

    const QJsonObject config = readPlist(QDir(package).filePath(QLNVantrelSession::kConfigFileName),
                                         {q("Codec"), q("DisplayMode"), q("numberOfAudioChannels"),
                                          q("bitsPerAudioChannel"), q("OverridenColorSpace"),
                                          q("LoopRecording"), q("PresetDuration"), q("TimecodeSourceType")});
    EXPECT_EQ(config.value(q("Codec")).toString(), q("Apple ProRes 422 (HQ)"));
    EXPECT_EQ(config.value(q("DisplayMode")).toString(),
              QLNDisplayMode::displayModeWithName(q("1080p50"))->oldName());
    EXPECT_EQ(config.value(q("numberOfAudioChannels")).toInt(), 8);
    // The menu text "24 bits" is stored as the plain number 24.
    EXPECT_EQ(config.value(q("bitsPerAudioChannel")).toInt(), 24);
    EXPECT_EQ(config.value(q("OverridenColorSpace")).toInteger(), colour);
    EXPECT_TRUE(config.value(q("LoopRecording")).toBool());
    EXPECT_EQ(config.value(q("PresetDuration")).toDouble(), 3600.0);
    EXPECT_TRUE(config.contains(q("TimecodeSourceType")));

    // The defaults are written out first, because the Python reader sees the file and not the
    // values held in memory.
    ASSERT_TRUE(UserDefaults::standardUserDefaults().synchronize());
    const QJsonObject defaults =
        readPlist(UserDefaults::standardUserDefaults().storePath(),
                  {q("DefaultDisplayname"), q("DefaultSessionPath"), q("SessionsPaths"), q("DefaultCodec"),
                   q("DefaultNumberOfAudioChannels")});
    // The typed name is remembered, not the numbered one: "Session" is stored although the package
    // became "Session 3". The default path likewise is the folder, while SessionsPaths starts with
    // the package.
    EXPECT_EQ(defaults.value(q("DefaultDisplayname")).toString(), q("Session"));
    EXPECT_EQ(defaults.value(q("DefaultSessionPath")).toString(), folder);
    EXPECT_EQ(defaults.value(q("SessionsPaths")).toArray().first().toString(), package);
    EXPECT_EQ(defaults.value(q("DefaultCodec")).toString(), q("Apple ProRes 422 (HQ)"));
    EXPECT_EQ(defaults.value(q("DefaultNumberOfAudioChannels")).toInt(), 8);
}

// An empty name is refused during the click itself, so the alert is read without waiting. The
// message must match in full, which proves that no other setting is listed, and the session must
// still have no path.
TEST_F(SheetTest, AnEmptyNameListsOnlyTheSessionName)
{
    QLNVantrelSession session;
    ParentWindow window(&session, devices.get());
    window.sheet->nameTextField()->clear();
    QTest::mouseClick(window.sheet->okButton(), Qt::LeftButton);
    const auto shown = alerts->shown();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].title, q("Invalid Settings"));
    EXPECT_EQ(shown[0].message,
              q("Please check the following settings before continuing:\n\n• Session Name"));
    EXPECT_TRUE(window.responses.isEmpty());
    EXPECT_TRUE(session.path().isEmpty());
}

// The sheet must survive a package that cannot be created: one critical alert, no response, and a
// session without a path.
TEST_F(SheetTest, AFailedCreationKeepsTheSheetOpenAndWritesOnlyTheFirstTwoDefaults)
{
    // An ordinary file stands where a parent folder would be needed, so making "plain-file/sub"
    // fails whatever the user's permissions are.
    QFile blocker(dir.filePath(q("plain-file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QLNVantrelSession session;
    ParentWindow window(&session, devices.get());
    QLNSessionConfigWindowController* sheet = window.sheet;
    sheet->setDirectoryURL(QUrl::fromLocalFile(dir.filePath(q("plain-file/sub"))));
    QTest::mouseClick(sheet->okButton(), Qt::LeftButton);
    // A failure sends no response, so the end of the creation is the thing to wait for.
    ASSERT_TRUE(waitFor([&] { return !sheet->isCreatingPackage(); }));
    const auto shown = alerts->shown();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].title, q("Error"));
    EXPECT_EQ(shown[0].style, QLNAlertUtilities::Critical);
    EXPECT_TRUE(window.responses.isEmpty());
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(session.path().isEmpty());
    UserDefaults& d = UserDefaults::standardUserDefaults();
    ASSERT_TRUE(d.synchronize());
    // The destination is remembered even though nothing could be created in it; it replaces the
    // folder that SetUp stored.
    EXPECT_EQ(d.stringForKey(DefaultSessionPath), dir.filePath(q("plain-file/sub")));
    bool ok = false;
    const QByteArray keys = python(
        "import plistlib,sys; print(sorted(plistlib.load(open(sys.argv[1],'rb'))))", {d.storePath()}, &ok);
    // Python prints the sorted key list, so an exact match shows that these two keys are stored
    // and no others, such as the codec.
    EXPECT_EQ(keys.trimmed(), QByteArray("['DefaultDisplayname', 'DefaultSessionPath']"));
}

TEST_F(SheetTest, ModesDriveLevelAHalfRateAndTransport)
{
    QLNVantrelSession session;
    ParentWindow window(&session, devices.get());
    QLNSessionConfigWindowController* sheet = window.sheet;
    // Each row holds a mode, whether it shows the Level A and half-rate boxes, and whether it
    // shows the transport menu.
    const std::tuple<const char*, bool, bool> cases[] = {{"1080p50", true, false},
                                                         {"1080p60", true, false},
                                                         {"1080p25", false, false},
                                                         {"1080p29.97", false, false},
                                                         {"2160p25", false, true}};
    for (const auto& [name, high, fourK] : cases) {
        // Checked anew before each mode, so that a mode which hides the box must also clear it.
        // For 1080p25, for example, the box goes from checked to hidden and unchecked.
        sheet->incomingTCIsHalfSourceFrameRateCheckBox()->setChecked(true);
        choose(sheet->videoModePopupButton(), QLNDisplayMode::displayModeWithName(q(name))->name());
        // isHidden() reports the control's own state, whereas isVisible() would also depend on its
        // parents.
        EXPECT_EQ(!sheet->levelACheckBox()->isHidden(), high) << name;
        EXPECT_EQ(!sheet->incomingTCIsHalfSourceFrameRateCheckBox()->isHidden(), high) << name;
        EXPECT_EQ(!sheet->videoTransportPopupButton()->isHidden(), fourK) << name;
        if (!high) {
            EXPECT_FALSE(sheet->incomingTCIsHalfSourceFrameRateCheckBox()->isChecked()) << name;
        }
    }
    // Turning the loop on first makes the second call a real change, since an unchanged check box
    // emits no signal. With the loop off the duration becomes 90000 seconds, that is 25 hours.
    sheet->loopRecordingCheckBox()->setChecked(true);
    sheet->loopRecordingCheckBox()->setChecked(false);
    EXPECT_EQ(session.presetDuration(), 90000.0);
}

class PreferencesDelegate : public QLNVantrelAppDelegate
{
public:
    // Counts requests for the timecode pane in place of opening one.
    int timecodePanes = 0;
    void showTCPreferencesPane() override { ++timecodePanes; }
};

class PreferencesFactory : public SheetFactory
{
public:
    // Held by value, so the reference that appDelegate() returns is good for as long as the
    // factory lives.
    PreferencesDelegate delegate;
    QLNVantrelAppDelegate& appDelegate() override { return delegate; }
};

TEST_F(SheetTest, TheTimecodeMenuEditsTheApplicationTimecodeAndTheSummaryFollowsThePreferences)
{
    auto factory = std::make_unique<PreferencesFactory>();
    // Taken before the factory is moved. Moving a unique_ptr leaves the object where it is, so the
    // reference stays good until another factory is installed.
    PreferencesDelegate& delegate = factory->delegate;
    QLNSessionObjectFactory::install(std::move(factory));
    QLNVantrelSession session;
    ParentWindow window(&session, devices.get());
    QComboBox* menu = window.sheet->tcSourcePopUpButton();
    choose(menu, q("Video Source Timecode"));
    EXPECT_EQ(session.inputsTimecodeSourceType(), 0);

    // The action item is not a choice: the application timecode is chosen and its pane asked for.
    choose(menu, q("Edit Application Timecode..."));
    EXPECT_EQ(menu->currentText(), q("Application Timecode"));
    EXPECT_EQ(session.inputsTimecodeSourceType(), 1);
    EXPECT_EQ(delegate.timecodePanes, 1);

    // The preferences change the source's name from another thread; the summary shows it.
    UserDefaults::standardUserDefaults().setValue(TimecodeSourceIdentifier, q("LTC Reader"));
    // Joining makes sure the post is over before the wait begins; the label may still be updated
    // by a later main-loop event, which waitFor runs.
    std::thread([] { NotificationCenter::defaultCenter().post(UserDefaultTimecodeSettingsChanged); }).join();
    EXPECT_TRUE(waitFor([&] {
        return window.sheet->timecodeSettingsDescriptionLabel()->text().startsWith(q("LTC Reader"));
    })) << window.sheet->timecodeSettingsDescriptionLabel()->text().toStdString();
    // Puts the fixture's kind of factory back. The delegate reference belongs to the replaced one
    // and is not used after this.
    QLNSessionObjectFactory::install(std::make_unique<SheetFactory>());
}

TEST_F(SheetTest, TheDurationFieldShowsHoursMinutesAndSecondsAndReadsTypedDurations)
{
    QLNVantrelSession session;
    ParentWindow window(&session, devices.get());
    QDoubleSpinBox* field = window.sheet->presetDurationTextField();
    choose(window.sheet->videoModePopupButton(),
           QLNDisplayMode::displayModeWithName(q("1080p29.97"))->name());
    // 3600 + 1500 + 7 is 5107 seconds, shown as 01:25:07; the fractional frame rate chosen above
    // does not shift the clock.
    field->setValue(3600 + 25 * 60 + 7);
    EXPECT_EQ(field->text(), q("01:25:07"));
    // Typed as the formatter reads durations, limited to 10 minutes ... 25 hours.
    field->selectAll();
    QTest::keyClicks(field, q("02:00:00"));
    field->interpretText(); // Return would press the sheet's default button
    // Two hours are 7200 seconds, and the typed value must reach the session as well as the field.
    EXPECT_EQ(field->value(), 7200.0);
    EXPECT_EQ(session.presetDuration(), 7200.0);
    // Below the lower limit: 100 is raised to 600 seconds, which reads 00:10:00.
    field->setValue(100);
    EXPECT_EQ(field->value(), 600.0);
    EXPECT_EQ(field->text(), q("00:10:00"));
}

// The "Choose..." item carries two texts: the chosen template's name while the menu is closed, and
// its own title while it is open.
TEST_F(SheetTest, ATemplateChosenThroughChooseTitlesTheMenuOnceItCloses)
{
    const QString tmpl = dir.filePath(q("Evening.rpl"));
    {
        // The template's session lives in its own block, and its queued work is drained there, so
        // none of it runs into the session under test.
        QLNVantrelSession t;
        Error e;
        ASSERT_TRUE(t.createPackageAtURL(QUrl::fromLocalFile(tmpl), &e));
        drainMainQueue();
    }
    QLNVantrelSession session;
    ParentWindow window(&session, devices.get());
    QLNSessionConfigWindowController* sheet = window.sheet;
    // Answers in place of a file dialog, which would block the test.
    sheet->setTemplateChooser([&](QWidget*, const QString&) -> std::optional<QString> { return tmpl; });
    QComboBox* menu = sheet->sessionTemplatePopUpButton();
    choose(menu, q("Choose..."));
    EXPECT_EQ(sheet->sessionTemplateURL(), QUrl::fromLocalFile(tmpl));
    // Row 1 is still the "Choose..." item; it has been retitled to "Evening", and no row was added
    // for the template.
    EXPECT_EQ(menu->currentIndex(), 1);
    EXPECT_EQ(menu->currentText(), q("Evening"));
    // Open, the item reads "Choose..." again; closed, the button shows the template's name.
    menu->showPopup();
    EXPECT_EQ(menu->itemText(1), q("Choose..."));
    menu->hidePopup();
    EXPECT_EQ(menu->currentText(), q("Evening"));
    // Not remembered until a session is confirmed with it.
    EXPECT_TRUE(QLNSessionConfig::recentTemplateItems(UserDefaults::standardUserDefaults()).isEmpty());
}

TEST_F(SheetTest, TemplateMenuPrefillsAndClearAllHidesTheRestoreView)
{
    // A template package made by a session, its loop off.
    const QString tmpl = dir.filePath(q("Final.rpl"));
    {
        QLNVantrelSession t;
        t.setLoopRecording(false);
        t.setPresetDuration(1200);
        Error e;
        ASSERT_TRUE(t.createPackageAtURL(QUrl::fromLocalFile(tmpl), &e));
        drainMainQueue();
    }
    UserDefaults& d = UserDefaults::standardUserDefaults();
    // One recent template exists and the other does not, so the menu has to show both an enabled
    // and a missing entry.
    d.setValue(QLNSessionConfig::recentlyUsedTemplateSessionPaths,
               QVariantList{tmpl, dir.filePath(q("Deleted.rpl"))});
    QLNVantrelSession session;
    ParentWindow window(&session, devices.get());
    QLNSessionConfigWindowController* sheet = window.sheet;
    QComboBox* menu = sheet->sessionTemplatePopUpButton();
    QStringList titles;
    for (int i = 0; i < menu->count(); ++i)
        titles << menu->itemText(i);
    // The empty texts at rows 2 and 5 divide the recent templates from the fixed items. "Deleted"
    // is row 4, the one checked next for being disabled.
    EXPECT_EQ(titles, (QStringList{q("None"), q("Choose..."), q(""), q("Final"), q("Deleted <Missing>"),
                                   q(""), q("Clear All")}));
    EXPECT_FALSE(menu->model()->flags(menu->model()->index(4, 0)) & Qt::ItemIsEnabled);

    choose(menu, q("Final"));
    EXPECT_EQ(sheet->sessionTemplateURL(), QUrl::fromLocalFile(tmpl));
    EXPECT_FALSE(sheet->loopRecordingCheckBox()->isChecked());
    // The template was given 1200 seconds, but its loop is off, so the session has the 25-hour
    // value instead.
    EXPECT_EQ(session.presetDuration(), 90000.0);
    EXPECT_FALSE(sheet->restoreView()->isHidden());
    // Measured while the restore view shows, so that the height lost with it can be checked: the
    // sheet must shrink by exactly 63.
    const int tall = sheet->height();

    choose(menu, q("Clear All"));
    EXPECT_FALSE(sheet->sessionTemplateURL());
    EXPECT_TRUE(sheet->restoreView()->isHidden());
    EXPECT_EQ(sheet->height(), tall - 63);
    // "None" and "Choose..." are left; the recent entries, both dividers and "Clear All" itself
    // are gone.
    EXPECT_EQ(menu->count(), 2);
    EXPECT_TRUE(QLNSessionConfig::recentTemplateItems(d).isEmpty());

    // A damaged template keeps its URL, changes no control and shows no restore view.
    QFile f(QDir(tmpl).filePath(QLNVantrelSession::kConfigFileName));
    // Truncating replaces the valid config, and closing the file gets the new bytes to disk before
    // the sheet reads it.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("garbage");
    f.close();
    const QString codec = sheet->codecPopupButton()->currentText();
    // Called directly, because clearing the list has removed this template from the menu.
    sheet->updateForSessionTemplateAtPath(tmpl);
    sheet->updateRestoreViewVisibility();
    EXPECT_EQ(sheet->sessionTemplateURL(), QUrl::fromLocalFile(tmpl));
    EXPECT_EQ(sheet->codecPopupButton()->currentText(), codec);
    EXPECT_TRUE(sheet->restoreView()->isHidden());
    EXPECT_FALSE(sheet->audioVideoSettingsDescriptionLabel()->text().isEmpty());
}

// Runs the panel with a typed package, a cancellation and a plain folder. panel() blocks in
// exec(), so each answer has to be scheduled before the call.
TEST_F(SheetTest, TheOpenPanelAnswersAChosenPackageOrNothing)
{
    const auto panel = QLNSessionOpenPanel();
    // Answers the panel once it is up: types path's name into the panel's name field (inside its
    // folder) and accepts, or cancels for none. Typed, not selected: selecting waits for the
    // panel's listing, which a loaded machine delivers late, and a focused name field ignores it.
    auto answer = [](const QString& path) {
        // Allocated on the heap because it must outlive this lambda; it fires inside the panel's
        // own event loop and deletes itself after answering.
        auto* timer = new QTimer;
        timer->setInterval(20);
        QObject::connect(timer, &QTimer::timeout, [timer, path] {
            // Until the panel is the active modal widget this yields null and the timer simply
            // tries again 20 ms later.
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            // Stopped before answering, so the panel gets one answer even if closing it runs
            // further events.
            timer->stop();
            timer->deleteLater();
            if (path.isEmpty()) {
                dialog->reject();
                return;
            }
            // Only the last path component is typed, so the panel must already be in the folder
            // that holds it.
            dialog->setDirectory(QFileInfo(path).absolutePath());
            // The object name of the name field in Qt's own dialog. It can be found because the
            // panel turns the native dialog off.
            auto* name = dialog->findChild<QLineEdit*>(q("fileNameEdit"));
            if (!name) {
                ADD_FAILURE() << "the panel has no name field";
                dialog->reject();
                return;
            }
            name->setText(QFileInfo(path).fileName());
            // accept() is protected in QFileDialog but public in QDialog. The call is virtual, so
            // the file dialog's own checks still run and filesSelected is emitted.
            static_cast<QDialog*>(dialog)->accept();
        });
        timer->start();
    };
    const QString package = folder + q("/Session 2.rpl");
    answer(package);
    EXPECT_EQ(panel(), QUrl::fromLocalFile(package));
    answer(QString());
    EXPECT_FALSE(panel());
    answer(folder);
    EXPECT_FALSE(panel()); // a plain folder is no session
}

TEST_F(SheetTest, TheNamingEditorBuildsPatternsFromItsPalettes)
{
    // Lists the codes the palettes offer. Fields 0 to 2 are read in any case, field 3 only when it
    // is not hidden, so an unused fourth palette adds nothing.
    auto codes = [](const QLNCustomNamingViewController& editor) {
        QStringList out;
        for (int i = 0; i < 4; ++i)
            if (!editor.tokensField(i)->isHidden() || i < 3)
                for (const QVariant& o : editor.tokensField(i)->objectValue())
                    out << o.value<QLNToken>().codeName();
        return out;
    };
    QLNCustomNamingViewController sessionEditor, exportEditor;
    // The kind of naming is set before viewDidLoad(); the other editor keeps its default and
    // serves as the comparison.
    sessionEditor.setIsForVantrelSessionNaming(true);
    sessionEditor.viewDidLoad();
    exportEditor.viewDidLoad();
    const QStringList s = codes(sessionEditor), e = codes(exportEditor);
    // These describe a single clip, so a session name must not offer them, while the export editor
    // does offer the clip name.
    for (const QString& code : {QLNToken::InputName, QLNToken::ClipName, QLNToken::StartTimecode,
                                QLNToken::EndTimecode, QLNToken::Duration})
        EXPECT_FALSE(s.contains(code)) << code.toStdString();
    EXPECT_FALSE(e.contains(QLNToken::TemplateName));
    EXPECT_TRUE(e.contains(QLNToken::ClipName));

    // Dragging Year from a palette, typing text and a formatted Month.
    QLNTokenField* result = sessionEditor.resultTokenField();
    QLNTokenField* dates = sessionEditor.tokensField(1);
    ASSERT_TRUE(dates->copyToClipboard(0, 1));
    // The drag is imitated with the copied token's text, so this also shows that the clipboard
    // form can be read back as a token.
    QMimeData drag;
    drag.setText(QApplication::clipboard()->text());
    ASSERT_TRUE(result->insertMimeData(&drag));
    // Backticks part the tokens and "#" introduces a format, so this adds "-", Month formatted as
    // MM, and "Take". With Year in front that makes four.
    QTest::keyClicks(result->editor(), q("-`$$Month#MM`Take"));
    QTest::keyClick(result->editor(), Qt::Key_Return);
    const QVariantList tokens = sessionEditor.selectedTokens();
    ASSERT_EQ(tokens.size(), 4);
    EXPECT_EQ(tokens[0].value<QLNToken>().codeName(), q("$$Year"));
    EXPECT_EQ(tokens[1].toString(), q("-"));
    // The chip shows the token's name and not its format.
    EXPECT_EQ(result->chips()[2]->text(), q("Month"));
    EXPECT_EQ(tokens[3].toString(), q("Take"));
    EXPECT_EQ(result->chips()[3]->property("tokenStyle").toInt(), int(QLNTokenFieldDelegate::PlainTextStyle));
    sessionEditor.setSelectedTokens(
        {tokens[0], tokens[1], QVariant::fromValue(QLNToken::tokenWithCode(q("$$Month"), q("Month")))});
    ASSERT_TRUE(result->copyToClipboard(0, 3));
    // Copying joins the tokens with the same backtick that typing uses; this Month was made
    // without a format, so no "#" part appears.
    EXPECT_EQ(QApplication::clipboard()->text(), q("$$Year`-`$$Month"));
}

// Runs the sheet under one palette per parameter value: true is dark, false is light.
class SheetLegibilityTest : public SheetTest, public ::testing::WithParamInterface<bool>
{
protected:
    void SetUp() override
    {
        SheetTest::SetUp();
        QLNDarkAppearance::apply(*qApp);
        // Installed after the dark appearance, so that the light run really shows the light
        // palette.
        palette = std::make_unique<Screenshots::ScopedPalette>(GetParam() ? QLNDarkAppearance::palette()
                                                                          : Screenshots::lightPalette());
    }
    void TearDown() override
    {
        palette.reset();
        SheetTest::TearDown();
    }
    // Adds the palette to the picture's name, for example "SessionConfigSheet.sheet_dark", so the
    // two runs do not overwrite each other.
    QString shot(const char* what) const
    {
        return q("SessionConfigSheet.%1_%2").arg(QLatin1String(what), GetParam() ? q("dark") : q("light"));
    }
    std::unique_ptr<Screenshots::ScopedPalette> palette;
};

// The sheet reads well in both palettes: its free-space text (plenty of room and a missing
// disk's red "N/A") included; a long destination is elided in the middle with the whole path as
// its tool tip; the naming popover has a rim and covers none of the sheet's pop-up buttons.
TEST_P(SheetLegibilityTest, TheSheetAndItsNamingPopoverReadWellAndCoverNothing)
{
    const QString deep = folder + q("/Recordings of the evening broadcast/Second camera position/Wednesday");
    ASSERT_TRUE(QDir().mkpath(deep));
    UserDefaults::standardUserDefaults().setValue(DefaultSessionPath, deep);
    QLNVantrelSession session;
    ParentWindow window(&session, devices.get());
    window.move(40, 40);
    QLNSessionConfigWindowController* sheet = window.sheet;
    // Narrow on purpose: the long destination must not fit, or there would be no elision to check.
    sheet->resize(520, sheet->sizeHint().height());
    // The free-space text arrives after the sheet opens, and a picture taken earlier would not
    // include it.
    ASSERT_TRUE(waitFor([&] { return !sheet->remainingDiskSpaceField()->text().isEmpty(); }));
    QImage picture = Screenshots::grab(*sheet);
    ASSERT_FALSE(picture.isNull());
    Screenshots::save(picture, shot("sheet"));
    QStringList failures = Screenshots::checkLegibility(*sheet, 4.5, picture);
    EXPECT_TRUE(failures.isEmpty()) << failures.join(u'\n').toStdString();

    QLNPathControl* path = sheet->pathTextField();
    EXPECT_EQ(path->path(), deep);
    EXPECT_EQ(path->toolTip(), QDir::toNativeSeparators(deep));
    EXPECT_LT(path->width(), path->fontMetrics().horizontalAdvance(deep));
    const QString shown = path->text();
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    // 0x2026 is the ellipsis. What stands before it must begin the real path and what follows must
    // end it, so text is lost only in the middle.
    EXPECT_TRUE(deep.startsWith(shown.section(QChar(0x2026), 0, 0))) << shown.toStdString();
    EXPECT_TRUE(deep.endsWith(shown.section(QChar(0x2026), 1))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(q("Wednesday"))) << shown.toStdString();
    EXPECT_LE(path->fontMetrics().horizontalAdvance(shown), path->contentsRect().width());

    // A destination without a disk: "N/A" in the warning colour, still legible.
    sheet->setFolderChooser(
        [&](QWidget*, const QString&) { return std::optional<QString>(dir.filePath(q("gone"))); });
    // The chooser was replaced first, so the click opens no dialog and picks a folder that was
    // never created.
    for (QPushButton* b : sheet->findChildren<QPushButton*>())
        if (b->text() == q("Choose..."))
            b->click();
    ASSERT_TRUE(waitFor([&] { return sheet->remainingDiskSpaceField()->text() == q("N/A"); }));
    picture = Screenshots::grab(*sheet);
    Screenshots::save(picture, shot("sheet_no_disk"));
    failures = Screenshots::checkLegibility(*sheet, 4.5, picture);
    EXPECT_TRUE(failures.isEmpty()) << failures.join(u'\n').toStdString();

    sheet->sessionNamingSettingsButtonAction();
    QLNPopover* popover = sheet->sessionNamingPopover();
    ASSERT_TRUE(popover->isVisible());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(popover));
    // On this platform the screen must be wide, otherwise roomBeside could be false and the
    // overlap checks below would be skipped unnoticed.
    if (QGuiApplication::platformName() == q("xcb")) {
        EXPECT_GT(sheet->screen()->availableGeometry().width(), 1900);
    }
    const QRect shownAt(popover->mapToGlobal(QPoint(0, 0)), popover->size());
    // The virtual X server's 1920x1080 screen leaves room beside the sheet (the offscreen
    // platform's smaller one may not, where the popover falls back to below its button).
    const bool roomBeside =
        sheet->screen()->availableGeometry().width() >= sheet->frameGeometry().right() + 6 + popover->width();
    for (QComboBox* box : sheet->findChildren<QComboBox*>()) {
        if (box->isVisible() && roomBeside) {
            // Both rectangles are in global coordinates, since the popover and the sheet are
            // separate windows.
            EXPECT_FALSE(shownAt.intersects(QRect(box->mapToGlobal(QPoint(0, 0)), box->size())))
                << box->currentText().toStdString();
        }
    }
    const QImage pop = Screenshots::grab(*popover);
    Screenshots::save(pop, shot("naming_popover"));
    // Two pixels are cut from each side so that the rim does not count as background. The rim is
    // then sampled at the middle of the left and top edges and compared with this inner colour.
    const QColor inside = Screenshots::measureText(pop.copy(pop.rect().adjusted(2, 2, -2, -2))).background;
    EXPECT_GE(Screenshots::contrastRatio(pop.pixelColor(0, pop.height() / 2), inside), 3.0);
    EXPECT_GE(Screenshots::contrastRatio(pop.pixelColor(pop.width() / 2, 0), inside), 3.0);
    failures = Screenshots::checkLegibility(*popover, 4.5, pop);
    EXPECT_TRUE(failures.isEmpty()) << failures.join(u'\n').toStdString();
    popover->close();
}

INSTANTIATE_TEST_SUITE_P(Palettes, SheetLegibilityTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             // Names the runs by palette, so a failure says "dark" or "light" and
                             // not an index.
                             return info.param ? "dark" : "light";
                         });

// The free-space text's colours read on the window of either palette.
TEST(SessionConfigSheet, FreeSpaceColoursReadOnBothPalettes)
{
    using C = QLNSessionConfig::StorageColour;
    // Two palettes and three colours give six checks; a failure names the colour's number and the
    // window colour.
    for (const QPalette& p : {QLNDarkAppearance::palette(), Screenshots::lightPalette()})
        for (C c : {C::Red, C::Orange, C::LightGrey})
            EXPECT_GE(
                Screenshots::contrastRatio(QLNSessionConfigWindowController::remainingDiskSpaceColour(c, p),
                                           p.color(QPalette::Window)),
                4.5)
                << int(c) << " on " << p.color(QPalette::Window).name().toStdString();
}

} // namespace
