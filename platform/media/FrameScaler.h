#pragma once
// One libswscale conversion spread over slice threads. A 1080p format conversion costs a single
// core 5-10 ms, longer than decoding a frame on the codec's own threads: done on one thread it
// sets the pace of a whole decoding pipeline. The threaded result is the same, byte for byte.
// The context is rebuilt only when the geometry, the formats or the flags change; one call at a
// time (the decoding thread's).
//
// 4:2:0 into UYVY at the same size (H.264 into 2vuy) has no direct route in libswscale:
// its general scaler costs about 28 ms a 1080p frame. The chroma planes are brought to full
// height on their own (the same vertical filter and rounding) and then packed with the luma on
// the direct route, about 6 ms, with the same bytes.
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "platform/media/FFmpegFwd.h"

class FrameScaler
{
public:
    struct Geometry {
        int sourceWidth = 0, sourceHeight = 0;
        AVPixelFormat sourceFormat = AV_PIX_FMT_NONE;
        int destinationWidth = 0, destinationHeight = 0;
        AVPixelFormat destinationFormat = AV_PIX_FMT_NONE;
        int flags = 0;
        bool operator==(const Geometry&) const = default;
    };

    // threads: 0 one a core, 1 the calling thread alone.
    explicit FrameScaler(int threads = 0);
    ~FrameScaler();
    FrameScaler(const FrameScaler&) = delete;
    FrameScaler& operator=(const FrameScaler&) = delete;

    // Takes effect at the next rebuild.
    void setThreadCount(int threads);
    int threadCount() const { return m_threads; }

    // Converts the source's sourceHeight rows into the destination planes. False when the
    // formats are not supported or no context can be built.
    bool scale(const Geometry& geometry, const uint8_t* const source[4], const int sourceStrides[4],
               uint8_t* const destination[4], const int destinationStrides[4]);

private:
    // One libswscale context, built with slice threads (converted through frames) or not.
    struct Pass {
        SwsContextPtr context;
        bool sliced = false;
    };
    bool rebuild(const Geometry& geometry);
    bool build(Pass& pass, const Geometry& geometry);
    bool run(Pass& pass, const Geometry& geometry, const uint8_t* const source[4], const int sourceStrides[4],
             uint8_t* const destination[4], const int destinationStrides[4]);

    int m_threads = 0;
    Geometry m_geometry;
    Pass m_pass; // the conversion, or the packing after the chroma pass
    // 4:2:0 into UYVY: the chroma pass and its full-height Cb and Cr rows.
    bool m_split = false;
    Pass m_chroma;
    std::vector<uint8_t> m_chromaRows;
    int m_chromaStride = 0;
    // Frames that only point at the caller's planes; libswscale needs a reference on them, which
    // a one-byte buffer stands for.
    AVFramePtr m_source, m_destination;
    AVBufferRefPtr m_placeholder;
};
