#pragma once
// A live session over the test-signal inputs and virtual outputs (the devices fixture), a window
// controller that counts the area commands, an engine controller that records pause and resume,
// devices of the tests' own (capture groups that can fail to start, outputs with a status), and
// plistlib reading what was saved.
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>

#include "session/model/QLNEngineController.h"
#include "session/model/QLNSessionNeighbours.h"
#include "session/panes/QLNInputsPane.h"
#include "session/panes/QLNOutputsPane.h"
#include "session/standins/QLNStandInObjectFactory.h"
#include "session/standins/tests/DevicesTestSupport.h"

namespace panestest
{
using namespace devicestest;

class CountingWindowController : public QLNVantrelWindowController
{
public:
    QMap<QString, int> calls;
    void nextArea() override { ++calls[q("nextArea")]; }
    void previousArea() override { ++calls[q("previousArea")]; }
    void showAndActiveClipsMarkersArea(QObject*) override { ++calls[q("clips")]; }
    void showAndActivePlaylistsArea(QObject*) override { ++calls[q("playlists")]; }
    void showAndActiveOutputsArea(QObject*) override { ++calls[q("outputs")]; }
    void showAndActiveInputsArea(QObject*) override { ++calls[q("inputs")]; }
    void activePodsZone(QObject*) override { ++calls[q("pods")]; }
};

class RecordingEngineController : public QLNEngineController
{
public:
    using QLNEngineController::QLNEngineController;
    void pauseRecordingForInputEngines(const QList<QLNVantrelInputEngine*>& engines) override
    {
        paused += engines;
    }
    void resumeRecordingForInputEngines(const QList<QLNVantrelInputEngine*>& engines) override
    {
        resumed += engines;
    }
    QList<QLNVantrelInputEngine*> paused, resumed;
};

// The stand-in engine, counting the calls of the panes' test actions.
class CountingInputEngine : public QLNStandInInputEngine
{
public:
    using QLNStandInInputEngine::QLNStandInInputEngine;
    void simulateReadingIssues() override { ++readingIssues; }
    void debugAction() override { ++debugActions; }
    int readingIssues = 0, debugActions = 0;
};

class PanesFactory : public QLNStandInObjectFactory
{
public:
    std::unique_ptr<QLNEngineController> createEngineController(QLNVantrelSession* session) override
    {
        return std::make_unique<RecordingEngineController>(session);
    }
    std::unique_ptr<QLNVantrelInputEngine> createInputEngineWithInput(const QLNVideoInputRef& input,
                                                                      QLNVantrelSession* session,
                                                                      QLNEngineController*) override
    {
        return input ? std::make_unique<CountingInputEngine>(input, session) : nullptr;
    }
};

class DebugInput : public TestInput
{
public:
    using TestInput::TestInput;
    void debugAction() override { ++debugActions; }
    int debugActions = 0;
};

// An input of a synchronised capture group whose start may fail.
class GroupInput : public TestInput
{
public:
    GroupInput(const QString& name, const QString& id, bool fails) : TestInput(name, id), m_fails(fails) {}
    bool supportsSynchronizedCaptureGroup() const override { return true; }
    bool startSynchronizedCapture(Error* error) override
    {
        syncStarts.fetch_add(1);
        if (m_fails) {
            setError(error, Error::make(q("GroupInput"), 1, q("reference lost")));
            return false;
        }
        return true;
    }
    void setEmbeddedTimecode(bool has) { setHasEmbeddedTimecode(has); }
    std::atomic<int> syncStarts{0};

private:
    const bool m_fails;
};

class GroupOutput : public TestOutput
{
public:
    using TestOutput::TestOutput;
    bool supportsSynchronizedPlaybackGroup() const override { return true; }
};

// A value read from a property list by Debian's plistlib: a Python expression over `d`.
inline QJsonValue plistValue(const QString& path, const QString& expression);

// The same of property-list bytes (written to a file in the folder first).
inline QJsonValue plistValue(const QTemporaryDir& dir, const QByteArray& bytes, const QString& expression)
{
    static int n = 0;
    QFile f(dir.filePath(QStringLiteral("bytes-%1.plist").arg(++n)));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size());
    f.close();
    return plistValue(f.fileName(), expression);
}

inline QJsonValue plistValue(const QString& path, const QString& expression)
{
    const peer::ToolRun r = peer::runTool(
        q("/usr/bin/python3"),
        {q("-c"),
         q("import plistlib,sys,json\nd = plistlib.load(open(sys.argv[1], 'rb'))\nprint(json.dumps(") +
             expression + q("))\n"),
         path});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return QJsonDocument::fromJson("[" + r.out + "]").array().at(0);
}

class PanesTest : public DevicesTest
{
protected:
    void SetUp() override
    {
        DevicesTest::SetUp();
        QLNSessionObjectFactory::install(std::make_unique<PanesFactory>());
    }
    void TearDown() override
    {
        DevicesTest::TearDown();
        QLNSessionObjectFactory::install(nullptr);
    }
    // A live session observing the fixture's devices.
    QLNVantrelSession& liveSession(const QString& mode = q("1080p50"))
    {
        QLNVantrelSession& s = newSession();
        s.setVideoMode(QLNDisplayMode::displayModeWithName(mode));
        s.devicesCategoryInit(controller.get());
        return s;
    }
    static RecordingEngineController& engineController(QLNVantrelSession& s)
    {
        return static_cast<RecordingEngineController&>(s.engineController());
    }
    // Adds test devices as a plug-in would and waits for their engines.
    template <typename Device>
    std::shared_ptr<Device> addInput(QLNVantrelSession& s, std::shared_ptr<Device> d)
    {
        onOwnThread([&] { controller->addInputs({d}); });
        EXPECT_TRUE(waitFor([&] { return s.inputEngineWithDevice(d.get()) != nullptr; }, 10));
        return d;
    }
    template <typename Device>
    std::shared_ptr<Device> addOutput(QLNVantrelSession& s, std::shared_ptr<Device> d)
    {
        onOwnThread([&] { controller->addOutputs({d}); });
        EXPECT_TRUE(waitFor([&] { return s.outputEngineWithVideoOutput(d.get()) != nullptr; }, 10));
        return d;
    }
};

// Both panes over one session.
struct Panes {
    explicit Panes(QLNVantrelSession& s)
    {
        inputs.setSession(&s);
        outputs.setSession(&s);
    }
    QLNInputsPane inputs;
    QLNOutputsPane outputs;
};

inline QStringList names(const QList<QObject*>& engines)
{
    QStringList n;
    for (QObject* o : engines) {
        if (auto* i = qobject_cast<QLNVantrelInputEngine*>(o))
            n << i->displayName();
        else if (auto* out = qobject_cast<QLNVantrelOutputEngine*>(o))
            n << out->displayName();
    }
    return n;
}

} // namespace panestest
