#pragma once
// A session at 1080p25 whose timecode history holds one value a frame (01:00:00:00 at time stamp
// 0, then one frame each 0.04 s), a counting rules manager, and Python for the peer checks.
#include <QCoreApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "engines/clips/ClipMarkerCategory.h"
#include "engines/clips/ClipMarkersDocument.h"
#include "platform/devices/QLNDisplayMode.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/testing/PeerTools.h"
#include "playout/devices/QLNDeviceController.h"
#include "session/model/QLNSessionObjectFactory.h"
#include "session/model/QLNVantrelSession.h"

namespace clipstest
{

class CountingRules : public RulesManager
{
public:
    void applyRulesForClips(const QList<::ClipMarkerInfo*>& clips) override
    {
        for (::ClipMarkerInfo* c : clips)
            applied.append(c->name());
    }
    QStringList applied;
};

class ClipsFactory : public QLNSessionObjectFactory
{
public:
    std::unique_ptr<RulesManager> createRulesManager() override
    {
        auto r = std::make_unique<CountingRules>();
        rules = r.get();
        return r;
    }
    std::unique_ptr<::ClipMarkersDocument> createClipMarkersDocument() override
    {
        return std::make_unique<engines::ClipMarkersDocument>();
    }
    // Sessions observe a registry without plug-ins.
    QLNDeviceController& deviceController() override
    {
        static QTemporaryDir noPlugins;
        static QLNDeviceController devices(
            QLNDeviceController::Options{noPlugins.path(), nullptr, nullptr, std::nullopt});
        return devices;
    }
    CountingRules* rules = nullptr;
};

inline constexpr int32_t kFirstTimecode = 90000; // 01:00:00:00 at 25 fps

class ClipsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        UserDefaults::standardUserDefaults().setStorePath(dir.filePath(QStringLiteral("defaults.plist")));
        auto f = std::make_unique<ClipsFactory>();
        factory = f.get();
        QLNSessionObjectFactory::install(std::move(f));
        session = std::make_unique<QLNVantrelSession>();
        session->setVideoMode(QLNDisplayMode::displayModeWithName(QStringLiteral("1080p25")));
        QLNTimecodeSource& tc = session->engineController().timecodeSource();
        tc.setFramesPerSecond(25);
        for (int f = 0; f < 25 * 120; ++f)
            tc.addSMPTEValue(tcAt(f));
        rules = factory->rules;
    }
    void TearDown() override
    {
        session.reset();
        QLNSessionObjectFactory::install(nullptr);
        QCoreApplication::processEvents();
        UserDefaults::standardUserDefaults().setStorePath(QString());
    }
    // The timecode of frame f (time stamp f × 0.04 s).
    static QLNTimeValue tcAt(int f) { return QLNTimeValue(kFirstTimecode + f, 25.0, false, f * 0.04, 0); }
    static QLNTimeValue tcAtTime(double seconds) { return tcAt(int(std::lround(seconds * 25))); }

    // A clip of the session from a to b seconds (no document).
    std::shared_ptr<engines::ClipMarkerInfo> clip(const QString& name, double a, double b) const
    {
        auto c = std::make_shared<engines::ClipMarkerInfo>();
        c->setSession(session.get());
        c->setName(name);
        c->setInPoint(a, tcAtTime(a));
        c->setOutPoint(b, tcAtTime(b));
        return c;
    }
    std::shared_ptr<engines::ClipMarkerInfo> marker(const QString& name, double t) const
    {
        auto m = std::make_shared<engines::ClipMarkerInfo>();
        m->setSession(session.get());
        m->setIsMarker(true);
        m->setName(name);
        m->setInPoint(t, tcAtTime(t));
        return m;
    }

    // Runs a Python script (python3 -c) with arguments; skips the test without Python.
    static peer::ToolRun python(const QString& script, const QStringList& args = {})
    {
        return peer::runTool(QStringLiteral("/usr/bin/python3"),
                             QStringList{QStringLiteral("-c"), script} + args);
    }

    QTemporaryDir dir;
    ClipsFactory* factory = nullptr;
    CountingRules* rules = nullptr;
    std::unique_ptr<QLNVantrelSession> session;
};

} // namespace clipstest
