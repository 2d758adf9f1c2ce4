// The slice-threaded conversion writes the caller's planes with the same bytes as libswscale on
// one thread, across formats, sizes that do not split evenly, scaling and geometry changes; 4:2:0
// into packed 4:2:2, which takes a route of its own, too.
#include <gtest/gtest.h>
#include <random>
#include <vector>

extern "C" {
#include <libavutil/imgutils.h>
}

#include "platform/media/FFmpeg.h"
#include "platform/media/FrameScaler.h"

namespace
{

struct Image {
    int width = 0, height = 0;
    AVPixelFormat format = AV_PIX_FMT_NONE;
    uint8_t* data[4] = {};
    int strides[4] = {};
    std::vector<uint8_t> bytes;

    Image(int w, int h, AVPixelFormat f) : width(w), height(h), format(f)
    {
        // Rows padded past their width, as pooled buffers are.
        av_image_fill_linesizes(strides, f, w + 64);
        const int size = av_image_fill_pointers(data, f, h, nullptr, strides);
        bytes.assign(size_t(size), 0xA5);
        av_image_fill_pointers(data, f, h, bytes.data(), strides);
    }
    void randomise(unsigned seed)
    {
        std::mt19937 rng(seed);
        for (uint8_t& b : bytes)
            b = uint8_t(rng());
        // High-depth samples within their range.
        const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
        if (d && d->comp[0].depth > 8 && d->comp[0].depth < 16)
            for (size_t i = 0; i + 1 < bytes.size(); i += 2)
                bytes[i + 1] &= uint8_t((1 << (d->comp[0].depth - 8)) - 1);
    }
};

Image reference(const Image& in, int w, int h, AVPixelFormat f, int flags)
{
    Image out(w, h, f);
    SwsContextPtr c(
        sws_getContext(in.width, in.height, in.format, w, h, f, flags, nullptr, nullptr, nullptr));
    EXPECT_TRUE(c);
    if (c)
        sws_scale(c.get(), in.data, in.strides, 0, in.height, out.data, out.strides);
    return out;
}

TEST(FrameScaler, ThreadedConversionEqualsOneThreadInTheCallersPlanes)
{
    struct Case {
        AVPixelFormat from;
        int w, h;
        AVPixelFormat to;
        int outW, outH;
    };
    const Case cases[] = {
        {AV_PIX_FMT_YUV422P10LE, 1920, 1080, AV_PIX_FMT_UYVY422, 1920, 1080}, // ProRes to 2vuy
        {AV_PIX_FMT_YUV420P, 1920, 1080, AV_PIX_FMT_UYVY422, 1920, 1080},     // H.264 to 2vuy
        {AV_PIX_FMT_YUV420P, 726, 483, AV_PIX_FMT_UYVY422, 726, 483},         // uneven slices
        {AV_PIX_FMT_YUV420P, 1280, 720, AV_PIX_FMT_YUYV422, 1280, 720},       // the general route
        {AV_PIX_FMT_YUV420P, 64, 16, AV_PIX_FMT_UYVY422, 64, 16},             // the least split
        {AV_PIX_FMT_YUV420P, 38, 2, AV_PIX_FMT_UYVY422, 38, 2},               // one chroma row
        {AV_PIX_FMT_YUV422P10LE, 1920, 1080, AV_PIX_FMT_BGRA, 640, 360},      // scaled
        {AV_PIX_FMT_UYVY422, 1280, 720, AV_PIX_FMT_YUV422P10LE, 1920, 1080},  // planar out
    };
    for (int threads : {4, 1}) {
        // One scaler for all the cases: each is a change of geometry.
        FrameScaler scaler(threads);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(av_get_pix_fmt_name(c.from)) + " " + std::to_string(c.w) + " -> " +
                         av_get_pix_fmt_name(c.to) + " " + std::to_string(c.outW) + " on " +
                         std::to_string(threads));
            Image in(c.w, c.h, c.from);
            in.randomise(unsigned(c.w + c.h));
            const int flags = c.w == c.outW && c.h == c.outH ? SWS_BICUBIC : SWS_BILINEAR;
            const Image expected = reference(in, c.outW, c.outH, c.to, flags);
            Image out(c.outW, c.outH, c.to);
            ASSERT_TRUE(scaler.scale({c.w, c.h, c.from, c.outW, c.outH, c.to, flags}, in.data, in.strides,
                                     out.data, out.strides));
            EXPECT_TRUE(out.bytes == expected.bytes);
            // The same geometry again reuses the context and still converts the new picture.
            in.randomise(7);
            const Image again = reference(in, c.outW, c.outH, c.to, flags);
            ASSERT_TRUE(scaler.scale({c.w, c.h, c.from, c.outW, c.outH, c.to, flags}, in.data, in.strides,
                                     out.data, out.strides));
            EXPECT_TRUE(out.bytes == again.bytes);
        }
    }
}

TEST(FrameScaler, ThreadCountsAndRefusals)
{
    Image in(720, 576, AV_PIX_FMT_YUV422P10LE);
    in.randomise(3);
    const Image expected = reference(in, 720, 576, AV_PIX_FMT_UYVY422, SWS_BICUBIC);
    FrameScaler scaler(1);
    const FrameScaler::Geometry g{720,        576, AV_PIX_FMT_YUV422P10LE, 720, 576, AV_PIX_FMT_UYVY422,
                                  SWS_BICUBIC};
    for (int threads : {1, 0, 3, 1}) {
        SCOPED_TRACE(threads);
        scaler.setThreadCount(threads);
        Image out(720, 576, AV_PIX_FMT_UYVY422);
        ASSERT_TRUE(scaler.scale(g, in.data, in.strides, out.data, out.strides));
        EXPECT_TRUE(out.bytes == expected.bytes);
    }
    Image out(720, 576, AV_PIX_FMT_UYVY422);
    FrameScaler::Geometry bad = g;
    bad.destinationFormat = AV_PIX_FMT_NONE;
    EXPECT_FALSE(scaler.scale(bad, in.data, in.strides, out.data, out.strides));
    bad = g;
    bad.sourceHeight = 0;
    EXPECT_FALSE(scaler.scale(bad, in.data, in.strides, out.data, out.strides));
    // A refusal leaves the scaler usable.
    EXPECT_TRUE(scaler.scale(g, in.data, in.strides, out.data, out.strides));
}

} // namespace
