// v210 packing against FFmpeg's v210 codecs, conversions and scaling modes of the transfer.
#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <random>

#include "platform/media/FFmpeg.h"
#include "platform/media/PixelTransfer.h"

namespace
{

struct Planes10 {
    int width, height;
    std::vector<uint16_t> y, cb, cr;
    // cr takes its size from cb, which works only while cb is declared before cr: members are
    // initialised in declaration order, not in the order of this list.
    Planes10(int w, int h) : width(w), height(h), y(size_t(w) * h), cb(size_t((w + 1) / 2) * h), cr(cb.size())
    {
    }
    // Rounds up so that the last pixel of an odd row still has chroma: width 7 gives 4 pairs,
    // width 1 gives 1. It has to agree with the rounding in the constructor, or row offsets would
    // drift away from the plane sizes.
    int cw() const { return (width + 1) / 2; }
};

Planes10 randomPlanes(int w, int h, unsigned seed)
{
    Planes10 p(w, h);
    std::mt19937 rng(seed);
    // Takes in the lowest and highest 10-bit codes, which a picture in video range would leave
    // out. The caller's seed makes a failing width repeatable.
    std::uniform_int_distribution<int> d(0, 1023);
    for (auto* v : {&p.y, &p.cb, &p.cr})
        for (auto& s : *v)
            s = uint16_t(d(rng));
    return p;
}

void pack(const Planes10& p, PixelBuffer& b)
{
    // Strides are in bytes while the planes hold 16-bit samples, hence the doubling: 1920 pixels
    // make 3840 bytes of luma and 1920 bytes of each chroma. b must already be a v210 buffer of
    // p's size, as nothing here checks it.
    PixelTransfer::packV210(p.y.data(), size_t(p.width) * 2, p.cb.data(), size_t(p.cw()) * 2, p.cr.data(),
                            size_t(p.cw()) * 2, p.width, p.height, b.baseAddress(), b.bytesPerRow());
}

TEST(V210, PackUnpackIsExactOnTenBitData)
{
    // Whole 48-pixel blocks, a partial block, a partial 6-pixel group, one pixel.
    for (int w : {1920, 1280, 720, 7, 1}) {
        // v210 puts 6 pixels into 16 bytes and pads rows to blocks of 48 pixels. 1920 is 40
        // blocks, 1280 is 26 blocks and 32 pixels, and 7 is one group and a single pixel.
        SCOPED_TRACE(w);
        const Planes10 in = randomPlanes(w, 3, unsigned(w));
        auto b = PixelBuffer::create(w, 3, kCVPixelFormatType_422YpCbCr10);
        ASSERT_TRUE(b);
        pack(in, *b);
        // Starts zero-filled, so a sample that unpacking skips shows up as a mismatch unless the
        // random input was 0 there.
        Planes10 out(w, 3);
        PixelTransfer::unpackV210(b->baseAddress(), b->bytesPerRow(), w, 3, out.y.data(), size_t(w) * 2,
                                  out.cb.data(), size_t(out.cw()) * 2, out.cr.data(), size_t(out.cw()) * 2);
        EXPECT_EQ(out.y, in.y);
        EXPECT_EQ(out.cb, in.cb);
        EXPECT_EQ(out.cr, in.cr);
    }
}

// FFmpeg's v210 decoder reads what we pack as the same samples.
TEST(V210, FFmpegDecoderReadsOurRows)
{
    // 726 is 15 blocks of 48 and one more group of 6, so its rows end in a partial block but not
    // in a partial group.
    for (int w : {1920, 1280, 726}) {
        SCOPED_TRACE(w);
        const int h = 4;
        const Planes10 in = randomPlanes(w, h, 7u + unsigned(w));
        auto b = PixelBuffer::create(w, h, kCVPixelFormatType_422YpCbCr10);
        ASSERT_TRUE(b);
        // Gives the whole buffer defined contents first, since a 726-pixel row does not fill its
        // last block and the decoder is handed complete rows, padding included.
        b->fillBlack();
        pack(in, *b);

        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_V210);
        ASSERT_TRUE(codec);
        AVCodecContextPtr ctx = makeAVCodecContext(codec);
        ctx->width = w;
        ctx->height = h;
        ASSERT_TRUE(FF_CHECK(nullptr, avcodec_open2, ctx.get(), codec, nullptr));
        AVPacketPtr pkt = makeAVPacket();
        // The packet borrows these bytes without holding a reference, so b must live at least
        // until the send returns; FFmpeg copies packet data that is not reference counted.
        pkt->data = b->baseAddress();
        // No stride travels with the packet. The decoder derives its row length from the width, so
        // the buffer's row bytes have to follow the v210 rule too, such as 5120 for 1920 pixels.
        pkt->size = int(b->bytesPerRow()) * h;
        ASSERT_TRUE(FF_CHECK(nullptr, avcodec_send_packet, ctx.get(), pkt.get()));
        AVFramePtr f = makeAVFrame();
        ASSERT_TRUE(FF_CHECK(nullptr, avcodec_receive_frame, ctx.get(), f.get()));
        for (int r = 0; r < h; ++r) {
            // linesize counts bytes and may be larger than the samples need, so the row offset is
            // added before the cast to 16-bit samples.
            const auto* y = reinterpret_cast<const uint16_t*>(f->data[0] + r * f->linesize[0]);
            const auto* u = reinterpret_cast<const uint16_t*>(f->data[1] + r * f->linesize[1]);
            const auto* v = reinterpret_cast<const uint16_t*>(f->data[2] + r * f->linesize[2]);
            for (int i = 0; i < w; ++i)
                ASSERT_EQ(y[i], in.y[size_t(r) * w + i]) << "row " << r << " x " << i;
            for (int i = 0; i < in.cw(); ++i) {
                ASSERT_EQ(u[i], in.cb[size_t(r) * in.cw() + i]);
                ASSERT_EQ(v[i], in.cr[size_t(r) * in.cw() + i]);
            }
        }
    }
}

// FFmpeg's v210 encoder writes the same bytes as our packing for whole groups.
TEST(V210, MatchesFFmpegEncoderBytes)
{
    // 1920 is a multiple of 48, so rows have no partial group and no padding that two packers
    // could fill differently.
    const int w = 1920, h = 2;
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_V210);
    ASSERT_TRUE(codec);
    AVCodecContextPtr ctx = makeAVCodecContext(codec);
    ctx->width = w;
    ctx->height = h;
    ctx->pix_fmt = AV_PIX_FMT_YUV422P10;
    // A video encoder refuses to open without a time base; the value has no influence on the
    // packed bytes.
    ctx->time_base = {1, 25};
    ASSERT_TRUE(FF_CHECK(nullptr, avcodec_open2, ctx.get(), codec, nullptr));
    // The encoder clips to 4..1019 (the codes SDI reserves); our packing keeps every value.
    Planes10 in = randomPlanes(w, h, 99);
    // The clamp changes the planes themselves, so both packers get the same input: 2 becomes 4 and
    // 1022 becomes 1019.
    for (auto* v : {&in.y, &in.cb, &in.cr})
        for (auto& s : *v)
            s = uint16_t(std::clamp<int>(s, 4, 1019));
    AVFramePtr f = makeAVFrame();
    f->format = AV_PIX_FMT_YUV422P10;
    f->width = w;
    f->height = h;
    // Format, width and height must be set before this call, which sizes the planes from them.
    // Alignment 0 lets FFmpeg choose, so linesize can exceed the 3840 bytes of a luma row, and the
    // rows are copied one at a time.
    ASSERT_EQ(av_frame_get_buffer(f.get(), 0), 0);
    for (int r = 0; r < h; ++r) {
        std::memcpy(f->data[0] + r * f->linesize[0], &in.y[size_t(r) * w], size_t(w) * 2);
        std::memcpy(f->data[1] + r * f->linesize[1], &in.cb[size_t(r) * in.cw()], size_t(in.cw()) * 2);
        std::memcpy(f->data[2] + r * f->linesize[2], &in.cr[size_t(r) * in.cw()], size_t(in.cw()) * 2);
    }
    // v210 codes each frame alone and without delay, so one frame in gives one packet out with no
    // flush in between.
    ASSERT_TRUE(FF_CHECK(nullptr, avcodec_send_frame, ctx.get(), f.get()));
    AVPacketPtr pkt = makeAVPacket();
    ASSERT_TRUE(FF_CHECK(nullptr, avcodec_receive_packet, ctx.get(), pkt.get()));

    auto b = PixelBuffer::create(w, h, kCVPixelFormatType_422YpCbCr10);
    pack(in, *b);
    // The sizes must agree before the comparison, as memcmp reads pkt->size bytes from both sides.
    ASSERT_EQ(size_t(pkt->size), b->bytesPerRow() * h);
    EXPECT_EQ(std::memcmp(pkt->data, b->baseAddress(), size_t(pkt->size)), 0);
}

// 75% bars in BT.709 video range: Y, Cb, Cr and the 8-bit RGB they stand for.
struct Bar {
    uint8_t y, cb, cr, r, g, b;
};
// Left to right: white, yellow, cyan, green, magenta, red, blue, black. White shows the scaling:
// 0.75 × 219 + 16 = 180.25 gives luma 180, and 0.75 × 255 = 191.25 gives 191 in each RGB channel.
const Bar kBars[8] = {{180, 128, 128, 191, 191, 191}, {168, 44, 136, 191, 191, 0},
                      {145, 147, 44, 0, 191, 191},    {133, 63, 52, 0, 191, 0},
                      {63, 193, 204, 191, 0, 191},    {51, 109, 212, 191, 0, 0},
                      {28, 212, 120, 0, 0, 191},      {16, 128, 128, 0, 0, 0}};

std::shared_ptr<PixelBuffer> bars2vuy(int w, int h)
{
    auto b = PixelBuffer::create(w, h, kCVPixelFormatType_422YpCbCr8);
    // Names the matrix the bar table was made with, so the conversion need not infer one from the
    // picture size, which would be a poor hint for the 64-pixel pictures made here.
    b->setAttachment(kCVImageBufferYCbCrMatrixKey, kCVImageBufferYCbCrMatrix_ITU_R_709_2,
                     AttachmentMode::ShouldPropagate);
    for (int r = 0; r < h; ++r) {
        uint8_t* row = b->baseAddress() + size_t(r) * b->bytesPerRow();
        // Each step writes two pixels as Cb Y Cr Y in four bytes, so w must be even. At w = 1920,
        // x = 238 gives 1904 / 1920 = bar 0 and x = 240 gives bar 1. w / 8 is even for the widths
        // used here (240, 160, 8), so bars start on a pair.
        for (int x = 0; x < w; x += 2) {
            const Bar& bar = kBars[x * 8 / w];
            row[2 * x] = bar.cb;
            row[2 * x + 1] = bar.y;
            row[2 * x + 2] = bar.cr;
            row[2 * x + 3] = bar.y;
        }
    }
    return b;
}

TEST(PixelTransfer, ColourBarsThroughBGRAAndBack)
{
    const int w = 1920, h = 16;
    auto src = bars2vuy(w, h);
    auto bgra = PixelBuffer::create(w, h, kCVPixelFormatType_32BGRA);
    auto back = PixelBuffer::create(w, h, kCVPixelFormatType_422YpCbCr8);
    PixelTransfer t;
    Error error;
    ASSERT_EQ(t.transferImage(*src, *bgra, &error), kCVReturnSuccess) << qPrintable(error.description());
    // back is made from the rounded 8-bit BGRA, not from src, so its tolerance has to allow for
    // rounding in both conversions.
    ASSERT_EQ(t.transferImage(*bgra, *back, &error), kCVReturnSuccess) << qPrintable(error.description());
    const int barWidth = w / 8;
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        const Bar& bar = kBars[i];
        // Away from the edges, where chroma filtering mixes neighbouring bars.
        for (int x = i * barWidth + 8; x < (i + 1) * barWidth - 8; x += 2) {
            const uint8_t* p = bgra->baseAddress() + size_t(h / 2) * bgra->bytesPerRow() + size_t(x) * 4;
            ASSERT_NEAR(p[2], bar.r, 3) << x;
            ASSERT_NEAR(p[1], bar.g, 3) << x;
            ASSERT_NEAR(p[0], bar.b, 3) << x;
            // x is even throughout, since bars start at multiples of 240 and x advances by 2. That
            // makes q the start of a Cb Y Cr Y group; at an odd x, q[0] would be Cr.
            const uint8_t* q = back->baseAddress() + size_t(h / 2) * back->bytesPerRow() + size_t(x) * 2;
            ASSERT_NEAR(q[0], bar.cb, 2) << x;
            ASSERT_NEAR(q[1], bar.y, 2) << x;
            ASSERT_NEAR(q[2], bar.cr, 2) << x;
        }
    }
}

TEST(PixelTransfer, V210ToAndFrom2vuy)
{
    const int w = 1280, h = 8;
    auto src = bars2vuy(w, h);
    auto v210 = PixelBuffer::create(w, h, kCVPixelFormatType_422YpCbCr10);
    auto back = PixelBuffer::create(w, h, kCVPixelFormatType_422YpCbCr8);
    PixelTransfer t;
    ASSERT_EQ(t.transferImage(*src, *v210), kCVReturnSuccess);
    Planes10 p(w, h);
    PixelTransfer::unpackV210(v210->baseAddress(), v210->bytesPerRow(), w, h, p.y.data(), size_t(w) * 2,
                              p.cb.data(), size_t(p.cw()) * 2, p.cr.data(), size_t(p.cw()) * 2);
    // 37 leaves 1 when divided by 6, so six successive steps visit each position of a v210 group,
    // and even and odd columns alternate. Only row 0 is read, as x serves directly as the plane
    // index.
    for (int x = 0; x < w; x += 37) {
        const Bar& bar = kBars[x * 8 / w];
        // One 8-bit code is four 10-bit codes: white's luma 180 is expected at 720, and the
        // tolerance is one 8-bit step.
        EXPECT_NEAR(p.y[size_t(x)], bar.y * 4, 4) << x;
        EXPECT_NEAR(p.cb[size_t(x / 2)], bar.cb * 4, 4) << x;
    }
    ASSERT_EQ(t.transferImage(*v210, *back), kCVReturnSuccess);
    // Columns at the bar edges are compared too, because both formats are 4:2:2 and chroma need
    // not be resampled. Row padding beyond two bytes per pixel is left out.
    for (int r = 0; r < h; ++r)
        for (size_t i = 0; i < size_t(w) * 2; ++i)
            ASSERT_NEAR(back->baseAddress()[size_t(r) * back->bytesPerRow() + i],
                        src->baseAddress()[size_t(r) * src->bytesPerRow() + i], 1);
}

// The two QRects are the expected results: sourceRect is the part of the source that is read,
// destinationRect the part of the destination it lands on.
struct GeometryCase {
    const char* name;
    QString mode;
    QSize source, destination;
    QRect sourceRect, destinationRect;
};

class TransferGeometry : public ::testing::TestWithParam<GeometryCase>
{
};

TEST_P(TransferGeometry, Rectangles)
{
    const GeometryCase& c = GetParam();
    // Both {} arguments are left empty, so the result depends on the mode and the two sizes alone.
    const auto g = PixelTransfer::geometry(c.mode, c.source, {}, c.destination, {});
    EXPECT_EQ(g.source, c.sourceRect);
    EXPECT_EQ(g.destination, c.destinationRect);
}

// Letterbox fits the whole source: 1440x1080 into 1280x720 is limited by height, so 1440 × 720 /
// 1080 = 960 wide with (1280 − 960) / 2 = 160 on the left. Trim fills the destination and cuts the
// source to 1440 × 1080 / 1920 = 810 lines. Results are even: the SD case computes 405 lines and
// expects 406, then (576 − 406) / 2 = 85 and expects 84; trim's top of 135 becomes 134. The
// closing lambda makes test names, so each name must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Modes, TransferGeometry,
                         ::testing::Values(GeometryCase{"letterbox_same_aspect",
                                                        kVTScalingMode_Letterbox,
                                                        {1920, 1080},
                                                        {1280, 720},
                                                        {0, 0, 1920, 1080},
                                                        {0, 0, 1280, 720}},
                                           GeometryCase{"letterbox_pillar",
                                                        kVTScalingMode_Letterbox,
                                                        {1440, 1080},
                                                        {1280, 720},
                                                        {0, 0, 1440, 1080},
                                                        {160, 0, 960, 720}},
                                           GeometryCase{"letterbox_bands",
                                                        kVTScalingMode_Letterbox,
                                                        {1920, 1080},
                                                        {1280, 1024},
                                                        {0, 0, 1920, 1080},
                                                        {0, 152, 1280, 720}},
                                           GeometryCase{"letterbox_sd",
                                                        kVTScalingMode_Letterbox,
                                                        {1920, 1080},
                                                        {720, 576},
                                                        {0, 0, 1920, 1080},
                                                        {0, 84, 720, 406}},
                                           GeometryCase{"trim",
                                                        kVTScalingMode_Trim,
                                                        {1440, 1080},
                                                        {1920, 1080},
                                                        {0, 134, 1440, 810},
                                                        {0, 0, 1920, 1080}},
                                           GeometryCase{"normal_stretches",
                                                        kVTScalingMode_Normal,
                                                        {1440, 1080},
                                                        {1920, 1080},
                                                        {0, 0, 1440, 1080},
                                                        {0, 0, 1920, 1080}},
                                           GeometryCase{"unknown_is_normal",
                                                        QStringLiteral("Sideways"),
                                                        {720, 480},
                                                        {720, 486},
                                                        {0, 0, 720, 480},
                                                        {0, 0, 720, 486}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PixelTransfer, LetterboxPaintsBlackBands)
{
    auto src = PixelBuffer::create(1440, 1080, kCVPixelFormatType_32BGRA);
    std::memset(src->baseAddress(), 0xff, src->bytesPerRow() * 1080); // white, opaque
    auto dst = PixelBuffer::create(1280, 720, kCVPixelFormatType_422YpCbCr8);
    // 0x55 (85) is neither black nor white, so a band the transfer leaves unpainted is caught.
    std::memset(dst->baseAddress(), 0x55, dst->bytesPerRow() * 720);
    PixelTransfer t;
    t.setScalingMode(kVTScalingMode_Letterbox);
    ASSERT_EQ(t.transferImage(*src, *dst), kCVReturnSuccess);
    // The picture is 960 wide from column 160, so the bands are columns 0 to 159 and 1120 to 1279.
    // 158 starts the last pair of the left band, and 162 lies one pair inside the picture. The
    // luma of pixel x is at byte 2x + 1.
    const uint8_t* row = dst->baseAddress() + 360 * dst->bytesPerRow();
    EXPECT_EQ(row[1], 16);  // left band luma
    EXPECT_EQ(row[0], 128); // and chroma
    EXPECT_EQ(row[2 * 1279 + 1], 16);
    EXPECT_NEAR(row[2 * 640 + 1], 235, 1); // picture
    EXPECT_EQ(row[2 * 158 + 1], 16);
    EXPECT_NEAR(row[2 * 162 + 1], 235, 1);
}

TEST(PixelTransfer, CropSourceToCleanApertureWithDestinationAperture)
{
    // A 480-line picture shown 3 lines lower in a 486-line frame, as the field correction does.
    auto src = PixelBuffer::create(720, 480, kCVPixelFormatType_422YpCbCr8);
    std::memset(src->baseAddress(), 0, src->bytesPerRow() * 480);
    // Luma identifies the row, so a shift or a vertical rescale can be told from a plain copy: row
    // 10 holds 26 and row 479 holds 16 + 79 = 95. The modulo keeps values within 16 to 215.
    for (int r = 0; r < 480; ++r)
        for (int x = 0; x < 720; ++x)
            src->baseAddress()[size_t(r) * src->bytesPerRow() + size_t(x) * 2 + 1] = uint8_t(16 + (r % 200));
    auto dst = PixelBuffer::create(720, 486, kCVPixelFormatType_422YpCbCr8);
    // With black in place beforehand, rows outside the aperture read 16 whether the transfer
    // paints them or leaves them.
    dst->fillBlack();
    PixelTransfer t;
    t.setScalingMode(kVTScalingMode_CropSourceToCleanAperture);
    // A clean aperture is placed from the centre, so zero offsets put the 480 lines at (486 − 480)
    // / 2 = 3. No aperture is attached to the source, which is used whole.
    t.setDestinationCleanAperture({{kCVImageBufferCleanApertureWidthKey, 720},
                                   {kCVImageBufferCleanApertureHeightKey, 480},
                                   {kCVImageBufferCleanApertureHorizontalOffsetKey, 0},
                                   {kCVImageBufferCleanApertureVerticalOffsetKey, 0}});
    ASSERT_EQ(t.transferImage(*src, *dst), kCVReturnSuccess);
    // Byte 101 is odd and so a luma byte, that of pixel 50. An unshifted copy would give 18 at row
    // 2 and 29 at row 13.
    auto luma = [&](int r) { return dst->baseAddress()[size_t(r) * dst->bytesPerRow() + 101]; };
    EXPECT_EQ(luma(0), 16);
    EXPECT_EQ(luma(2), 16);
    EXPECT_EQ(luma(3), 16);  // source row 0
    EXPECT_EQ(luma(13), 26); // source row 10, copied unscaled
    EXPECT_EQ(luma(485), 16);
}

TEST(PixelTransfer, ScalesAndUnsupportedFormatsFailCleanly)
{
    auto src = bars2vuy(1920, 1080);
    auto small = PixelBuffer::create(1280, 720, kCVPixelFormatType_32BGRA);
    PixelTransfer t;
    ASSERT_EQ(t.transferImage(*src, *small), kCVReturnSuccess);
    // Bars are 160 pixels wide at this size, so column 80 is the middle of the first one, far from
    // filtered edges.
    const uint8_t* p = small->baseAddress() + 360 * small->bytesPerRow() + 80 * 4; // white bar
    EXPECT_NEAR(p[0], 191, 3);

    // A decoder frame declared 'x422' keeps FFmpeg's name for its real three-plane layout, so it
    // converts; the same planes wrapped as bare bytes have no layout the transfer knows.
    AVFramePtr f = makeAVFrame();
    f->format = AV_PIX_FMT_YUV422P10;
    f->width = 64;
    f->height = 4;
    ASSERT_EQ(av_frame_get_buffer(f.get(), 0), 0);
    // This p is the plane index and hides the pixel pointer above. The samples are white in 10-bit
    // video range: 940 is 235 × 4 and 512 is 128 × 4. Chroma planes are half as wide, 32 samples.
    for (int p = 0; p < 3; ++p)
        for (int r = 0; r < 4; ++r)
            for (int i = 0; i < (p ? 32 : 64); ++i)
                reinterpret_cast<uint16_t*>(f->data[p] + r * f->linesize[p])[i] = p ? 512 : 940;
    auto decoded = PixelBuffer::createWithAVFrame(f.get(), kCVPixelFormatType_422YpCbCr10BiPlanarVideoRange);
    ASSERT_TRUE(decoded);
    auto dst = PixelBuffer::create(64, 4, kCVPixelFormatType_422YpCbCr8);
    ASSERT_EQ(t.transferImage(*decoded, *dst), kCVReturnSuccess);
    EXPECT_EQ(dst->baseAddress()[1], 235);
    EXPECT_EQ(dst->baseAddress()[0], 128);

    // The descriptors point into f's memory, which stays valid because f lives to the end of the
    // test.
    std::vector<PixelBuffer::PlaneDescriptor> planes;
    for (int p = 0; p < 3; ++p)
        planes.push_back({f->data[p], p ? 32 : 64, 4, size_t(f->linesize[p])});
    auto wrapped = PixelBuffer::createWithPlanarBytes(64, 4, kCVPixelFormatType_422YpCbCr10BiPlanarVideoRange,
                                                      planes, {});
    ASSERT_TRUE(wrapped);
    Error error;
    // The same t converted these very samples a moment ago, so the refusal comes from how they are
    // wrapped.
    EXPECT_EQ(t.transferImage(*wrapped, *dst, &error), kVTPixelTransferNotSupportedErr);
    EXPECT_EQ(error.code(), kVTPixelTransferNotSupportedErr);
    // One buffer as both source and destination is rejected as a bad parameter, although format
    // and size match.
    EXPECT_EQ(t.transferImage(*dst, *dst, &error), kVTParameterErr);
}

TEST(PixelTransfer, RGBScaledFromHDToSDKeepsItsColours)
{
    // In BGRA order, so the first entry is pure red and the third pure blue. A flat picture is
    // unchanged by averaging, so a difference points to the colour handling, for instance YCbCr
    // made with the HD matrix and undone with the SD one.
    const uint8_t colours[][4] = {{0, 0, 255, 255}, {0, 255, 0, 255}, {255, 0, 0, 255}, {40, 120, 200, 255}};
    for (const auto& c : colours) {
        auto src = PixelBuffer::create(1920, 1080, kCVPixelFormatType_32BGRA);
        for (int y = 0; y < 1080; ++y)
            for (int x = 0; x < 1920; ++x)
                std::memcpy(src->baseAddress() + y * src->bytesPerRow() + x * 4, c, 4);
        auto dst = PixelBuffer::create(480, 270, kCVPixelFormatType_32BGRA);
        PixelTransfer t;
        ASSERT_EQ(t.transferImage(*src, *dst), kCVReturnSuccess);
        const uint8_t* p = dst->baseAddress() + 135 * dst->bytesPerRow() + 240 * 4;
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(p[i], c[i], 1)
                << int(c[0]) << "," << int(c[1]) << "," << int(c[2]) << " channel " << i;
    }
}

TEST(PixelTransfer, SixteenBitFormatsRoundTrip)
{
    auto src = bars2vuy(64, 2);
    PixelTransfer t;
    // Each format has to be accepted as destination and as source. One transfer object serves all
    // eight conversions, so whatever it keeps from one pair of formats must not disturb the next.
    for (OSType f : {kCVPixelFormatType_422YpCbCr16, kCVPixelFormatType_64ARGB,
                     kCVPixelFormatType_4444AYpCbCr16, kCVPixelFormatType_422YpCbCr10BiPlanarVideoRange}) {
        SCOPED_TRACE(pixelFormatString(f).toStdString());
        auto mid = PixelBuffer::create(64, 2, f);
        auto back = PixelBuffer::create(64, 2, kCVPixelFormatType_422YpCbCr8);
        Error error;
        ASSERT_EQ(t.transferImage(*src, *mid, &error), kCVReturnSuccess) << qPrintable(error.description());
        ASSERT_EQ(t.transferImage(*mid, *back, &error), kCVReturnSuccess) << qPrintable(error.description());
        for (int x = 12; x < 64 * 2 - 12; ++x) // skip the chroma edges of the bars
            if ((x / 2 * 8 / 64) == ((x / 2 + 4) * 8 / 64) && (x / 2 * 8 / 64) == ((x / 2 - 4) * 8 / 64)) {
                ASSERT_NEAR(back->baseAddress()[x], src->baseAddress()[x], 3) << x;
            }
    }
}

} // namespace

// Same format, same size, equal row bytes: only the picture's rectangle is copied. A rectangle
// right of column 0 must neither spill over the black band nor write past the buffer's end.
TEST(PixelTransfer, SameFormatCopyStaysInsideTheRectangle)
{
    const int w = 64, h = 4;
    const size_t stride = size_t(w) * 4; // the same, tight row bytes on both sides
    const size_t canary = 64;
    // The destination has 64 bytes beyond its 4 × 256 bytes of pixels. Copying full 256-byte rows
    // from column 2 would end the last one at byte 768 + 8 + 256 = 1032, 8 bytes into that tail.
    std::vector<uint8_t> srcBytes(stride * h), dstBytes(stride * h + canary, 0xEE);
    // 7 is odd, so the 256 bytes of a row all differ and a pixel taken from the wrong column is
    // noticed.
    for (size_t i = 0; i < srcBytes.size(); ++i)
        srcBytes[i] = uint8_t(i * 7 + 1);
    // The buffers work directly on the vectors' memory, so the vectors must outlive them; the
    // callbacks do nothing because the vectors free the bytes.
    auto src = PixelBuffer::createWithBytes(w, h, kCVPixelFormatType_32BGRA, srcBytes.data(), stride, [] {});
    auto dst = PixelBuffer::createWithBytes(w, h, kCVPixelFormatType_32BGRA, dstBytes.data(), stride, [] {});
    ASSERT_TRUE(src && dst);
    // 60 of 64 columns, centred, leave (64 − 60) / 2 = 2 on each side, so the picture is columns 2
    // to 61. Source and destination get the same aperture, one by attachment and one by the
    // setter, which makes the transfer an unscaled copy in place.
    const QVariantMap aperture{{kCVImageBufferCleanApertureWidthKey, 60},
                               {kCVImageBufferCleanApertureHeightKey, h},
                               {kCVImageBufferCleanApertureHorizontalOffsetKey, 0},
                               {kCVImageBufferCleanApertureVerticalOffsetKey, 0}};
    src->setAttachment(kCVImageBufferCleanApertureKey, aperture, AttachmentMode::ShouldNotPropagate);
    PixelTransfer t;
    t.setScalingMode(kVTScalingMode_CropSourceToCleanAperture);
    t.setDestinationCleanAperture(aperture);
    ASSERT_EQ(t.transferImage(*src, *dst), kCVReturnSuccess);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t* d = dstBytes.data() + y * stride + 4 * x;
            const uint8_t* s = srcBytes.data() + y * stride + 4 * x;
            // The band columns are 0, 1, 62 and 63. They start as 0xEE and must end as opaque
            // black, so the transfer itself has to paint them.
            if (x >= 2 && x < 62)
                EXPECT_EQ(0, std::memcmp(d, s, 4)) << "picture at " << x << "," << y;
            else
                EXPECT_TRUE(d[0] == 0 && d[1] == 0 && d[2] == 0 && d[3] == 255)
                    << "band at " << x << "," << y;
        }
    EXPECT_TRUE(std::all_of(dstBytes.end() - canary, dstBytes.end(), [](uint8_t b) { return b == 0xEE; }))
        << "written past the destination";

    // Whole pictures with equal strides still copy exactly, padding or not.
    for (size_t rowBytes : {stride, stride + 32}) {
        // A 2vuy row of 64 pixels takes 128 bytes, so with 256 and with 288 row bytes only the
        // first 128 of each row are compared.
        std::vector<uint8_t> aBytes(rowBytes * h), bBytes(rowBytes * h, 0);
        for (size_t i = 0; i < aBytes.size(); ++i)
            aBytes[i] = uint8_t(i * 13);
        auto from =
            PixelBuffer::createWithBytes(w, h, kCVPixelFormatType_422YpCbCr8, aBytes.data(), rowBytes, [] {});
        auto to =
            PixelBuffer::createWithBytes(w, h, kCVPixelFormatType_422YpCbCr8, bBytes.data(), rowBytes, [] {});
        // A new transfer, so that the mode and aperture set above do not apply.
        PixelTransfer whole;
        ASSERT_EQ(whole.transferImage(*from, *to), kCVReturnSuccess);
        for (int y = 0; y < h; ++y)
            EXPECT_EQ(0,
                      std::memcmp(aBytes.data() + y * rowBytes, bBytes.data() + y * rowBytes, size_t(w) * 2))
                << y;
    }
}

// 8- and 10-bit 4:2:2 to BGRA at the same size against the direct video-range formula (each
// pixel with its pair's chroma), SD (BT.601) and HD (BT.709) sizes: within one code, no bias.
TEST(PixelTransfer, YCbCrToRGBMatchesTheFormula)
{
    struct Case {
        OSType format;
        int width, height;
    };
    for (const Case& c :
         {Case{kCVPixelFormatType_422YpCbCr8, 720, 486}, Case{kCVPixelFormatType_422YpCbCr8, 1280, 720},
          Case{kCVPixelFormatType_422YpCbCr10, 1280, 8}}) {
        SCOPED_TRACE(testing::Message() << pixelFormatString(c.format).toStdString() << " " << c.width);
        const bool tenBit = c.format == kCVPixelFormatType_422YpCbCr10;
        const int chroma = (c.width + 1) / 2;
        std::mt19937 rng(unsigned(c.width));
        // Legal video range: luma 16..235, chroma 16..240 (×4 at 10 bits).
        std::vector<uint16_t> y(size_t(c.width) * c.height), cb(size_t(chroma) * c.height), cr(cb.size());
        const int scale = tenBit ? 4 : 1;
        // The remainder is 0 to 219 here and 0 to 224 for chroma, which includes both ends of each
        // range. At 10 bits the products are multiples of 4, from 64 up to 940 for luma and 960
        // for chroma.
        for (auto& v : y)
            v = uint16_t((16 + int(rng() % 220)) * scale);
        for (auto* plane : {&cb, &cr})
            for (auto& v : *plane)
                v = uint16_t((16 + int(rng() % 225)) * scale);
        auto src = PixelBuffer::create(c.width, c.height, c.format);
        // 8-bit rows are written byte by byte; for v210 the loop ends at once and packV210 fills
        // the buffer from the same planes below.
        for (int r = 0; r < c.height; ++r) {
            if (tenBit)
                break;
            uint8_t* row = src->baseAddress() + size_t(r) * src->bytesPerRow();
            for (int x = 0; x < c.width; ++x) {
                row[2 * x + 1] = uint8_t(y[size_t(r) * c.width + x]);
                // Both pixels of a pair share index x / 2: the even one's first byte is Cb, the
                // odd one's is Cr.
                row[2 * x] = uint8_t(x % 2 ? cr[size_t(r) * chroma + x / 2] : cb[size_t(r) * chroma + x / 2]);
            }
        }
        if (tenBit)
            PixelTransfer::packV210(y.data(), size_t(c.width) * 2, cb.data(), size_t(chroma) * 2, cr.data(),
                                    size_t(chroma) * 2, c.width, c.height, src->baseAddress(),
                                    src->bytesPerRow());
        auto dst = PixelBuffer::create(c.width, c.height, kCVPixelFormatType_32BGRA);
        PixelTransfer t;
        ASSERT_EQ(t.transferImage(*src, *dst), kCVReturnSuccess);
        // src has no matrix attached, so the transfer has to choose by itself. The expected choice
        // goes by width: 720 takes the BT.601 weights and 1280 the BT.709 ones, even when the
        // picture is only 8 lines high.
        const bool hd = c.width > 1024;
        const double kr = hd ? 0.2126 : 0.299, kb = hd ? 0.0722 : 0.114, kg = 1 - kr - kb;
        const double black = 16.0 * scale, lumaRange = 219.0 * scale, mid = 128.0 * scale,
                     chromaRange = 224.0 * scale;
        double worst = 0, sum = 0;
        for (int r = 0; r < c.height; ++r)
            for (int x = 0; x < c.width; ++x) {
                const double l = (y[size_t(r) * c.width + x] - black) / lumaRange;
                const double pb = (cb[size_t(r) * chroma + x / 2] - mid) / chromaRange;
                const double pr = (cr[size_t(r) * chroma + x / 2] - mid) / chromaRange;
                // Inverts the YCbCr equations. Green comes last, solved from luma as the weighted
                // sum of all three, and needs red and blue before clamping. The BT.709 red bar
                // above checks it: l = 35 / 219 = 0.160 and pr = 84 / 224 = 0.375, so red = 0.160
                // + 1.5748 × 0.375 = 0.750, or 191.
                const double red = l + 2 * (1 - kr) * pr, blue = l + 2 * (1 - kb) * pb;
                const double exact[3] = {blue, (l - kr * red - kb * blue) / kg, red};
                const uint8_t* p = dst->baseAddress() + size_t(r) * dst->bytesPerRow() + 4 * x;
                for (int i = 0; i < 3; ++i) {
                    // Random codes often fall outside RGB, where a byte can only hold 0 or 255,
                    // hence the clamp. d keeps its sign for the sum: truncating instead of
                    // rounding could stay within one code everywhere, yet it would pull the mean
                    // below zero.
                    const double d = p[i] - std::clamp(exact[i], 0.0, 1.0) * 255;
                    worst = std::max(worst, std::abs(d));
                    sum += d;
                }
                ASSERT_EQ(p[3], 255);
            }
        EXPECT_LE(worst, 1.0);
        EXPECT_LT(std::abs(sum / (3.0 * c.width * c.height)), 0.1) << "mean difference";
    }
}
