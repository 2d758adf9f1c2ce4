// 1080p '2vuy' frames from a pool: take, fill with black, wrap in a sample buffer, let go.
// Prints the rates and how many heap allocations the steady state makes over all its frames,
// without and with the sample-buffer wrap.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>

#include "bench/AllocationCounter.h"
#include "bench/BenchOptions.h"
#include "platform/media/PixelBufferPool.h"
#if __has_include("platform/media/SampleBuffer.h")
#include "platform/media/SampleBuffer.h"
// Decides at compile time whether the second loop wraps its buffers; without the header only the
// plain figures are printed.
#define HAVE_SAMPLE_BUFFER 1
#endif

namespace
{

// Clears the total before switching the counter on and reads it after switching it off. The
// std::function is built by the caller's conversion before that, so its own allocation is not
// counted.
long countAllocations(int frames, const std::function<void()>& frame)
{
    bench::allocationCount = 0;
    bench::allocationCounting = true;
    for (int i = 0; i < frames; ++i)
        frame();
    bench::allocationCounting = false;
    return bench::allocationCount.load();
}

} // namespace

int main(int argc, char** argv)
{
    if (const int status = bench::parseOptions(
            argc, argv, "1080p '2vuy' frames from a pool: rates and heap allocations of the steady state.",
            {});
        status >= 0)
        return status;
    const QVariantMap attributes{{kCVPixelBufferPixelFormatTypeKey, qlonglong(kCVPixelFormatType_422YpCbCr8)},
                                 {kCVPixelBufferWidthKey, 1920},
                                 {kCVPixelBufferHeightKey, 1080},
                                 {kCVPixelBufferPlaneAlignmentKey, 16}};
    Error error;
    // Each step holds one buffer at a time, so a minimum of four leaves room to spare.
    auto pool = PixelBufferPool::create({{kCVPixelBufferPoolMinimumBufferCountKey, 4}}, attributes, &error);
    if (!pool) {
        std::fprintf(stderr, "pool: %s\n", qPrintable(error.description()));
        return 1;
    }

    // The buffer is let go when the lambda returns, so the next call can take it from the pool
    // again. The fill stays between lock and unlock, which is what gives the CPU access to the
    // memory.
    auto pixelFrame = [&] {
        auto b = pool->createPixelBuffer();
        b->lockBaseAddress();
        b->fillBlack();
        b->unlockBaseAddress();
    };

#ifdef HAVE_SAMPLE_BUFFER
    const auto description =
        FormatDescription::createVideoForImageBuffer(kCVPixelFormatType_422YpCbCr8, 1920, 1080, {});
    int64_t frameNumber = 0;
    auto sampleFrame = [&] {
        auto b = pool->createPixelBuffer();
        b->lockBaseAddress();
        b->fillBlack();
        b->unlockBaseAddress();
        // Duration, presentation time and no decode time, at 30000/1001 frames a second: frame 3
        // is stamped 3003/30000 s. The number runs on from the warm-up, so the first counted frame
        // is 50.
        const SampleTimingInfo timing{MediaTime::make(1001, 30000),
                                      MediaTime::make(1001 * frameNumber++, 30000), kCMTimeInvalid};
        // A null result ends the run, since a rate over failed wraps would mean nothing.
        auto s = SampleBuffer::createReadyWithImageBuffer(b, description, timing);
        if (!s)
            std::abort();
    };
#else
    // An alias for the plain step, so the warm-up and the second loop below compile unchanged.
    auto& sampleFrame = pixelFrame;
#endif

    // One kind of step warms up both loops, as it takes and fills a buffer just as the plain one
    // does.
    for (int i = 0; i < 50; ++i) // warm-up
        sampleFrame();

    // Every frame of each timed loop is counted.
    const int frames = 2000;
    auto t0 = std::chrono::steady_clock::now();
    const long pixelAllocations = countAllocations(frames, pixelFrame);
    const double pixelSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    t0 = std::chrono::steady_clock::now();
    const long sampleAllocations = countAllocations(frames, sampleFrame);
    const double sampleSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

    std::printf("figure pixelbuffers_per_second %.0f buffers/s\n", frames / pixelSeconds);
    std::printf("figure steady_state_allocations %ld allocations\n", pixelAllocations);
#ifdef HAVE_SAMPLE_BUFFER
    std::printf("figure samplebuffers_per_second %.0f buffers/s\n", frames / sampleSeconds);
    std::printf("figure steady_state_allocations_with_sample_buffers %ld allocations\n", sampleAllocations);
#else
    (void)sampleAllocations;
    (void)sampleSeconds;
#endif
    // Set against the 4050 buffers taken in all, 50 in the warm-up and 2000 in each loop, this
    // shows how far the pool reused them.
    std::printf("figure pool_buffers_allocated %d count\n", pool->allocationCount());
    return 0;
}
