#pragma once
// What the main window's tests share: a recording engine target, the window's log lines, keys
// sent where the keyboard focus is, and a session in a folder of the test's own made through the
// application's factory (no inputs: the live tests record).
#include <QApplication>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <mutex>

#include "app/application/QLNAppObjectFactory.h"
#include "app/commands/QLNOperatorCommandRegistry.h"
#include "app/testing/SessionPackageTest.h"
#include "app/window/QLNVantrelWindowController.h"
#include "core/log/QLNScriptedAlertPresenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/testing/FakeHIDBackend.h"
#include "session/model/QLNVantrelSession.h"

namespace windowtest
{

using apptesting::q;
using apptesting::waitFor;

// A menu item or button as the window's actions get it: its tag.
struct Tagged : QObject {
    explicit Tagged(qint64 tag) { setProperty("tag", tag); }
};

class RecordingEngineTarget : public QLNCommandEngineTarget
{
public:
    QStringList calls;
    double rate = 0;
    bool live = false;
    bool onInputs = false;

    void markInAtLiveTime(bool atLive) override { calls << q("markIn:") + (atLive ? q("YES") : q("NO")); }
    void markOutAtLiveTime(bool atLive) override { calls << q("markOut:") + (atLive ? q("YES") : q("NO")); }
    void clearIn() override { calls << q("clearIn"); }
    void clearOut() override { calls << q("clearOut"); }
    void addMarkerWithDisplayName(const QString& name, bool, bool atLive, const QString&) override
    {
        calls << q("marker:") + name + (atLive ? q(":live") : q(":playhead"));
    }
    double playbackRate() const override { return rate; }
    bool isLive() const override { return live; }
    void setDesiredPlaybackRate(double r) override { calls << q("rate:") + QString::number(r); }
    void gotoPreviousFrame() override { calls << q("previousFrame"); }
    void gotoNextFrame() override { calls << q("nextFrame"); }
    void gotoInPoint() override { calls << q("gotoInPoint"); }
    void gotoOutPoint() override { calls << q("gotoOutPoint"); }
    void gotoLive() override { calls << q("gotoLive"); }
    void gotoStart() override { calls << q("gotoStart"); }
    void setPlaybackRate(double r) override { calls << q("setPlaybackRate:") + QString::number(r); }
    bool liveOnInputs() const override { return onInputs; }
    void setLiveOnInputs(bool on) override
    {
        onInputs = on;
        calls << q("liveOnInputs:") + (on ? q("YES") : q("NO"));
    }
};

using WindowLogLines = apptesting::LogLines<&app::QLNVantrelWindowController::setLogSink>;

// Sends the key where the window's keyboard focus is, as a key press of the user would go.
inline void pressKey(app::QLNVantrelWindowController& controller, Qt::Key key,
                     Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QWidget* target = controller.window()->focusWidget();
    QTest::keyClick(target ? target : controller.window(), key, modifiers);
}

// The scripted pads of the whole test program (the library makes one controller per process).
inline std::shared_ptr<FakeHIDBackend> windowTestPads()
{
    static const auto pads = std::make_shared<FakeHIDBackend>();
    return pads;
}

// A session package of its own (no inputs), its window made by the application's factory.
class WindowTest : public apptesting::SessionPackageTest
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(openSession());
        ASSERT_NO_FATAL_FAILURE(openWindow());
        controller->setFocusLocation(QLNFocusLocation::Viewers);
    }
};

} // namespace windowtest
