/*
 * Copies the first sample's format description into a libavformat stream, then writes one packet
 * per sample in the order given. The order inside the writer is fixed: stream parameters, header,
 * packets, trailer. The finished file can be read back as ffprobe's JSON or as ffmpeg's raw
 * pixels, both through one helper that blocks until the tool ends or a time limit passes. The
 * writer reports failure as text, while the readers show it as empty or short output.
 */
#pragma once
// Writes encoded video samples into a QuickTime movie with libavformat's mov muxer, and asks
// ffprobe/ffmpeg about the result: the independent peer of the video encoder tests.
#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <vector>

#include "platform/media/FFmpeg.h"
extern "C" {
#include <libavutil/bswap.h>
}
#include "platform/media/FormatDescription.h"
#include "platform/media/MediaTypes.h"
#include "platform/media/SampleBuffer.h"

namespace videoenc_test
{

// A name outside these three becomes unspecified, so the movie claims no primaries that the
// description did not give in a known form.
inline AVColorPrimaries avPrimaries(const QString& v)
{
    if (v == kCMFormatDescriptionColorPrimaries_ITU_R_709_2)
        return AVCOL_PRI_BT709;
    if (v == kCMFormatDescriptionColorPrimaries_EBU_3213)
        return AVCOL_PRI_BT470BG;
    if (v == kCMFormatDescriptionColorPrimaries_SMPTE_C)
        return AVCOL_PRI_SMPTE170M;
    return AVCOL_PRI_UNSPECIFIED;
}

// The movie's video track from the samples' format description: codec tag, size, avcC, fields
// and colour as the description states them. Answers an error text, empty on success.
inline QString writeMovie(const QString& path, const std::vector<SampleBufferRef>& samples, int timescale)
{
    // front() below is undefined on an empty vector, so this check has to come first.
    if (samples.empty())
        return QStringLiteral("no samples");
    // The first sample's description serves the whole track; a later sample with another size or
    // codec would still be written under this one.
    const FormatDescriptionRef fd = samples.front()->formatDescription();
    Error error;
    AVFormatOutputPtr oc = makeAVFormatOutput("mov", path, &error);
    if (!oc)
        return error.localizedDescription();
    AVStream* st = avformat_new_stream(oc.get(), nullptr);
    const FourCharCode codec = fd->mediaSubType();
    st->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    // Only 'avc1' is told apart here. Every other subtype is muxed as ProRes, and the tag below
    // keeps which flavour it is.
    st->codecpar->codec_id = codec == fourCC("avc1") ? AV_CODEC_ID_H264 : AV_CODEC_ID_PRORES;
    // A FourCharCode holds its first character in the highest byte, FFmpeg's tags hold it in the
    // lowest: 'avc1' goes from 0x61766331 to 0x31637661.
    st->codecpar->codec_tag = av_bswap32(codec);
    st->codecpar->width = fd->dimensions().width;
    st->codecpar->height = fd->dimensions().height;
    st->time_base = AVRational{1, timescale};
    const QVariantMap x = fd->extensions();
    const QByteArray avcC = x.value(kCMFormatDescriptionExtension_SampleDescriptionExtensionAtoms)
                                .toMap()
                                .value(QStringLiteral("avcC"))
                                .toByteArray();
    if (!avcC.isEmpty()) {
        // libavformat frees extradata together with the stream, so it must come from av_malloc's
        // family. FFmpeg also requires the zeroed padding behind it, which extradata_size leaves
        // out.
        st->codecpar->extradata =
            static_cast<uint8_t*>(av_mallocz(size_t(avcC.size()) + AV_INPUT_BUFFER_PADDING_SIZE));
        memcpy(st->codecpar->extradata, avcC.constData(), size_t(avcC.size()));
        st->codecpar->extradata_size = int(avcC.size());
    }
    const int fields = x.value(kCMFormatDescriptionExtension_FieldCount).toInt();
    const QString detail = x.value(kCMFormatDescriptionExtension_FieldDetail).toString();
    // A missing field count reads as 0 and matches neither branch, which leaves the field order
    // unknown.
    if (fields == 1)
        st->codecpar->field_order = AV_FIELD_PROGRESSIVE;
    else if (fields == 2)
        st->codecpar->field_order =
            detail == kCMFormatDescriptionFieldDetail_SpatialFirstLineEarly ? AV_FIELD_TT : AV_FIELD_BB;
    st->codecpar->color_primaries =
        avPrimaries(x.value(kCMFormatDescriptionExtension_ColorPrimaries).toString());
    st->codecpar->color_trc = AVCOL_TRC_BT709;
    // Any matrix other than 709, a missing one included, is written as SMPTE 170M.
    st->codecpar->color_space = x.value(kCMFormatDescriptionExtension_YCbCrMatrix).toString() ==
                                        kCMFormatDescriptionYCbCrMatrix_ITU_R_709_2
                                    ? AVCOL_SPC_BT709
                                    : AVCOL_SPC_SMPTE170M;
    const QVariantMap par = x.value(kCMFormatDescriptionExtension_PixelAspectRatio).toMap();
    // Without the extension the ratio stays at FFmpeg's default, which means unknown rather than
    // square.
    if (!par.isEmpty())
        st->codecpar->sample_aspect_ratio =
            AVRational{par.value(kCMFormatDescriptionKey_PixelAspectRatioHorizontalSpacing).toInt(),
                       par.value(kCMFormatDescriptionKey_PixelAspectRatioVerticalSpacing).toInt()};
    const QByteArray file = path.toUtf8();
    if (!FF_CHECK(&error, avio_open, &oc->pb, file.constData(), AVIO_FLAG_WRITE))
        return error.localizedDescription();
    // The muxer may replace st->time_base here, so the parameters must be complete before this
    // call and the time base must be read again after it.
    if (!FF_CHECK(&error, avformat_write_header, oc.get(), nullptr))
        return error.localizedDescription();
    AVPacketPtr pkt = makeAVPacket();
    for (const SampleBufferRef& s : samples) {
        const BlockBufferRef data = s->dataBuffer();
        QByteArray bytes(qsizetype(data->dataLength()), Qt::Uninitialized);
        data->copyDataBytes(0, data->dataLength(), bytes.data());
        // Gives the packet a fresh buffer and resets its fields, so flags from the previous sample
        // do not carry over. The write below takes that buffer over and leaves the packet blank
        // for the next round.
        if (av_new_packet(pkt.get(), int(bytes.size())) < 0)
            return QStringLiteral("av_new_packet");
        memcpy(pkt->data, bytes.constData(), size_t(bytes.size()));
        pkt->stream_index = st->index;
        pkt->pts = s->presentationTimeStamp().convertScale(timescale).value;
        // A sample without a decode time is taken to decode in presentation order.
        pkt->dts =
            s->decodeTimeStamp().isNumeric() ? s->decodeTimeStamp().convertScale(timescale).value : pkt->pts;
        pkt->duration = s->duration().convertScale(timescale).value;
        // Only an explicit true marks a dependent frame. With the attachment absent, as intra-only
        // codecs may leave it, the sample counts as a key frame.
        const QVariant depends = s->sampleAttachments(0).value(kCMSampleAttachmentKey_DependsOnOthers);
        if (!depends.isValid() || !depends.toBool())
            pkt->flags |= AV_PKT_FLAG_KEY;
        // Moves the times from the requested scale to the one the muxer settled on. At timescale
        // 25 and a muxer scale of 12800, a pts of 3 becomes 1536.
        av_packet_rescale_ts(pkt.get(), AVRational{1, timescale}, st->time_base);
        if (!FF_CHECK(&error, av_interleaved_write_frame, oc.get(), pkt.get()))
            return error.localizedDescription();
    }
    // The mov muxer writes its sample index here; without it the packets already in the file
    // cannot be played.
    if (!FF_CHECK(&error, av_write_trailer, oc.get()))
        return error.localizedDescription();
    return {};
}

inline QByteArray run(const QString& program, const QStringList& args, int* exitCode = nullptr)
{
    QProcess p;
    p.start(program, args);
    // The limit is in milliseconds, two minutes. A program still running then is killed when p is
    // destroyed, and the caller gets whatever it had printed so far.
    p.waitForFinished(120000);
    if (exitCode)
        *exitCode = p.exitCode();
    return p.readAllStandardOutput();
}

// ffprobe's first video stream and its frames (decoded).
inline QJsonObject probe(const QString& path, bool frames)
{
    QStringList args{QStringLiteral("-v"),           QStringLiteral("error"),           QStringLiteral("-of"),
                     QStringLiteral("json"),         QStringLiteral("-select_streams"), QStringLiteral("v:0"),
                     QStringLiteral("-show_streams")};
    // Listing frames makes ffprobe go through the whole stream, so callers that need only the
    // stream's parameters can leave it out.
    if (frames)
        args << QStringLiteral("-show_frames");
    args << path;
    // Output that is not valid JSON, such as none at all from a tool that failed to start, gives
    // an empty object.
    return QJsonDocument::fromJson(run(QStringLiteral("ffprobe"), args)).object();
}

// The movie decoded by ffmpeg into raw 'uyvy422' frames.
inline QByteArray decodeToUYVY(const QString& path)
{
    // The final "-" sends the frames to standard output, back to back with no header. Each takes
    // width * height * 2 bytes, so 1920x1080 gives 4147200 per frame.
    return run(QStringLiteral("ffmpeg"),
               {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path,
                QStringLiteral("-f"), QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"),
                QStringLiteral("uyvy422"), QStringLiteral("-")});
}

} // namespace videoenc_test
