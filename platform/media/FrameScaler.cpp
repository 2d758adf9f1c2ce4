/*
 * Turns one picture into another size or pixel format through libswscale, keeping the built
 * contexts between calls. A call to scale() checks the request, has rebuild() replace the contexts
 * when the geometry differs or none exists, and then sends the planes through run(). For the
 * geometry splitsChroma() accepts, two chroma runs fill m_chromaRows first and the packing run
 * reads them back together with the caller's luma. These members are shared by successive calls
 * without a lock, so calls on one object must not overlap.
 */
#include "platform/media/FrameScaler.h"
#include "platform/media/FFmpeg.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/opt.h>
}

FrameScaler::FrameScaler(int threads) : m_threads(std::max(0, threads)) {}

FrameScaler::~FrameScaler() = default;

void FrameScaler::setThreadCount(int threads)
{
    // Clamping comes before the comparison so that, with 0 in force, a request for -3 counts as no
    // change and keeps the context.
    threads = std::max(0, threads);
    if (threads == m_threads)
        return;
    m_threads = threads;
    // An empty main context is what makes scale() rebuild although the geometry is the same;
    // rebuild() then drops the chroma context too.
    m_pass.context.reset(); // rebuilt with the new count by the next call
}

namespace
{
// libswscale's general scaler is the only route for these; the split one gives its bytes.
bool splitsChroma(const FrameScaler::Geometry& g)
{
    // Into YUYV the general scaler's packing rounds otherwise: it keeps its own route.
    return g.sourceFormat == AV_PIX_FMT_YUV420P && g.destinationFormat == AV_PIX_FMT_UYVY422 &&
           g.flags == SWS_BICUBIC && g.sourceWidth == g.destinationWidth &&
           g.sourceHeight == g.destinationHeight && g.sourceWidth % 2 == 0 && g.sourceHeight % 2 == 0 &&
           g.sourceWidth >= 64 && g.sourceHeight >= 16; // a few rows round otherwise at the edges
}

// Each chroma plane brought to full height on its own; accurate rounding makes its vertical pass
// round as the general scaler's packed output does.
FrameScaler::Geometry chromaGeometry(const FrameScaler::Geometry& g)
{
    // For 1920x1080 this takes a 960x540 plane to 960x1080: the width stays, so the filter works
    // on the rows alone.
    const int w = g.sourceWidth / 2;
    return {w,
            g.sourceHeight / 2,
            AV_PIX_FMT_GRAY8,
            w,
            g.sourceHeight,
            AV_PIX_FMT_GRAY8,
            SWS_BICUBIC | SWS_ACCURATE_RND};
}

// The luma with the full-height chroma planes, packed on libswscale's direct route.
FrameScaler::Geometry packGeometry(const FrameScaler::Geometry& g)
{
    return {g.sourceWidth,       g.sourceHeight, AV_PIX_FMT_YUV422P, g.sourceWidth, g.sourceHeight,
            g.destinationFormat, g.flags};
}
} // namespace

bool FrameScaler::build(Pass& pass, const Geometry& g)
{
    // A Pass is reused across geometries, so both fields are cleared first: after a failure the
    // context is null and cannot be mistaken for one that fits.
    pass.context.reset();
    pass.sliced = false;
    // The thread count has to be set as an option before sws_init_context, which sws_getContext
    // gives no chance to do, hence the allocation by hand.
    if (m_threads != 1) {
        SwsContextPtr context(sws_alloc_context());
        if (context) {
            SwsContext* c = context.get();
            const bool set = av_opt_set_int(c, "srcw", g.sourceWidth, 0) >= 0 &&
                             av_opt_set_int(c, "srch", g.sourceHeight, 0) >= 0 &&
                             av_opt_set_int(c, "src_format", g.sourceFormat, 0) >= 0 &&
                             av_opt_set_int(c, "dstw", g.destinationWidth, 0) >= 0 &&
                             av_opt_set_int(c, "dsth", g.destinationHeight, 0) >= 0 &&
                             av_opt_set_int(c, "dst_format", g.destinationFormat, 0) >= 0 &&
                             av_opt_set_int(c, "sws_flags", g.flags, 0) >= 0 &&
                             av_opt_set_int(c, "threads", m_threads, 0) >= 0;
            if (set && sws_init_context(c, nullptr, nullptr) >= 0) {
                pass.context = std::move(context);
                pass.sliced = true;
            }
        }
    }
    // Reached with one thread, or when the threaded context could not be set up; sliced is still
    // false, so run() takes the plain sws_scale route.
    if (!pass.context)
        pass.context.reset(sws_getContext(g.sourceWidth, g.sourceHeight, g.sourceFormat, g.destinationWidth,
                                          g.destinationHeight, g.destinationFormat, g.flags, nullptr, nullptr,
                                          nullptr));
    return pass.context != nullptr;
}

bool FrameScaler::rebuild(const Geometry& g)
{
    m_split = false;
    m_chroma.context.reset();
    if (splitsChroma(g)) {
        const int w = g.sourceWidth / 2;
        // Both contexts are needed. If either fails, m_split stays false and the whole conversion
        // is built as one pass below, replacing whatever m_pass holds.
        if (build(m_chroma, chromaGeometry(g)) && build(m_pass, packGeometry(g))) {
            // The stride is the chroma width rounded up to a multiple of 64, and the buffer holds
            // two planes of full height. For 1366x768 the width is 683, the stride 704 and the
            // buffer 704 * 768 * 2 = 1081344 bytes.
            m_chromaStride = (w + 63) / 64 * 64;
            m_chromaRows.assign(size_t(m_chromaStride) * size_t(g.sourceHeight) * 2, 0);
            m_split = true;
        }
    }
    if (!m_split && !build(m_pass, g))
        return false;
    // The frames and the placeholder do not depend on the geometry, so they are made once, when a
    // sliced pass first needs them, and kept over later rebuilds.
    if ((m_pass.sliced || m_chroma.sliced) && (!m_source || !m_destination || !m_placeholder)) {
        m_source = makeAVFrame();
        m_destination = makeAVFrame();
        m_placeholder = makeAVBufferRef(1);
        if (!m_source || !m_destination || !m_placeholder)
            m_pass.sliced = m_chroma.sliced = false; // the calling thread alone, same contexts
    }
    // Recorded after success alone. A failed rebuild leaves m_pass without a context, so the next
    // call tries again whatever geometry is stored here.
    m_geometry = g;
    return true;
}

bool FrameScaler::scale(const Geometry& g, const uint8_t* const source[4], const int sourceStrides[4],
                        uint8_t* const destination[4], const int destinationStrides[4])
{
    // Refused before the contexts are touched, so an unsupported request does not cost the next
    // good one a rebuild.
    if (g.sourceWidth <= 0 || g.sourceHeight <= 0 || g.destinationWidth <= 0 || g.destinationHeight <= 0 ||
        !sws_isSupportedInput(g.sourceFormat) || !sws_isSupportedOutput(g.destinationFormat))
        return false;
    if ((!m_pass.context || !(g == m_geometry)) && !rebuild(g))
        return false;
    if (!m_split)
        return run(m_pass, g, source, sourceStrides, destination, destinationStrides);

    const int h = g.sourceHeight;
    const Geometry chroma = chromaGeometry(g);
    uint8_t* rows[2] = {m_chromaRows.data(), m_chromaRows.data() + size_t(m_chromaStride) * size_t(h)};
    // Planes 1 and 2 have the same geometry and go through the one chroma context in turn, the
    // first into the upper half of m_chromaRows and the second into the lower.
    for (int p = 0; p < 2; ++p) {
        const uint8_t* const in[4] = {source[p + 1], nullptr, nullptr, nullptr};
        const int inStrides[4] = {sourceStrides[p + 1], 0, 0, 0};
        uint8_t* const out[4] = {rows[p], nullptr, nullptr, nullptr};
        const int outStrides[4] = {m_chromaStride, 0, 0, 0};
        if (!run(m_chroma, chroma, in, inStrides, out, outStrides))
            return false;
    }
    // The caller's luma is used in place with the two stretched planes, which together form the
    // 4:2:2 picture that packGeometry() describes.
    const uint8_t* const planes[4] = {source[0], rows[0], rows[1], nullptr};
    const int strides[4] = {sourceStrides[0], m_chromaStride, m_chromaStride, 0};
    return run(m_pass, packGeometry(g), planes, strides, destination, destinationStrides);
}

bool FrameScaler::run(Pass& pass, const Geometry& g, const uint8_t* const source[4],
                      const int sourceStrides[4], uint8_t* const destination[4],
                      const int destinationStrides[4])
{
    if (!pass.sliced)
        return sws_scale(pass.context.get(), source, sourceStrides, 0, g.sourceHeight, destination,
                         destinationStrides) > 0;

    // The frames carry the caller's planes; a reference on the placeholder keeps libswscale from
    // copying them into buffers of its own.
    auto point = [this](AVFrame* f, int w, int h, AVPixelFormat format, const uint8_t* const planes[4],
                        const int strides[4]) {
        f->width = w;
        f->height = h;
        f->format = format;
        for (int p = 0; p < 4; ++p) {
            // AVFrame has no const plane pointers; the cast serves the source frame, whose planes
            // are read and not written.
            f->data[p] = const_cast<uint8_t*>(planes[p]);
            f->linesize[p] = strides[p];
        }
        f->buf[0] = m_placeholder.get();
    };
    point(m_source.get(), g.sourceWidth, g.sourceHeight, g.sourceFormat, source, sourceStrides);
    point(m_destination.get(), g.destinationWidth, g.destinationHeight, g.destinationFormat, destination,
          destinationStrides);
    const int ret = sws_scale_frame(pass.context.get(), m_destination.get(), m_source.get());
    // The frames never own the placeholder: only libswscale's own references count on it.
    m_source->buf[0] = nullptr;
    // Cleared on failure as well, before returning: a frame freed with the pointer still set would
    // release a reference that m_placeholder owns.
    m_destination->buf[0] = nullptr;
    return ret >= 0;
}
