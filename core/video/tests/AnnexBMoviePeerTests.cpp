// An x264 Annex-B stream, split into access units by libavformat, converted to AVCC by the
// sample-buffer helpers and muxed into a QuickTime movie, must decode in ffmpeg exactly as the
// original stream does.
#include "core/video/QLNRecorderEngineCMSampleBufferUtilities.h"
#include "core/video/tests/AnnexBTestSupport.h"
#include "platform/media/FFmpeg.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

using U = QLNRecorderEngineCMSampleBufferUtilities;

namespace
{

struct ProcessResult {
    // Stays -1 when the program never starts or runs out of time, so checking for 0 covers those
    // cases too.
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

ProcessResult run(const QString& program, const QStringList& arguments)
{
    QProcess p;
    p.start(program, arguments);
    ProcessResult r;
    // A missing program fails the first wait at once; a hanging one gets two minutes, and the
    // QProcess destructor then kills it.
    if (!p.waitForStarted() || !p.waitForFinished(120000))
        return r;
    // The exit code of a crashed process means nothing, so a crash counts as -1.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// x264 leads the SEI and slice after the parameter sets with three-byte start codes; the
// converter takes four-byte ones only, so the test widens them first.
QByteArray widenStartCodes(const QByteArray& in)
{
    QByteArray out;
    for (qsizetype i = 0; i < in.size(); ++i) {
        // A zero goes in only where no zero stands before the pattern: 00 00 01 becomes 00 00 00
        // 01, while an existing four-byte code, seen from its second byte, is left alone.
        if (i + 2 < in.size() && in[i] == 0 && in[i + 1] == 0 && in[i + 2] == 1 && (i == 0 || in[i - 1] != 0))
            out.append('\0');
        out.append(in[i]);
    }
    return out;
}

// The units of an Annex-B frame with four-byte start codes.
QList<QByteArray> annexBUnits(const QByteArray& frame)
{
    QList<QByteArray> units;
    // The explicit length is needed because the literal begins with a zero byte and would
    // otherwise be read as empty.
    const QByteArray sc("\x00\x00\x00\x01", 4);
    qsizetype pos = frame.indexOf(sc);
    while (pos >= 0) {
        const qsizetype next = frame.indexOf(sc, pos + 4);
        // The last unit has no following start code and runs to the end. For 00 00 00 01 67 AA 00
        // 00 00 01 68, next is 6 and the first unit is the two bytes 67 AA.
        units.append(frame.mid(pos + 4, next < 0 ? -1 : next - pos - 4));
        pos = next;
    }
    return units;
}

// Builds the decoder configuration record for one sequence and one picture parameter set. Bytes 1
// to 3 of the sequence set (profile, compatibility, level) are repeated up front, so it must hold
// at least four bytes.
QByteArray avcC(const QByteArray& sps, const QByteArray& pps)
{
    QByteArray c;
    c.append(char(1)).append(sps[1]).append(sps[2]).append(sps[3]);
    c.append(char(0xFF)); // four-byte lengths
    // The low five bits of 0xE1 count the sequence sets, here one; the size follows in two bytes,
    // high byte first.
    c.append(char(0xE1)).append(char(sps.size() >> 8)).append(char(sps.size())).append(sps);
    c.append(char(1)).append(char(pps.size() >> 8)).append(char(pps.size())).append(pps);
    return c;
}

} // namespace

// Needs ffmpeg with libx264 and ffprobe on the path. The stream is encoded, probed for picture
// types and order, split, converted unit by unit and muxed; the movie is then decoded and compared
// with the stream. Frames are handled in decode order throughout, and displayIndex leads from
// there to display order.
TEST(AnnexBMoviePeer, X264StreamDecodesFromMovie)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString stream = dir.filePath(QStringLiteral("out.h264"));
    const QString movie = dir.filePath(QStringLiteral("movie.mov"));
    ProcessResult r =
        run(QStringLiteral("ffmpeg"),
            {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-frames:v", "25",
             "-c:v", "libx264", "-bsf:v", "h264_mp4toannexb", "-f", "h264", stream});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();

    // Picture types in display order, each with its decode index.
    r = run(QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", "v", "-show_entries",
                                        "frame=coded_picture_number,pict_type", "-of", "csv=p=0", stream});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // Both tables are indexed by decode position, the order in which the access units are read and
    // written later.
    std::vector<int64_t> displayIndex(25, -1);
    std::vector<char> pictType(25, '?');
    int64_t display = 0;
    for (const QByteArray& line : r.out.split('\n')) {
        const QList<QByteArray> fields = line.trimmed().split(',');
        if (fields.size() < 2)
            continue;
        // The type comes first in a row although it is asked for second. A second row "P,4" means
        // that the picture decoded at index 4 is a P frame shown at position 1.
        const int coded = fields[1].toInt();
        ASSERT_TRUE(coded >= 0 && coded < 25);
        pictType[size_t(coded)] = fields[0].at(0);
        displayIndex[size_t(coded)] = display++;
    }
    ASSERT_EQ(display, 25);

    Error error;
    AVFormatInputPtr input = openAVFormatInput(stream, nullptr, nullptr, &error);
    ASSERT_TRUE(input) << error.description().toStdString();
    std::vector<QByteArray> accessUnits;
    AVPacketPtr packet = makeAVPacket();
    while (av_read_frame(input.get(), packet.get()) >= 0) {
        accessUnits.push_back(
            widenStartCodes(QByteArray(reinterpret_cast<const char*>(packet->data), packet->size)));
        // The bytes were copied above, so the packet can give up its buffer before the next read
        // fills it again.
        av_packet_unref(packet.get());
    }
    ASSERT_EQ(accessUnits.size(), 25u);

    QByteArray sps, pps;
    // The low five bits of a unit's first byte are its NAL type: 7 is a sequence parameter set, 8
    // a picture parameter set. The first access unit has to carry both.
    for (const QByteArray& u : annexBUnits(accessUnits[0])) {
        if ((u[0] & 0x1F) == 7)
            sps = u;
        else if ((u[0] & 0x1F) == 8)
            pps = u;
    }
    ASSERT_FALSE(sps.isEmpty());
    ASSERT_FALSE(pps.isEmpty());
    const QByteArray config = avcC(sps, pps);
    const auto format =
        FormatDescription::createVideo(kCMVideoCodecType_H264, 320, 240,
                                       {{kCMFormatDescriptionExtension_SampleDescriptionExtensionAtoms,
                                         QVariantMap{{QStringLiteral("avcC"), config}}}});
    ASSERT_TRUE(format);

    // Reordering delay, so that every presentation time is at or after its decode time.
    int64_t delay = 0;
    // For decode order I P B B with display positions 0, 3, 1, 2, the largest lead of decode over
    // display is 1. Presentation times become 1, 4, 2, 3 against decode times 0, 1, 2, 3, so none
    // comes early.
    for (size_t i = 0; i < 25; ++i)
        delay = std::max(delay, int64_t(i) - displayIndex[i]);

    AVFormatOutputPtr output = makeAVFormatOutput("mov", movie, &error);
    ASSERT_TRUE(output) << error.description().toStdString();
    AVStream* st = avformat_new_stream(output.get(), nullptr);
    ASSERT_TRUE(st);
    st->time_base = {1, 25};
    st->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    st->codecpar->codec_id = AV_CODEC_ID_H264;
    st->codecpar->width = 320;
    st->codecpar->height = 240;
    // libavformat frees this block along with the stream, so it must come from its own allocator;
    // the zeroed padding is there for bit readers that run past the end.
    st->codecpar->extradata =
        static_cast<uint8_t*>(av_mallocz(size_t(config.size()) + AV_INPUT_BUFFER_PADDING_SIZE));
    ASSERT_TRUE(st->codecpar->extradata);
    memcpy(st->codecpar->extradata, config.constData(), size_t(config.size()));
    st->codecpar->extradata_size = int(config.size());
    ASSERT_TRUE(FF_CHECK(&error, avio_open, &output->pb, movie.toUtf8().constData(), AVIO_FLAG_WRITE))
        << error.description().toStdString();
    ASSERT_TRUE(FF_CHECK(&error, avformat_write_header, output.get(), nullptr))
        << error.description().toStdString();

    for (size_t i = 0; i < accessUnits.size(); ++i) {
        OSStatus status = 0;
        const MediaTime pts = MediaTime::make(displayIndex[i] + delay, 25);
        const SampleBufferRef annexB =
            SampleBuffer::createReady(BlockBuffer::createWithData(accessUnits[i]), format, 1,
                                      {{MediaTime::make(1, 25), pts, MediaTime::make(int64_t(i), 25)}},
                                      {size_t(accessUnits[i].size())}, &status);
        ASSERT_TRUE(annexB) << status;
        const uint64_t coding = pictType[i] == 'I' ? 0 : pictType[i] == 'P' ? 1 : 2;
        U::appendAttachmentsIntoBuffer(annexB, coding);

        QString why;
        // The conversion rewrites annexB's own block, so from here on only its attachments are
        // read, not its bytes.
        const SampleBufferRef avcc = U::avccSampleBufferFromAnnexBSampleBuffer(annexB, format, &why);
        ASSERT_TRUE(avcc) << "frame " << i << ": " << why.toStdString();
        const QByteArray data = avcc->dataBuffer()->toByteArray();
        // Passes only if the length prefixes cover the frame exactly, which catches a wrong size
        // before the muxer sees it.
        ASSERT_TRUE(annexb::parseAvcc(data)) << "frame " << i;
        // The picture type survives as the writer reads it from the Annex-B buffer's attachments.
        const QLNFrameType type = U::frameTypeFromSampleBuffer(annexB);
        EXPECT_EQ(U::stringFromFrameType(type), QString(QChar(pictType[i])).toLower()) << "frame " << i;

        AVPacketPtr out = makeAVPacket();
        ASSERT_TRUE(FF_CHECK(&error, av_new_packet, out.get(), int(data.size())));
        memcpy(out->data, data.constData(), size_t(data.size()));
        // The bare values are usable as ticks because the times above were made with a timescale
        // of 25.
        out->pts = avcc->presentationTimeStamp().value;
        out->dts = avcc->decodeTimeStamp().value;
        out->duration = 1;
        out->stream_index = st->index;
        // Marks the frames where a decoder can start, which the movie records for seeking.
        if (type == QLNFrameTypeI)
            out->flags |= AV_PKT_FLAG_KEY;
        // Writing the header may have replaced the stream's time base, so the 1/25 ticks are
        // converted to whatever it is now.
        av_packet_rescale_ts(out.get(), {1, 25}, st->time_base);
        ASSERT_TRUE(FF_CHECK(&error, av_interleaved_write_frame, output.get(), out.get()))
            << error.description().toStdString();
    }
    // The trailer writes the index without which the movie cannot be read, and the output is
    // released before another process opens the file.
    ASSERT_TRUE(FF_CHECK(&error, av_write_trailer, output.get()));
    output.reset();

    r = run(QStringLiteral("ffmpeg"), {"-v", "error", "-i", movie, "-f", "null", "-"});
    EXPECT_EQ(r.exitCode, 0);
    // At this log level ffmpeg prints errors only, so any text means a damaged frame even when the
    // exit code is 0.
    EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();

    // The same pictures as the original stream, frame for frame.
    const auto framesMd5 = [](const QString& file) {
        // Passthrough keeps ffmpeg from repeating or dropping frames to even out the rate, which
        // would shift the two lists against each other.
        return run(QStringLiteral("ffmpeg"), {"-v", "error", "-i", file, "-map", "0:v", "-fps_mode",
                                              "passthrough", "-f", "framemd5", "-"});
    };
    const ProcessResult original = framesMd5(stream);
    const ProcessResult remuxed = framesMd5(movie);
    ASSERT_EQ(original.exitCode, 0) << original.err.toStdString();
    ASSERT_EQ(remuxed.exitCode, 0) << remuxed.err.toStdString();
    const auto hashes = [](const QByteArray& framemd5) {
        QList<QByteArray> h;
        // Only the last column, the hash, is kept; header lines and timestamps may differ between
        // a raw stream and a movie holding the same pictures.
        for (const QByteArray& line : framemd5.split('\n'))
            if (!line.startsWith('#') && !line.trimmed().isEmpty())
                h.append(line.split(',').last().trimmed());
        return h;
    };
    // Without this count, two empty lists would compare equal and the test would pass on no
    // pictures.
    EXPECT_EQ(hashes(original.out).size(), 25);
    EXPECT_EQ(hashes(remuxed.out), hashes(original.out));
}
