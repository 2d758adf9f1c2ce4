// Sample buffers out of the movie reader against ffprobe's packets: kind, track, times less the
// start offset, size and the bytes themselves.
#include <QCryptographicHash>
#include <QJsonArray>

#include "media/ffmpeg/QLNFFmpegMovieAssetReader.h"
#include "media/ffmpeg/tests/MediaTestSupport.h"
#include "platform/media/FFmpeg.h"

using namespace mediatest;

namespace
{

double samplesRational(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char('/'));
    return parts.size() == 2 && parts[1].toDouble() != 0 ? parts[0].toDouble() / parts[1].toDouble() : 0;
}

} // namespace

TEST(QLNFFmpegMovieAssetReaderSamples, PacketsAgreeWithFFprobe)
{
    QTemporaryDir dir;
    const QStringList tone{"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000"};
    const QStringList video{"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25"};
    for (const auto& [file, args] :
         {std::pair{"prores_pcm16.mov", video + tone +
                                            QStringList{"-map", "0", "-map", "1", "-ac", "16", "-t", "0.4",
                                                        "-c:v", "prores", "-c:a", "pcm_s24le"}},
          {"h264_aac.ts",
           video + tone +
               QStringList{"-map", "0", "-map", "1", "-map", "1", "-t", "0.6", "-c:v", "libx264", "-preset",
                           "ultrafast", "-bf", "2", "-c:a", "aac", "-output_ts_offset", "10"}}}) {
        SCOPED_TRACE(file);
        const QString path = makeFixture(dir, QString::fromLatin1(file), args);
        ASSERT_FALSE(path.isEmpty());
        const QJsonObject probe = ffprobe(path, {"-show_streams", "-show_packets", "-show_data"});
        QMap<int, QJsonObject> streams;
        int videoIndex = -1;
        QMap<int, int> trackOfStream;
        for (const auto& s : probe.value("streams").toArray()) {
            const QJsonObject o = s.toObject();
            streams.insert(o.value("index").toInt(), o);
            if (o.value("codec_type").toString() == QLatin1String("video") && videoIndex < 0)
                videoIndex = o.value("index").toInt();
            if (o.value("codec_type").toString() == QLatin1String("audio")) {
                const int track = int(trackOfStream.size());
                trackOfStream.insert(o.value("index").toInt(), track);
            }
        }
        ASSERT_GE(videoIndex, 0);
        const double start = streams[videoIndex].value("start_time").toString().toDouble();

        QLNFFmpegMovieAssetReader reader(QUrl::fromLocalFile(path), QStringLiteral("test"));
        reader.loadInfo(false, false);
        ASSERT_TRUE(reader.isValid());
        EXPECT_NEAR(reader.startOffset().seconds(), start, 1e-9);

        int count = 0;
        for (const auto& p : probe.value("packets").toArray()) {
            const QJsonObject packet = p.toObject();
            const int index = packet.value("stream_index").toInt();
            if (index != videoIndex && !trackOfStream.contains(index))
                continue;
            SCOPED_TRACE(count);
            int32_t track = -7;
            const SampleBufferRef s = reader.nextSampleBufferForTrackIndex(&track);
            ASSERT_TRUE(s);
            const double tb = samplesRational(streams[index].value("time_base").toString());
            const double pts = packet.value("pts").toDouble() * tb - start;
            QByteArray bytes = bytesFromHexDump(packet.value("data").toString());
            ASSERT_EQ(bytes.size(), packet.value("size").toString().toInt());
            if (index == videoIndex) {
                EXPECT_EQ(s->mediaType(), kCMMediaType_Video);
                EXPECT_EQ(track, 0);
                EXPECT_NEAR(s->decodeTimeStamp().seconds(), packet.value("dts").toDouble() * tb - start,
                            1e-9);
                EXPECT_NEAR(s->duration().seconds(), packet.value("duration").toDouble() * tb, 1e-9);
            } else {
                EXPECT_EQ(s->mediaType(), kCMMediaType_Audio);
                EXPECT_EQ(track, trackOfStream[index]);
                if (streams[index].value("codec_name").toString() == QLatin1String("aac")) {
                    ASSERT_EQ(uint8_t(bytes[0]), 0xFF); // ADTS in TS; the sample starts after it
                    bytes.remove(0, (bytes[1] & 1) ? 7 : 9);
                } else {
                    const int bytesPerFrame = streams[index].value("channels").toInt() * 3;
                    EXPECT_EQ(s->numSamples(), bytes.size() / bytesPerFrame);
                }
            }
            EXPECT_NEAR(s->presentationTimeStamp().seconds(), pts, 1e-9);
            EXPECT_EQ(sampleBufferBytes(s).size(), bytes.size());
            EXPECT_EQ(QCryptographicHash::hash(sampleBufferBytes(s), QCryptographicHash::Md5).toHex(),
                      QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
            ++count;
        }
        EXPECT_GT(count, 20);
        int32_t track = -7;
        EXPECT_FALSE(reader.nextSampleBufferForTrackIndex(&track));
        EXPECT_EQ(track, -7);
        EXPECT_TRUE(reader.finishedReading());
    }
}

// An ADTS header is 7 bytes, 9 when a CRC follows it (protection_absent 0).
TEST(QLNFFmpegMovieAssetReaderSamples, AdtsHeaderIsSkippedWithItsCrc)
{
    QTemporaryDir dir;
    const QString path =
        makeFixture(dir, "aac.ts",
                    {"-f", "lavfi", "-i", "testsrc2=size=64x64:rate=25", "-f", "lavfi", "-i",
                     "sine=sample_rate=48000", "-t", "0.2", "-c:v", "mpeg2video", "-c:a", "aac"});
    ASSERT_FALSE(path.isEmpty());
    QLNFFmpegMovieAssetReader reader(QUrl::fromLocalFile(path), QStringLiteral("test"));
    reader.loadInfo(false, false);
    ASSERT_TRUE(reader.isValid());
    int audio = -1;
    for (unsigned i = 0; i < reader.formatContext()->nb_streams; ++i)
        if (reader.formatContext()->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            audio = int(i);
    ASSERT_GE(audio, 0);
    for (const auto& [second, expected] :
         {std::pair{uint8_t(0xF1), 393}, {uint8_t(0xF0), 391}, {uint8_t(0x00), 400}}) {
        AVPacketPtr packet = makeAVPacket();
        ASSERT_EQ(av_new_packet(packet.get(), 400), 0);
        memset(packet->data, 0x11, 400);
        packet->data[0] = 0xFF;
        packet->data[1] = second;
        packet->stream_index = audio;
        packet->pts = packet->dts = 0;
        const SampleBufferRef s = reader.createCMSampleBufferWithAudioPacket(packet.get());
        ASSERT_TRUE(s);
        EXPECT_EQ(sampleBufferBytes(s).size(), expected) << int(second);
    }
}
