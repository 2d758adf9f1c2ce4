// A/53 caption extraction checked against libavcodec: its encoders write the GA94 SEI and user
// data from frame side data, its decoders export what they find as AV_FRAME_DATA_A53_CC.
#include <gtest/gtest.h>

#include <QMap>

#include "platform/captions/QLNCCUtilities.h"
#include "platform/media/FFmpeg.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

namespace
{

// The two lists run in parallel: pts[k] belongs to packets[k] and, as encode uses the frame number
// as pts, tells which frame's triplets to expect.
struct Encoded {
    QList<QByteArray> packets;
    QList<int64_t> pts;
};

// Frame i's triplets; frames 3 and 4 hold runs of zero bytes that the H.264 encoder must escape
// with emulation-prevention bytes (MPEG-2 has no escape, so its user data never holds them), frame
// 5 has none.
QByteArray tripletsForFrame(int i, bool zeroRuns = true)
{
    // Without zero runs, i % 3 yields just 0 to 2, so the special cases are never reached and
    // frame 5 has captions as well. The default still uses the full i, giving 0xC1 for frame 0 and
    // 0xC5 for frame 4, so a mix-up between frames shows.
    switch (zeroRuns ? i : i % 3) {
    case 3:
        return QByteArray::fromHex("fc0000"
                                   "000000"
                                   "000001"
                                   "fa0000");
    case 4:
        // In H.264 the start of this, fe 00 00 00 00 03, is stored as fe 00 00 03 00 00 03 03. The
        // last 03 is data, so an extractor that strips too much or too little gives different
        // bytes.
        return QByteArray::fromHex("fe0000"
                                   "000003"
                                   "fc8080");
    case 5:
        return QByteArray();
    default:
        return QByteArray::fromHex("fc") + QByteArray(1, char(0xC1 + i)) +
               QByteArray::fromHex("80"
                                   "fd8080"
                                   "fa0000");
    }
}

// Encodes small synthetic frames with captions attached as side data, which the a53cc option has
// the encoder write into the stream. An encoder that is absent or does not open gives an empty
// result, which the H.264 tests take as a reason to skip.
Encoded encode(const char* encoderName, int frames, bool zeroRuns = true)
{
    Encoded out;
    const AVCodec* codec = avcodec_find_encoder_by_name(encoderName);
    if (!codec)
        return out;
    AVCodecContextPtr ctx = makeAVCodecContext(codec);
    ctx->width = 160;
    ctx->height = 96;
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    ctx->time_base = AVRational{1001, 30000};
    ctx->framerate = AVRational{30000, 1001};
    // Without B-frames packets come out in frame order, so decoded frames can be matched to
    // packets by index.
    ctx->max_b_frames = 0;
    ctx->gop_size = 10;
    av_opt_set_int(ctx->priv_data, "a53cc", 1, 0);
    if (std::string(encoderName) == "libx264") {
        av_opt_set(ctx->priv_data, "preset", "ultrafast", 0);
        av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
    }
    if (!ffCheck(avcodec_open2(ctx.get(), codec, nullptr), "avcodec_open2"))
        return out;
    AVPacketPtr packet = makeAVPacket();
    auto drain = [&] {
        while (avcodec_receive_packet(ctx.get(), packet.get()) >= 0) {
            out.packets << QByteArray(reinterpret_cast<const char*>(packet->data), packet->size);
            out.pts << packet->pts;
            av_packet_unref(packet.get());
        }
    };
    for (int i = 0; i < frames; ++i) {
        // A new frame for each picture, as the encoder may still hold the last one's buffers, and
        // so that no caption side data carries over.
        AVFramePtr frame = makeAVFrame();
        frame->format = ctx->pix_fmt;
        frame->width = ctx->width;
        frame->height = ctx->height;
        frame->pts = i;
        if (av_frame_get_buffer(frame.get(), 0) < 0)
            return {};
        // Planes 1 and 2 are chroma, with half the rows in 4:2:0. The size uses linesize, which
        // may be wider than the picture.
        for (int p = 0; p < 3; ++p)
            memset(frame->data[p], 16 * (i + p),
                   size_t(frame->linesize[p]) * size_t(p ? ctx->height / 2 : ctx->height));
        const QByteArray cc = tripletsForFrame(i, zeroRuns);
        if (!cc.isEmpty()) {
            AVFrameSideData* sd =
                av_frame_new_side_data(frame.get(), AV_FRAME_DATA_A53_CC, size_t(cc.size()));
            memcpy(sd->data, cc.constData(), size_t(cc.size()));
        }
        EXPECT_TRUE(FF_CHECK(nullptr, avcodec_send_frame, ctx.get(), frame.get()));
        drain();
    }
    // A null frame tells the encoder to finish; the drain after it collects packets it was still
    // holding.
    EXPECT_TRUE(FF_CHECK(nullptr, avcodec_send_frame, ctx.get(), nullptr));
    drain();
    return out;
}

// What libavcodec's decoder exports for each packet, by packet order (no reordering here).
QList<QByteArray> decodedCaptions(AVCodecID id, const QList<QByteArray>& packets)
{
    QList<QByteArray> out;
    AVCodecContextPtr ctx = makeAVCodecContext(avcodec_find_decoder(id));
    if (!ctx || !ffCheck(avcodec_open2(ctx.get(), ctx->codec, nullptr), "avcodec_open2"))
        return out;
    AVPacketPtr packet = makeAVPacket();
    AVFramePtr frame = makeAVFrame();
    auto drain = [&] {
        while (avcodec_receive_frame(ctx.get(), frame.get()) >= 0) {
            const AVFrameSideData* sd = av_frame_get_side_data(frame.get(), AV_FRAME_DATA_A53_CC);
            // A frame without captions adds an empty entry instead of none, so index k still
            // stands for packet k.
            out << (sd ? QByteArray(reinterpret_cast<const char*>(sd->data), int(sd->size)) : QByteArray());
            av_frame_unref(frame.get());
        }
    };
    for (const QByteArray& p : packets) {
        // av_new_packet adds the zeroed padding that libavcodec's parsers may read beyond the
        // data, which the QByteArray does not promise.
        av_new_packet(packet.get(), int(p.size()));
        memcpy(packet->data, p.constData(), size_t(p.size()));
        avcodec_send_packet(ctx.get(), packet.get());
        av_packet_unref(packet.get());
        drain();
    }
    avcodec_send_packet(ctx.get(), nullptr);
    drain();
    return out;
}

// Annex B to 4-byte length prefixes, as the system's H.264 samples are stored.
QByteArray toAVCC(const QByteArray& annexB)
{
    QByteArray out;
    QList<int> starts;
    for (int i = 0; i + 2 < annexB.size(); ++i)
        if (annexB[i] == 0 && annexB[i + 1] == 0 && annexB[i + 2] == 1)
            starts << i + 3;
    for (int k = 0; k < starts.size(); ++k) {
        // The next NAL's start minus 3 drops its 00 00 01, and the loop drops the extra zero of a
        // four-byte start code. In 00 00 00 01 67 AA 00 00 00 01 68 the starts are 4 and 10, so
        // end goes from 7 to 6 and leaves 67 AA. Trimming loses no data, because a NAL unit cannot
        // end in a zero byte.
        int end = k + 1 < starts.size() ? starts[k + 1] - 3 : int(annexB.size());
        while (end > starts[k] && annexB[end - 1] == 0)
            --end;
        const QByteArray nal = annexB.mid(starts[k], end - starts[k]);
        const uint32_t n = uint32_t(nal.size());
        out.append(char(n >> 24)).append(char(n >> 16)).append(char(n >> 8)).append(char(n)).append(nal);
    }
    return out;
}

// Checks the extractor twice: against the triplets that went in, for both Annex B and
// length-prefixed packets, and then against what libavcodec's decoder finds. Eight frames take in
// the zero-run frames 3 and 4 and the captionless frame 5.
TEST(CaptionPeer, H264GA94SEIFromLibx264)
{
    const int frames = 8;
    const Encoded enc = encode("libx264", frames);
    if (enc.packets.isEmpty())
        GTEST_SKIP() << "libx264 is not available";
    ASSERT_EQ(enc.packets.size(), frames);
    bool sawEscape = false;
    for (int k = 0; k < enc.packets.size(); ++k) {
        const QByteArray expected = tripletsForFrame(int(enc.pts[k]));
        // Proves that the stream really contains escapes; otherwise the comparisons would pass
        // without ever testing their removal.
        sawEscape |= enc.packets[k].contains(QByteArray::fromHex("000003"));
        for (const QByteArray& form : {enc.packets[k], toAVCC(enc.packets[k])}) {
            const auto cc = QLNCCUtilities::extractCCDataFromH264Packet(form);
            if (expected.isEmpty()) {
                EXPECT_FALSE(cc) << "frame " << enc.pts[k];
            } else {
                // ASSERT rather than EXPECT, since the next line dereferences cc.
                ASSERT_TRUE(cc) << "frame " << enc.pts[k];
                EXPECT_EQ(cc->data().toHex(), expected.toHex()) << "frame " << enc.pts[k];
            }
        }
    }
    EXPECT_TRUE(sawEscape) << "the encoder wrote no emulation-prevention byte: the fixture lost its point";

    // The decoder's export agrees with ours, packet by packet.
    const QList<QByteArray> decoded = decodedCaptions(AV_CODEC_ID_H264, enc.packets);
    ASSERT_EQ(decoded.size(), enc.packets.size());
    for (int k = 0; k < decoded.size(); ++k) {
        const auto cc = QLNCCUtilities::extractCCDataFromH264Packet(enc.packets[k]);
        // No result and no side data both become an empty array, so frame 5 compares equal.
        EXPECT_EQ(cc ? cc->data().toHex() : QByteArray(), decoded[k].toHex()) << k;
    }
}

TEST(CaptionPeer, MPEG2GA94UserDataFromTheMPEG2Encoder)
{
    const int frames = 6;
    const Encoded enc = encode("mpeg2video", frames, false);
    ASSERT_EQ(enc.packets.size(), frames);
    const QList<QByteArray> decoded = decodedCaptions(AV_CODEC_ID_MPEG2VIDEO, enc.packets);
    ASSERT_EQ(decoded.size(), frames);
    for (int k = 0; k < frames; ++k) {
        // Frame numbers become time at 30000/1001 frames per second: frame 2 is at 2002/30000. The
        // extractor has to hand this value back unchanged with the captions.
        const MediaTime pts = MediaTime::make(enc.pts[k] * 1001, 30000);
        const auto cc = QLNCCUtilities::extractCCDataFromMPEG2Packet(enc.packets[k], pts);
        const QByteArray expected = tripletsForFrame(int(enc.pts[k]), false);
        EXPECT_EQ(cc ? cc->data().toHex() : QByteArray(), expected.toHex()) << k;
        EXPECT_EQ(cc ? cc->data().toHex() : QByteArray(), decoded[k].toHex()) << k;
        if (cc) {
            EXPECT_EQ(cc->presentationTimeStamp(), pts);
        }
    }
}

// Cuts a packet at every length from 0 up to one byte short, in both stream forms. Finding
// captions is no failure, as a cut may fall after the SEI.
TEST(CaptionPeer, DamagedH264PacketsNeverReadPastTheirEnd)
{
    const Encoded enc = encode("libx264", 3);
    if (enc.packets.isEmpty())
        GTEST_SKIP() << "libx264 is not available";
    const QByteArray avcc = toAVCC(enc.packets[0]);
    // Each truncation sits in a buffer of exactly its size, so a sanitizer run sees any overread.
    for (const QByteArray& whole : {enc.packets[0], avcc}) {
        for (int n = 0; n < whole.size(); ++n) {
            const QByteArray cut(whole.constData(), n);
            const auto cc = QLNCCUtilities::extractCCDataFromH264Packet(cut);
            if (cc) {
                // Whatever is returned has to be whole three-byte triplets whose number agrees
                // with the reported count.
                EXPECT_EQ(cc->ccCount() * 3, cc->data().size());
            }
        }
    }
    // A length prefix claiming more than is there ends the walk.
    QByteArray lying = avcc;
    // Makes the first NAL length at least 0x7F000000, far more than the packet holds.
    lying[0] = char(0x7F);
    EXPECT_FALSE(QLNCCUtilities::extractCCDataFromH264Packet(lying));
    // The cast picks the pointer-and-size overload, which must take a null buffer of size 0.
    EXPECT_FALSE(QLNCCUtilities::extractCCDataFromH264Packet(static_cast<const uint8_t*>(nullptr), 0));
    // A user data start code followed by three bytes, one short of the four-byte GA94 identifier.
    EXPECT_FALSE(QLNCCUtilities::extractCCDataFromMPEG2Packet(QByteArray::fromHex("000001b2474139"),
                                                              MediaTime::zero()));
}

} // namespace
