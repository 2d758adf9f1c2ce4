// Throughput of the audio hand-off buffer between a producer and a consumer thread, at the
// system's usual shape: 16 channels of 32-bit samples at 48 kHz, written one video frame
// (25 fps, 1920 samples) at a time into a buffer of four frames, read in 10 ms blocks.
#include "bench/BenchOptions.h"
#include "core/audio/QLNCircularBuffer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

int main(int argc, char** argv)
{
    if (const int status = bench::parseOptions(
            argc, argv, "Throughput of the audio hand-off buffer between a producer and a consumer thread.",
            {});
        status >= 0)
        return status;
    constexpr uint64_t frameBytes = 1920 * 16 * 4;
    constexpr uint64_t readBytes = 480 * 16 * 4;
    constexpr uint64_t totalBytes = uint64_t(8) << 30; // about 46 hours of such audio
    QLNCircularBuffer buffer(QStringLiteral("bench"), 4 * frameBytes);

    std::vector<uint8_t> source(frameBytes, 0x5A);
    std::vector<uint8_t> sink(readBytes);
    const auto start = std::chrono::steady_clock::now();

    std::thread producer([&] {
        for (uint64_t written = 0; written < totalBytes; written += frameBytes) {
            while (buffer.availableBytesForWriting() < frameBytes)
                std::this_thread::yield();
            std::memcpy(buffer.getWritePointer(), source.data(), frameBytes);
            buffer.advanceWritePointer(frameBytes);
        }
    });
    uint64_t received = 0;
    uint64_t checksum = 0;
    while (received < totalBytes) {
        const uint64_t n = std::min(buffer.availableBytesForReading(), readBytes);
        if (n == 0) {
            std::this_thread::yield();
            continue;
        }
        std::memcpy(sink.data(), buffer.getReadPointer(), n);
        checksum += sink[n - 1];
        buffer.advanceReadPointer(n);
        received += n;
    }
    producer.join();

    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (buffer.droppedBytes() != 0 || checksum == 0) {
        std::fprintf(stderr, "circularbuffer-bench: %llu bytes dropped\n",
                     (unsigned long long)buffer.droppedBytes());
        return 1;
    }
    std::printf("figure circularbuffer_bytes_per_second %.0f B/s\n", double(received) / seconds);
    // How many 16-channel 48 kHz 32-bit streams one such hand-off could carry.
    std::printf("figure circularbuffer_realtime_streams %.0f streams\n",
                double(received) / seconds / (48000.0 * 16 * 4));
    return 0;
}
