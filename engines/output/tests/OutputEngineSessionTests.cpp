// The session's own steps with the engines' output engine: made by the engines' factory for a
// device output, enabled and started, recorded under "SavedOutputs", and its saved route restored.
#include <QFile>
#include <QMimeData>

#include "engines/factory/QLNEnginesObjectFactory.h"
#include "engines/output/tests/OutputEngineTestSupport.h"
#include "platform/testing/PeerTools.h"
#include "session/model/QLNSavedOutputs.h"
#include "session/panes/QLNOutputsPane.h"

using namespace outputtest;

namespace
{

// The override hands out the device controller of the support Factory, so the session gets the
// engines' own object factory without the machine's plug-ins. Returning a reference from the
// temporary Factory() is sound because the controller is a static inside that method and outlives
// the temporary.
class EnginesFactory : public engines::QLNEnginesObjectFactory
{
public:
    QLNDeviceController& deviceController() override { return Factory().deviceController(); }
};

} // namespace

TEST_F(OutputEngineTest, TheSessionMakesEnablesAndRoutesTheEnginesOutputEngine)
{
    // Replaces the plain Factory that SetUp installed, and does so before the session exists, so
    // the engines the session makes come from the engines' factory. TearDown uninstalls it.
    QLNSessionObjectFactory::install(std::make_unique<EnginesFactory>());
    // Saved by an earlier run: the route of this output.
    UserDefaults::standardUserDefaults().setValue(
        engines::outputkeys::Outputs,
        QVariantMap{{QStringLiteral("deck-1"),
                     QVariantMap{{QStringLiteral("InputUniqueID"), QStringLiteral("in-1")}}}});
    {
        // The session lives in its own block, so it is destroyed before the final drainMainQueue()
        // and work it left queued runs while the fixture still stands.
        QLNVantrelSession session;
        session.setVideoMode(QLNDisplayMode::displayModeWithName(QStringLiteral("1080p50")));
        auto in = std::make_unique<FakeInput>(QStringLiteral("in-1"), QStringLiteral("Camera 1"));
        // The session takes ownership in addInputEngine, so the test keeps a plain pointer, valid
        // as long as the session holds the input.
        FakeInput* input = in.get();
        session.addInputEngine(std::move(in));

        auto device = std::make_shared<FakeDevice>(QStringLiteral("deck-1"), 2);
        // Connecting one device must yield one engine. The cast below then proves which class the
        // installed factory produced.
        session.handleOutputsConnection({device});
        ASSERT_EQ(session.outputEngines().size(), 1);
        auto* engine = dynamic_cast<engines::QLNVantrelOutputEngine*>(session.outputEngines().first());
        ASSERT_NE(engine, nullptr);
        EXPECT_EQ(device->delegate() != nullptr, true);
        EXPECT_FALSE(engine->isVirtualOutput());

        // Enabling does three things that are checked in turn: it starts the device, selects the
        // engine and records the output. The recorded deviceType is the 2 given to FakeDevice.
        session.enableOutputEngine(engine);
        EXPECT_TRUE(engine->isEnabled());
        EXPECT_TRUE(device->isRunning());
        EXPECT_EQ(session.engineController().selectedOutputEngine(), engine);
        EXPECT_EQ(QLNSavedOutputs::savedOutputs()
                      .value(QStringLiteral("deck-1"))
                      .toMap()
                      .value(QStringLiteral("deviceType")),
                  QVariant(qlonglong(2)));

        // The saved "in-1" matches the id of Camera 1, and the route must show on both sides: the
        // engine names its input and the input lists one output.
        session.assignInputsOrPlaylistsToOutputsBasedOnUserDefaults();
        EXPECT_EQ(engine->inputEngine(), input);
        EXPECT_EQ(input->outputs.size(), 1u);
        EXPECT_EQ(engine->sourceUniqueID(), QStringLiteral("in-1"));

        session.disableOutputEngine(engine, QStringLiteral("test"));
        EXPECT_FALSE(device->isRunning());
        // Disconnecting removes the engine from the session, so from here the checks use the
        // device and the input, not the engine pointer.
        session.handleOutputsDisconnection({device});
        EXPECT_TRUE(session.outputEngines().isEmpty());
        EXPECT_EQ(device->delegate(), nullptr);
        EXPECT_TRUE(input->outputs.empty());
    }
    drainMainQueue();
}

TEST_F(OutputEngineTest, TheOutputsPaneDragsTheEngineInItsOwnPasteboardForm)
{
    QLNSessionObjectFactory::install(std::make_unique<EnginesFactory>());
    {
        QLNVantrelSession session;
        session.setVideoMode(QLNDisplayMode::displayModeWithName(QStringLiteral("1080p50")));
        QLNOutputsPane pane;
        // The pane gets its session before the device connects, so the row must appear through the
        // session's change and not through an initial load.
        pane.setSession(&session);
        auto device = std::make_shared<FakeDevice>(QStringLiteral("deck-1"), 2);
        session.handleOutputsConnection({device});
        ASSERT_EQ(pane.treeModel().arrangedObjects().size(), 1);
        auto* engine = dynamic_cast<engines::QLNVantrelOutputEngine*>(session.outputEngines().first());
        ASSERT_NE(engine, nullptr);

        // mimeData() returns a new object that the caller owns, hence the unique_ptr.
        std::unique_ptr<QMimeData> data(pane.treeModel().mimeData({pane.treeModel().index(0, 0)}));
        ASSERT_NE(data, nullptr);
        const QString mime = QStringLiteral("application/x-com.quillonmedia.vantrel.outputType");
        ASSERT_EQ(data->formats(), QStringList{mime});
        QFile file(dir.filePath(QStringLiteral("drag.plist")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(data->data(mime));
        // Closing flushes the data to disk before Python opens the file.
        file.close();
        // Python's plistlib reads what a drop target would: the engine's dictionary form.
        const peer::ToolRun r =
            peer::runTool(QStringLiteral("/usr/bin/python3"),
                          {QStringLiteral("-c"),
                           QStringLiteral("import plistlib,sys\nd = plistlib.load(open(sys.argv[1], 'rb'))\n"
                                          "print(d['uniqueID'], d['deviceType'], d['enabled'])"),
                           file.fileName()});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        // The id and the type 2 come from the FakeDevice; enabled is False because this test
        // connects the output without enabling it.
        EXPECT_EQ(r.out.trimmed(), QByteArray("deck-1 2 False"));
        session.handleOutputsDisconnection({device});
    }
    drainMainQueue();
}
