/*
 * Builds short H.264 and AAC sources by running ffmpeg, turns their packets into timed sample
 * buffers, and reads finished movies back through ffprobe and ffmpeg. makeMedia() fills a Media
 * once; videoSample() and aacSample() then compute each buffer's times from an index. Delegate
 * records the writer's callbacks under one mutex, and waitFor() pumps events until a condition on
 * those records holds. A failed tool run shows up as empty results, so a test has to check what it
 * got before indexing into it.
 */
#pragma once
// Encoded test media for the movie writer tests: H.264 (x264, no B-frames, GOP 25) and AAC made
// by the ffmpeg program, demuxed into sample buffers as the encoders hand them over (AVCC frames
// with an avcC description, one AAC packet per buffer with the priming trimmed at the start), or
// PCM made here; a recording delegate; ffprobe/ffmpeg helpers.
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QThread>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/media/FFmpeg.h"
#include "platform/media/SampleBuffer.h"
#include "platform/testing/PeerTools.h"
#include "recorder/writers/QLNFileWriterDelegate.h"

namespace movietest
{

using Run = peer::ToolRun;

inline Run run(const QString& program, const QStringList& args)
{
    return peer::runTool(program, args, 180000);
}

// ffprobe's JSON of the format, the streams and (with countFrames) the decoded frame counts.
inline QJsonObject probe(const QString& path, bool countFrames = true)
{
    QStringList args{"-v", "error", "-print_format", "json", "-show_format", "-show_streams"};
    // Counting makes ffprobe decode the whole stream, which takes longer. Without it
    // nb_read_frames is absent and frameCount() gives 0.
    if (countFrames)
        args << "-count_frames";
    const Run r = run(QStringLiteral("ffprobe"), args << path);
    // An empty object stands for a failed run and also for output that does not parse.
    return r.exitCode == 0 ? QJsonDocument::fromJson(r.out).object() : QJsonObject();
}

// Gives the first stream of that type, so later audio tracks of a movie are not reachable here. No
// match, or an empty probe, gives an empty object.
inline QJsonObject stream(const QJsonObject& probed, const QString& type)
{
    for (const QJsonValue& s : probed.value("streams").toArray())
        if (s.toObject().value("codec_type").toString() == type)
            return s.toObject();
    return {};
}

// The video frames ffprobe counted (probe() with countFrames).
inline int64_t frameCount(const QJsonObject& probed)
{
    // ffprobe writes this count as a JSON string, hence the detour through toString(). A missing
    // stream or field converts to 0.
    return stream(probed, "video").value("nb_read_frames").toString().toLongLong();
}

// One line per decoded video frame: its checksum (ffmpeg's framemd5, timing columns dropped).
inline QStringList videoFrameHashes(const QString& path)
{
    const Run r =
        run(QStringLiteral("ffmpeg"), {"-v", "error", "-i", path, "-map", "0:v", "-f", "framemd5", "-"});
    QStringList hashes;
    for (const QByteArray& line : r.out.split('\n')) {
        // framemd5 starts with "#" header lines, and the final newline leaves an empty piece after
        // the split.
        if (line.startsWith('#') || line.trimmed().isEmpty())
            continue;
        // The checksum is the last comma-separated field. Dropping the ones before it lets two
        // movies compare equal when their pictures match but their timestamps differ.
        hashes << QString::fromLatin1(line.split(',').last().trimmed());
    }
    return hashes;
}

// Empty frames mean that the source could not be made or opened. Test that before calling
// videoSample(), which takes an index modulo their number.
struct Media {
    FormatDescriptionRef videoFormat;
    FormatDescriptionRef aacFormat;
    std::vector<QByteArray> frames; // AVCC, decode = display order
    // Runs parallel to frames: entry i tells whether frames[i] is a key frame.
    std::vector<bool> keyFrames;
    std::vector<QByteArray> aacPackets; // 1024 frames each, the first ones priming
    int64_t aacFirstPTS = 0;            // in 1/48000, negative: the priming
};

// seconds of 320x240 25 fps H.264 and 48 kHz mono AAC.
inline Media makeMedia(const QString& folder, int seconds)
{
    Media m;
    const QString path = folder + QStringLiteral("/source.mp4");
    // No B-frames means decode and display order agree, so videoSample() can use one time for
    // both. The GOP, minimum key interval and scene-cut settings together pin key frames to every
    // 25th frame: 0, 25, 50 and so on.
    const Run r = run(QStringLiteral("ffmpeg"), {"-v",
                                                 "error",
                                                 "-y",
                                                 "-f",
                                                 "lavfi",
                                                 "-i",
                                                 "testsrc=size=320x240:rate=25",
                                                 "-f",
                                                 "lavfi",
                                                 "-i",
                                                 "sine=frequency=1000:sample_rate=48000",
                                                 "-t",
                                                 QString::number(seconds),
                                                 "-c:v",
                                                 "libx264",
                                                 "-bf",
                                                 "0",
                                                 "-g",
                                                 "25",
                                                 "-keyint_min",
                                                 "25",
                                                 "-sc_threshold",
                                                 "0",
                                                 "-pix_fmt",
                                                 "yuv420p",
                                                 "-c:a",
                                                 "aac",
                                                 "-ac",
                                                 "1",
                                                 "-b:a",
                                                 "96k",
                                                 path});
    if (r.exitCode != 0)
        return m;
    AVFormatInputPtr in = openAVFormatInput(path);
    if (!in || avformat_find_stream_info(in.get(), nullptr) < 0)
        return m;
    int videoIndex = -1, audioIndex = -1;
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        const AVCodecParameters* par = in->streams[i]->codecpar;
        // A deep copy, because codecpar belongs to the input context, which is closed on return.
        // For MP4 video these bytes are the avcC record; for AAC they become the format's cookie.
        const QByteArray extra(reinterpret_cast<const char*>(par->extradata), par->extradata_size);
        if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
            videoIndex = int(i);
            m.videoFormat = FormatDescription::createVideo(
                kCMVideoCodecType_H264, par->width, par->height,
                {{kCMFormatDescriptionExtension_SampleDescriptionExtensionAtoms,
                  QVariantMap{{QStringLiteral("avcC"), extra}}},
                 {kCMFormatDescriptionExtension_FormatName, QStringLiteral("H.264")}});
        } else if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
            audioIndex = int(i);
            AudioStreamBasicDescription a;
            a.mSampleRate = par->sample_rate;
            a.mFormatID = kAudioFormatMPEG4AAC;
            // Must agree with the step of 1024 that aacSample() uses between packets.
            a.mFramesPerPacket = 1024;
            a.mChannelsPerFrame = uint32_t(par->ch_layout.nb_channels);
            m.aacFormat = FormatDescription::createAudio(a, nullptr, extra);
        }
    }
    AVPacketPtr packet = makeAVPacket();
    bool firstAudio = true;
    while (av_read_frame(in.get(), packet.get()) >= 0) {
        // Copies the payload, since av_packet_unref() below releases the packet's own data.
        const QByteArray bytes(reinterpret_cast<const char*>(packet->data), packet->size);
        if (packet->stream_index == videoIndex) {
            m.frames.push_back(bytes);
            m.keyFrames.push_back(packet->flags & AV_PKT_FLAG_KEY);
        } else if (packet->stream_index == audioIndex) {
            // The first audio packet fixes the start; later times are counted from it in
            // aacSample(). The demuxer's time is in the stream's time base and is converted to
            // 1/48000 here.
            if (firstAudio)
                m.aacFirstPTS =
                    av_rescale_q(packet->pts, in->streams[audioIndex]->time_base, AVRational{1, 48000});
            firstAudio = false;
            m.aacPackets.push_back(bytes);
        }
        // The same packet is reused for each read, so its reference has to be dropped first.
        av_packet_unref(packet.get());
    }
    return m;
}

// The picture wraps round the source while the time keeps growing: with 25 frames, n = 30 gives
// frame 5 at 30000/25000 = 1.2 s. A wrap lands on frame 0, a key frame, so the endless stream
// stays decodable. n must not be negative.
inline SampleBufferRef videoSample(const Media& m, int64_t n)
{
    const QByteArray& bytes = m.frames[size_t(n % int64_t(m.frames.size()))];
    const MediaTime t = MediaTime::make(1000 * n, 25000);
    SampleBufferRef s = SampleBuffer::createReady(BlockBuffer::createWithData(bytes), m.videoFormat, 1,
                                                  {SampleTimingInfo{MediaTime::make(1000, 25000), t, t}},
                                                  {size_t(bytes.size())});
    if (!m.keyFrames[size_t(n % int64_t(m.frames.size()))])
        s->setSampleAttachment(0, kCMSampleAttachmentKey_NotSync, true);
    return s;
}

// Unlike videoSample(), this does not wrap: k must be below aacPackets.size().
inline SampleBufferRef aacSample(const Media& m, size_t k)
{
    const QByteArray& bytes = m.aacPackets[k];
    // With a first time of -1024, packets 0, 1 and 2 start at -1024, 0 and 1024. Packet 0 is then
    // trimmed by min(1024, 1024), its whole length; a packet at -500 would lose 500 frames.
    const int64_t pts = m.aacFirstPTS + int64_t(k) * 1024;
    SampleBufferRef s = SampleBuffer::createAudioReadyWithPacketDescriptions(
        BlockBuffer::createWithData(bytes), m.aacFormat, 1, MediaTime::make(pts, 48000),
        {AudioStreamPacketDescription{0, 0, uint32_t(bytes.size())}});
    // The priming packet is trimmed away, as the AAC encoder marks it.
    if (pts < 0)
        s->setTrimDurationAtStart(MediaTime::make(std::min<int64_t>(1024, -pts), 48000));
    return s;
}

inline FormatDescriptionRef pcmFormat()
{
    return FormatDescription::createAudio(AudioStreamBasicDescription::linearPCM(48000, 2, 16));
}

// frames of a 440 Hz stereo tone from sample `start`.
inline SampleBufferRef pcmSample(const FormatDescriptionRef& format, int64_t start, int64_t frames)
{
    // Four bytes per frame are two 16-bit channels, so the format passed in must be that of
    // pcmFormat(). 1920 frames take 7680 bytes.
    QByteArray bytes(qsizetype(frames * 4), Qt::Uninitialized);
    auto* p = reinterpret_cast<int16_t*>(bytes.data());
    // The phase follows the absolute sample position, so consecutive buffers join without a jump
    // in the tone.
    for (int64_t i = 0; i < frames; ++i)
        p[2 * i] = p[2 * i + 1] = int16_t(8000 * std::sin(2 * M_PI * 440 * double(start + i) / 48000));
    return SampleBuffer::createAudioReadyWithPacketDescriptions(BlockBuffer::createWithData(bytes), format,
                                                                frames, MediaTime::make(start, 48000), {});
}

struct Message {
    QString text;
    int64_t level;
    bool show;
};

// The lists are locked because callbacks may come on another thread while the test reads. Read
// them through copy() or errors() as long as a writer may still call.
class Delegate : public QLNFileWriterDelegate
{
public:
    void fileWriterStartedToWriteAtURL(QLNFileWriter*, const QUrl& url) override
    {
        std::lock_guard lk(m);
        started.push_back(url);
    }
    void fileWriterDidWriteSegmentNumberAtURL(QLNFileWriter*, uint64_t, const QUrl& url) override
    {
        std::lock_guard lk(m);
        written.push_back(url);
    }
    void fileWriterFailedToCreateSegmentAtURL(QLNFileWriter*, const QUrl& url) override
    {
        std::lock_guard lk(m);
        failedToCreate.push_back(url);
    }
    void fileWriterStoppedWritingBecauseOfUnrecoverableIssueAtURL(QLNFileWriter*, const QUrl& url) override
    {
        std::lock_guard lk(m);
        stopped.push_back(url);
    }
    void fileWriterMessageLevelShow(QLNFileWriter*, const QString& text, int64_t level, bool show) override
    {
        std::lock_guard lk(m);
        messages.push_back({text, level, show});
    }
    void fileWriterFinishedWriting(QLNFileWriter*) override { finished.fetch_add(1); }
    // Joins the tokens and puts the counter in place of "$$Counter": {"Show ", "$$Counter"} with
    // counter 2 gives "Show 2". It touches no recorded state, so it takes no lock.
    QString stringValueWithTokens(const QVariantList& tokens, const QString&, const QString&, const QString&,
                                  const QDateTime&, bool, const QString&, uint64_t counter) override
    {
        QString s;
        for (const QVariant& t : tokens)
            s += t.toString() == QStringLiteral("$$Counter") ? QString::number(counter) : t.toString();
        return s;
    }

    // Pass a member of this same object, as in d.copy(d.written): the reference is bound without
    // reading, and the copy is made while the lock is held.
    template <typename T> T copy(const T& member)
    {
        std::lock_guard lk(m);
        return member;
    }
    // Level-0 lines, for failure messages in assertions.
    QString errors()
    {
        // The mutex is not recursive, so calling copy() from here would deadlock.
        std::lock_guard lk(m);
        QString s;
        for (const Message& msg : messages)
            if (msg.level == 0)
                s += msg.text + '\n';
        return s;
    }

    // Guards the vectors below; finished is atomic and stays outside the lock.
    std::mutex m;
    std::vector<QUrl> started, written, failedToCreate, stopped;
    std::vector<Message> messages;
    std::atomic<int> finished{0};
};

// Pumps the main queue until done() or about 60 s (a hang guard, not a speed check).
template <typename F> bool waitFor(F done)
{
    // 12000 sleeps of 5 ms make the 60 s; time spent handling events comes on top.
    for (int i = 0; i < 12000 && !done(); ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Asked once more, so a condition met during the last sleep still counts. done() runs
    // repeatedly and should have no side effects.
    return done();
}

} // namespace movietest
