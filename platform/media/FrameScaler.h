#pragma once
// One libswscale conversion spread over slice threads. A 1080p format conversion costs a single
// core 5-10 ms, longer than decoding a frame on the codec's own threads: done on one thread it
// sets the pace of a whole decoding pipeline. The threaded result is the same, byte for byte.
// The context is rebuilt only when the geometry, the formats or the flags change; one call at a
// time (the decoding thread's).
#include "platform/media/FFmpeg.h"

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
    bool rebuild(const Geometry& geometry);

    int m_threads = 0;
    Geometry m_geometry;
    SwsContextPtr m_context;
    bool m_sliced = false; // built with slice threads: converted through frames
    // Frames that only point at the caller's planes; libswscale needs a reference on them, which
    // a one-byte buffer stands for.
    AVFramePtr m_source, m_destination;
    AVBufferRefPtr m_placeholder;
};
