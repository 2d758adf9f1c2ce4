/*
 * Runs the direct-link output against receivers that speak its protocol, and checks the messages
 * that arrive, the bytes in its two ring files, its counters and its log. A typical test builds an
 * output through the fixture, starts it, connects a receiver by posting a notification and then
 * hands in frames. Notifications arrive through the main thread's event loop and frames leave on
 * the output's own queue, so results are polled with a time limit instead of being read straight
 * after a call. Expected offsets and time stamps follow from all the frames handed in before,
 * which makes the order of sends within a test part of what it checks. The last test repeats the
 * exchange with receivers in separate processes.
 */
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <future>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "DirectLinkTestSupport.h"
#include "platform/captions/QLNCCUtilities.h"
#include "platform/captions/QLNVANCPacket.h"
#include "platform/devices/QLNTimeValue.h"
#include "platform/foundation/DistributedNotificationCenter.h"
#include "platform/media/BlockBuffer.h"
#include "platform/media/FormatDescription.h"
#include "platform/media/SharedSurface.h"
#include "playout/directlink/QLNDirectLinkOutput.h"

using namespace directlinktest;

namespace
{

// The call has to run before the tests start, and a namespace-scope initializer does that; the
// constant exists to hold its result. GoogleTest takes ownership of the environment, so nothing
// here may delete it.
const auto* const kBus = ::testing::AddGlobalTestEnvironment(new BusEnvironment);

// Makes a '2vuy' picture (2 bytes a pixel) backed by a shared surface, which the output needs to
// send it at all. Row y is filled with (fill + y) mod 256, so a wrong row stride or swapped rows
// change the content: with fill 7, row 0 holds 7 and row 249 holds 0. Returns null if the picture
// can't be created.
PixelBufferRef globalPicture(int width, int height, uint8_t fill)
{
    PixelBufferRef pb = PixelBuffer::create(
        width, height, kCVPixelFormatType_422YpCbCr8,
        {{kCVPixelBufferIOSurfacePropertiesKey, QVariantMap{{kIOSurfaceIsGlobal, true}}}});
    if (pb)
        for (int y = 0; y < height; ++y)
            std::memset(pb->baseAddress() + size_t(y) * pb->bytesPerRow(), (fill + y) & 0xff,
                        size_t(width) * 2);
    return pb;
}

// Hashes the visible bytes of each row and leaves out the padding up to bytesPerRow, whose content
// globalPicture doesn't set. A 1920-pixel row adds 3840 bytes. The picture must not be null.
QByteArray pictureMD5(const PixelBufferRef& pb)
{
    QCryptographicHash md5(QCryptographicHash::Md5);
    for (int y = 0; y < pb->height(); ++y)
        md5.addData(QByteArrayView(pb->baseAddress() + size_t(y) * pb->bytesPerRow(), pb->width() * 2));
    return md5.result().toHex();
}

// Wraps the bytes as one closed-caption sample of the given subtype: one sample whose size is the
// whole block, with no timing. The output picks the kind of record by the subtype.
SampleBufferRef captionSample(FourCharCode subtype, const QByteArray& bytes)
{
    return SampleBuffer::createReady(BlockBuffer::createWithData(bytes),
                                     FormatDescription::createClosedCaption(subtype), 1, {},
                                     {size_t(bytes.size())});
}

class DirectLink : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A skip in SetUp also keeps the test body from running, so the tests can take a working
        // bus for granted.
        if (!haveBus())
            GTEST_SKIP() << "dbus-daemon not available";
    }

    // Configures an output but doesn't start it. Mode, channels and bits must be set before
    // startPlayback, which builds the server information and sizes the audio file from them: the
    // defaults of 2 channels and 16 bits give 4 bytes a sample frame, so 5,760,000 bytes.
    std::unique_ptr<QLNDirectLinkOutput> makeOutput(const QString& name, int channels = 2, int bits = 16,
                                                    const QString& mode = QStringLiteral("1080p50"))
    {
        auto out = std::make_unique<QLNDirectLinkOutput>();
        out->setName(name);
        out->applyDeviceDisplayModeUsingInfoFromQLNDisplayMode(QLNDisplayMode::displayModeWithName(mode));
        out->setBufferFormat(kCVPixelFormatType_422YpCbCr8);
        out->setNumberOfChannels(channels);
        out->setBitsPerChannel(bits);
        out->setLogDelegate(&log);
        out->setDelegate(&log);
        return out;
    }

    // Posts a receiver's connect request and runs the event loop until the output counts
    // expectedCount receivers. For a request that should be refused, pass the present count. Call
    // it on the main thread, where the notifications are delivered.
    static void connectReceiver(QLNDirectLinkOutput& out, const QString& port, const QString& server,
                                int expectedCount)
    {
        DistributedNotificationCenter::defaultCenter().post(QLNDirectLinkStartSending, port,
                                                            {{QStringLiteral("serverName"), server}});
        EXPECT_TRUE(QTest::qWaitFor([&] { return out.receiverCount() == expectedCount; }, 3000))
            << "receivers: " << out.receiverCount();
        // A notification that changes nothing leaves nothing to wait for: let it pass the bus.
        QTest::qWait(50);
    }

    // Hands in n frames back to back without waiting for delivery, so a receiver that doesn't
    // reply can lose some. All of them share one picture. Without an audio pointer the output
    // still reserves a block of the given length and fills it with zeros.
    static void sendFrames(QLNDirectLinkOutput& out, int n, uint64_t samples = 960,
                           const SampleBufferRef& cc = nullptr,
                           const std::vector<QLNVANCPacketRef>& vanc = {}, const void* audio = nullptr)
    {
        const PixelBufferRef pb = globalPicture(64, 36, 7);
        for (int i = 0; i < n; ++i)
            out.sendFrame(pb, audio, samples, cc, nullptr, vanc, {});
    }

    // The output keeps a plain pointer to this object. The tests hold their outputs in local
    // variables, which are destroyed before the fixture and so before the log.
    Log log;
};

TEST_F(DirectLink, ConnectsOnlyReceiversThatNameItAndListen)
{
    auto out = makeOutput(QStringLiteral("Server A"));
    ASSERT_TRUE(out->startPlayback());
    // The socket is open before the first request, so the request for another server is refused
    // for its name and not for want of a listener.
    SocketReceiver r1(QStringLiteral("port-1"), SocketReceiver::Mode::Reply);

    connectReceiver(*out, QStringLiteral("port-1"), QStringLiteral("Another server"), 0);
    connectReceiver(*out, QStringLiteral("no-socket-here"), QStringLiteral("Server A"), 0);
    connectReceiver(*out, QStringLiteral("../../etc/passwd"), QStringLiteral("Server A"), 0);
    connectReceiver(*out, QStringLiteral("port-1"), QStringLiteral("Server A"), 1);
    // The same port asks twice. The count is already 1 here, so it is the list of names read
    // afterwards that shows the second request added no entry.
    connectReceiver(*out, QStringLiteral("port-1"), QStringLiteral("Server A"), 1);
    EXPECT_EQ(out->receiverNames(), QStringList{QStringLiteral("port-1")});

    DistributedNotificationCenter::defaultCenter().post(QLNDirectLinkStopSending, QStringLiteral("port-1"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return out->receiverCount() == 0; }, 3000));

    out->stopPlayback();
    // Name and port are the ones accepted before; after the stop the output no longer listens for
    // requests.
    connectReceiver(*out, QStringLiteral("port-1"), QStringLiteral("Server A"), 0);
}

TEST_F(DirectLink, TimeStampsCountEveryFrameSinceTheStart)
{
    auto out = makeOutput(QStringLiteral("Stamps"), 2, 16);
    ASSERT_TRUE(out->startPlayback());
    // The samples are non-zero, so that a block written too early would show in the zero check
    // below.
    std::vector<int16_t> audio(960 * 2, 0x1234);
    sendFrames(*out, 5, 960, nullptr, {}, audio.data());
    // Nothing is written while no one listens.
    QFile file(out->audioMappedMemoryPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.read(16), QByteArray(16, 0));

    SocketReceiver r(QStringLiteral("stamps"), SocketReceiver::Mode::Reply);
    connectReceiver(*out, QStringLiteral("stamps"), QStringLiteral("Stamps"), 1);
    // The five unheard frames moved both clocks but not the write position. The first message
    // therefore has apts 5 × 960 = 4800 at offset 0, and the second starts at 960 × 4 = 3840.
    sendFrames(*out, 2, 960, nullptr, {}, audio.data());
    ASSERT_TRUE(r.waitForMessages(2));
    const auto m = r.messages();
    const QLNDisplayModeRef mode = QLNDisplayMode::displayModeWithName(QStringLiteral("1080p50"));
    EXPECT_EQ(m[0].value(QStringLiteral("vpts")).toLongLong(), 5 * mode->frameDuration());
    EXPECT_EQ(m[0].value(QStringLiteral("apts")).toLongLong(), 5 * 960);
    EXPECT_EQ(m[1].value(QStringLiteral("vpts")).toLongLong(), 6 * mode->frameDuration());
    EXPECT_EQ(m[0].value(QStringLiteral("offset")).toULongLong(), 0u);
    EXPECT_EQ(m[1].value(QStringLiteral("offset")).toULongLong(), 960u * 4);
    EXPECT_EQ(m[0].value(QStringLiteral("ccOffset")).toULongLong(), QLNDirectLinkOutput::kNoCaptions);
    // Counted once the send returns, which can be after the receiver has the message.
    EXPECT_TRUE(QTest::qWaitFor([&] { return out->messagesSent() == 2u; }, 3000)) << out->messagesSent();
}

TEST_F(DirectLink, AudioBlocksWrapAtTheFileEndAndOversizedOnesAreSkipped)
{
    auto out = makeOutput(QStringLiteral("Wrap"), 1, 16); // 2 bytes a sample frame, 2,880,000 bytes
    ASSERT_TRUE(out->startPlayback());
    SocketReceiver r(QStringLiteral("wrap"), SocketReceiver::Mode::Reply);
    connectReceiver(*out, QStringLiteral("wrap"), QStringLiteral("Wrap"), 1);

    // One sample frame more than the file holds, so that the oversized case below still points to
    // memory that exists.
    std::vector<int16_t> audio(QLNDirectLinkOutput::kAudioSampleFrames + 1, 0x0505);
    const PixelBufferRef pb = globalPicture(64, 36, 1);
    // The cases run in this order on one ring, and each offset depends on the ones before. At 2
    // bytes a sample frame, 720,000 take 1,440,000 bytes, so the second block ends exactly at
    // 2,880,000. One more sample goes to offset 0 and moves the position to 2, which the oversized
    // block reports without using it.
    struct Case {
        uint64_t samples;
        bool withAudio;
        uint64_t offset;
    } cases[] = {
        {720000, true, 0},       // first half
        {720000, true, 1440000}, // exactly reaches the end: in place
        {1, true, 0},            // would cross the end: to the start
        {1440001, true, 2},      // larger than the whole file: not written, offset unchanged
        {100, false, 2},         // no audio pointer: a zero-filled block
    };
    int sent = 0;
    for (const Case& c : cases) {
        out->sendFrame(pb, c.withAudio ? audio.data() : nullptr, c.samples, nullptr, nullptr, {}, {});
        // Waiting for each message keeps the receiver's queue from overflowing and makes the last
        // message the one for this case.
        ASSERT_TRUE(r.waitForMessages(size_t(++sent)));
        EXPECT_EQ(r.messages().back().value(QStringLiteral("offset")).toULongLong(), c.offset) << c.samples;
    }
    EXPECT_EQ(
        log.count(QStringLiteral(
            "DirectLink audio block of 2880002 bytes is larger than its 2880000-byte buffer; not written")),
        1);
    QFile file(out->audioMappedMemoryPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    ASSERT_EQ(bytes.size(), 2880000);
    EXPECT_EQ(bytes.mid(0, 2), QByteArray("\x05\x05"));
    // The zero block of 100 sample frames covers bytes 2 to 201, where the first case had written
    // 0x05. This shows that silence is really written over old audio.
    EXPECT_EQ(bytes.mid(2, 200), QByteArray(200, 0));
    EXPECT_EQ(bytes.mid(2879998, 2), QByteArray("\x05\x05"));
}

TEST_F(DirectLink, CaptionRecords)
{
    auto out = makeOutput(QStringLiteral("Captions"));
    ASSERT_TRUE(out->startPlayback());
    SocketReceiver r(QStringLiteral("captions"), SocketReceiver::Mode::Reply);
    connectReceiver(*out, QStringLiteral("captions"), QStringLiteral("Captions"), 1);

    const QLNVANCPacketRef extra = std::make_shared<QLNVANCPacket>(12, 0x41, 0x07, QByteArray("scte"));
    const QByteArray cdp = QLNCCUtilities::atom(fourCC("ccdp"), QByteArray::fromHex("9669"));
    const QLNVANCPacketRef cdpPacket = QLNVANCPacket::VANCPacketWithQuickTimeAtomBuffer(
        reinterpret_cast<const uint8_t*>(cdp.constData()), size_t(cdp.size()), 10);
    // Without this packet the expected record of the 708 case couldn't be built.
    ASSERT_TRUE(cdpPacket);
    // Builds the expected record independently of the output. The size counts the 8-byte header
    // and is big-endian, and only its low sizeBytes bytes are filled in: "teletext" has 8 bytes,
    // so the size is 16 and the field reads 00 00 00 10.
    const auto record = [](const char* type, const QByteArray& payload, int sizeBytes) {
        QByteArray size(4, 0);
        const int n = int(payload.size()) + 8;
        for (int i = 0; i < sizeBytes; ++i)
            size[3 - i] = char((n >> (8 * i)) & 0xff);
        return size + type + payload;
    };
    // One caption input and the record it should leave. A 708 sample becomes a packet ahead of the
    // additional ones, all in a single VANC record. A subtype the output doesn't handle gives no
    // record, even with a packet beside it. The 300-byte 608 sample would need a size of 308,
    // which a single size byte (at most 255) can't hold.
    struct Case {
        const char* what;
        SampleBufferRef sample;
        std::vector<QLNVANCPacketRef> vanc;
        QByteArray expected; // empty: no record
    } cases[] = {
        {"608",
         captionSample(fourCC("c608"), QByteArray::fromHex("9420942c")),
         {},
         QByteArray::fromHex("0000000c636461749420942c")},
        {"op47", captionSample(fourCC("op47"), QByteArray("teletext")), {}, record("op47", "teletext", 2)},
        {"708 and packets",
         captionSample(fourCC("c708"), cdp),
         {extra},
         record("VANC", QLNVANCPacket::MXFDataPacketWithVANCPackets({cdpPacket, extra}), 2)},
        {"packets alone",
         nullptr,
         {extra},
         record("VANC", QLNVANCPacket::MXFDataPacketWithVANCPackets({extra}), 2)},
        {"other subtype", captionSample(fourCC("tx3g"), QByteArray("text")), {extra}, {}},
        {"608 too large for its size byte", captionSample(fourCC("c608"), QByteArray(300, 'x')), {}, {}},
        {"nothing", nullptr, {}, {}},
    };
    const PixelBufferRef pb = globalPicture(64, 36, 1);
    int sent = 0;
    for (const Case& c : cases) {
        out->sendFrame(pb, nullptr, 960, c.sample, nullptr, c.vanc, {});
        ASSERT_TRUE(r.waitForMessages(size_t(++sent))) << c.what;
        const uint64_t at = r.messages().back().value(QStringLiteral("ccOffset")).toULongLong();
        // With no record there is no offset to seek to: the value is the "none" marker, so only
        // the marker is checked.
        if (c.expected.isEmpty()) {
            EXPECT_EQ(at, QLNDirectLinkOutput::kNoCaptions) << c.what;
            continue;
        }
        QFile file(out->ccMappedMemoryPath());
        // The record is in the file before the message naming it goes out, so it can be read
        // through the path as soon as the message is here.
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        ASSERT_TRUE(file.seek(qint64(at)));
        EXPECT_EQ(file.read(c.expected.size()).toHex(), c.expected.toHex()) << c.what;
    }
    EXPECT_EQ(log.count(QStringLiteral(
                  "DirectLink caption record of 308 bytes does not fit its buffer; not written")),
              1);
}

TEST_F(DirectLink, FilesArePrivateMadeAfreshAndRemovedAtStop)
{
    auto out = makeOutput(QStringLiteral("Files"), 2, 16);
    const QString audioPath = out->audioMappedMemoryPath();
    EXPECT_TRUE(audioPath.startsWith(BusEnvironment::runtime->path() + QLatin1Char('/')))
        << audioPath.toStdString();
    EXPECT_EQ(out->ccMappedMemoryPath(), audioPath + QStringLiteral("-cc"));

    ASSERT_TRUE(out->startPlayback());
    for (const QString& p : {audioPath, out->ccMappedMemoryPath()}) {
        struct stat st {
        };
        // lstat looks at the path itself, so a symbolic link would be judged by its own mode and
        // not by its target's.
        ASSERT_EQ(lstat(QFile::encodeName(p).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    EXPECT_EQ(QFileInfo(audioPath).size(), qint64(4) * 1440000);
    EXPECT_EQ(QFileInfo(out->ccMappedMemoryPath()).size(), 365400);
    EXPECT_EQ(out->serverInfo().value(QStringLiteral("mappedMemoryPath")).toString(), audioPath);
    out->stopPlayback();
    EXPECT_FALSE(QFileInfo::exists(audioPath));
    EXPECT_FALSE(QFileInfo::exists(out->ccMappedMemoryPath()));

    // A link planted at the captions path is neither followed nor replaced.
    const QString target = BusEnvironment::runtime->filePath(QStringLiteral("victim"));
    QFile victim(target);
    ASSERT_TRUE(victim.open(QIODevice::WriteOnly));
    victim.write("keep");
    // Closing flushes the text to disk, so the later comparison sees what was there before the
    // output started.
    victim.close();
    ASSERT_TRUE(QFile::link(target, out->ccMappedMemoryPath()));
    // The start still succeeds: only the captions file is left out. Error 17 is EEXIST, the answer
    // to an exclusive create where something, even a link, already has the name.
    ASSERT_TRUE(out->startPlayback());
    EXPECT_EQ(log.count(QStringLiteral("Failed to setup cc buffer for DirectLink (error: 17)")), 1);
    out->stopPlayback();
    ASSERT_TRUE(victim.open(QIODevice::ReadOnly));
    EXPECT_EQ(victim.readAll(), QByteArray("keep"));
    EXPECT_TRUE(QFileInfo(out->ccMappedMemoryPath()).isSymLink()); // not ours: left alone
    // Removes the link itself and not its target, since stopPlayback leaves what it didn't make.
    QFile::remove(out->ccMappedMemoryPath());
}

TEST_F(DirectLink, NoAudioLayoutGivesAnUnmappedAudioFile)
{
    // Zero channels make the file size 0 × 1,440,000 = 0, and a mapping of length 0 fails with
    // error 22 (EINVAL). Frames must still go out, with audio offset 0 each time, and captions
    // must keep working because their file is separate.
    auto out = makeOutput(QStringLiteral("Silent"), 0, 16);
    ASSERT_TRUE(out->startPlayback());
    EXPECT_EQ(log.count(QStringLiteral("Failed to map audio buffer for DirectLink (error: 22)")), 1);
    SocketReceiver r(QStringLiteral("silent"), SocketReceiver::Mode::Reply);
    connectReceiver(*out, QStringLiteral("silent"), QStringLiteral("Silent"), 1);
    sendFrames(*out, 2, 960, captionSample(fourCC("c608"), QByteArray::fromHex("9420942c")));
    ASSERT_TRUE(r.waitForMessages(2));
    for (const QVariantMap& m : r.messages()) {
        EXPECT_EQ(m.value(QStringLiteral("offset")).toULongLong(), 0u);
        EXPECT_NE(m.value(QStringLiteral("ccOffset")).toULongLong(), QLNDirectLinkOutput::kNoCaptions);
    }
}

TEST_F(DirectLink, SlowReceiverKeepsAtMostThreeFramesAndADeadOneIsDropped)
{
    auto out = makeOutput(QStringLiteral("Slow"));
    ASSERT_TRUE(out->startPlayback());
    SocketReceiver slow(QStringLiteral("slow"), SocketReceiver::Mode::Silent);
    connectReceiver(*out, QStringLiteral("slow"), QStringLiteral("Slow"), 1);
    ASSERT_TRUE(slow.waitForMessages(0));
    sendFrames(*out, 1);
    // The first frame must have left the queue before the rest are handed in. Otherwise it could
    // be dropped as the oldest, and the count below would be 7 instead of 6.
    ASSERT_TRUE(slow.waitForMessages(1)); // the first is in flight, waiting for a reply
    // Of these nine, three can wait and the six oldest are dropped. framesWaiting also counts the
    // frame in flight, hence 3 + 1. Both counters are read at once, before the send in flight
    // times out and lets the queue move.
    sendFrames(*out, 9);
    EXPECT_EQ(out->framesWaiting(), QLNDirectLinkOutput::kMaximumWaitingFrames + 1);
    EXPECT_EQ(out->framesDropped(), 6u);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return log.count(QStringLiteral("Sending data through DirectLink failed (-2)")) >= 1; }, 3000));
    EXPECT_EQ(out->receiverCount(), 1); // a time-out keeps the receiver

    // Unlike a time-out, a closed connection takes the receiver off the list. The frames still
    // queued for it must go too, or framesWaiting would never return to 0.
    slow.closeConnection();
    EXPECT_TRUE(QTest::qWaitFor([&] { return out->receiverCount() == 0; }, 5000));
    EXPECT_EQ(out->framesWaiting(), 0u);
}

TEST_F(DirectLink, GarbageFromAReceiverIsIgnored)
{
    auto out = makeOutput(QStringLiteral("Noise"));
    ASSERT_TRUE(out->startPlayback());
    SocketReceiver noisy(QStringLiteral("noisy"), SocketReceiver::Mode::GarbageThenReply);
    connectReceiver(*out, QStringLiteral("noisy"), QStringLiteral("Noise"), 1);
    for (int i = 0; i < 5; ++i) {
        sendFrames(*out, 1);
        // Delivery is awaited frame by frame, so stray bytes left over from one reply would show
        // up as a failure in the next round, with its index.
        ASSERT_TRUE(QTest::qWaitFor([&] { return out->messagesSent() == uint64_t(i + 1); }, 3000)) << i;
    }
    EXPECT_EQ(out->receiverCount(), 1);
    EXPECT_TRUE(log.all().filter(QStringLiteral("failed")).isEmpty()) << log.all().join('\n').toStdString();
}

TEST_F(DirectLink, PictureWithoutSharedSurfaceIsNotSent)
{
    auto out = makeOutput(QStringLiteral("Plain"));
    ASSERT_TRUE(out->startPlayback());
    SocketReceiver r(QStringLiteral("plain"), SocketReceiver::Mode::Reply);
    connectReceiver(*out, QStringLiteral("plain"), QStringLiteral("Plain"), 1);
    // This picture has no shared surface, so there is nothing to send, but the frame still counts
    // in time: the next message has a vpts of one frame duration, not 0.
    out->sendFrame(PixelBuffer::create(64, 36, kCVPixelFormatType_422YpCbCr8), nullptr, 960, nullptr, nullptr,
                   {}, {});
    sendFrames(*out, 1);
    ASSERT_TRUE(r.waitForMessages(1));
    EXPECT_EQ(r.messages().size(), 1u);
    EXPECT_EQ(r.messages()[0].value(QStringLiteral("vpts")).toLongLong(),
              QLNDisplayMode::displayModeWithName(QStringLiteral("1080p50"))->frameDuration());
    EXPECT_EQ(log.count(QStringLiteral("No data to send through DirectLink")), 1);
    // The picture travels as its memfd: the receiver read its first row through it.
    EXPECT_EQ(r.pictures()[0], QByteArray(16, char(7)));
}

// The peer test: two receivers in Python's standard library, found through dbus-monitor and
// connected with dbus-send, take 250 frames of 1080p50 '2vuy' with 16 channels of 32-bit audio
// and a CEA-608 sample each.
TEST_F(DirectLink, PythonReceiversTakeTheFramesHandedIn)
{
    if (!peer::havePrograms({"/usr/bin/python3"}))
        GTEST_SKIP();
    const QString server = QStringLiteral("Vantrel Program");
    // 16 channels of 32 bits make 64 bytes a sample frame. The 250 frames use 240,000 of the
    // ring's 1,440,000 sample frames, so no block is overwritten while a receiver is still
    // reading.
    auto out = makeOutput(server, 16, 32);

    QProcess monitor;
    monitor.start(
        QStringLiteral("dbus-monitor"),
        {QStringLiteral("--session"),
         QStringLiteral("type='signal',interface='%1'").arg(DistributedNotificationCenter::kInterface)});
    ASSERT_TRUE(monitor.waitForStarted());
    // The first output is taken as the sign that the monitor is running; the output starts only
    // after that, so its first announcement is seen.
    ASSERT_TRUE(monitor.waitForReadyRead(3000));

    ASSERT_TRUE(out->startPlayback());
    const QString script =
        QStringLiteral(VANTREL_SOURCE_DIR "/playout/directlink/tests/directlink_receiver.py");
    constexpr int kFrames = 250;
    QProcess a, b;
    // Until the receiver is connected, or has given up (its error says why).
    const auto connects = [&](QProcess& receiver, int count) {
        // The wait also ends when the receiver process has exited, so the count is tested again to
        // tell the two outcomes apart.
        return QTest::qWaitFor(
                   [&] { return out->receiverCount() == count || receiver.state() == QProcess::NotRunning; },
                   40000) &&
               out->receiverCount() == count;
    };
    // Both are told to expect one frame more than the main loop sends. That keeps them running
    // until the extra frame, which ends the first one normally after the second has been killed.
    a.start(QStringLiteral("/usr/bin/python3"),
            {script, QStringLiteral("receiver-a"), server, QString::number(kFrames + 1)});
    ASSERT_TRUE(a.waitForStarted());
    ASSERT_TRUE(connects(a, 1)) << a.readAllStandardError().constData();
    b.start(QStringLiteral("/usr/bin/python3"),
            {script, QStringLiteral("receiver-b"), server, QString::number(kFrames + 1)});
    ASSERT_TRUE(b.waitForStarted());
    ASSERT_TRUE(connects(b, 2)) << b.readAllStandardError().constData();

    const QLNDisplayModeRef mode = out->selectedDisplayMode();
    const FormatDescriptionRef tcFormat = QLNTimeValue::createTimecodeFormatDescription(50, false);
    // One buffer is refilled for every frame, so the test relies on sendFrame having taken the
    // samples by the time it returns.
    std::vector<int32_t> audio(960 * 16);
    // Hashed beside the sending, each picture kept until its hash is done.
    std::vector<std::future<QByteArray>> pictures;
    QStringList blocks;
    std::vector<uint32_t> timecodes;
    for (int f = 0; f < kFrames; ++f) {
        const PixelBufferRef pb = globalPicture(1920, 1080, uint8_t(f));
        ASSERT_TRUE(pb);
        // A frame uses 15,360 values and the next starts 100,000 higher, so no two frames share a
        // sample. The largest, 24,915,359, fits in 32 bits.
        for (size_t i = 0; i < audio.size(); ++i)
            audio[i] = int32_t(f * 100000 + int(i));
        // The lambda holds its own reference to the picture, which keeps it alive until the hash
        // is done, even after this iteration ends.
        pictures.push_back(std::async(std::launch::async, [pb] { return pictureMD5(pb); }));
        blocks << QString::fromLatin1(
            QCryptographicHash::hash(
                QByteArrayView(reinterpret_cast<const char*>(audio.data()), audio.size() * 4),
                QCryptographicHash::Md5)
                .toHex());
        const QLNTimeValue tc(90000 + f, 50, false);
        timecodes.push_back(tc.dataValue());
        // Keep each receiver below its limit: this test is about what arrives, not what is dropped.
        ASSERT_TRUE(QTest::qWaitFor([&] { return out->framesWaiting() <= 2; }, 5000));
        out->sendFrame(pb, audio.data(), 960, captionSample(fourCC("c608"), QByteArray::fromHex("9420942c")),
                       tc.createTimecodeSampleBufferWithPTS(MediaTime::make(f, 50), tcFormat), {}, {});
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return out->framesWaiting() == 0; }, 10000));
    EXPECT_EQ(out->framesDropped(), 0u);

    // A killed receiver is dropped at the next frame; the other takes it.
    QByteArray outB;
    // The second receiver must have printed all its lines before it is killed. Newlines are
    // counted so that a line only partly read isn't taken for complete, and the output is
    // collected in pieces because each read empties the buffer.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            outB += b.readAllStandardOutput();
            return outB.count('\n') >= kFrames;
        },
        30000));
    b.kill();
    b.waitForFinished();
    // The output learns of the killed receiver when it sends this frame. The same frame is the
    // last one the first receiver waits for, after which it exits by itself.
    out->sendFrame(globalPicture(1920, 1080, 0), audio.data(), 960, nullptr, nullptr, {}, {});
    EXPECT_TRUE(QTest::qWaitFor([&] { return out->receiverCount() == 1; }, 5000));
    ASSERT_TRUE(a.waitForFinished(10000)) << a.readAllStandardError().constData();
    out->stopPlayback();

    const QList<QByteArray> linesA = a.readAllStandardOutput().split('\n');
    const QList<QByteArray> linesB = outB.split('\n');
    // Splitting at newlines leaves an empty element after the last one, so 251 printed lines give
    // 252 elements.
    ASSERT_GE(linesA.size(), kFrames + 1) << a.readAllStandardError().constData();
    ASSERT_GE(linesB.size(), kFrames);
    for (int f = 0; f < kFrames; ++f) {
        const QJsonObject m = QJsonDocument::fromJson(linesA[f]).object();
        SCOPED_TRACE(f);
        EXPECT_EQ(linesA[f], linesB[f]); // identical messages, in connection order
        EXPECT_EQ(m.value(QStringLiteral("magic")).toString(), QStringLiteral("QLMP"));
        EXPECT_EQ(m.value(QStringLiteral("msgid")).toInt(), 0);
        // A future gives its result once only; the loop asks for each frame's hash exactly one
        // time.
        EXPECT_EQ(m.value(QStringLiteral("picture")).toString(),
                  QString::fromLatin1(pictures[size_t(f)].get()));
        EXPECT_EQ(m.value(QStringLiteral("audio")).toString(), blocks[f]);
        EXPECT_EQ(m.value(QStringLiteral("samples")).toInteger(), 960);
        // Both receivers were connected before the first frame, so the clocks start at 0 and frame
        // f has f durations and f × 960 sample frames behind it.
        EXPECT_EQ(m.value(QStringLiteral("vpts")).toInteger(), f * mode->frameDuration());
        EXPECT_EQ(m.value(QStringLiteral("apts")).toInteger(), f * 960);
        // The value is kept unsigned and widened to 64 bits, so a timecode with its top bit set
        // doesn't turn negative in the comparison.
        EXPECT_EQ(m.value(QStringLiteral("timecode")).toInteger(), qint64(timecodes[size_t(f)]));
        EXPECT_EQ(m.value(QStringLiteral("cc")).toString(), QStringLiteral("0000000c636461749420942c"));
    }

    // The monitor prints the stop's notification once the bus has passed it on.
    QByteArray watched;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            // Reads are added up, since the text looked for may arrive split over two of them.
            watched += monitor.readAllStandardOutput();
            return watched.contains("string \"com.quillonmedia.serverDisappeared\"");
        },
        10000));
    monitor.terminate();
    monitor.waitForFinished(2000);
    watched += monitor.readAllStandardOutput();
    EXPECT_GE(watched.count("string \"com.quillonmedia.serverAnnouncement\""),
              3); // start + each receiver's request
    EXPECT_TRUE(watched.contains("string \"com.quillonmedia.startSending\""));
    EXPECT_TRUE(watched.contains("string \"com.quillonmedia.serverDisappeared\""));
    // The announcement carries the server information as an XML property list, so its keys can be
    // found in the monitor's text.
    EXPECT_TRUE(watched.contains("<key>mappedMemoryPath</key>"));
    EXPECT_TRUE(watched.contains(("string \"" + server + "\"").toUtf8()));
}

} // namespace
