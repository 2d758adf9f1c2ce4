#pragma once
// A live session as the application runs one, for the end-to-end tests and the replay benchmark:
// the engines' object factory, a session package in a temporary folder, the test-signal
// plug-in's inputs bound to input engines the way the session binds a device that appeared, the
// session's engine controller running its render loop, and virtual outputs (the plug-in's, with
// their pull-hash logs) added, routed and enabled through the session. Also what the checks read
// back: the frame index ("ts2") and the peers' view of the movies. No test framework here, so
// that the benchmark shares it.
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPluginLoader>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engines/controller/QLNEngineController.h"
#include "engines/factory/QLNEnginesObjectFactory.h"
#include "engines/frames/QLNEnginesLog.h"
#include "engines/input/QLNInputEngineEnvironment.h"
#include "engines/input/QLNVantrelInputEngine.h"
#include "engines/output/QLNVantrelOutputEngine.h"
#include "platform/audio/AudioOutputDevices.h"
#include "platform/audio/NullAudioDeviceBackend.h"
#include "platform/devices/QLNVirtualOutputDeviceController.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/testing/PeerTools.h"
#include "platform/testing/TestSignalPlugin.h"
#include "recorder/engine/QLNRecorderEngine.h"
#include "session/model/QLNVantrelSession.h"
#include "session/presets/AudioVideoPresetController.h"

namespace e2e
{

using Input = engines::QLNVantrelInputEngine;
using Output = engines::QLNVantrelOutputEngine;

// Runs the main queue until the condition holds.
template <typename F> bool waitFor(F&& condition, double seconds)
{
    const double end = dispatch::hostTimeSeconds() + seconds;
    while (!condition()) {
        if (dispatch::hostTimeSeconds() > end)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

inline void spin(double seconds)
{
    waitFor([] { return false; }, seconds);
}

// One record of a "ts2" frame index.
struct IndexRecord {
    double timeStamp = 0;
    uint32_t timecode = 0xFFFFFFFF;
    uint32_t fileFrame = 0;
    uint32_t recordingFrame = 0;
    int64_t fileOffset = 0;
    uint64_t tsFrame = 0;
};

// The recording mode: 1080p50, or 720p50 where the machine has fewer than 4 cores.
inline QString recordingModeName()
{
    return QThread::idealThreadCount() < 4 ? QStringLiteral("720p50") : QStringLiteral("1080p50");
}

class ReplaySession
{
public:
    // Sets up the process-wide parts (defaults, factory, presets, plug-ins) in folder.
    explicit ReplaySession(const QString& folder, int inputs = 2) : m_folder(folder)
    {
        // The plug-in makes its inputs once per process: a count a test program asked for before
        // is kept, so that a later session of more inputs still finds them.
        qputenv("VANTREL_TESTSIGNAL_INPUTS",
                QByteArray::number(
                    std::max({inputs, 2, qEnvironmentVariableIntValue("VANTREL_TESTSIGNAL_INPUTS")})));
        AudioVideoPresetController::sharedAudioVideoPresetController().addRecommendedAudioVideoPresets();
        AudioVideoPresetController::sharedAudioVideoPresetController().refreshAudioVideoPresets();
        UserDefaults::standardUserDefaults().setStorePath(path("defaults.plist"));
        // The previews play to no sound card.
        audiooutput::setBackend(std::make_shared<NullAudioDeviceBackend>());
        engines::QLNEnginesObjectFactory::install();
        engines::QLNInputEngineEnvironment::setBackupFolderPath(path("Backups"));
        m_plugin = std::make_unique<testsignal::Plugin>();
        m_outputs = std::make_unique<QPluginLoader>(
            QDir(testsignal::Plugin::defaultFolder()).filePath(QStringLiteral("VirtualOutput.so")));
        m_virtualOutputs = qobject_cast<QLNVirtualOutputDeviceController*>(m_outputs->instance());
    }
    ~ReplaySession() { close(); }
    ReplaySession(const ReplaySession&) = delete;
    ReplaySession& operator=(const ReplaySession&) = delete;

    // Empty when the plug-ins loaded.
    QString loadError() const
    {
        if (!m_plugin->isLoaded())
            return m_plugin->errorString();
        return m_virtualOutputs ? QString() : m_outputs->errorString();
    }
    QString path(const char* name) const { return QDir(m_folder).filePath(QString::fromUtf8(name)); }

    // A live session recording ProRes 422 Proxy with 16 channels of 16 bits, in mode, with one
    // input engine per test-signal input and the controller's render loop running.
    bool open(const QString& mode, int inputs, QString* error)
    {
        session = std::make_unique<QLNVantrelSession>();
        Error e;
        if (!session->createPackageAtURL(QUrl::fromLocalFile(path("Day.rpl")), &e)) {
            *error = e.localizedDescription();
            return false;
        }
        session->setVideoPresetName(QStringLiteral("Apple ProRes 422 (Proxy)"));
        session->setVideoMode(QLNDisplayMode::displayModeWithName(mode));
        session->setNumberOfAudioChannels(16, 16);
        if (session->mode() != QLNVantrelSession::Live)
            session->setMode(QLNVantrelSession::Live);
        for (int i = 0; i < inputs; ++i) {
            const QLNVideoInputRef device = m_plugin->input(i);
            if (!device) {
                *error = QStringLiteral("no test-signal input %1").arg(i);
                return false;
            }
            device->setSettingsDictionary({{QStringLiteral("displayModeName"), mode}});
            auto made = QLNSessionObjectFactory::shared().createInputEngineWithInput(
                device, session.get(), &session->engineController());
            auto* engine = dynamic_cast<Input*>(made.get());
            if (!engine) {
                *error = QStringLiteral("the factory made no input engine");
                return false;
            }
            session->addInputEngine(std::move(made));
            this->inputs.push_back(engine);
        }
        clock().start();
        return true;
    }

    engines::QLNEngineController& clock() const
    {
        return static_cast<engines::QLNEngineController&>(session->engineController());
    }

    // The session's steps: enable (device started in the session's mode), then record.
    bool record(double timeout = 60)
    {
        for (Input* e : inputs)
            session->enableInputEngine(e, false);
        return waitFor(
            [&] {
                for (Input* e : inputs)
                    if (e->status() != 1)
                        return false;
                return true;
            },
            timeout);
    }

    // A virtual output that logs its pulls to logPath, routed to input and enabled (started);
    // with directLink, it also forwards every frame to the direct-link output.
    Output* addOutput(const QString& name, const QString& logPath, Input* input, bool directLink = false)
    {
        const QLNVideoOutputRef device = m_virtualOutputs->createVirtualOutputWithName(name, name, true);
        if (!device)
            return nullptr;
        device->setSettingsDictionary({{QStringLiteral("pullHashLogPath"), logPath}});
        auto made = QLNSessionObjectFactory::shared().createOutputEngine(device);
        auto* engine = dynamic_cast<Output*>(made.get());
        if (!engine)
            return nullptr;
        engine->setSession(session.get());
        engine->applyDisplayMode(session->videoMode(), true);
        session->addOutputEngine(std::move(made));
        engine->setInputEngine(input);
        engine->setEnableDirectLinkOutput(directLink);
        session->enableOutputEngine(engine);
        return engine->selectedOutput() && engine->selectedOutput()->isRunning() ? engine : nullptr;
    }

    // Puts delegate in front of the output's own (its engine) for a caller that wraps the pulls.
    // The session holds it and puts the engine back before it stops the outputs, so that the
    // stop's log line never reaches a wrapper its caller freed on an early way out.
    void interposeOutputDelegate(Output* output, std::shared_ptr<QLNVideoOutputDelegate> delegate)
    {
        QLNVideoOutputRef device = output->selectedOutputRef();
        QLNVideoOutputDelegate* inner = device->delegate();
        device->setDelegate(delegate.get());
        m_interposed.push_back({std::move(device), inner, std::move(delegate)});
    }
    // Puts the outputs' own delegates back; each returns once no pull into its wrapper runs.
    void restoreOutputDelegates()
    {
        for (const Interposed& i : m_interposed)
            if (i.device->delegate() == i.delegate.get())
                i.device->setDelegate(i.inner);
        m_interposed.clear();
    }

    void stopOutputs()
    {
        restoreOutputDelegates();
        for (QLNVantrelOutputEngine* o : session->outputEngines())
            o->stopOutputWithReason(QStringLiteral("Replay over"));
    }

    bool stopRecording()
    {
        bool finished = true;
        for (Input* e : inputs)
            e->stopRecording();
        for (Input* e : inputs) {
            finished = e->recorder().waitForFinishedRecordings(std::chrono::seconds(60)) && finished;
            e->syncWithWorkQueue();
        }
        return finished;
    }

    void close()
    {
        if (!session)
            return;
        stopOutputs();
        clock().stop();
        for (QLNVantrelOutputEngine* o : session->outputEngines())
            o->closeWithReason(QStringLiteral("Replay over"));
        for (QLNVantrelInputEngine* e : session->inputEngines())
            e->closeWithReason(QStringLiteral("Replay over"));
        session.reset();
        inputs.clear();
        spin(0.05);
        m_plugin.reset();
        engines::QLNInputEngineEnvironment::setBackupFolderPath(QString());
        QLNSessionObjectFactory::install(nullptr);
        audiooutput::setBackend(nullptr);
        UserDefaults::standardUserDefaults().setStorePath(QString());
    }

    std::unique_ptr<QLNVantrelSession> session;
    std::vector<Input*> inputs;

private:
    struct Interposed {
        QLNVideoOutputRef device;
        QLNVideoOutputDelegate* inner;
        std::shared_ptr<QLNVideoOutputDelegate> delegate;
    };

    QString m_folder;
    std::vector<Interposed> m_interposed;
    std::unique_ptr<testsignal::Plugin> m_plugin;
    std::unique_ptr<QPluginLoader> m_outputs;
    QLNVirtualOutputDeviceController* m_virtualOutputs = nullptr;
};

// The records of a "ts2" (256 header bytes, then 46-byte records), read by Python's struct.
inline std::vector<IndexRecord> readIndex(const QString& ts2, QString* error)
{
    static const char* kRead = R"(
import json, struct, sys
data = open(sys.argv[1], 'rb').read()
n = (len(data) - 256) // 46
out = []
for i in range(n):
    ts, tc, ffn, frn, off, tsn, cco, ccs = struct.unpack('<dIIIqQqH', data[256 + 46 * i:256 + 46 * (i + 1)])
    out.append([ts, tc, ffn, frn, off, tsn])
print(json.dumps(out))
)";
    const peer::ToolRun r =
        peer::runTool(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), kRead, ts2});
    std::vector<IndexRecord> records;
    if (r.exitCode != 0) {
        *error = QString::fromUtf8(r.err);
        return records;
    }
    for (const QJsonValue& v : QJsonDocument::fromJson(r.out).array()) {
        const QJsonArray a = v.toArray();
        records.push_back({a[0].toDouble(), uint32_t(a[1].toDouble()), uint32_t(a[2].toDouble()),
                           uint32_t(a[3].toDouble()), int64_t(a[4].toDouble()), uint64_t(a[5].toDouble())});
    }
    return records;
}

// ffmpeg's MD5 of each picture of a movie as uyvy422, one thread (the reader's scaling).
inline QStringList framemd5(const QString& movie)
{
    const peer::ToolRun r = peer::runTool(
        QStringLiteral("ffmpeg"), {"-hide_banner", "-nostdin", "-v", "error", "-threads", "1", "-i", movie,
                                   "-map", "0:v", "-f", "framemd5", "-pix_fmt", "uyvy422", "-"});
    QStringList sums;
    for (const QByteArray& line : r.out.split('\n'))
        if (!line.startsWith('#') && !line.trimmed().isEmpty())
            sums << QString::fromLatin1(line.split(',').last().trimmed());
    return sums;
}

// ffprobe's timecode sample of each frame of a movie (the first 4 bytes, big-endian).
inline QList<uint32_t> movieTimecodes(const QString& movie)
{
    const peer::ToolRun r =
        peer::runTool(QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", "d:0", "-show_packets",
                                                  "-show_data", "-of", "json", movie});
    QList<uint32_t> out;
    for (const QJsonValue& p : QJsonDocument::fromJson(r.out).object().value("packets").toArray()) {
        const QString data = p.toObject().value("data").toString();
        const QStringList groups = data.section(':', 1).simplified().split(' ');
        if (groups.size() >= 2)
            out << (groups[0] + groups[1]).toUInt(nullptr, 16);
    }
    return out;
}

// ffprobe's count of a movie's video packets.
inline int packetCount(const QString& movie)
{
    const peer::ToolRun r = peer::runTool(
        QStringLiteral("ffprobe"), {"-v", "error", "-count_packets", "-select_streams", "v", "-show_entries",
                                    "stream=nb_read_packets", "-of", "csv=p=0", movie});
    return r.exitCode == 0 ? QString::fromUtf8(r.out).trimmed().toInt() : -1;
}

// ffprobe's file offset of each video packet of a movie, in order.
inline QList<qint64> packetOffsets(const QString& movie)
{
    const peer::ToolRun r =
        peer::runTool(QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                  "packet=pos", "-of", "csv=p=0", movie});
    QList<qint64> offsets;
    for (const QByteArray& line : r.out.split('\n'))
        if (!line.trimmed().isEmpty())
            offsets << line.trimmed().toLongLong();
    return offsets;
}

// The MD5 of a '2vuy' picture's visible rows, as ffmpeg's framemd5 hashes uyvy422.
inline QString md5OfPicture(const PixelBufferRef& pb)
{
    QCryptographicHash md5(QCryptographicHash::Md5);
    pb->lockBaseAddress(0);
    for (int y = 0; y < pb->height(); ++y)
        md5.addData(QByteArrayView(
            static_cast<const uint8_t*>(pb->baseAddress()) + size_t(y) * pb->bytesPerRow(), pb->width() * 2));
    pb->unlockBaseAddress(0);
    return QString::fromLatin1(md5.result().toHex());
}

// ffmpeg's decode of a movie's first audio stream as interleaved signed little-endian PCM of bits
// per sample, sample frames [first, end) (atrim counts samples exactly); empty on a failure.
inline QByteArray decodedAudio(const QString& movie, int bits, uint64_t first, uint64_t end)
{
    const QString format = QStringLiteral("s%1le").arg(bits);
    const peer::ToolRun r = peer::runTool(
        QStringLiteral("ffmpeg"),
        {"-hide_banner", "-nostdin", "-v", "error", "-threads", "1", "-i", movie, "-map", "0:a:0", "-af",
         QStringLiteral("atrim=start_sample=%1:end_sample=%2").arg(first).arg(end), "-c:a",
         QStringLiteral("pcm_%1").arg(format), "-f", format, "-"});
    return r.exitCode == 0 ? r.out : QByteArray();
}

inline QString md5Hex(QByteArrayView bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

// One line of a virtual output's pull-hash log; timecode: the frame number handed out, -1 none.
struct Pull {
    int64_t streamTime = 0;
    bool preroll = false;
    QString picture, audio;
    int64_t timecode = -1;
};

// The log's lines in order; overflows: the pulls whose lines the hashing thread could not keep.
inline std::vector<Pull> readPulls(const QString& logPath, uint64_t* overflows = nullptr)
{
    std::vector<Pull> pulls;
    if (overflows)
        *overflows = 0;
    QFile f(logPath);
    if (!f.open(QIODevice::ReadOnly))
        return pulls;
    for (const QByteArray& line : f.readAll().split('\n')) {
        const QList<QByteArray> fields = line.trimmed().split(' ');
        if (fields.size() == 2 && fields[0] == "overflow" && overflows)
            *overflows += fields[1].toULongLong();
        if (fields.size() < 3)
            continue;
        pulls.push_back({fields[0].toLongLong(), fields[1] == "1", QString::fromLatin1(fields[2]),
                         fields.size() > 3 ? QString::fromLatin1(fields[3]) : QString(),
                         fields.size() > 4 && fields[4] != "-" ? fields[4].toLongLong() : -1});
    }
    return pulls;
}

// A clip's frames as ffmpeg decodes the movie, found through the index: the record of each
// stream time from the in point to the out point, the movie's frame at its file offset. A
// stream time the device skipped has no record; the play head shows a neighbour in its place.
struct ClipFrames {
    QStringList md5s;
    std::vector<qsizetype> fileFrames; // the movie's frame of each
    std::vector<uint64_t> spans;       // stream times each frame stands for (1 + skipped after it)
    bool inRecorded = false;
    QString error;
};

inline ClipFrames clipFrames(const std::vector<IndexRecord>& records, const QStringList& sums,
                             const QList<qint64>& offsets, uint64_t in, uint64_t out)
{
    ClipFrames c;
    for (const IndexRecord& r : records)
        c.inRecorded = c.inRecorded || r.tsFrame == in;
    for (size_t i = 0; i < records.size(); ++i) {
        const IndexRecord& r = records[i];
        // Where the in point's stream time was skipped, the frame before it is the nearest.
        const bool beforeMissingIn = !c.inRecorded && i + 1 < records.size() && records[i + 1].tsFrame > in;
        if ((r.tsFrame < in && !beforeMissingIn) || r.tsFrame > out)
            continue;
        if (!c.spans.empty())
            c.spans.back() = r.tsFrame - records[i - 1].tsFrame;
        const qsizetype frame = offsets.indexOf(r.fileOffset);
        if (frame < 0 || frame >= sums.size()) {
            c.error = QStringLiteral("no packet at the offset of stream time %1").arg(r.tsFrame);
            return c;
        }
        c.md5s << sums[frame];
        c.fileFrames.push_back(frame);
        c.spans.push_back(1);
    }
    if (c.md5s.isEmpty())
        c.error = QStringLiteral("no record between the in and out points");
    return c;
}

// The stream time the output's device gives its next pull. A late device drops the frames it
// missed, so its stream time runs ahead of the engine's count of pulls.
inline int64_t nextStreamTime(const Output* output)
{
    QLNVideoOutput* device = output ? output->selectedOutput() : nullptr;
    return device ? device->property("nextStreamTime").toLongLong() : 0;
}

// The log's pulls [from, to) of stream times [first, end).
inline std::pair<qsizetype, qsizetype> pullsBetween(const std::vector<Pull>& pulls, int64_t first,
                                                    int64_t end)
{
    const auto at = [&](int64_t streamTime) {
        return qsizetype(std::lower_bound(pulls.begin(), pulls.end(), streamTime,
                                          [](const Pull& p, int64_t t) { return p.streamTime < t; }) -
                         pulls.begin());
    };
    return {at(first), at(end)};
}

// An input's recorded picture at one stream time as ffmpeg decodes its movie (found through the
// index), with the MD5 of every picture of the movie, to tell where a wrong pull comes from. The
// recording must be finished.
struct MoviePicture {
    QString md5;
    QStringList movie;
    QString error;
};

inline MoviePicture moviePictureAt(Input* in, uint64_t streamTime)
{
    MoviePicture p;
    const std::vector<IndexRecord> records = readIndex(in->timeStampedFramesURL().toLocalFile(), &p.error);
    if (!p.error.isEmpty())
        return p;
    const QString movie = in->files().recordingFileURL().toLocalFile();
    p.movie = framemd5(movie);
    const QList<qint64> offsets = packetOffsets(movie);
    if (p.movie.size() != offsets.size()) {
        p.error = QStringLiteral("%1 pictures and %2 packets in %3")
                      .arg(p.movie.size())
                      .arg(offsets.size())
                      .arg(movie);
        return p;
    }
    const ClipFrames frame = clipFrames(records, p.movie, offsets, streamTime, streamTime);
    p.error = frame.error;
    if (p.error.isEmpty())
        p.md5 = frame.md5s.first();
    return p;
}

// moviePictureAt of each input in turn: md5s and movies in the inputs' order; error, the first
// input's that failed (nothing after it is read).
struct MoviePictures {
    QStringList md5s;
    QList<QStringList> movies;
    QString error;
};

inline MoviePictures moviePicturesAt(const std::vector<Input*>& inputs, uint64_t streamTime)
{
    MoviePictures r;
    for (Input* in : inputs) {
        MoviePicture p = moviePictureAt(in, streamTime);
        if (!p.error.isEmpty()) {
            r.error = p.error;
            return r;
        }
        r.md5s << p.md5;
        r.movies << p.movie;
    }
    return r;
}

// What the pulls of stream times [first, end) showed: how many there were, how many showed the
// expected picture, and each other picture once with its frame in each movie (-1: none).
struct PulledPictures {
    qsizetype pulls = 0;
    qsizetype matching = 0;
    QStringList others;
};

inline PulledPictures pulledPictures(const std::vector<Pull>& pulls, int64_t first, int64_t end,
                                     const QString& expected, const QList<QStringList>& movies)
{
    PulledPictures r;
    const auto [from, to] = pullsBetween(pulls, first, end);
    r.pulls = to - from;
    for (qsizetype n = from; n < to; ++n) {
        const QString& picture = pulls[size_t(n)].picture;
        if (picture == expected) {
            ++r.matching;
            continue;
        }
        QString where = picture;
        for (const QStringList& movie : movies)
            where += QStringLiteral(" %1").arg(movie.indexOf(picture));
        if (!r.others.contains(where))
            r.others << where;
    }
    return r;
}

// One play of the clip in the pull log, pulls [from, to): from the first pull of a clip frame
// other than the out point and the one the previous play held, how often each clip frame was pulled. A
// black pull, a stream time the late device dropped (no line) or a frame passed over is a stall
// (a loaded machine's inputs or output fell behind the clock); a frame before the one shown
// last, or a picture that is not the clip's, is wrong.
struct ClipRun {
    qsizetype first = -1;
    std::vector<int> repeats;  // pulls of each clip frame; its size: the last frame reached + 1
    std::vector<bool> stalled; // a stall next to the frame's pulls
    int blackPulls = 0, framesPassedOver = 0, backwards = 0, foreign = 0;
    int64_t streamTimesSkipped = 0; // stream times without a line between the play's pulls
    bool linesDropped = false;      // the hashing thread dropped lines it could not keep up with
};

// linesLost: the log had overflows, so a stream time without a line may hide a pull.
inline ClipRun followClip(const std::vector<Pull>& pulls, qsizetype from, qsizetype to,
                          const QStringList& clip, const QString& black, bool linesLost = false)
{
    ClipRun run;
    run.linesDropped = linesLost;
    // The frame the previous play held when this one began, even where a loaded machine's play
    // ended before the out point.
    const QString held = from < to && from > 0 ? pulls[from - 1].picture : QString();
    for (qsizetype n = from; n < to && run.first < 0; ++n) {
        const qsizetype k = clip.indexOf(pulls[n].picture);
        if (k >= 0 && k + 2 < clip.size() && pulls[n].picture != held)
            run.first = n;
    }
    if (run.first < 0)
        return run;
    bool afterBlack = false;
    for (qsizetype n = run.first; n < to; ++n) {
        if (n > run.first && pulls[n].streamTime > pulls[n - 1].streamTime + 1) {
            run.streamTimesSkipped += pulls[n].streamTime - pulls[n - 1].streamTime - 1;
            if (!run.stalled.empty())
                run.stalled.back() = true;
            afterBlack = true;
        }
        if (pulls[n].picture == black) {
            ++run.blackPulls;
            if (!run.stalled.empty())
                run.stalled.back() = true;
            afterBlack = true;
            continue;
        }
        const qsizetype at = clip.indexOf(pulls[n].picture);
        const qsizetype k = qsizetype(run.repeats.size()) - 1;
        if (at < 0) {
            ++run.foreign;
            continue;
        }
        if (at < k) {
            ++run.backwards;
            continue;
        }
        if (at > k) {
            if (k >= 0)
                run.framesPassedOver += int(at - k - 1);
            const bool stall = k >= 0 && (afterBlack || at > k + 1);
            if (stall)
                run.stalled.back() = true;
            // Frames before the first one shown, or passed over, were never reached: stalled.
            run.repeats.resize(size_t(at) + 1, 0);
            run.stalled.resize(size_t(at) + 1, k < 0 || at > k + 1);
            run.stalled.back() = stall;
        }
        ++run.repeats.back();
        afterBlack = false;
    }
    return run;
}

// The audio and timecodes of one play's pulls [from, to): each pull hands out either silence or
// the audio of the clip frame its picture shows (any other audio is wrong), and its timecode counts
// on with the device's stream time. The test signal's sound falls silent at the start of each of
// its seconds, for up to five frames: a silent pull of such a frame may have handed out its sound
// or none, which cannot be told apart.
struct AudioRun {
    std::vector<int> carried;   // pulls that handed out each clip frame's audio
    std::vector<int> silentOwn; // silent pulls of each clip frame whose own audio is silence
    int silent = 0, wrong = 0;
    int timecodeBreaks = 0, untimed = 0; // timecodes not one on per stream time; pulls without one
    QString firstWrong, firstWrongAudio;
};

// clipAudio: MD5 of each clip frame's audio; silence(n): MD5 of the silence of a pull at stream
// time n.
template <typename Silence>
AudioRun followAudio(const std::vector<Pull>& pulls, qsizetype from, qsizetype to, const QStringList& clip,
                     const QStringList& clipAudio, Silence&& silence)
{
    AudioRun run;
    run.carried.assign(size_t(clip.size()), 0);
    run.silentOwn.assign(size_t(clip.size()), 0);
    for (qsizetype n = std::max<qsizetype>(0, from); n < to; ++n) {
        const Pull& p = pulls[size_t(n)];
        if (p.timecode < 0)
            ++run.untimed;
        else if (n > from && pulls[size_t(n - 1)].timecode >= 0 &&
                 p.timecode - pulls[size_t(n - 1)].timecode != p.streamTime - pulls[size_t(n - 1)].streamTime)
            ++run.timecodeBreaks;
        const qsizetype k = clip.indexOf(p.picture);
        if (p.audio == silence(p.streamTime)) {
            ++run.silent;
            if (k >= 0 && k < clipAudio.size() && p.audio == clipAudio[k])
                ++run.silentOwn[size_t(k)];
        } else if (k >= 0 && k < clipAudio.size() && p.audio == clipAudio[k]) {
            ++run.carried[size_t(k)];
        } else {
            if (!run.wrong)
                run.firstWrong = QStringLiteral("stream time %1 (clip frame %2): audio %3")
                                     .arg(p.streamTime)
                                     .arg(k)
                                     .arg(p.audio);
            if (!run.wrong)
                run.firstWrongAudio = p.audio;
            ++run.wrong;
        }
    }
    return run;
}

// The pulls [from, to) as runs of the same picture: "c<k>" a clip frame, "f<k>" another
// frame of the movie, "b" black, "-" anything else (live pictures); "xN" repeats.
inline QString describePulls(const std::vector<Pull>& pulls, qsizetype from, qsizetype to,
                             const QStringList& clip, const QStringList& movie, const QString& black)
{
    QStringList out;
    QString previous;
    int n = 0;
    const auto flush = [&] {
        if (n)
            out << (n > 1 ? QStringLiteral("%1x%2").arg(previous).arg(n) : previous);
    };
    for (qsizetype i = std::max<qsizetype>(0, from); i < to; ++i) {
        const qsizetype c = clip.indexOf(pulls[i].picture);
        const qsizetype f = c < 0 ? movie.indexOf(pulls[i].picture) : -1;
        const QString name = c >= 0                      ? QStringLiteral("c%1").arg(c)
                             : f >= 0                    ? QStringLiteral("f%1").arg(f)
                             : pulls[i].picture == black ? QStringLiteral("b")
                                                         : QStringLiteral("-");
        if (name == previous) {
            ++n;
            continue;
        }
        flush();
        previous = name;
        n = 1;
    }
    flush();
    return out.join(QLatin1Char(' '));
}

} // namespace e2e
