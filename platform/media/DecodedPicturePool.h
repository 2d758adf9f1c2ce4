#pragma once
// Decoded pictures for libavcodec in one buffer each. libavcodec's own allocator gives a picture
// one pooled buffer per plane, and every reference to the picture then costs an allocation per
// plane: with frame threads each decoded frame re-references the pictures it predicts from on
// its thread, so a three-plane picture costs three times what one buffer does. This allocator
// lays the planes out as libavcodec's does (aligned sizes and strides, padded ends) inside one
// buffer from a pool of ours, reused once every reference has gone.
#include <mutex>

#include "platform/media/FFmpegFwd.h"

class DecodedPicturePool
{
public:
    DecodedPicturePool() = default;
    ~DecodedPicturePool();
    DecodedPicturePool(const DecodedPicturePool&) = delete;
    DecodedPicturePool& operator=(const DecodedPicturePool&) = delete;

    // Makes the codec take its pictures from this pool; set before avcodec_open2. The pool must
    // outlive the codec context (pictures still held afterwards keep their memory on their own).
    void install(AVCodecContext* codec);

    // Buffers made so far (for tests); a warm decoder makes none.
    int buffersMade() const;

private:
    static int getBuffer(AVCodecContext* codec, AVFrame* frame, int flags);
    static AVBufferRef* makeBuffer(void* opaque, size_t size);
    int fill(AVCodecContext* codec, AVFrame* frame);

    mutable std::mutex m_lock; // frame threads ask from their own threads
    AVBufferPool* m_pool = nullptr;
    size_t m_poolSize = 0;
    int m_buffersMade = 0;
};
