#include "platform/media/DecodedPicturePool.h"
#include "platform/media/FFmpeg.h"

extern "C" {
#include <libavutil/imgutils.h>
}

namespace
{
// The largest alignment any of libavcodec's SIMD code asks of a plane's start, and the padding
// libavcodec's own allocator adds after each plane (16 bytes plus the alignment, less one).
constexpr size_t kPlaneAlignment = 64;
constexpr size_t kPlanePadding = 16 + kPlaneAlignment - 1;

size_t alignedUp(size_t n)
{
    return (n + kPlaneAlignment - 1) / kPlaneAlignment * kPlaneAlignment;
}
} // namespace

DecodedPicturePool::~DecodedPicturePool()
{
    av_buffer_pool_uninit(&m_pool); // buffers still referenced go with their last reference
}

void DecodedPicturePool::install(AVCodecContext* codec)
{
    codec->opaque = this;
    codec->get_buffer2 = &DecodedPicturePool::getBuffer;
#if LIBAVCODEC_VERSION_MAJOR < 60
    // The pool takes its lock: frame threads may ask from their own threads. Without this mark,
    // libavcodec hands every request and every release to the thread that sends the packets,
    // which waits for the workers in turn.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    codec->thread_safe_callbacks = 1;
#pragma GCC diagnostic pop
#endif
}

int DecodedPicturePool::buffersMade() const
{
    std::lock_guard guard(m_lock);
    return m_buffersMade;
}

AVBufferRef* DecodedPicturePool::makeBuffer(void* opaque, size_t size)
{
    auto* self = static_cast<DecodedPicturePool*>(opaque);
    ++self->m_buffersMade; // under m_lock: av_buffer_pool_get is called with it held
    return av_buffer_allocz(size);
}

int DecodedPicturePool::getBuffer(AVCodecContext* codec, AVFrame* frame, int flags)
{
    auto* self = static_cast<DecodedPicturePool*>(codec->opaque);
    // Decoders that cannot take a caller's memory, and hardware frames, keep libavcodec's way.
    if (!self || !(codec->codec->capabilities & AV_CODEC_CAP_DR1) || codec->hw_frames_ctx)
        return avcodec_default_get_buffer2(codec, frame, flags);
    return self->fill(codec, frame);
}

int DecodedPicturePool::fill(AVCodecContext* codec, AVFrame* frame)
{
    const auto format = AVPixelFormat(frame->format);
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    if (!descriptor || (descriptor->flags & (AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_PAL)) ||
        frame->width <= 0 || frame->height <= 0)
        return avcodec_default_get_buffer2(codec, frame, 0);
    // The size and strides libavcodec's own allocator would give: dimensions aligned for the
    // codec, the width grown until every plane's stride has the alignment asked of it.
    int width = frame->width, height = frame->height;
    int strideAlignment[AV_NUM_DATA_POINTERS];
    avcodec_align_dimensions2(codec, &width, &height, strideAlignment);
    int strides[4] = {};
    for (bool aligned = false; !aligned;) {
        if (const int ret = av_image_fill_linesizes(strides, format, width); ret < 0)
            return ret;
        width += width & ~(width - 1);
        aligned = true;
        for (int i = 0; i < 4; ++i)
            aligned =
                aligned && strides[i] % strideAlignment[i] == 0 && strides[i] % int(kPlaneAlignment) == 0;
    }
    ptrdiff_t lineSizes[4];
    for (int i = 0; i < 4; ++i)
        lineSizes[i] = strides[i];
    size_t planeSizes[4] = {};
    if (const int ret = av_image_fill_plane_sizes(planeSizes, format, height, lineSizes); ret < 0)
        return ret;
    size_t offsets[4] = {};
    size_t total = 0;
    for (int i = 0; i < 4; ++i) {
        if (!planeSizes[i])
            continue;
        offsets[i] = total;
        total = alignedUp(total + planeSizes[i] + kPlanePadding);
    }
    total += kPlaneAlignment; // room to align the buffer's start
    {
        std::lock_guard guard(m_lock);
        if (total != m_poolSize) {
            // A new size: the old pool's buffers go with their last picture.
            av_buffer_pool_uninit(&m_pool);
            m_pool = av_buffer_pool_init2(total, this, &DecodedPicturePool::makeBuffer, nullptr);
            m_poolSize = m_pool ? total : 0;
        }
        frame->buf[0] = m_pool ? av_buffer_pool_get(m_pool) : nullptr;
    }
    if (!frame->buf[0])
        return AVERROR(ENOMEM);
    const auto start = reinterpret_cast<uintptr_t>(frame->buf[0]->data);
    uint8_t* base = frame->buf[0]->data + (alignedUp(start) - start);
    for (int i = 0; i < 4; ++i) {
        frame->data[i] = planeSizes[i] ? base + offsets[i] : nullptr;
        frame->linesize[i] = planeSizes[i] ? strides[i] : 0;
    }
    for (int i = 4; i < AV_NUM_DATA_POINTERS; ++i) {
        frame->data[i] = nullptr;
        frame->linesize[i] = 0;
    }
    frame->extended_data = frame->data;
    return 0;
}
