#include "platform/media/FrameScaler.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/opt.h>
}

FrameScaler::FrameScaler(int threads) : m_threads(std::max(0, threads)) {}

FrameScaler::~FrameScaler() = default;

void FrameScaler::setThreadCount(int threads)
{
    threads = std::max(0, threads);
    if (threads == m_threads)
        return;
    m_threads = threads;
    m_context.reset(); // rebuilt with the new count by the next call
}

bool FrameScaler::rebuild(const Geometry& g)
{
    m_context.reset();
    m_sliced = false;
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
                m_context = std::move(context);
                m_sliced = true;
            }
        }
    }
    if (!m_context)
        m_context.reset(sws_getContext(g.sourceWidth, g.sourceHeight, g.sourceFormat, g.destinationWidth,
                                       g.destinationHeight, g.destinationFormat, g.flags, nullptr, nullptr,
                                       nullptr));
    if (!m_context)
        return false;
    if (m_sliced && (!m_source || !m_destination || !m_placeholder)) {
        m_source = makeAVFrame();
        m_destination = makeAVFrame();
        m_placeholder = makeAVBufferRef(1);
        if (!m_source || !m_destination || !m_placeholder)
            m_sliced = false; // the calling thread alone, through the same context
    }
    m_geometry = g;
    return true;
}

bool FrameScaler::scale(const Geometry& g, const uint8_t* const source[4], const int sourceStrides[4],
                        uint8_t* const destination[4], const int destinationStrides[4])
{
    if (g.sourceWidth <= 0 || g.sourceHeight <= 0 || g.destinationWidth <= 0 || g.destinationHeight <= 0 ||
        !sws_isSupportedInput(g.sourceFormat) || !sws_isSupportedOutput(g.destinationFormat))
        return false;
    if ((!m_context || !(g == m_geometry)) && !rebuild(g))
        return false;
    if (!m_sliced)
        return sws_scale(m_context.get(), source, sourceStrides, 0, g.sourceHeight, destination,
                         destinationStrides) > 0;

    // The frames carry the caller's planes; a reference on the placeholder keeps libswscale from
    // copying them into buffers of its own.
    auto point = [this](AVFrame* f, int w, int h, AVPixelFormat format, const uint8_t* const planes[4],
                        const int strides[4]) {
        f->width = w;
        f->height = h;
        f->format = format;
        for (int p = 0; p < 4; ++p) {
            f->data[p] = const_cast<uint8_t*>(planes[p]);
            f->linesize[p] = strides[p];
        }
        f->buf[0] = m_placeholder.get();
    };
    point(m_source.get(), g.sourceWidth, g.sourceHeight, g.sourceFormat, source, sourceStrides);
    point(m_destination.get(), g.destinationWidth, g.destinationHeight, g.destinationFormat, destination,
          destinationStrides);
    const int ret = sws_scale_frame(m_context.get(), m_destination.get(), m_source.get());
    // The frames never own the placeholder: only libswscale's own references count on it.
    m_source->buf[0] = nullptr;
    m_destination->buf[0] = nullptr;
    return ret >= 0;
}
