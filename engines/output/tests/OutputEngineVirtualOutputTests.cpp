// The engine on the virtual-output plug-in's real output: its own thread pulls at the mode's rate
// and its pull log names every picture and audio block the engine handed it.
#include <QDir>
#include <QFile>
#include <QPluginLoader>
#include <algorithm>
#include <thread>

#include "engines/output/tests/OutputEngineTestSupport.h"
#include "platform/devices/QLNDeviceControllerPlugin.h"
#include "platform/devices/QLNVirtualOutputDeviceController.h"

using namespace outputtest;

TEST_F(OutputEngineTest, AVirtualOutputPlaysEveryRenderedPassOnceInOrder)
{
    QPluginLoader loader(
        QDir(QStringLiteral(VANTREL_PLUGINS_DIR)).filePath(QStringLiteral("VirtualOutput.so")));
    auto* maker = qobject_cast<QLNVirtualOutputDeviceController*>(loader.instance());
    ASSERT_TRUE(maker) << loader.errorString().toStdString();
    const QLNVideoOutputRef device =
        maker->createVirtualOutputWithName(QStringLiteral("Replay"), QStringLiteral("replay-test"), true);
    ASSERT_TRUE(device);
    const QString log = dir.filePath(QStringLiteral("replay.pulls"));
    device->setSettingsDictionary({{QStringLiteral("pullHashLogPath"), log}});

    QLNVantrelSession session;
    session.setAsbd(QLNVantrelSession::asbdWithNumberOfChannels(16, 32));
    auto engine = std::make_unique<engines::QLNVantrelOutputEngine>(device);
    engine->setClock(&clock);
    engine->setSession(&session);
    ASSERT_TRUE(
        engine->applyDisplayMode(QLNDisplayMode::displayModeWithName(QStringLiteral("1080p25")), true));
    FakeInput input(QStringLiteral("in-1"), QStringLiteral("Camera 1"));
    FakeInput other(QStringLiteral("in-2"), QStringLiteral("Camera 2"));
    // Passes 0 to 499 are rendered (20 s at 25 frames a second, so that a loaded machine's longer
    // sleeps stay inside them); the newest finished one stays 10, so the engine anchors at 9 and
    // then asks for one pass more per device frame.
    // pass -> the picture and audio MD5 of each input's frame
    std::map<uint64_t, std::vector<std::pair<QByteArray, QByteArray>>> expected;
    for (uint64_t i = 0; i < 500; ++i)
        for (FakeInput* in : {&input, &other}) {
            const SampleBufferRef audio =
                pcm(session.asbd(), 1920, int32_t(i * 1000) + (in == &other ? 7 : 0));
            in->render(i, uint8_t(i + (in == &other ? 128 : 0)), audio);
            expected[i].push_back(
                {md5OfPicture(in->frames[i]->videoSampleBuffer()->imageBuffer()),
                 QCryptographicHash::hash(audio->dataBuffer()->toByteArray(), QCryptographicHash::Md5)
                     .toHex()});
        }
    clock.last = 10;
    engine->setInputEngine(&input);
    ASSERT_TRUE(engine->startOutput(nullptr));
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    // Route changes while the device pulls: each waits for the pull in flight, and every pull
    // shows one input's frame of its pass.
    for (int k = 0; k < 10; ++k) {
        engine->setInputEngine(k % 2 ? &input : &other);
        engine->setPreviewAudioVolume(0.1 * k);
        std::this_thread::sleep_for(std::chrono::milliseconds(70));
    }
    engine->stopOutputWithReason(QStringLiteral("test over"));
    const int64_t anchor = engine->engineControllerFrameIndexAtOutputStreamTime0();

    QFile f(log);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = f.readAll().trimmed().split('\n');
    const int preroll = device->videoCardBufferSize();
    ASSERT_GT(lines.size(), preroll + 10);
    int64_t previous = -1;
    int shown[2] = {0, 0}; // pulls that showed each input
    for (qsizetype n = 0; n < lines.size(); ++n) {
        SCOPED_TRACE(lines[n].toStdString());
        const QList<QByteArray> fields = lines[n].split(' ');
        ASSERT_EQ(fields.size(), 5);
        const int64_t s = fields[0].toLongLong();
        EXPECT_EQ(fields[1], n < preroll ? "1" : "0");
        if (n < preroll)
            continue;
        const int64_t pass = s + anchor;
        if (previous >= 0) {
            EXPECT_EQ(pass, previous + 1); // no pass shown twice or skipped
        } else {
            EXPECT_EQ(pass, 9);
        }
        previous = pass;
        ASSERT_TRUE(expected.count(uint64_t(pass)));
        const auto& both = expected[uint64_t(pass)];
        const auto which =
            std::find_if(both.begin(), both.end(), [&](const auto& e) { return e.first == fields[2]; });
        ASSERT_NE(which, both.end());
        EXPECT_EQ(fields[3], which->second);
        ++shown[which - both.begin()];
    }
    EXPECT_GT(shown[0], 0);
    EXPECT_GT(shown[1], 0);
    EXPECT_EQ(engine->blackPulls(), uint64_t(preroll));
    EXPECT_EQ(engine->missedFrames(), 0u);
    engine->closeWithReason(QStringLiteral("test over"));
    engine.reset();
}
