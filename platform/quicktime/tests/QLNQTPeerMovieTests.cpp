// A movie built with the atom builders, checked by an independent reader (ffprobe/ffmpeg) and by
// our own parser.
#include "QLNQTTestMovie.h"

#include "platform/quicktime/QLNQTChunkOffsetAtom.h"
#include "platform/quicktime/QLNQTSoundSampleEntryAtom.h"
#include "platform/quicktime/QLNQTTimecodeSampleEntryAtom.h"
#include "platform/quicktime/QLNQTVideoSampleEntryAtom.h"
#include "platform/quicktime/QLNQTmetaAtom.h"
#include "platform/quicktime/QLNQTstscAtom.h"
#include "platform/quicktime/QLNQTstsdAtom.h"
#include "platform/quicktime/QLNQTstszAtom.h"
#include "platform/quicktime/QLNQTsttsAtom.h"
#include "platform/quicktime/QLNQTtkhdAtom.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "platform/testing/PeerTools.h"

namespace
{

using peer::ToolRun;

ToolRun run(const QString& program, const QStringList& args)
{
    return peer::runTool(program, args, 120000);
}

// Writes a new movie file for each test. The parameter says whether "mdat" uses the 64-bit size
// field, so every test runs against both header forms.
class PeerMovie : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override
    {
        // Skipping in SetUp() also keeps the test body from running, so a machine without the
        // tools reports a skip and not a failure.
        if (!peer::havePrograms({"ffprobe", "ffmpeg"}))
            GTEST_SKIP() << "ffprobe/ffmpeg not installed";
        ASSERT_TRUE(dir.isValid());
        movie = QLNQTTestMovie::make(kFrames, GetParam());
        path = dir.filePath(QStringLiteral("movie.mov"));
        // The file object closes at the end of SetUp(), so all bytes are on disk before a tool or
        // the parser opens the path.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(movie.fileBytes()), movie.fileBytes().size());
    }

    static constexpr int kFrames = 12; // two full blocks of 5 and a short one of 2
    // The directory and the movie file are removed when the fixture is destroyed.
    QTemporaryDir dir;
    QLNQTTestMovie movie;
    QString path;
};

// Compares what ffprobe reports with the values the test movie was built from: first the
// properties of each stream, then the position and size of each packet.
TEST_P(PeerMovie, ffprobeSeesTheStreamsAndEveryPacketWhereItWasWritten)
{
    const ToolRun probe = run(QStringLiteral("ffprobe"), {"-v", "error", "-show_streams", "-show_packets",
                                                          "-show_format", "-of", "json", path});
    ASSERT_EQ(probe.exitCode, 0) << probe.err.constData();
    // With "-v error" the tool prints only errors, so empty output means that it found nothing to
    // complain about.
    EXPECT_TRUE(probe.err.isEmpty()) << probe.err.constData();
    const QJsonObject root = QJsonDocument::fromJson(probe.out).object();
    const QJsonArray streams = root.value("streams").toArray();
    // Video, timecode and sound, in track order; the indexes below rely on it.
    ASSERT_EQ(streams.size(), 3);

    const QJsonObject v = streams[0].toObject();
    EXPECT_EQ(v.value("codec_type").toString(), "video");
    EXPECT_EQ(v.value("codec_name").toString(), "rawvideo");
    EXPECT_EQ(v.value("codec_tag_string").toString(), "2vuy");
    EXPECT_EQ(v.value("pix_fmt").toString(), "uyvy422");
    EXPECT_EQ(v.value("width").toInt(), QLNQTTestMovie::kWidth);
    EXPECT_EQ(v.value("height").toInt(), QLNQTTestMovie::kHeight);
    EXPECT_EQ(v.value("time_base").toString(), "1/25000");
    EXPECT_EQ(v.value("r_frame_rate").toString(), "25/1");
    // A frame lasts 1000 units of 1/25000 second, which is 25 frames per second, so 12 frames make
    // 12000.
    EXPECT_EQ(v.value("duration_ts").toInteger(), kFrames * 1000);
    EXPECT_EQ(v.value("nb_frames").toString(), QString::number(kFrames));
    EXPECT_EQ(v.value("sample_aspect_ratio").toString(), "1:1");
    EXPECT_EQ(v.value("color_primaries").toString(), "bt709");
    EXPECT_EQ(v.value("color_transfer").toString(), "bt709");
    EXPECT_EQ(v.value("color_space").toString(), "bt709");
    EXPECT_EQ(v.value("field_order").toString(), "progressive");
    // The track reference leads to the timecode track and its one sample.
    EXPECT_EQ(v.value("tags").toObject().value("timecode").toString(), "01:00:00:00");

    const QJsonObject t = streams[1].toObject();
    EXPECT_EQ(t.value("codec_type").toString(), "data");
    EXPECT_EQ(t.value("codec_tag_string").toString(), "tmcd");
    EXPECT_EQ(t.value("tags").toObject().value("reel_name").toString(), "REEL01");
    EXPECT_EQ(t.value("tags").toObject().value("timecode").toString(), "01:00:00:00");

    const QJsonObject a = streams[2].toObject();
    EXPECT_EQ(a.value("codec_type").toString(), "audio");
    EXPECT_EQ(a.value("codec_name").toString(), "pcm_s16le");
    EXPECT_EQ(a.value("sample_rate").toString(), "48000");
    EXPECT_EQ(a.value("channels").toInt(), 2);
    EXPECT_EQ(a.value("channel_layout").toString(), "stereo");
    EXPECT_EQ(a.value("time_base").toString(), "1/48000");
    // One video frame spans 48000 / 25 = 1920 audio samples, so 12 frames make 23040.
    EXPECT_EQ(a.value("duration_ts").toInteger(), qint64(kFrames) * 1920);

    const QJsonObject format = root.value("format").toObject();
    // 12 / 25 is 0.48 seconds.
    EXPECT_EQ(format.value("duration").toString().toDouble(), kFrames / 25.0);
    const QJsonObject tags = format.value("tags").toObject();
    EXPECT_EQ(tags.value("com.quillonmedia.test.title").toString(), QStringLiteral("Prüfung"));
    EXPECT_EQ(tags.value("com.quillonmedia.classic.headersize").toString(), "41943040");

    // Every video frame and the timecode sample at the position and size written; audio packets
    // tile each audio chunk exactly, in order (the reader cuts chunks into packets of its own size).
    std::vector<std::pair<qint64, qint64>> video, timecode, audio;
    for (const auto& pv : root.value("packets").toArray()) {
        const QJsonObject p = pv.toObject();
        // ffprobe writes these numbers as JSON strings, so they go through text; toInteger() would
        // give 0.
        const std::pair<qint64, qint64> ps{p.value("pos").toString().toLongLong(),
                                           p.value("size").toString().toLongLong()};
        // The stream index has the same order as the stream checks above.
        switch (p.value("stream_index").toInt()) {
        case 0:
            video.push_back(ps);
            break;
        case 1:
            timecode.push_back(ps);
            break;
        case 2:
            audio.push_back(ps);
            break;
        }
    }
    ASSERT_EQ(video.size(), size_t(kFrames));
    for (int i = 0; i < kFrames; ++i) {
        EXPECT_EQ(video[size_t(i)].first, qint64(movie.videoFrameOffset(i))) << "frame " << i;
        EXPECT_EQ(video[size_t(i)].second, qint64(QLNQTTestMovie::kFrameSize)) << "frame " << i;
    }
    ASSERT_EQ(timecode.size(), 1u);
    EXPECT_EQ(timecode[0].first, qint64(movie.timecodeOffset));
    // The timecode sample is a single 32-bit frame number.
    EXPECT_EQ(timecode[0].second, 4);
    // Counts on across all chunks, so the packets have to follow the order of the chunks in the
    // file.
    size_t next = 0;
    for (const auto& chunk : movie.audioChunks) {
        qint64 at = qint64(chunk.offset);
        const qint64 end = at + chunk.bytes;
        while (at < end) {
            // Stops the test before the list is read past its end if packets are missing.
            ASSERT_LT(next, audio.size());
            EXPECT_EQ(audio[next].first, at);
            at += audio[next].second;
            ++next;
        }
        // The last packet has to end exactly where the chunk does; one that ran over would leave
        // the position beyond the end.
        EXPECT_EQ(at, end);
    }
    // No packet may be left that belongs to none of the chunks.
    EXPECT_EQ(next, audio.size());
}

// Decoded content proves that the tables point at the bytes written, not only that the reader
// repeats the tables' positions.
TEST_P(PeerMovie, ffmpegDecodesTheFramesAndAudioThatWereWritten)
{
    // framemd5 prints one line per decoded frame, with a hash in the last column.
    const ToolRun frames =
        run(QStringLiteral("ffmpeg"), {"-v", "error", "-i", path, "-map", "0:v", "-f", "framemd5", "-"});
    ASSERT_EQ(frames.exitCode, 0) << frames.err.constData();
    EXPECT_TRUE(frames.err.isEmpty()) << frames.err.constData();
    QStringList hashes;
    for (const QByteArray& line : frames.out.split('\n'))
        if (line.startsWith("0,"))
            hashes << QString::fromLatin1(line.split(',').last().trimmed());
    ASSERT_EQ(hashes.size(), kFrames);
    for (int i = 0; i < kFrames; ++i)
        EXPECT_EQ(hashes[i],
                  QCryptographicHash::hash(movie.frames[size_t(i)], QCryptographicHash::Md5).toHex())
            << "frame " << i;

    // The output format is the one the samples are stored in, so one hash over the whole stream
    // can be compared with the source audio. A missing, repeated or misplaced chunk would change
    // it.
    const ToolRun audio = run(QStringLiteral("ffmpeg"), {"-v", "error", "-i", path, "-map", "0:a", "-c:a",
                                                         "pcm_s16le", "-f", "md5", "-"});
    ASSERT_EQ(audio.exitCode, 0) << audio.err.constData();
    EXPECT_EQ(audio.out.trimmed(),
              "MD5=" + QCryptographicHash::hash(movie.audio, QCryptographicHash::Md5).toHex());

    // Decodes the default streams and discards the result, to catch errors that the separate runs
    // did not print.
    const ToolRun null = run(QStringLiteral("ffmpeg"), {"-v", "error", "-i", path, "-f", "null", "-"});
    EXPECT_EQ(null.exitCode, 0);
    EXPECT_TRUE(null.err.isEmpty()) << null.err.constData();
}

// Reads the same file with our own parser and compares typed fields along each track, after
// checking that the tree writes back to identical bytes.
TEST_P(PeerMovie, ourParserReadsBackTheTreeThatWasWritten)
{
    QLNQTAsset asset;
    Error error;
    ASSERT_TRUE(asset.initWithFile(path, &error)) << error.description().toStdString();
    ASSERT_EQ(asset.atoms().size(), 2u);
    EXPECT_EQ(asset.moovAtom()->data(), movie.moov->data());
    const auto mdat = asset.atoms()[1];
    EXPECT_EQ(mdat->type(), QLNQTType("mdat"));
    // The media stays in the file; the atom only knows the size of its payload.
    EXPECT_EQ(mdat->externalPayloadSize(), movie.mediaData.size());
    EXPECT_EQ(mdat->usesLargeSize(), GetParam());
    // The written asset is the header part alone, without the media bytes.
    EXPECT_EQ(asset.assetData(), movie.header);

    const auto moov = asset.moovAtom();
    EXPECT_EQ(moov->movieHeaderAtom()->timeScale(), QLNQTTestMovie::kTimeScale);
    EXPECT_EQ(moov->movieHeaderAtom()->duration(), quint64(kFrames) * 1000);
    // The three tracks use IDs 1 to 3, so the next free one is 4.
    EXPECT_EQ(moov->movieHeaderAtom()->nextTrackID(), 4u);

    const auto vtrak = moov->trackAtomForMediaType(QLNQTType("vide"), 0);
    ASSERT_TRUE(vtrak);
    EXPECT_EQ(vtrak->atomAtPathAs<QLNQTtkhdAtom>(u"tkhd")->width(), 320.0);
    EXPECT_EQ(vtrak->atomAtPathAs<QLNQTsttsAtom>(u"mdia/minf/stbl/stts")->totalDuration(),
              quint64(kFrames) * 1000);
    EXPECT_EQ(vtrak->atomAtPathAs<QLNQTstszAtom>(u"mdia/minf/stbl/stsz")->numberOfEntries(),
              quint32(kFrames));
    const auto stsc = vtrak->atomAtPathAs<QLNQTstscAtom>(u"mdia/minf/stbl/stsc");
    const auto co64 = vtrak->atomAtPathAs<QLNQTChunkOffsetAtom>(u"mdia/minf/stbl/co64");
    // Both tables are needed below, so the test ends here if either lookup gives null.
    ASSERT_TRUE(stsc && co64);
    EXPECT_TRUE(co64->is64Bit());
    // The run table does not store the number of chunks; it is taken from the offset table. For 12
    // frames the chunks hold 5, 5 and 2.
    const auto perChunk = stsc->samplesPerChunk(quint32(co64->chunkOffsets().size()));
    ASSERT_EQ(perChunk.size(), movie.videoChunks.size());
    for (size_t i = 0; i < perChunk.size(); ++i) {
        EXPECT_EQ(perChunk[i], movie.videoChunks[i].samples);
        EXPECT_EQ(co64->chunkOffsets()[i], movie.videoChunks[i].offset);
    }
    // sampleEntry() returns a general atom. The cast succeeds only if the parser created the class
    // that belongs to this media type.
    const auto ventry = std::dynamic_pointer_cast<QLNQTVideoSampleEntryAtom>(
        vtrak->atomAtPathAs<QLNQTstsdAtom>(u"mdia/minf/stbl/stsd")->sampleEntry(0));
    ASSERT_TRUE(ventry);
    EXPECT_EQ(ventry->compressorName(), "Component Y'CbCr 8-bit 4:2:2");
    EXPECT_EQ(ventry->cleanAperture()->widthN, 320u);

    const auto ttrak = moov->trackAtomForMediaType(QLNQTType("tmcd"), 0);
    const auto tentry = std::dynamic_pointer_cast<QLNQTTimecodeSampleEntryAtom>(
        ttrak->atomAtPathAs<QLNQTstsdAtom>(u"mdia/minf/stbl/stsd")->sampleEntry(0));
    ASSERT_TRUE(tentry);
    // 25 frames of 1000 units each make one second at the movie's time scale of 25000.
    EXPECT_EQ(tentry->numberOfFrames(), 25);
    EXPECT_EQ(tentry->frameDuration(), 1000u);
    EXPECT_EQ(tentry->sourceReferenceName(), QByteArray("REEL01"));

    const auto strak = moov->trackAtomForMediaType(QLNQTType("soun"), 0);
    const auto sentry = std::dynamic_pointer_cast<QLNQTSoundSampleEntryAtom>(
        strak->atomAtPathAs<QLNQTstsdAtom>(u"mdia/minf/stbl/stsd")->sampleEntry(0));
    ASSERT_TRUE(sentry);
    const AudioStreamBasicDescription asbd = sentry->streamDescription();
    EXPECT_EQ(asbd.mSampleRate, 48000.0);
    EXPECT_EQ(asbd.mChannelsPerFrame, 2u);
    EXPECT_EQ(asbd.mBitsPerChannel, 16u);
    // Two channels of 16 bits take 2 bytes each, so a frame has 4 bytes.
    EXPECT_EQ(asbd.mBytesPerFrame, 4u);
    EXPECT_EQ(asbd.mFormatFlags, kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked);
    EXPECT_EQ(sentry->channelLayout()->tag, kAudioChannelLayoutTag_Stereo);

    const auto meta = moov->childAs<QLNQTmetaAtom>(QLNQTType("meta"));
    ASSERT_TRUE(meta);
    // The half shows that the value was kept as floating point and not rounded to an integer.
    EXPECT_EQ(meta->valueForKey("com.quillonmedia.classic.bytespersecond").toDouble(), 12582912.5);
    // This number is below the 32-bit range, so it needs the 64-bit integer form with its sign.
    EXPECT_EQ(meta->valueForKey("com.quillonmedia.test.big").toLongLong(), -5000000000LL);
    EXPECT_EQ(meta->valueForKey("com.quillonmedia.classic.headersize").toLongLong(), 41943040);
}

// Runs the whole suite once per header form; the names make clear in the results which one failed.
INSTANTIATE_TEST_SUITE_P(MediaDataSize, PeerMovie, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "LargeSize" : "Size32"; });

} // namespace
