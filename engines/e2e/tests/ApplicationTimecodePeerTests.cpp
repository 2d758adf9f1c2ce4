// Recordings whose timecode comes from the application: a test-signal input records 10 s with
// the default source (the computer clock, built by the factory) or with audio LTC read from a
// synthetic device, and ffprobe's start timecode of the movie is the source's value for the
// first frame: the clock's local time of day (worked out again by Python) or the LTC word the
// reader decoded for it. The same from a Timecode Buddy on loopback (a Python sender, once a
// second) and from UltraSync Blue over the simulated library's running clock.
#include "control/timecode/AudioLTCDeviceController.h"
#include "control/timecode/AudioLTCReader.h"
#include "control/timecode/MacClockTimecodeSource.h"
#include "control/timecode/TimecodeBuddyController.h"
#include "control/timecode/UltraSyncBlueController.h"
#include "control/timecode/tests/LTCTestSupport.h"
#include "engines/e2e/tests/E2ETestSupport.h"
#include "platform/audio/SyntheticAudioDeviceBackend.h"
#include "platform/bluetooth/SimulatedTCSLibrary.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <atomic>
#include <map>
#include <optional>
#include <thread>

namespace
{

using e2e::ReplaySession;

// ffprobe's timecode of the movie's timecode track.
QString ffprobeTimecode(const QString& movie)
{
    const peer::ToolRun r = peer::runTool(
        QStringLiteral("ffprobe"),
        {"-v", "error", "-show_entries", "stream_tags=timecode:format_tags=timecode", "-of", "json", movie});
    const QJsonObject o = QJsonDocument::fromJson(r.out).object();
    for (const QJsonValue& s : o.value(QStringLiteral("streams")).toArray()) {
        const QString tc = s.toObject()
                               .value(QStringLiteral("tags"))
                               .toObject()
                               .value(QStringLiteral("timecode"))
                               .toString();
        if (!tc.isEmpty())
            return tc;
    }
    return o.value(QStringLiteral("format"))
        .toObject()
        .value(QStringLiteral("tags"))
        .toObject()
        .value(QStringLiteral("timecode"))
        .toString();
}

// Python's frame count of the local time of day of an absolute time (seconds since 2001).
int64_t pythonLocalFrames(double absoluteTime, double fps)
{
    static const char* kScript = R"(
import math, sys, time
t = float(sys.argv[1]) + 978307200.0
whole = math.floor(t)
lt = time.localtime(whole)
seconds = lt.tm_hour * 3600 + lt.tm_min * 60 + lt.tm_sec + (t - whole)
print(math.floor(seconds * float(sys.argv[2]) + 1e-6))
)";
    const peer::ToolRun r =
        peer::runTool(QStringLiteral("/usr/bin/python3"),
                      {QStringLiteral("-c"), QString::fromUtf8(kScript),
                       QString::number(absoluteTime, 'f', 6), QString::number(fps, 'f', 12)});
    return r.exitCode == 0 ? QString::fromUtf8(r.out).trimmed().toLongLong() : -1;
}

bool record10s(ReplaySession& replay)
{
    if (!replay.record())
        return false;
    e2e::spin(10.0);
    return replay.stopRecording();
}

// Sits in front of an input's engine and keeps the host time of the first frame a recording
// took (the time the input asks its timecode source for), then hands every call on.
class FirstRecordedFrameProbe : public QLNVideoInputDelegate
{
public:
    FirstRecordedFrameProbe(e2e::Input* engine, QLNVideoInputDelegate* inner)
        : m_engine(engine), m_inner(inner)
    {
    }
    QLNVideoInputDelegate* inner() const { return m_inner; }
    std::optional<uint64_t> hostTime() const
    {
        const uint64_t h = m_hostTime.load();
        return h ? std::optional<uint64_t>(h) : std::nullopt;
    }
    void videoInputDidProduceVideoBuffer(QLNVideoInput* input, const SampleBufferRef& video,
                                         const SampleBufferRef& audio, const SampleBufferRef& cc,
                                         const QLNTimeValue* tc, double systemTime, double absoluteTime,
                                         uint64_t index) override
    {
        m_inner->videoInputDidProduceVideoBuffer(input, video, audio, cc, tc, systemTime, absoluteTime,
                                                 index);
        if (m_hostTime.load() == 0 && m_engine->recorder().lastFrameWentToARecording())
            m_hostTime = absoluteTime > 0 ? uint64_t(absoluteTime * 1e9) : 1;
    }
    void videoInputDisplayModeWillChange(QLNVideoInput* i, const QLNDisplayModeRef& m) override
    {
        m_inner->videoInputDisplayModeWillChange(i, m);
    }
    void videoInputDisplayModeDidChange(QLNVideoInput* i, const QLNDisplayModeRef& m) override
    {
        m_inner->videoInputDisplayModeDidChange(i, m);
    }
    void videoInputAudioFormatWillChange(QLNVideoInput* i, const FormatDescriptionRef& f) override
    {
        m_inner->videoInputAudioFormatWillChange(i, f);
    }
    void videoInputAudioFormatDidChange(QLNVideoInput* i, const FormatDescriptionRef& f) override
    {
        m_inner->videoInputAudioFormatDidChange(i, f);
    }
    void videoInputLogMessage(QLNVideoInput* i, const QString& t, int level, bool show) override
    {
        m_inner->videoInputLogMessage(i, t, level, show);
    }
    void videoInputDidStart(QLNVideoInput* i) override { m_inner->videoInputDidStart(i); }
    void videoInputFailedToStart(QLNVideoInput* i) override { m_inner->videoInputFailedToStart(i); }
    void videoInputInputUserBitsDidChange(QLNVideoInput* i, uint32_t bits) override
    {
        m_inner->videoInputInputUserBitsDidChange(i, bits);
    }

private:
    e2e::Input* m_engine;
    QLNVideoInputDelegate* m_inner;
    std::atomic<uint64_t> m_hostTime{0};
};

} // namespace

TEST(ApplicationTimecodePeer, TheComputerClockGivesTheFirstFramesLocalTimeOfDay)
{
    if (!peer::havePrograms({"ffmpeg", "ffprobe", "/usr/bin/python3"}))
        GTEST_SKIP() << "peer programs missing";
    struct Case {
        const char* mode;
        double fps;
        bool drop;
    };
    const Case cases[] = {
        {"576i50", 25, false}, {"486i59.94", 30000.0 / 1001.0, true}, {"720p50", 50, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        ReplaySession replay(dir.path(), 1);
        ASSERT_TRUE(replay.loadError().isEmpty()) << replay.loadError().toStdString();
        QString error;
        ASSERT_TRUE(replay.open(QLatin1String(c.mode), 1, &error)) << error.toStdString();
        replay.session->setInputsTimecodeSourceType(QLNTimecodeSourceTypeApplication);
        const QLNTimecodeSourceRef source = replay.session->inputsTimecodeSource();
        ASSERT_NE(dynamic_cast<MacClockTimecodeSource*>(source.get()), nullptr);
        EXPECT_EQ(source->dropFrame(), c.drop);
        const double before = QLNTimecodeSource::currentAbsoluteTime();
        ASSERT_TRUE(record10s(replay));

        const QString movie = replay.inputs.at(0)->files().recordingFileURL().toLocalFile();
        const QString text = ffprobeTimecode(movie);
        const auto start = QLNTimeValue::fromString(text, c.fps, c.drop);
        ASSERT_TRUE(start) << text.toStdString();
        EXPECT_EQ(text.contains(u';'), c.drop) << text.toStdString();
        // The clock's value for that frame: made within the recording's first second.
        const auto value = source->timecodeForTimecodeFrameNumber(uint32_t(start->frameNumber()));
        ASSERT_TRUE(value);
        EXPECT_EQ(value->frameNumber(), start->frameNumber());
        EXPECT_GE(value->timestamp(), before);
        EXPECT_LT(value->timestamp(), before + 5.0);
        // Its local time of day, worked out by Python, within one frame.
        const int64_t python = pythonLocalFrames(value->timestamp(), c.fps);
        EXPECT_LE(std::llabs(python - int64_t(start->frameNumber())), 1) << text.toStdString();
        // The other frames carry the clock's values too: one per frame, in order.
        const QList<uint32_t> timecodes = e2e::movieTimecodes(movie);
        ASSERT_GT(timecodes.size(), int(c.fps * 8));
        EXPECT_EQ(int64_t(timecodes.first()), int64_t(start->frameNumber()));
        for (qsizetype i = 1; i < timecodes.size(); ++i)
            ASSERT_GT(timecodes[i], timecodes[i - 1]) << i;
    }
}

TEST(ApplicationTimecodePeer, AudioLTCGivesTheWordTheReaderHeldForTheFirstFrame)
{
    if (!peer::havePrograms({"ffmpeg", "ffprobe"}))
        GTEST_SKIP() << "peer programs missing";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ReplaySession replay(dir.path(), 1);
    ASSERT_TRUE(replay.loadError().isEmpty()) << replay.loadError().toStdString();

    // A 4-channel device with LTC on channel 3, its clock the host's: a thread moves it on.
    const ltctest::Signal signal = ltctest::generate(25, {14, 59, 50, 0}, 25 * 16);
    auto backend = std::make_shared<SyntheticAudioDeviceBackend>();
    SyntheticAudioDeviceBackend::Device desk;
    desk.deviceID = 5;
    desk.uniqueID = QStringLiteral("desk");
    desk.name = QStringLiteral("LTC Desk");
    desk.inputChannels = 4;
    desk.signal = [&](uint32_t ch, uint64_t f, double) {
        return ch == 2 && f < signal.samples.size() ? signal.samples[f] : 0.0f;
    };
    backend->addDevice(desk);
    backend->advanceTo(QLNTimecodeSource::currentHostTime());
    AudioLTCDeviceController::setSharedBackend(backend);
    std::atomic<bool> stop{false};
    std::thread clock([&] {
        while (!stop.load()) {
            backend->advanceTo(QLNTimecodeSource::currentHostTime());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    defaults.setValue(TimecodeSourceIdentifier, QStringLiteral("Audio LTC"));
    defaults.setValue(TimecodeSettingsGlobalTimecodeSourceTypeKey, 1);
    defaults.setValue(TimecodeSettingsAudioLTCInputNameKey, QStringLiteral("LTC Desk"));
    defaults.setValue(TimecodeSettingsAudioLTCChannelNameKey, QStringLiteral("Input 3"));
    defaults.setValue(TimecodeSettingsAudioLTCFrameRateKey, 25.0);

    QString error;
    ASSERT_TRUE(replay.open(QStringLiteral("576i50"), 1, &error)) << error.toStdString();
    replay.session->setInputsTimecodeSourceType(QLNTimecodeSourceTypeApplication);
    const QLNTimecodeSourceRef source = replay.session->inputsTimecodeSource();
    ASSERT_NE(dynamic_cast<AudioLTCReader*>(source.get()), nullptr);
    // The reader has words before the input starts.
    ASSERT_TRUE(e2e::waitFor([&] { return source->currentTimeCodeValue().has_value(); }, 5));
    const QLNVideoInputRef device = replay.inputs.at(0)->selectedInputRef();
    ASSERT_TRUE(device && device->delegate());
    FirstRecordedFrameProbe probe(replay.inputs.at(0), device->delegate());
    device->setDelegate(&probe);
    const bool recorded = record10s(replay);
    device->setDelegate(probe.inner());
    stop = true;
    clock.join();
    ASSERT_TRUE(recorded);

    const QString movie = replay.inputs.at(0)->files().recordingFileURL().toLocalFile();
    const QString text = ffprobeTimecode(movie);
    const auto start = QLNTimeValue::fromString(text, 25, false);
    ASSERT_TRUE(start) << text.toStdString();
    // The word the reader held at the first recorded frame's host time: the newest word ended
    // by then, so it ended at or before that time and the word after it (if any) only later.
    const std::optional<uint64_t> firstHost = probe.hostTime();
    ASSERT_TRUE(firstHost);
    const auto word = source->timecodeForTimecodeFrameNumber(uint32_t(start->frameNumber()));
    ASSERT_TRUE(word);
    EXPECT_EQ(word->frameNumber(), start->frameNumber());
    EXPECT_LE(word->hostTime(), *firstHost) << text.toStdString();
    const auto next = source->timecodeForTimecodeFrameNumber(uint32_t(start->frameNumber() + 1));
    ASSERT_TRUE(next);
    ASSERT_EQ(next->frameNumber(), start->frameNumber() + 1);
    EXPECT_GT(next->hostTime(), *firstHost) << text.toStdString();
    // One of the generator's words.
    bool generated = false;
    for (const ltctest::Label& l : signal.labels)
        generated |= QString::fromStdString(l.text()) == text;
    EXPECT_TRUE(generated) << text.toStdString();
    // The movie's timecodes follow the words: frame i's timecode less i stays on one value, or
    // on two neighbouring ones where the frames fall at the words' ends and each lookup's jitter
    // picks the word before or the word itself; a word that came late repeats the word before.
    const QList<uint32_t> timecodes = e2e::movieTimecodes(movie);
    ASSERT_GT(timecodes.size(), 200);
    std::map<int64_t, int> offsets;
    for (qsizetype i = 0; i < timecodes.size(); ++i) {
        if (i > 0) {
            ASSERT_GE(timecodes[i], timecodes[i - 1]);
            ASSERT_LE(timecodes[i], timecodes[i - 1] + 2);
        }
        ++offsets[int64_t(timecodes[i]) - i];
    }
    int following = 0;
    for (const auto& [offset, count] : offsets) {
        const auto next = offsets.find(offset + 1);
        following = std::max(following, count + (next == offsets.end() ? 0 : next->second));
    }
    EXPECT_GT(following, int(timecodes.size()) * 9 / 10);
    source->stop();
    AudioLTCDeviceController::setSharedBackend(std::make_shared<SyntheticAudioDeviceBackend>());
}

TEST(ApplicationTimecodePeer, TimecodeBuddyGivesTheSendersTimecodePlusItsLatency)
{
    if (!peer::havePrograms({"ffmpeg", "ffprobe", "/usr/bin/python3"}))
        GTEST_SKIP() << "peer programs missing";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ReplaySession replay(dir.path(), 1);
    ASSERT_TRUE(replay.loadError().isEmpty()) << replay.loadError().toStdString();
    // A free port for the packets.
    QProcess portProbe;
    portProbe.start(QStringLiteral("/usr/bin/python3"),
                    {QStringLiteral("-c"), QStringLiteral("import socket; s=socket.socket(socket.AF_INET, "
                                                          "socket.SOCK_DGRAM); s.bind(('127.0.0.1',0)); "
                                                          "print(s.getsockname()[1])")});
    ASSERT_TRUE(portProbe.waitForFinished(30000));
    const int port = portProbe.readAllStandardOutput().trimmed().toInt();
    ASSERT_GT(port, 0);
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    defaults.setValue(TimecodeSourceIdentifier, QStringLiteral("Timecode Buddy"));
    defaults.setValue(TimecodeSettingsGlobalTimecodeSourceTypeKey, 2);
    defaults.setValue(TimeCodeBuddyUDPPortNumberKey, port);

    QString error;
    ASSERT_TRUE(replay.open(QStringLiteral("576i50"), 1, &error)) << error.toStdString();
    replay.session->setInputsTimecodeSourceType(QLNTimecodeSourceTypeApplication);
    const QLNTimecodeSourceRef source = replay.session->inputsTimecodeSource();
    auto* buddy = dynamic_cast<TimecodeBuddyController*>(source.get());
    ASSERT_NE(buddy, nullptr);
    ASSERT_TRUE(buddy->udpSocketController() && buddy->udpSocketController()->isBound());

    // Mode 0 (25 fps, 10 frames of latency), 07:59:50:00 on, one packet at each second's frame
    // 0; each send's wall time printed beside its label's seconds.
    QProcess sender;
    sender.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QStringLiteral(R"(
import socket, struct, sys, time
port = int(sys.argv[1])
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
def bcd(v): return ((v // 10) << 4) | (v % 10)
label = 7 * 3600 + 59 * 60 + 50
next_send = time.time()
for i in range(17):
    while time.time() < next_send:
        time.sleep(0.001)
    h, r = divmod(label + i, 3600)
    m, sec = divmod(r, 60)
    b = [0, 0, bcd(sec), bcd(m), bcd(h)] + [0] * 10
    b.append(sum(b) % 256)
    sent = time.time()
    s.sendto(struct.pack('16B', *b), ('127.0.0.1', port))
    print('%.6f %d' % (sent, label + i), flush=True)
    next_send += 1.0
)"),
                                                      QString::number(port)});
    ASSERT_TRUE(sender.waitForStarted());
    ASSERT_TRUE(e2e::waitFor([&] { return buddy->hasOrigin(); }, 10));
    ASSERT_TRUE(e2e::waitFor([&] { return buddy->udpPacketReceivedSinceLastResync() >= 3; }, 10));
    const bool recorded = record10s(replay);
    ASSERT_TRUE(sender.waitForFinished(60000));
    ASSERT_TRUE(recorded);
    QList<QPair<double, int>> sends;
    for (const QByteArray& line : sender.readAllStandardOutput().split('\n'))
        if (const QList<QByteArray> f = line.trimmed().split(' '); f.size() == 2)
            sends << qMakePair(f[0].toDouble() - 978307200.0, f[1].toInt());
    ASSERT_EQ(sends.size(), 17);

    const QString movie = replay.inputs.at(0)->files().recordingFileURL().toLocalFile();
    const QString text = ffprobeTimecode(movie);
    const auto start = QLNTimeValue::fromString(text, 25, false);
    ASSERT_TRUE(start) << text.toStdString();
    const auto value = source->timecodeForTimecodeFrameNumber(uint32_t(start->frameNumber()));
    ASSERT_TRUE(value);
    // The sender's timecode at that frame's time: its latest label before it, run on.
    const QPair<double, int>* latest = nullptr;
    for (const auto& send : sends)
        if (send.first <= value->timestamp())
            latest = &send;
    ASSERT_NE(latest, nullptr);
    const double senderSeconds = latest->second + (value->timestamp() - latest->first);
    const int64_t expected = int64_t(std::floor(senderSeconds * 25 + 1e-6)) + 10;
    EXPECT_LE(std::llabs(expected - int64_t(start->frameNumber())), 1) << text.toStdString();

    // A source rebuilt on a settings change binds the same port at once.
    replay.session->setInputsTimecodeSourceType(QLNTimecodeSourceTypeApplication);
    auto* rebuilt = dynamic_cast<TimecodeBuddyController*>(replay.session->inputsTimecodeSource().get());
    ASSERT_NE(rebuilt, nullptr);
    EXPECT_NE(rebuilt, buddy);
    EXPECT_TRUE(rebuilt->udpSocketController() && rebuilt->udpSocketController()->isBound());
    rebuilt->stop();
    defaults.remove(TimeCodeBuddyUDPPortNumberKey);
    defaults.remove(TimecodeSourceIdentifier);
    defaults.remove(TimecodeSettingsGlobalTimecodeSourceTypeKey);
}

TEST(ApplicationTimecodePeer, UltraSyncBlueGivesTheDevicesClock)
{
    if (!peer::havePrograms({"ffmpeg", "ffprobe"}))
        GTEST_SKIP() << "peer programs missing";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ReplaySession replay(dir.path(), 1);
    ASSERT_TRUE(replay.loadError().isEmpty()) << replay.loadError().toStdString();
    SimulatedTCS::reset();
    SimulatedTCS::setLive(true);
    // 29.97 drop frame from 09:59:55;00 at the host time now.
    const uint64_t clockStart = uint64_t(QLNTimecodeSource::currentHostTime() * 1e9);
    const int64_t startFrame = *QLNTimeValue::frameNumberFromFields(9, 59, 55, 0, 30000.0 / 1001, true);
    SimulatedTCS::runClock(clockStart, startFrame, 4, 250);
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    defaults.setValue(TimecodeSourceIdentifier, QStringLiteral("UltraSync Blue"));
    defaults.setValue(TimecodeSettingsGlobalTimecodeSourceTypeKey, 6);

    QString error;
    ASSERT_TRUE(replay.open(QStringLiteral("486i59.94"), 1, &error)) << error.toStdString();
    replay.session->setInputsTimecodeSourceType(QLNTimecodeSourceTypeApplication);
    const QLNTimecodeSourceRef source = replay.session->inputsTimecodeSource();
    ASSERT_NE(dynamic_cast<UltraSyncBlueController*>(source.get()), nullptr);
    ASSERT_TRUE(record10s(replay));

    const QString movie = replay.inputs.at(0)->files().recordingFileURL().toLocalFile();
    const QString text = ffprobeTimecode(movie);
    const auto start = QLNTimeValue::fromString(text, 30000.0 / 1001, true);
    ASSERT_TRUE(start) << text.toStdString();
    EXPECT_TRUE(text.contains(u';')) << text.toStdString();
    const auto value = source->timecodeForTimecodeFrameNumber(uint32_t(start->frameNumber()));
    ASSERT_TRUE(value);
    // The device clock's label at the frame's host time, within one frame.
    const uint64_t host = value->hostTime() - uint64_t(source->CATimeOffset() * 1e9);
    const TCSFrame f = SimulatedTCS::clockFrameAt(host);
    const auto label =
        QLNTimeValue::frameNumberFromFields(f.hours, f.minutes, f.seconds, f.frames, 30000.0 / 1001, true);
    ASSERT_TRUE(label);
    EXPECT_LE(std::llabs(int64_t(*label) - int64_t(start->frameNumber())), 1) << text.toStdString();
    EXPECT_GT(start->frameNumber(), startFrame);
    const QList<uint32_t> timecodes = e2e::movieTimecodes(movie);
    ASSERT_GT(timecodes.size(), 250);
    for (qsizetype i = 1; i < timecodes.size(); ++i)
        ASSERT_GE(timecodes[i], timecodes[i - 1]) << i;
    source->stop();
    SimulatedTCS::reset();
    defaults.remove(TimecodeSourceIdentifier);
    defaults.remove(TimecodeSettingsGlobalTimecodeSourceTypeKey);
}
