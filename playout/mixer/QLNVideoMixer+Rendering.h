#pragma once
// The state of one mixer run, shared by the two sources of the mixer (not part of its interface).
#include <chrono>

#include "playout/mixer/QLNVideoMixer.h"

struct QLNVideoMixer::Run {
    QLNQueuePlayerRef player;
    QLNDisplayModeRef mode;
    uint32_t format = 0;
    uint32_t bytesPerFrame = 0;
    std::chrono::nanoseconds frameDuration{40000000};
    QVariantMap colorAttachments; // colorSpaceAttachmentsForDisplayMode(mode)

    std::shared_ptr<PixelBufferPool> pool;
    PixelBufferRef emptyPixelBuffer;
    SampleBufferRef emptyClosedCaption;
    SampleBufferRef emptyTimecode;
    std::vector<uint8_t> silence;    // kAudioSlotFrames zeroed sample frames
    std::vector<uint8_t> audioSlots; // kAudioSlots × kAudioSlotFrames sample frames

    dispatch::Semaphore semaphore{0}; // frames rendered and not yet taken
    std::atomic<uint64_t> processing{0};

    // The five per-frame queues, kept in step as one ring of frames.
    std::mutex framesLock;
    static constexpr size_t kRingSize = 8;
    std::array<RenderedFrame, kRingSize> frames;
    size_t head = 0;
    size_t count = 0;

    // GPU path only: the renderer and its textures (none on the direct path).
    QLNCGCompositionRendererRef renderer;
    std::shared_ptr<GpuResources> gpu;

    int32_t frameCpt = 0; // rendering queue only

    // Puller only.
    PixelBufferRef lastPixelBuffer;
    SampleBufferRef lastTimecode;
    uint32_t lastSampleCount = 0;
    bool loggedRepeat = false;
};
