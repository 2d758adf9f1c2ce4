// With direct link on, a receiver in another process (the direct link's Python receiver on a
// private session bus) gets every picture and audio block the device pulled.
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include "engines/output/tests/OutputEngineTestSupport.h"
#include "playout/directlink/QLNDirectLinkOutput.h"
#include "playout/directlink/tests/DirectLinkTestSupport.h"

using namespace outputtest;

namespace
{

// The test plays both ends of the link: it pulls frames by hand through a fake device, keeps an
// MD5 of each picture and audio block in pull order, and compares them with the JSON lines the
// receiver process prints. The bus environment is registered during static initialisation, so it
// is set up before any test runs, and googletest owns and deletes it.
const auto* const kBus = ::testing::AddGlobalTestEnvironment(new directlinktest::BusEnvironment);

// Only pictures on a global surface cross to another process.
PixelBufferRef surfacePicture(int width, int height, uint8_t fill)
{
    PixelBufferRef pb = PixelBuffer::create(
        width, height, kCVPixelFormatType_422YpCbCr8,
        {{kCVPixelBufferIOSurfacePropertiesKey, QVariantMap{{kIOSurfaceIsGlobal, true}}}});
    // Rows are addressed by bytesPerRow because a row may be padded beyond its width * 2 bytes.
    // Each row's value is one more than the last, wrapping at 256 (fill 3, row 255 gives 2), so
    // displaced rows change the hash. A failed create skips the loop and returns null.
    for (int y = 0; pb && y < height; ++y)
        std::memset(pb->baseAddress() + size_t(y) * pb->bytesPerRow(), (fill + y) & 0xff, size_t(width) * 2);
    return pb;
}

} // namespace

TEST_F(OutputEngineTest, ADirectLinkReceiverGetsWhatTheDevicePulled)
{
    if (!directlinktest::haveBus() || !peer::havePrograms({"dbus-send", "dbus-monitor"}))
        GTEST_SKIP() << "no private session bus";
    QLNVantrelSession session;
    session.setAsbd(QLNVantrelSession::asbdWithNumberOfChannels(16, 32));
    auto device = std::make_shared<FakeDevice>(QStringLiteral("Linked"));
    auto engine = makeEngine(device);
    engine->setSession(&session);
    FakeInput input(QStringLiteral("in-1"), QStringLiteral("Camera 1"));
    engine->setInputEngine(&input);
    engine->setEnableDirectLinkOutput(true);
    ASSERT_TRUE(engine->startOutput(nullptr));
    QLNDirectLinkOutput* link = engine->directLinkOutput();
    ASSERT_NE(link, nullptr);
    ASSERT_TRUE(engine->directLinkStarted());

    constexpr int kFrames = 40;
    const QString script =
        QStringLiteral(VANTREL_SOURCE_DIR "/playout/directlink/tests/directlink_receiver.py");
    QProcess receiver;
    // One more than kFrames, 41 in all, because the preroll pull is delivered as well.
    receiver.start(
        QStringLiteral("/usr/bin/python3"),
        {script, QStringLiteral("output-receiver"), QStringLiteral("Linked"), QString::number(kFrames + 1)});
    ASSERT_TRUE(receiver.waitForStarted());
    // The receiver must be connected before the first pull, or its first line would not be the
    // preroll and every later comparison would be shifted.
    ASSERT_TRUE(QTest::qWaitFor([&] { return link->receiverCount() == 1; }, 10000))
        << receiver.readAllStandardError().constData();

    // Passes 100 on are rendered; the engine anchors at the newest but one and goes on from there.
    const AudioStreamBasicDescription S = session.asbd();
    clock.last = 101;
    // A preroll pull first: black and silence go to the receiver too.
    const FakeDevice::Frame preroll = device->pull(0, true);
    ASSERT_EQ(preroll.picture, engine->blackPixelBuffer());
    // Both lists start with the preroll, so entry 0 matches the receiver's first line and picture
    // s sits at entry s + 1.
    std::vector<QByteArray> pictures{md5OfPicture(preroll.picture)};
    std::vector<QByteArray> blocks{
        QCryptographicHash::hash(QByteArray(1920 * 64, '\0'), QCryptographicHash::Md5).toHex()};
    for (int s = 0; s < kFrames; ++s) {
        // The fill reaches at most 3 * 39 = 117, so no two pictures are alike and a repeated or
        // swapped one shows.
        const PixelBufferRef picture = surfacePicture(1920, 1080, uint8_t(3 * s));
        auto frame = engines::QLNTimeStampedFrame::create();
        frame->setVideoSampleBuffer(SampleBuffer::createReadyWithImageBuffer(
            picture,
            FormatDescription::createVideoForImageBuffer(kCVPixelFormatType_422YpCbCr8, 1920, 1080, {}), {}));
        // A block holds 1920 * 16 = 30720 values, fewer than the 100000 between starts, so no two
        // blocks share a value.
        frame->setAudioSampleBuffer(pcm(S, 1920, s * 100000));
        {
            std::lock_guard g(input.lock);
            input.frames[uint64_t(100 + s)] = frame;
        }
        // Pulling only while at most two frames wait keeps the test from outrunning the receiver,
        // which the zero drop count below relies on.
        ASSERT_TRUE(QTest::qWaitFor([&] { return link->framesWaiting() <= 2; }, 5000));
        const FakeDevice::Frame f = device->pull(uint64_t(s + 1));
        ASSERT_EQ(f.picture, picture);
        pictures.push_back(md5OfPicture(picture));
        blocks.push_back(
            QCryptographicHash::hash(QByteArrayView(static_cast<const char*>(f.audio), 1920 * 64),
                                     QCryptographicHash::Md5)
                .toHex());
    }
    // The first request being 100 also shows that the preroll asked the input for nothing.
    EXPECT_EQ(input.takeRequests().front(), 100u);
    ASSERT_TRUE(QTest::qWaitFor([&] { return link->framesWaiting() == 0; }, 10000));
    ASSERT_TRUE(receiver.waitForFinished(20000)) << receiver.readAllStandardError().constData();
    EXPECT_EQ(link->framesDropped(), 0u);
    const QList<QByteArray> lines = receiver.readAllStandardOutput().split('\n');
    // Guards the indexing below; splitting after a final newline leaves an extra empty entry,
    // hence not an exact count.
    ASSERT_GE(lines.size(), kFrames + 1);
    for (int s = 0; s <= kFrames; ++s) {
        SCOPED_TRACE(s);
        const QJsonObject m = QJsonDocument::fromJson(lines[s]).object();
        EXPECT_EQ(m.value(QStringLiteral("picture")).toString().toLatin1(), pictures[size_t(s)]);
        EXPECT_EQ(m.value(QStringLiteral("audio")).toString().toLatin1(), blocks[size_t(s)]);
        EXPECT_EQ(m.value(QStringLiteral("samples")).toInteger(), 1920);
    }
    engine->stopOutputWithReason(QStringLiteral("test over"));
    EXPECT_EQ(engine->directLinkOutput(), nullptr);
}
