// Growing files made of a built header and media placed by the offset rule, read back by
// ffprobe and decoded by ffmpeg: streams, durations, frame counts, every frame's position and
// size, the audio and video bytes, the timecode, and the layout keys.
#include "recorder/writers/QLNQuickTimeHeaderBuilder.h"

#include "core/engine/QLNEnginesSharedKeys.h"
#include "platform/media/FFmpeg.h"
#include "platform/media/MediaTypes.h"
#include "platform/quicktime/QLNQTAsset.h"
#include "platform/quicktime/QLNQTstszAtom.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <condition_variable>
#include <gtest/gtest.h>

#include "platform/testing/PeerTools.h"
#include <iostream>

namespace
{

using Builder = QLNQuickTimeHeaderBuilder;
using Layout = QLNGrowingFileLayout;
constexpr quint64 kHeaderBytes = Layout::kHeaderSize;
constexpr quint32 kStartFrame = 90000; // 01:00:00:00 at 25 fps
// Upper bound for one caption sample. captionSample() below builds 32 bytes, so each caption
// leaves part of its slot to be filled.
constexpr quint64 kCaptionSlot = 128;

using peer::ToolRun;

ToolRun run(const QString& program, const QStringList& args)
{
    return peer::runTool(program, args, 300000);
}

// Only the GrowingFilePeer tests ask this. The plain GrowingFileHeader tests need no outside
// program and run everywhere.
bool haveHeaderPeers()
{
    return peer::havePrograms({"ffprobe", "ffmpeg"});
}

// Encodes a value as QuickTime stores integers, most significant byte first. The shifts are 24,
// 16, 8 and 0, so 90000 (0x00015F90) becomes 00 01 5F 90.
QByteArray be32(quint32 v)
{
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i)
        b[i] = char(v >> (24 - 8 * i));
    return b;
}

// Makes media whose misplacement shows up in a comparison. The term i * 7 alone repeats every 256
// bytes and would hide a shift by a multiple of that; i / 997 breaks the repetition. Because 31 is
// odd, seeds 0 to 24 give different first bytes. Example: seed 1 at index 1000 is 7000 + 31 + 1 =
// 7032, of which the low byte is 120.
QByteArray pattern(qsizetype length, int seed)
{
    QByteArray b(length, Qt::Uninitialized);
    for (qsizetype i = 0; i < length; ++i)
        b[i] = char((i * 7 + seed * 31 + i / 997) & 0xff);
    return b;
}

// A CEA-708 caption sample with two triplets, time code section included (normalisation drops it).
QByteArray captionSample(int frame)
{
    // The first four bytes are a placeholder for the atom size, and the third byte after 9669 is
    // one for the packet length. Both are filled in at the end, once the total is known.
    QByteArray s = QByteArray::fromHex("00000000") + "ccdp" + QByteArray::fromHex("9669004fc3");
    s.append(char(frame >> 8)).append(char(frame));
    s.append(QByteArray::fromHex("7101020304") + QByteArray::fromHex("72e2fc8080fc8080"));
    s.append(QByteArray::fromHex("74")).append(char(frame >> 8)).append(char(frame)).append('\0');
    // With 32 bytes in all, the packet length is 24, which leaves out the 8 bytes of atom size and
    // type. Writing only the low byte of each length is enough while the sample stays below 256
    // bytes.
    s[10] = char(s.size() - 8);
    s[3] = char(s.size());
    return s;
}

// Fixed-size packets are what lets a sample number be turned into a file offset: stereo at 24 bits
// takes 6 bytes per sample frame, mono at 16 bits takes 2.
FormatDescriptionRef pcm(double rate, quint32 channels, quint32 bits)
{
    return FormatDescription::createAudio(AudioStreamBasicDescription::linearPCM(rate, channels, bits));
}

// One recording: its configuration and the media that the file holds.
struct Recording {
    Builder::Configuration config;
    // Fewer entries than recorded frames are fine, since writeFile() picks entry n modulo the size
    // of this vector.
    std::vector<QByteArray> frames; // one per frame, each at most S bytes
    // Must reach at least as far as the written duration. writeFile() cuts pieces out with mid(),
    // which returns fewer bytes past the end without reporting an error.
    std::vector<QByteArray> audio;  // per track, all its sample frames
    quint64 loopLength = 0;         // frames; 0: not a loop file

    // Sets up 25 fps video with a stereo 24-bit and a mono 16-bit track, and leaves frames and
    // audio empty. Tests that only build headers need no media; those that call writeFile() must
    // fill frames first, because it takes a modulo by their number.
    static Recording make(FourCharCode codec, int width, int height, quint64 slotSize, bool perFrameTimecode,
                          bool captions)
    {
        Recording r;
        Builder::Configuration& c = r.config;
        c.frameDuration = MediaTime::make(1000, 25000);
        c.frameSize = slotSize;
        c.videoFormatDescription = FormatDescription::createVideo(
            codec, width, height,
            {{kCMFormatDescriptionExtension_FieldCount, 1},
             {kCMFormatDescriptionExtension_ColorPrimaries, kCMFormatDescriptionColorPrimaries_ITU_R_709_2},
             {kCMFormatDescriptionExtension_TransferFunction,
              kCMFormatDescriptionTransferFunction_ITU_R_709_2},
             {kCMFormatDescriptionExtension_YCbCrMatrix, kCMFormatDescriptionYCbCrMatrix_ITU_R_709_2}});
        // The order and formats matter to expectPeersReadTheFile(), which decodes track 0 as
        // 24-bit and track 1 as 16-bit with fixed sizes of 6 and 2 bytes.
        c.audioFormatDescriptions = {pcm(48000, 2, 24), pcm(48000, 1, 16)};
        // The two timecode modes exclude each other: either one sample for the whole file or one
        // for each frame.
        c.writeGlobalTimecodeSample = !perFrameTimecode;
        c.writeClosedCaptionTrack = captions;
        c.maxClosedCaptionSize = kCaptionSlot;
        c.reelName = QStringLiteral("REEL1");
        c.software = QStringLiteral("Vantrel 0.1");
        // Ten seconds, or 250 frames. The loop test replaces this with the length of its loop.
        c.segmentDuration = MediaTime::make(250000, 25000);
        c.writeBlockSize = 4096;
        return r;
    }

    // Computed anew on each call, so it follows later changes to config. The result is
    // dereferenced unchecked, which is why the tests with broken configurations pass empty
    // settings instead of calling this.
    Layout layout() const { return *Builder::layoutForConfiguration(config); }
};

// Takes the three layout values from the same layout that places the media, so that the metadata
// read back later can be compared with it. No user items are embedded and no token text is asked
// for.
QVariantMap settingsFor(const Layout& l)
{
    return Builder::headerSettings({}, false, l.headerSize(), l.frameSize(), double(l.bytesPerSecond()), {});
}

// Writes the file: header region, then frames, audio, timecode and captions where the layout
// puts them. Frames of a loop file go to their slot modulo the loop length.
void writeFile(const QString& path, const Recording& rec, const QLNQuickTimeHeader& header,
               const MediaTime& duration, quint64 firstFrame = 0)
{
    const Layout l = rec.layout();
    // The requested duration is first turned into the one the header describes; frame and sample
    // counts are both derived from that, here and in expectPeersReadTheFile(), so that writer and
    // checker agree.
    const MediaTime D = l.headerDuration(duration);
    const quint64 N = l.frameCountForHeaderDuration(D);
    const bool perFrame = !rec.config.writeGlobalTimecodeSample;
    // Sound tracks are numbered from 3, after IDs 1 and 2. With two of them they get 3 and 4, and
    // the caption track gets 5, or 0 if there is none.
    std::vector<qint32> soundIDs;
    for (size_t t = 0; t < rec.config.audioFormatDescriptions.size(); ++t)
        soundIDs.push_back(qint32(3 + t));
    const auto infos =
        l.trackInfos(1, soundIDs, 2, rec.config.writeClosedCaptionTrack ? 3 + qint32(soundIDs.size()) : 0);
    // Finds the track of a type by its position among tracks of that type. The decrement sits
    // behind the && and so runs only for a matching type: index 1 for Sound skips the first sound
    // track and returns the second. With no match the result is a default TrackInfo.
    auto info = [&](Layout::TrackType type, size_t index = 0) {
        for (const auto& i : infos)
            if (i.type == type && index-- == 0)
                return i;
        return Layout::TrackInfo{};
    };

    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    // Sizing the file first makes every byte that is not written later read as zero, such as the
    // filler behind a short frame or the unused part of the last block.
    ASSERT_TRUE(f.resize(qint64(header.fileSize)));
    // An ASSERT leaves only the function it stands in, here the lambda. A failed write marks the
    // test as failed while writeFile() carries on with the next piece.
    auto put = [&](quint64 offset, const QByteArray& bytes) {
        ASSERT_TRUE(f.seek(qint64(offset)));
        ASSERT_EQ(f.write(bytes), bytes.size());
    };
    // In global mode the last four bytes of the header region are the timecode sample itself, so
    // they are held back here and written separately with the number of the first frame.
    put(0, perFrame ? header.data : header.data.left(header.data.size() - 4));
    if (!perFrame)
        put(kHeaderBytes - 4, be32(kStartFrame + quint32(firstFrame)));
    for (quint64 n = firstFrame; n < firstFrame + N; ++n) {
        // The slot wraps with the loop while picture, timecode and captions follow the running
        // number. For n = 73 and a loop of 50, slot 23 receives picture 73 % 25 = 23 and, in
        // per-frame mode, timecode 90073.
        const quint64 slot = rec.loopLength ? n % rec.loopLength : n;
        put(l.fileOffsetForFrameNumber(slot), rec.frames[size_t(n % rec.frames.size())]);
        if (perFrame)
            put(l.fileOffsetForSampleNumber(slot, Layout::TrackType::Timecode,
                                            info(Layout::TrackType::Timecode)),
                be32(kStartFrame + quint32(n)));
        if (rec.config.writeClosedCaptionTrack)
            put(l.fileOffsetForSampleNumber(slot, Layout::TrackType::ClosedCaption,
                                            info(Layout::TrackType::ClosedCaption)),
                l.closedCaptionSlot(captionSample(int(n))));
    }
    // C is how many sample frames of one track a block holds. Within a block they lie side by
    // side; the next C start in the following block.
    const quint64 C = l.audioSamplesCountForRoundedFrameRate();
    for (size_t t = 0; t < rec.audio.size(); ++t) {
        const quint64 total = l.audioSampleCountForHeaderDuration(D, t);
        const quint64 P = rec.config.audioFormatDescriptions[t]->streamBasicDescription()->mBytesPerPacket;
        // There is no step in the loop head because each pass advances by the run it wrote.
        for (quint64 s = 0; s < total;) {
            // Ends a run at the block boundary or at the end of the track, whichever comes first.
            // With C = 48000 and a total of 115200, the runs are 48000, 48000 and 19200.
            const quint64 count = std::min(C - s % C, total - s);
            put(l.fileOffsetForSampleNumber(s, Layout::TrackType::Sound, info(Layout::TrackType::Sound, t)),
                rec.audio[t].mid(qsizetype(s * P), qsizetype(count * P)));
            s += count;
        }
    }
}

struct Probe {
    QJsonArray streams;
    QJsonArray packets;
    QJsonObject format;
};

// Returns empty arrays when the output is not valid JSON, so callers must assert the number of
// streams before they index into them.
Probe probe(const QString& path, const QStringList& extra = {})
{
    const ToolRun r =
        run(QStringLiteral("ffprobe"),
            QStringList{"-v", "error", "-show_streams", "-show_format", "-show_packets", "-of", "json"} +
                extra + QStringList{path});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // At this log level the tool writes only errors, and it can print some and still exit with 0.
    // Requiring silence catches files that are read with complaints.
    EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
    const QJsonObject o = QJsonDocument::fromJson(r.out).object();
    return {o.value("streams").toArray(), o.value("packets").toArray(), o.value("format").toObject()};
}

// ffprobe writes some numbers as JSON strings, such as pos and size, and others as plain numbers,
// such as duration_ts. A missing field comes out as 0.
qint64 num(const QJsonValue& v)
{
    return v.isString() ? v.toString().toLongLong() : qint64(v.toDouble());
}

// Everything ffprobe and ffmpeg must see in a file that holds D of media.
void expectPeersReadTheFile(const QString& path, const Recording& rec, const MediaTime& duration,
                            bool checkContent = true, const QString& timecode = QStringLiteral("01:00:00:00"))
{
    const Layout l = rec.layout();
    const MediaTime D = l.headerDuration(duration);
    const quint64 N = l.frameCountForHeaderDuration(D);
    const quint64 S = l.frameSize();
    const size_t audioTracks = rec.config.audioFormatDescriptions.size();
    const Probe p = probe(path);

    // Video and timecode always count as two; with two sound tracks and captions the sum is 5.
    // This has to be an ASSERT because the streams are indexed by position below.
    ASSERT_EQ(p.streams.size(), qsizetype(2 + audioTracks + (rec.config.writeClosedCaptionTrack ? 1 : 0)));
    const QJsonObject video = p.streams[0].toObject();
    EXPECT_EQ(video.value("codec_type").toString(), "video");
    EXPECT_EQ(video.value("codec_tag_string").toString().toLatin1(),
              QLNQTAtom::stringFromType(rec.config.videoFormatDescription->mediaSubType()).toLatin1());
    EXPECT_EQ(num(video.value("nb_frames")), qint64(N));
    // Compared as a raw value without conversion, so the video track must also use the timescale
    // of D.
    EXPECT_EQ(num(video.value("duration_ts")), D.value);
    const QJsonObject tmcd = p.streams[1].toObject();
    EXPECT_EQ(tmcd.value("codec_tag_string").toString(), "tmcd");
    EXPECT_EQ(tmcd.value("tags").toObject().value("timecode").toString(), timecode);
    EXPECT_EQ(tmcd.value("tags").toObject().value("reel_name").toString(), "REEL1");
    for (size_t t = 0; t < audioTracks; ++t) {
        const QJsonObject a = p.streams[qsizetype(2 + t)].toObject();
        EXPECT_EQ(a.value("codec_type").toString(), "audio");
        // Sound durations are counted in sample frames of the track, not in units of the video
        // timescale.
        EXPECT_EQ(num(a.value("duration_ts")), qint64(l.audioSampleCountForHeaderDuration(D, t)));
    }
    if (rec.config.writeClosedCaptionTrack) {
        EXPECT_EQ(p.streams[qsizetype(2 + audioTracks)].toObject().value("codec_tag_string").toString(),
                  "c708");
    }
    const QJsonObject tags = p.format.value("tags").toObject();
    EXPECT_EQ(tags.value(QLNEnginesSharedKeys::classicHeaderSizeMetataKey()).toString(),
              QString::number(kHeaderBytes));
    EXPECT_EQ(tags.value(QLNEnginesSharedKeys::classicMaxFrameSizeMetadataKey()).toString(),
              QString::number(S));
    // FFmpeg shows no 64-bit float items; the atom reader checks all three.
    QLNQTAsset asset;
    ASSERT_TRUE(asset.initWithFile(path));
    auto meta = asset.atomAtPathAs<QLNQTmetaAtom>(u"moov/meta");
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->valueForKey(QLNEnginesSharedKeys::classicHeaderSizeMetataKey().toUtf8()).toULongLong(),
              kHeaderBytes);
    EXPECT_EQ(
        meta->valueForKey(QLNEnginesSharedKeys::classicMaxFrameSizeMetadataKey().toUtf8()).toULongLong(), S);
    EXPECT_EQ(meta->valueForKey(QLNEnginesSharedKeys::classicBytesPerSecondMetadataKey().toUtf8()).toDouble(),
              double(l.bytesPerSecond()));
    // This key is written from the configuration, whereas the three layout keys above come from
    // the settings map.
    EXPECT_EQ(tags.value("com.apple.quicktime.software").toString(), rec.config.software);

    // Every frame where the offset rule puts it, S bytes long; audio packets inside their track's
    // part of a block, adding up to the track's samples.
    quint64 frame = 0;
    // ffprobe decides how many samples go into a packet, so single packet sizes are not predicted.
    // Only the sum for each track is compared at the end.
    std::vector<quint64> audioBytes(audioTracks, 0);
    const quint64 C = l.audioSamplesCountForRoundedFrameRate();
    // Packets of all streams arrive in one list. The counter moves on for video alone, and
    // timecode and caption packets pass through unchecked.
    for (const QJsonValue& v : p.packets) {
        const QJsonObject pk = v.toObject();
        const qint64 stream = pk.value("stream_index").toInt();
        const quint64 pos = quint64(num(pk.value("pos")));
        const quint64 size = quint64(num(pk.value("size")));
        if (stream == 0) {
            const quint64 slot = rec.loopLength ? frame % rec.loopLength : frame;
            EXPECT_EQ(pos, l.fileOffsetForFrameNumber(slot)) << "frame " << frame;
            // The header lists the whole slot as the sample, so the packet has size S even where
            // the real frame is shorter and zeros follow it.
            EXPECT_EQ(size, S);
            ++frame;
        } else if (stream >= 2 && stream < qint64(2 + audioTracks)) {
            const size_t t = size_t(stream - 2);
            const quint64 P =
                rec.config.audioFormatDescriptions[t]->streamBasicDescription()->mBytesPerPacket;
            // Blocks are bytesPerSecond() long and begin right after the header region. A position
            // of kHeaderBytes + 2 * bytesPerSecond() + 100 therefore belongs to block 2.
            const quint64 block = (pos - kHeaderBytes) / l.bytesPerSecond();
            const quint64 start = l.blockOffset(block) + l.audioOffsetInBlock(t);
            EXPECT_GE(pos, start);
            // The upper limit is the full room of the track in a block, C packets of P bytes. A
            // packet that crossed it would have run into the data of another track or block.
            EXPECT_LE(pos + size, start + C * P);
            audioBytes[t] += size;
        }
    }
    EXPECT_EQ(frame, N);
    for (size_t t = 0; t < audioTracks; ++t)
        EXPECT_EQ(audioBytes[t],
                  l.audioSampleCountForHeaderDuration(D, t) *
                      rec.config.audioFormatDescriptions[t]->streamBasicDescription()->mBytesPerPacket);

    // Decoding into the null output makes ffmpeg go through every picture and sound sample without
    // keeping a result. Any text on the error output counts as a failure.
    const ToolRun decode =
        run("ffmpeg", {"-v", "error", "-i", path, "-map", "0:v", "-map", "0:a", "-f", "null", "-"});
    EXPECT_EQ(decode.exitCode, 0);
    EXPECT_TRUE(decode.err.isEmpty()) << decode.err.toStdString();

    // The flag switches off only the two sound comparisons below; all checks of structure and
    // position have already run.
    if (!checkContent)
        return;
    // The raw output uses the sample format of the track itself, so no conversion changes the
    // bytes and they can be compared directly. EXPECT_TRUE keeps a mismatch from printing both
    // buffers, as EXPECT_EQ would.
    const ToolRun pcm0 = run("ffmpeg", {"-v", "error", "-i", path, "-map", "0:a:0", "-f", "s24le", "-"});
    EXPECT_TRUE(pcm0.out == rec.audio[0].left(qsizetype(l.audioSampleCountForHeaderDuration(D, 0) * 6)))
        << "track 0 audio differs";
    const ToolRun pcm1 = run("ffmpeg", {"-v", "error", "-i", path, "-map", "0:a:1", "-f", "s16le", "-"});
    EXPECT_TRUE(pcm1.out == rec.audio[1].left(qsizetype(l.audioSampleCountForHeaderDuration(D, 1) * 2)))
        << "track 1 audio differs";
}

// Each test gets its own object and so its own temporary directory, which QTemporaryDir deletes
// along with the file at the end.
class GrowingFilePeer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Skipping inside SetUp() also keeps the test body from running, so the bodies may take
        // both tools for granted.
        if (!haveHeaderPeers())
            GTEST_SKIP() << "ffprobe/ffmpeg not installed";
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath("growing.mov");
    }

    static Recording uncompressed(bool perFrameTimecode)
    {
        // At two bytes per pixel a picture is 320 * 240 * 2 = 153600 bytes, exactly the slot size,
        // so these recordings have no filler between the data of a frame and its slot end.
        Recording r = Recording::make(fourCC("2vuy"), 320, 240, 320 * 240 * 2, perFrameTimecode, true);
        for (int i = 0; i < 25; ++i)
            r.frames.push_back(pattern(320 * 240 * 2, i));
        // Four seconds for each track, at 6 and 2 bytes per sample frame. The longest file written
        // from this recording has 60 frames, which need 2.4 seconds.
        r.audio = {pattern(48000 * 6 * 4, 1), pattern(48000 * 2 * 4, 2)};
        return r;
    }

    // Returns a value, so it cannot use ASSERT. After a failed build the test is marked as failed
    // and goes on with an empty header.
    QLNQuickTimeHeader build(const Recording& rec, bool growing, const MediaTime& d)
    {
        QString error;
        auto h = Builder::createHeader(rec.config, path, growing, d, settingsFor(rec.layout()), &error);
        EXPECT_TRUE(h) << error.toStdString();
        return h.value_or(QLNQuickTimeHeader{});
    }

    QTemporaryDir dir;
    QString path;
};

TEST_F(GrowingFilePeer, finalHeaderOfAFileEndingInsideASecond)
{
    // 60 frames: two full blocks and 10 frames whose audio, timecode and captions still lie at
    // their full-block places; the mdat atom ends where the data does.
    const Recording rec = uncompressed(true);
    const MediaTime d = MediaTime::make(60 * 1000, 25000);
    const QLNQuickTimeHeader h = build(rec, false, d);
    ASSERT_EQ(quint64(h.data.size()), kHeaderBytes);
    writeFile(path, rec, h, d);
    expectPeersReadTheFile(path, rec, d);

    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Writing beyond the size set by writeFile() would have enlarged the file, so equality also
    // shows that no sample was placed past the end.
    EXPECT_EQ(quint64(f.size()), h.fileSize);
    const QByteArray tail = h.data.right(16);
    // The casts to quint8 come first because char may be signed, and a byte of 0x80 or more would
    // otherwise spread ones into the higher bits.
    const quint32 mdatSize = (quint32(quint8(tail[0])) << 24) | (quint32(quint8(tail[1])) << 16) |
                             (quint32(quint8(tail[2])) << 8) | quint32(quint8(tail[3]));
    // The mdat atom starts 16 bytes before the end of the header region, and its size counts from
    // there, header bytes included. Start plus size must therefore meet the end of the file.
    EXPECT_EQ(kHeaderBytes - 16 + mdatSize, h.fileSize);
    EXPECT_EQ(tail.mid(4, 4), "mdat");
}

TEST_F(GrowingFilePeer, headerForAWholeLoopInGlobalTimecodeMode)
{
    // A loop of 50 frames on its second pass: frames 50..99 fill the slots of 0..49.
    Recording rec = uncompressed(false);
    rec.loopLength = 50;
    rec.config.segmentDuration = MediaTime::make(50 * 1000, 25000);
    const QLNQuickTimeHeader h = build(rec, true, rec.config.segmentDuration);
    // Passing 50 as the first frame writes the second pass alone. The slots are the same as in the
    // first pass, but the timecode sample becomes 90050.
    writeFile(path, rec, h, rec.config.segmentDuration, 50);
    // The one timecode sample of the pass is read from kHeaderBytes - 4 (90050 frames is 01:00:02:00).
    const Probe p = probe(path);
    ASSERT_GE(p.streams.size(), 2);
    EXPECT_EQ(num(p.streams[1].toObject().value("nb_frames")), 1);
    // Frame content in slot order.
    const ToolRun raw = run("ffmpeg", {"-v", "error", "-i", path, "-map", "0:v:0", "-f", "rawvideo", "-"});
    // Slot 0 holds frame 50, so reading the slots in order yields frames 50 to 99. With 25
    // different pictures, that is the whole set twice.
    QByteArray expected;
    for (int n = 50; n < 100; ++n)
        expected.append(rec.frames[size_t(n % 25)]);
    EXPECT_TRUE(raw.out == expected);
    rec.loopLength = 0; // the header lists the slots in order
    expectPeersReadTheFile(path, rec, rec.config.segmentDuration, false, QStringLiteral("01:00:02:00"));
}

TEST_F(GrowingFilePeer, extendingThePlannedDurationRewritesOnlyTheHeaderRegion)
{
    const Recording rec = uncompressed(true);
    const MediaTime planned = MediaTime::make(50 * 1000, 25000);
    const QLNQuickTimeHeader first = build(rec, true, planned);
    writeFile(path, rec, first, planned);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.seek(qint64(kHeaderBytes)));
    // Everything behind the header region is kept for comparison, filler included, so that any
    // byte touched by the later header write would show.
    const QByteArray dataBefore = f.readAll();

    // One hour more than planned: 50000 + 90000000 = 90050000 units, or 90050 frames of 1000 units
    // each. That equals the 25 * 3602 expected below.
    const MediaTime extended = MediaTime::make(planned.value + 3600LL * 25000, 25000);
    const QLNQuickTimeHeader second = build(rec, true, extended);
    ASSERT_EQ(quint64(second.data.size()), kHeaderBytes);
    ASSERT_TRUE(f.seek(0));
    // Works in place only because both headers have the same size; a longer one would overwrite
    // the first frame. The file is not resized, so it stays shorter than the new header describes.
    ASSERT_EQ(f.write(second.data), second.data.size());
    ASSERT_TRUE(f.seek(qint64(kHeaderBytes)));
    EXPECT_TRUE(f.readAll() == dataBefore);
    // Closing flushes what QFile still buffers, which the separate ffprobe process could not see
    // otherwise.
    f.close();

    // The header describes the whole extended length; the frames written so far are where it says.
    const ToolRun r = run("ffprobe", {"-v", "error", "-show_streams", "-show_packets", "-read_intervals",
                                      "%+#40", "-select_streams", "v:0", "-of", "json", path});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QJsonObject o = QJsonDocument::fromJson(r.out).object();
    const QJsonObject video = o.value("streams").toArray().at(0).toObject();
    EXPECT_EQ(num(video.value("nb_frames")), 25 * 3602);
    EXPECT_EQ(num(video.value("duration_ts")), extended.value);
    const QJsonArray packets = o.value("packets").toArray();
    ASSERT_GE(packets.size(), 25);
    const Layout l = rec.layout();
    for (qsizetype i = 0; i < packets.size() && i < 50; ++i)
        EXPECT_EQ(quint64(num(packets[i].toObject().value("pos"))), l.fileOffsetForFrameNumber(quint64(i)));
}

// Real ProRes frames from ffmpeg, each in a slot larger than any of them.
TEST_F(GrowingFilePeer, proResFramesInFixedSlots)
{
    const QString source = dir.filePath("source.mov");
    // Profile 0 of this encoder is the Proxy variant and has to agree with the codec type given to
    // Recording::make() below.
    const ToolRun enc =
        run("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25", "-frames:v",
                       "40", "-c:v", "prores_ks", "-profile:v", "0", "-pix_fmt", "yuv422p10le", source});
    ASSERT_EQ(enc.exitCode, 0) << enc.err.toStdString();
    Error error;
    AVFormatInputPtr in = openAVFormatInput(source, nullptr, nullptr, &error);
    ASSERT_TRUE(in) << error.description().toStdString();
    std::vector<QByteArray> frames;
    AVPacketPtr pkt = makeAVPacket();
    int largest = 0;
    while (av_read_frame(in.get(), pkt.get()) >= 0) {
        // The bytes are copied into the QByteArray, so the packet may be released right after. The
        // source has a single video stream, so each packet is one frame.
        frames.emplace_back(reinterpret_cast<const char*>(pkt->data), pkt->size);
        largest = std::max(largest, pkt->size);
        av_packet_unref(pkt.get());
    }
    ASSERT_EQ(frames.size(), 40u);

    // Rounds down to whole units of 4096 and adds two, which leaves between 4097 and 8192 spare
    // bytes behind the largest frame. For 100000 bytes this is (24 + 2) * 4096 = 106496.
    Recording rec = Recording::make(kCMVideoCodecType_AppleProRes422Proxy, 1920, 1080,
                                    (quint64(largest) / 4096 + 2) * 4096, true, true);
    rec.frames = frames;
    // Two seconds of sound, enough for the 1.6 seconds that 40 frames last.
    rec.audio = {pattern(48000 * 6 * 2, 3), pattern(48000 * 2 * 2, 4)};
    // A growing header planned for 40 frames and a final one for 33 (ending inside the second block).
    for (const MediaTime& d : {MediaTime::make(40 * 1000, 25000), MediaTime::make(33 * 1000, 25000)}) {
        SCOPED_TRACE(d.value);
        // writeFile() opens the file without emptying it, so bytes of the 40-frame pass would
        // otherwise remain where the second pass expects zeros.
        QFile::remove(path);
        // The value 40000 marks the first pass, so the 40-frame header is built as growing and the
        // 33-frame one as final.
        const QLNQuickTimeHeader h = build(rec, d.value == 40000, d);
        writeFile(path, rec, h, d);
        expectPeersReadTheFile(path, rec, d);
        // Packets carry the zero filler of their slot, so compare decoded pictures instead.
        const ToolRun decoded =
            run("ffmpeg", {"-v", "error", "-i", path, "-map", "0:v:0", "-f", "framemd5", "-"});
        const ToolRun reference = run("ffmpeg", {"-v", "error", "-i", source, "-map", "0:v:0", "-frames:v",
                                                 QString::number(d.value / 1000), "-f", "framemd5", "-"});
        // Keeps the last field of each framemd5 line, which is the hash of the picture. The
        // timestamps in front are dropped, so the two files may use different time bases.
        auto hashes = [](const QByteArray& out) {
            QList<QByteArray> h;
            for (const QByteArray& line : out.split('\n'))
                if (!line.startsWith('#') && !line.trimmed().isEmpty())
                    h.append(line.split(',').last().trimmed());
            return h;
        };
        EXPECT_EQ(hashes(decoded.out), hashes(reference.out));
    }
}

TEST(GrowingFileHeader, theLongestPlannedHeaderFitsItsRegion)
{
    // One frame per video chunk (slots above 1.5 MB) at the rates with the most chunks, two sound
    // tracks, per-frame timecode and captions, for the longest planned length.
    struct Case {
        MediaTime fd;
    };
    for (const Case& c : {Case{MediaTime::make(1000, 30000)}, Case{MediaTime::make(1001, 30000)},
                          Case{MediaTime::make(1000, 25000)}, Case{MediaTime::make(1001, 60000)},
                          Case{MediaTime::make(1000, 60000)}}) {
        SCOPED_TRACE(c.fd.description().toStdString());
        Recording rec = Recording::make(kCMVideoCodecType_AppleProRes422HQ, 1920, 1080, 1600000, true, true);
        rec.config.frameDuration = c.fd;
        // Taken after the frame duration was replaced, because the layout depends on the frame
        // rate.
        const Layout l = rec.layout();
        // Expresses the limit in seconds as a count in the timescale of the case, so the
        // 1001-based rates need no rounding at this point.
        const MediaTime d =
            MediaTime::make(CMTimeValue(Layout::kMaximalSegmentSeconds * c.fd.timescale), c.fd.timescale);
        QString error;
        const auto h = Builder::createHeader(rec.config, "long.mov", true, d, settingsFor(l), &error);
        ASSERT_TRUE(h) << error.toStdString();
        ASSERT_EQ(quint64(h->data.size()), kHeaderBytes);
        QLNQTAsset asset;
        // The last 16 bytes are cut off because the mdat atom begins there and claims media that
        // this buffer does not contain.
        ASSERT_TRUE(asset.initWithData(h->data.left(h->data.size() - 16)));
        const qint64 L = asset.moovAtom()->size();
        const MediaTime D = l.headerDuration(d);
        auto stsz = asset.atomAtPathAs<QLNQTstszAtom>(u"moov/trak/mdia/minf/stbl/stsz");
        ASSERT_TRUE(stsz);
        EXPECT_EQ(stsz->numberOfEntries(), l.frameCountForHeaderDuration(D));
        // The moov atom has to end before the place reserved for the mdat atom. The margin printed
        // below shows how much it could still grow.
        EXPECT_LT(L, qint64(kHeaderBytes) - 16);
        std::cout << "header " << L << " bytes, margin " << (qint64(kHeaderBytes) - 16 - L) << " bytes\n";
    }
}

TEST(GrowingFileHeader, badConfigurationsFailWithTheirTexts)
{
    Recording rec = Recording::make(fourCC("2vuy"), 320, 240, 153600, true, false);
    // Compressed audio with 0 bytes per packet has no constant sample size, so positions cannot be
    // computed from sample numbers. Only the presence of an error text is checked for this case.
    rec.config.audioFormatDescriptions = {FormatDescription::createAudio(
        AudioStreamBasicDescription{48000, kAudioFormatMPEG4AAC, 0, 0, 1024, 0, 2, 0, 0})};
    QString error;
    EXPECT_FALSE(Builder::createHeader(rec.config, "x.mov", true, MediaTime::make(25000, 25000), {}, &error));
    EXPECT_FALSE(error.isEmpty());

    rec = Recording::make(fourCC("2vuy"), 320, 240, 153600, true, false);
    // The same 25 fps as 1000/25000, yet written with a timescale of 25. The notation of the frame
    // duration matters, not just its ratio.
    rec.config.frameDuration = MediaTime::make(1, 25); // quanta 0
    EXPECT_FALSE(Builder::createHeader(rec.config, "x.mov", true, MediaTime::make(25, 25), {}, &error));
    EXPECT_EQ(error, "Failed to create timecode format description (-12710)");

    rec = Recording::make(fourCC("2vuy"), 320, 240, 153600, true, false);
    rec.config.videoFormatDescription = nullptr;
    EXPECT_FALSE(Builder::createHeader(rec.config, "x.mov", true, MediaTime::make(25000, 25000), {}, &error));
    EXPECT_EQ(error, "Failed to create video sample (-12710)");
}

TEST(GrowingFileHeader, metadataItemsAndTokenText)
{
    auto token =
        QLNMetadataItem::initWithKey("com.example.clip", QVariantList{QStringLiteral("$$SourceName")});
    auto named = QLNMetadataItem::initWithKey("com.example.kept", QVariantList{QStringLiteral("x")});
    // An item that already has its text must not trigger the callback, which is why only one
    // question is expected below.
    named->setStringValue("already");
    auto integer = QLNMetadataItem::initWithKey("com.example.int", QVariant(qint64(7)));
    auto real = QLNMetadataItem::initWithKey("com.example.real", QVariant(2.5));
    int asked = 0;
    const QVariantMap settings = Builder::headerSettings({token, named, integer, real}, true, kHeaderBytes,
                                                         1000, 4096.0, [&](const QVariantList&) {
                                                             ++asked;
                                                             return QStringLiteral("Camera 1");
                                                         });
    EXPECT_EQ(asked, 1);
    // The recording's items are shared by every destination: the text goes into the header only.
    EXPECT_TRUE(token->stringValue().isNull());
    EXPECT_EQ(named->stringValue(), "already");
    const auto meta = Builder::metadataItemsWithSettings(settings, "Vantrel 0.1");
    const auto items = meta->items();
    // One software item, the four items given above in their order, then the three layout items.
    // The indexes checked below rely on this order.
    ASSERT_EQ(items.size(), 8u);
    EXPECT_EQ(items[0].key, Builder::kQuickTimeMetadataKeySoftware);
    EXPECT_EQ(items[0].data->variantValue().toString(), "Vantrel 0.1");
    EXPECT_EQ(items[1].data->variantValue().toString(), "Camera 1");
    EXPECT_EQ(items[3].data->dataType(), QLNQTdataAtom::kSignedIntegerBE);
    EXPECT_EQ(items[3].data->variantValue().toLongLong(), 7);
    EXPECT_EQ(items[4].data->dataType(), QLNQTdataAtom::kFloat64BE);
    EXPECT_EQ(items[5].key, QLNEnginesSharedKeys::classicHeaderSizeMetataKey().toUtf8());
    EXPECT_EQ(items[5].data->dataType(), QLNQTdataAtom::kSignedIntegerBE);
    EXPECT_EQ(items[7].key, QLNEnginesSharedKeys::classicBytesPerSecondMetadataKey().toUtf8());
    EXPECT_EQ(items[7].data->dataType(), QLNQTdataAtom::kFloat64BE);
    // Without embedding only the three layout items follow the software item.
    EXPECT_EQ(Builder::metadataItemsWithSettings(
                  Builder::headerSettings({token}, false, kHeaderBytes, 1000, 4096.0, {}), "v")
                  ->items()
                  .size(),
              4u);
}

// Overlapping builds carry their file and sequence; a result older than one already written is
// refused, whatever order the builds finish in.
class Collect : public QLNQuickTimeHeaderBuilderDelegate
{
public:
    // Results are stored under the lock because builds may finish on other threads while the test
    // waits.
    void didCreateHeader(const QLNQuickTimeHeader& h) override
    {
        std::lock_guard lock(mutex);
        headers.push_back(h);
        cv.notify_all();
    }
    void failedCreatingGrowingHeader(bool, const QString& e, const QString&, quint64) override
    {
        std::lock_guard lock(mutex);
        errors.push_back(e);
        cv.notify_all();
    }
    // Counts successes and failures together, so an unexpected error still ends the wait and shows
    // up in the assertions. There is no time limit: asking for more results than were requested
    // blocks for good.
    void waitFor(size_t n)
    {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return headers.size() + errors.size() >= n; });
    }
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<QLNQuickTimeHeader> headers;
    std::vector<QString> errors;
};

TEST(GrowingFileHeader, staleBuildsAreDroppedByTheirTag)
{
    // Declared before the builder and therefore destroyed after it, so the pointer the builder
    // received stays valid for as long as the builder exists.
    Collect delegate;
    QLNQuickTimeHeaderBuilder builder(&delegate);
    const Recording rec = Recording::make(fourCC("2vuy"), 320, 240, 153600, true, false);
    builder.setConfiguration(rec.config);
    const QVariantMap settings = settingsFor(rec.layout());
    const quint64 first =
        builder.generateHeaderAtPath("a.mov", true, 4096, "id", MediaTime::make(25000, 25000), settings);
    const quint64 second =
        builder.generateHeaderAtPath("a.mov", true, 4096, "id", MediaTime::make(50000, 25000), settings);
    const quint64 other =
        builder.generateHeaderAtPath("b.mov", true, 4096, "id", MediaTime::make(25000, 25000), settings);
    EXPECT_LT(first, second);
    delegate.waitFor(3);
    ASSERT_EQ(delegate.headers.size(), 3u);
    // Looks a header up by its sequence number, since the order in the vector is the order of
    // completion and may change from run to run. Without a match it returns an empty header.
    auto find = [&](quint64 seq) {
        for (const auto& h : delegate.headers)
            if (h.sequenceNumber == seq)
                return h;
        return QLNQuickTimeHeader{};
    };
    EXPECT_EQ(find(second).path, "a.mov");
    // The newer header was written first: the older one is stale for a.mov, not for b.mov.
    EXPECT_TRUE(builder.claimHeaderWrite(find(second)));
    // Claiming changes what the builder remembers for a path, so these calls must stay in this
    // order: the older number is refused because the newer one was claimed before it.
    EXPECT_FALSE(builder.claimHeaderWrite(find(first)));
    EXPECT_TRUE(builder.claimHeaderWrite(find(other)));
}

TEST(GrowingFileHeader, aFailedBuildReportsOnce)
{
    Collect delegate;
    QLNQuickTimeHeaderBuilder builder(&delegate);
    Recording rec = Recording::make(fourCC("2vuy"), 320, 240, 153600, true, false);
    rec.config.videoFormatDescription = nullptr;
    builder.setConfiguration(rec.config);
    builder.generateHeaderAtPath("a.mov", false, 4096, "id", MediaTime::make(25000, 25000), {});
    delegate.waitFor(1);
    EXPECT_TRUE(delegate.headers.empty());
    // Comparing the whole vector checks the number of reports as well as the text; a second report
    // already delivered would make it differ.
    EXPECT_EQ(delegate.errors, std::vector<QString>{"Failed to create video sample (-12710)"});
}

} // namespace
