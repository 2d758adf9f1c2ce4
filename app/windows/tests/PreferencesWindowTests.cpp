/*
 * Drives the preferences window through its toolbar, fields and buttons, then checks the shown
 * pane, the stored defaults and the calls made to the application. The fixture swaps in a fake
 * device list, scripted alerts and a counter for applied HTTP settings, and takes them out again
 * after each test. The defaults store is shared by the tests, so keys are cleared before each one
 * and a few are removed inside the tests. Screenshots of the panes are also checked for darkness
 * and legibility.
 */
#include "app/application/VantrelApplication.h"
#include "app/windows/PreferencesWindowController.h"
#include "core/log/QLNScriptedAlertPresenter.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/testing/PeerTools.h"
#include "platform/testing/Screenshots.h"
#include "session/model/QLNVantrelSession.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QMainWindow>
#include <QRadioButton>
#include <QTest>
#include <QToolBar>
#include <gtest/gtest.h>

namespace
{

UserDefaults& defaults()
{
    return UserDefaults::standardUserDefaults();
}

// Two devices with no channel name in common, so a channel stored for one is certain to be missing
// from the other. An unknown device has no channels.
class FakeLTCDevices : public QLNAudioLTCDeviceList
{
public:
    QStringList deviceNames() const override
    {
        return {QStringLiteral("Built-in Input"), QStringLiteral("USB Audio")};
    }
    QStringList channelNamesForDeviceName(const QString& name) const override
    {
        if (name == QStringLiteral("USB Audio"))
            return {QStringLiteral("In 1"), QStringLiteral("In 2")};
        if (name == QStringLiteral("Built-in Input"))
            return {QStringLiteral("Left"), QStringLiteral("Right")};
        return {};
    }
};

class PreferencesWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Cleared before the test rather than after, so values left by an earlier run or a failed
        // test cannot decide which pane opens or what the fields hold.
        for (const QString& key :
             {PreferencesSelectedToolbarItemIdentifier, TimecodeSettingsGlobalTimecodeSourceTypeKey,
              TimecodeSettingsAudioLTCInputNameKey, TimecodeSettingsAudioLTCChannelNameKey,
              TimecodeSettingsAudioLTCFrameRateKey, HTTPPortNumber, NetServiceName, Password})
            defaults().remove(key);
        QLNAudioLTCDeviceList::setShared(&m_devices);
        m_alerts = QLNScriptedAlertPresenter::install();
        // Counts each time the application is told to apply HTTP settings; the tests compare the
        // running total.
        app().setApplyHTTPSettingsHandler([this] { ++m_applied; });
    }
    void TearDown() override
    {
        // The handler captures this fixture and the shared device list points at its member, so
        // both must be withdrawn before the fixture is destroyed.
        app().setApplyHTTPSettingsHandler({});
        QLNAudioLTCDeviceList::setShared(nullptr);
        QLNAlertUtilities::setPresenter({});
    }
    static app::VantrelApplication& app() { return *app::VantrelApplication::sharedApplication(); }

    // Every window of the application is dark, with legible text.
    static void expectDarkAndLegible(QWidget& w, const QString& shot)
    {
        // One picture serves the saved file, the luminance test and the legibility test, so a
        // failure can be looked up in the very image that was judged.
        const QImage picture = Screenshots::grab(w);
        // A failed ASSERT leaves this helper only; the calling test carries on.
        ASSERT_FALSE(picture.isNull());
        Screenshots::save(picture, shot);
        EXPECT_LT(Screenshots::meanLuminance(picture), 0.25) << shot.toStdString();
        const QStringList problems = Screenshots::checkLegibility(w, 4.5, picture);
        EXPECT_TRUE(problems.isEmpty()) << shot.toStdString() << ": " << problems.join(u'\n').toStdString();
    }

    FakeLTCDevices m_devices;
    std::shared_ptr<QLNScriptedAlertPresenter> m_alerts;
    int m_applied = 0;
};

TEST_F(PreferencesWindow, PanesSwitchAndTheTopEdgeStays)
{
    PreferencesWindowController prefs;
    QMainWindow* w = prefs.window();
    prefs.showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    EXPECT_EQ(prefs.currentPanelView(), prefs.generalSettingsView());
    EXPECT_EQ(w->minimumSize(), QSize(426, 206));
    expectDarkAndLegible(*w, QStringLiteral("preferences_general"));

    // Tags: 0 and 1 general, 2 timecode, 4 debug, 5 Skaarhoj; 3 does nothing through changePanes.
    prefs.changePanes(prefs.toolbarItem(QStringLiteral("TimecodeSettings")));
    EXPECT_EQ(prefs.currentPanelView(), prefs.timecodeSettingsView());
    EXPECT_EQ(w->minimumSize(), QSize(451, 179));
    // The keywords item carries tag 3, so the timecode pane must stay. Triggering the same item
    // further down does show its pane.
    prefs.changePanes(prefs.toolbarItem(QStringLiteral("keywords")));
    EXPECT_EQ(prefs.currentPanelView(), prefs.timecodeSettingsView());
    // Triggering the item, unlike the direct calls above, goes through its action, and the
    // identifier of the pane must end up in the defaults.
    prefs.toolbarItem(QStringLiteral("SkaarhojSettings"))->trigger();
    EXPECT_EQ(prefs.currentPanelView(), prefs.skaarhojSettingsView());
    EXPECT_EQ(w->minimumSize(), QSize(292, 135));
    EXPECT_EQ(defaults().stringForKey(PreferencesSelectedToolbarItemIdentifier),
              QStringLiteral("SkaarhojSettings"));
    // Lets the event loop run for a moment so that resizing and repainting can happen before the
    // picture is taken.
    QTest::qWait(50);
    expectDarkAndLegible(*w, QStringLiteral("preferences_skaarhoj"));

    // General to keywords: the window grows by the panes' difference, its top edge in place.
    prefs.toolbarItem(QStringLiteral("GeneralSettings"))->trigger();
    QTest::qWait(50);
    // Taken after the wait, since a geometry read during the previous switch would give a wrong
    // starting size.
    const QRect before = w->geometry();
    // The expected growth comes from the panes themselves, so the check survives a change to
    // either pane's size.
    const QSize delta = prefs.keywordsView()->size() - prefs.generalSettingsView()->size();
    prefs.toolbarItem(QStringLiteral("keywords"))->trigger();
    EXPECT_EQ(prefs.currentPanelView(), prefs.keywordsView());
    // Polls for up to three seconds, so the window may reach its new size gradually. The top edge
    // is compared once that size is reached.
    EXPECT_TRUE(QTest::qWaitFor([&] { return w->geometry().size() == before.size() + delta; }, 3000))
        << w->geometry().width() << "x" << w->geometry().height();
    EXPECT_EQ(w->geometry().top(), before.top());
    EXPECT_EQ(w->minimumSize(), QSize(513, 242));
    expectDarkAndLegible(*w, QStringLiteral("preferences_keywords"));
    prefs.toolbarItem(QStringLiteral("TimecodeSettings"))->trigger();
    QTest::qWait(50);
    expectDarkAndLegible(*w, QStringLiteral("preferences_timecode"));

    // The debug item comes with the Option key and goes without it, leaving its pane.
    prefs.setEnableDebuggingToolbarItem(true);
    // An ASSERT, because the next line calls through this pointer.
    ASSERT_NE(prefs.toolbarItem(QStringLiteral("DebugSettings")), nullptr);
    prefs.toolbarItem(QStringLiteral("DebugSettings"))->trigger();
    EXPECT_EQ(prefs.currentPanelView(), prefs.debugSettingsView());
    QTest::qWait(50);
    expectDarkAndLegible(*w, QStringLiteral("preferences_debug"));
    // Taken away while its own pane is showing: the window must fall back to the general pane, and
    // the toolbar selection must follow it.
    prefs.setEnableDebuggingToolbarItem(false);
    EXPECT_EQ(prefs.toolbarItem(QStringLiteral("DebugSettings")), nullptr);
    EXPECT_EQ(prefs.currentPanelView(), prefs.generalSettingsView());
    EXPECT_EQ(prefs.selectedToolbarItem(), prefs.toolbarItem(QStringLiteral("GeneralSettings")));
}

TEST_F(PreferencesWindow, OpensOnThePaneShownLast)
{
    // Each pair is a stored identifier and the object name of the pane it must open. An identifier
    // that matches no item opens the general pane.
    for (const auto& [stored, expected] :
         {std::pair{"TimecodeSettings", "timecodeSettingsView"}, std::pair{"keywords", "keywordsView"},
          std::pair{"NoSuchPane", "generalSettingsView"}}) {
        // Stored before the controller exists, and a new controller is built each time round, so
        // each one starts from this value.
        defaults().setValue(PreferencesSelectedToolbarItemIdentifier, QString::fromLatin1(stored));
        PreferencesWindowController prefs;
        prefs.window();
        EXPECT_EQ(prefs.currentPanelView()->objectName(), QString::fromLatin1(expected)) << stored;
    }
}

TEST_F(PreferencesWindow, RemoteControlSettingsAreStoredAndApplied)
{
    // Python is needed to read the store from outside the program; without it the whole test is
    // skipped, not just that step.
    if (!peer::havePrograms({"/usr/bin/python3"}))
        GTEST_SKIP();
    PreferencesWindowController prefs;
    prefs.window();
    // The host name loses ".local"; one without it stays as it is.
    prefs.setHostNameProvider([] { return QStringLiteral("studio-mac.local"); });
    prefs.resetNameButtonAction();
    EXPECT_EQ(defaults().stringForKey(NetServiceName), QStringLiteral("studio-mac"));
    prefs.setHostNameProvider([] { return QStringLiteral("replay-2"); });
    prefs.resetNameButtonAction();
    EXPECT_EQ(defaults().stringForKey(NetServiceName), QStringLiteral("replay-2"));
    // One apply for each of the two resets. The later totals build on this one.
    EXPECT_EQ(m_applied, 2);
    // An empty name changes nothing.
    prefs.nameTextField()->setText(QString());
    prefs.nameTextFieldAction();
    EXPECT_EQ(defaults().stringForKey(NetServiceName), QStringLiteral("replay-2"));
    EXPECT_EQ(m_applied, 2);

    // A port typed in the field is stored where plistlib reads it, and the server is told.
    prefs.portTextField()->setFocus();
    // Selects the old text so that the typed digits replace it instead of being added to it.
    prefs.portTextField()->selectAll();
    QTest::keyClicks(prefs.portTextField(), QStringLiteral("9123"));
    prefs.portTextFieldAction();
    EXPECT_EQ(m_applied, 3);
    // A separate process opens the store's file, so this passes only if the port has reached the
    // disk by now, under its plain key name.
    const peer::ToolRun py = peer::runTool(
        QStringLiteral("/usr/bin/python3"),
        {QStringLiteral("-c"),
         QStringLiteral(
             "import plistlib,sys; print(plistlib.load(open(sys.argv[1],'rb'))['HTTPPortNumber'])"),
         defaults().storePath()});
    ASSERT_EQ(py.exitCode, 0) << py.err.constData();
    // Python's print ends the line, hence the trim.
    EXPECT_EQ(py.out.trimmed(), QByteArray("9123"));
    // Outside 1 to 65535 the port is refused, not wrapped (70000 would listen on 4464).
    for (const char* bad : {"70000", "0", "-5", "80a", ""}) {
        // setText bypasses any validator on the field, so the action itself has to refuse the
        // text.
        prefs.portTextField()->setText(QString::fromLatin1(bad));
        prefs.portTextFieldAction();
        EXPECT_EQ(defaults().integerForKey(HTTPPortNumber), 9123) << bad;
        // The field goes back to the stored port, so a refused entry does not stay on show.
        EXPECT_EQ(prefs.portTextField()->text(), QStringLiteral("9123")) << bad;
    }
    // Still three: none of the five refused entries told the server anything.
    EXPECT_EQ(m_applied, 3);
    // The highest port allowed, to show that the limit itself is accepted.
    prefs.portTextField()->setText(QStringLiteral("65535"));
    prefs.portTextFieldAction();
    EXPECT_EQ(defaults().integerForKey(HTTPPortNumber), 65535);

    prefs.httpRemoteCheckbox()->click();
    // Compared with the box rather than with a fixed value, so the check holds whichever state it
    // started in.
    EXPECT_EQ(defaults().boolForKey(AllowHTTPRemoteControl), prefs.httpRemoteCheckbox()->isChecked());
    // Three before, one more for port 65535 and one for the checkbox.
    EXPECT_EQ(m_applied, 5);
    // SetUp does not clear this key, so it is removed here.
    defaults().remove(AllowHTTPRemoteControl);

    prefs.seekToTCBehaviourPausePlaybackRadioButton()->click();
    EXPECT_EQ(defaults().integerForKey(SeekToTimecodePlaybackBehaviour), 1);
    prefs.seekToTCBehaviourKeepCurrentPlaybackStatusRadioButton()->click();
    EXPECT_EQ(defaults().integerForKey(SeekToTimecodePlaybackBehaviour), 0);
}

TEST_F(PreferencesWindow, PasswordSheet)
{
    PreferencesWindowController prefs;
    prefs.showWindow();
    prefs.changePasswordButtonAction();
    EXPECT_TRUE(prefs.changePasswordPanel()->isVisible());
    expectDarkAndLegible(*prefs.changePasswordPanel(), QStringLiteral("preferences_password_sheet"));
    prefs.passwordField()->setText(QStringLiteral("s3cret"));
    // One letter short of the password, so the two fields differ.
    prefs.verifyPasswordTextField()->setText(QStringLiteral("s3cre"));
    prefs.setPasswordButtonAction();
    // An ASSERT, since the lines below index the first alert.
    ASSERT_EQ(m_alerts->shown().size(), 1);
    EXPECT_EQ(m_alerts->shown()[0].title, QStringLiteral("Password Error!"));
    EXPECT_EQ(m_alerts->shown()[0].buttonTitles, QStringList{QStringLiteral("try again")});
    // A mismatch leaves the sheet open for another try and stores nothing.
    EXPECT_TRUE(prefs.changePasswordPanel()->isVisible());
    EXPECT_FALSE(defaults().contains(Password));
    // Only the second field is corrected; the first must have kept its text through the alert for
    // the next attempt to succeed.
    prefs.verifyPasswordTextField()->setText(QStringLiteral("s3cret"));
    prefs.setPasswordButtonAction();
    EXPECT_FALSE(prefs.changePasswordPanel()->isVisible());
    // 1 is QDialog::Accepted.
    EXPECT_EQ(prefs.changePasswordPanel()->result(), 1);
    EXPECT_TRUE(app().checkPassword(QStringLiteral("s3cret")));
    // The stored string must not contain the password as typed, while checkPassword above still
    // has to accept it.
    EXPECT_FALSE(defaults().stringForKey(Password).contains(QStringLiteral("s3cret")));
    defaults().remove(Password);
}

TEST_F(PreferencesWindow, TimecodePane)
{
    // The settings are stored before the controller is built, so the pane must take its first
    // state from them.
    defaults().setValue(TimecodeSettingsGlobalTimecodeSourceTypeKey, 1);
    defaults().setValue(TimecodeSettingsAudioLTCInputNameKey, QStringLiteral("USB Audio"));
    defaults().setValue(TimecodeSettingsAudioLTCChannelNameKey, QStringLiteral("Left")); // not of that device
    defaults().setValue(TimecodeSettingsAudioLTCFrameRateKey, 29.97);
    PreferencesWindowController prefs;
    prefs.window();
    EXPECT_EQ(prefs.timecodeSourcePopUpButton()->currentData().toInt(), 1);
    // The window is never shown in this test, so isVisible() would be false for every control;
    // isHidden() tells whether this one was itself hidden.
    EXPECT_FALSE(prefs.audioInputDevicePopUpButton()->isHidden());
    EXPECT_EQ(prefs.audioInputDevicePopUpButton()->currentText(), QStringLiteral("USB Audio"));
    // The device's first channel stands in for the stored one it lacks, and is stored.
    EXPECT_EQ(prefs.audioInputChannelPopUpButton()->currentText(), QStringLiteral("In 1"));
    EXPECT_EQ(defaults().stringForKey(TimecodeSettingsAudioLTCChannelNameKey), QStringLiteral("In 1"));
    // The list items hold the rate times one hundred as an integer: 29.97 is 2997 here, and 2500
    // below is stored as 25.0.
    EXPECT_EQ(prefs.frameRatePopUpButton()->currentData().toInt(), 2997);

    int posted = 0;
    // The observer writes to a local variable, so its token is removed before the test ends.
    const NotificationCenter::Token token = NotificationCenter::defaultCenter().addObserver(
        UserDefaultTimecodeSettingsChanged, nullptr, [&](const Notification&) { ++posted; });
    prefs.frameRatePopUpButton()->setCurrentIndex(prefs.frameRatePopUpButton()->findData(2500));
    prefs.timecodeSettingsApplyButtonPushed();
    // One press of Apply posts a single notification, although several settings are written.
    EXPECT_EQ(posted, 1);
    EXPECT_EQ(defaults().doubleForKey(TimecodeSettingsAudioLTCFrameRateKey), 25.0);
    EXPECT_EQ(defaults().stringForKey(TimecodeSourceIdentifier), QStringLiteral("Audio LTC"));
    EXPECT_EQ(defaults().stringForKey(TimecodeSettingsAudioLTCInputNameKey), QStringLiteral("USB Audio"));

    // Another source hides the six Audio LTC controls.
    prefs.timecodeSourcePopUpButton()->setCurrentIndex(prefs.timecodeSourcePopUpButton()->findData(0));
    // Called directly, so the result does not depend on which signal the combo box sends for a
    // change made in code.
    prefs.timecodeSourceTypePopUpButtonDidChange();
    EXPECT_TRUE(prefs.audioInputDevicePopUpButton()->isHidden());
    EXPECT_TRUE(prefs.frameRateLabelTextField()->isHidden());
    // The new source is stored by the handler itself; Apply is not pressed again.
    EXPECT_EQ(defaults().integerForKey(TimecodeSettingsGlobalTimecodeSourceTypeKey), 0);
    NotificationCenter::defaultCenter().removeObserver(token);
}

} // namespace
