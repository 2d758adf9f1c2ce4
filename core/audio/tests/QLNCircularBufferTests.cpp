#include "core/audio/QLNAudioUtility.h"
#include "core/audio/QLNCircularBuffer.h"
#include "core/audio/tests/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

namespace
{
// Writes n bytes of the byte sequence (each byte the low 8 bits of its position in the stream).
void writeSequence(QLNCircularBuffer& b, uint64_t n)
{
    uint8_t* p = b.getWritePointer();
    const uint64_t start = b.totalWritten();
    for (uint64_t i = 0; i < n; ++i)
        p[i] = uint8_t(start + i);
    b.advanceWritePointer(n);
}

// True when the readable run holds the stream bytes from totalRead on.
bool readableRunIsInOrder(const QLNCircularBuffer& b)
{
    const uint8_t* p = b.getReadPointer();
    const uint64_t start = b.totalRead();
    for (uint64_t i = 0; i < b.availableBytesForReading(); ++i)
        if (p[i] != uint8_t(start + i))
            return false;
    return true;
}

uint64_t offsetInMemory(const QLNCircularBuffer& b, const uint8_t* p)
{
    const QString range = b.memoryRangeString();
    const uint64_t start = range.section(QLatin1String(" - > "), 0, 0).toULongLong(nullptr, 16);
    return uint64_t(reinterpret_cast<uintptr_t>(p)) - start;
}
} // namespace

TEST(QLNCircularBuffer, StartsEmptyAndNamed)
{
    QLNCircularBuffer named(QStringLiteral("Input 1"), 1000);
    QLNCircularBuffer anonymous(64);
    EXPECT_EQ(named.name(), QStringLiteral("Input 1"));
    EXPECT_TRUE(anonymous.name().isEmpty());
    EXPECT_EQ(named.byteCapacity(), 1000u);
    EXPECT_EQ(named.availableBytesForReading(), 0u);
    EXPECT_EQ(named.availableBytesForWriting(), 1000u);
    EXPECT_EQ(named.getReadPointer(), named.getWritePointer());
    EXPECT_TRUE(named.shouldLogBufferFull());
    const uint8_t* p = named.getWritePointer();
    EXPECT_TRUE(std::all_of(p, p + 3000, [](uint8_t c) { return c == 0; }));

    const QString range = named.memoryRangeString();
    const QStringList ends = range.split(QStringLiteral(" - > "));
    ASSERT_EQ(ends.size(), 2) << qPrintable(range);
    EXPECT_EQ(ends[1].toULongLong(nullptr, 16) - ends[0].toULongLong(nullptr, 16), 3000u);
}

TEST(QLNCircularBuffer, CompactsOnlyOnceTheReadPositionLeavesTheFirstThird)
{
    QLNCircularBuffer b(QStringLiteral("t"), 1000);
    writeSequence(b, 800);
    b.advanceReadPointer(500);
    EXPECT_EQ(b.availableBytesForReading(), 300u);
    writeSequence(b, 600);
    EXPECT_EQ(b.availableBytesForReading(), 900u);
    EXPECT_EQ(offsetInMemory(b, b.getReadPointer()), 500u); // still in the first third: no copy
    EXPECT_TRUE(readableRunIsInOrder(b));

    b.advanceReadPointer(900);
    writeSequence(b, 100);
    EXPECT_EQ(b.availableBytesForReading(), 100u);
    EXPECT_EQ(offsetInMemory(b, b.getReadPointer()), 0u);
    EXPECT_EQ(offsetInMemory(b, b.getWritePointer()), 100u);
    EXPECT_TRUE(readableRunIsInOrder(b));
    EXPECT_EQ(b.totalRead(), 1400u);
    EXPECT_EQ(b.totalWritten(), 1500u);
}

TEST(QLNCircularBuffer, WritingAheadDropsTheOldestBytesAndLogsOnce)
{
    LogCapture log;
    QLNCircularBuffer b(QStringLiteral("Mixer"), 1000);
    writeSequence(b, 750);
    EXPECT_TRUE(log.lines().isEmpty());
    writeSequence(b, 750);
    EXPECT_EQ(b.availableBytesForReading(), 1000u);
    EXPECT_EQ(b.availableBytesForWriting(), 0u);
    EXPECT_EQ(b.totalRead(), 500u);
    EXPECT_EQ(b.droppedBytes(), 500u);
    EXPECT_TRUE(readableRunIsInOrder(b)); // the newest 1000 bytes, 500 to 1499
    ASSERT_EQ(log.lines(), QStringList{QStringLiteral("Error: Circular Buffer 'Mixer' is full")});
    EXPECT_EQ(log.levels().value(0), 0);
    EXPECT_FALSE(log.shown().value(0));

    b.setShouldLogBufferFull(false);
    writeSequence(b, 10);
    EXPECT_EQ(log.lines().size(), 1);
    EXPECT_EQ(b.droppedBytes(), 510u);
}

TEST(QLNCircularBuffer, ReadingClampsAndResetEmpties)
{
    QLNCircularBuffer b(100);
    writeSequence(b, 40);
    b.advanceReadPointer(1000);
    EXPECT_EQ(b.availableBytesForReading(), 0u);
    EXPECT_EQ(b.totalRead(), 40u);
    b.advanceReadPointer(5);
    EXPECT_EQ(b.totalRead(), 40u);

    writeSequence(b, 90);
    b.reset();
    EXPECT_EQ(b.totalRead(), 0u);
    EXPECT_EQ(b.totalWritten(), 0u);
    EXPECT_EQ(b.availableBytesForReading(), 0u);
    EXPECT_EQ(offsetInMemory(b, b.getWritePointer()), 0u);
    EXPECT_EQ(b.getReadPointer(), b.getWritePointer());
}

TEST(QLNCircularBuffer, WriterRunningAheadKeepsTheNewestRunWithTheAccounting)
{
    // Chunks up to one capacity with partial reads in between; after every write the readable
    // run must be the newest bytes, in order, and every byte either read, dropped or readable.
    LogCapture log;
    const uint64_t capacity = 4096;
    QLNCircularBuffer b(QStringLiteral("ahead"), capacity);
    std::mt19937 rng(7);
    uint64_t consumed = 0, expectedDrops = 0, dropLines = 0;
    for (int i = 0; i < 2000; ++i) {
        const uint64_t n = 1 + rng() % capacity;
        const uint64_t unreadBefore = b.availableBytesForReading();
        writeSequence(b, n);
        if (unreadBefore + n > capacity) {
            expectedDrops += unreadBefore + n - capacity;
            ++dropLines;
        }
        ASSERT_LE(b.availableBytesForReading(), capacity);
        ASSERT_LT(offsetInMemory(b, b.getReadPointer()), capacity);
        ASSERT_TRUE(readableRunIsInOrder(b)) << i;
        const uint64_t r = std::min<uint64_t>(rng() % (capacity / 2), b.availableBytesForReading());
        b.advanceReadPointer(r);
        consumed += r;
        ASSERT_EQ(b.totalRead() + b.availableBytesForReading(), b.totalWritten());
        ASSERT_EQ(b.totalRead(), consumed + b.droppedBytes());
    }
    EXPECT_EQ(b.droppedBytes(), expectedDrops);
    EXPECT_GT(expectedDrops, 0u);
    EXPECT_EQ(uint64_t(log.lines().size()), dropLines);
}

TEST(QLNCircularBuffer, CommitBeyondTheMemoryIsRefused)
{
    LogCapture log;
    QLNCircularBuffer b(QStringLiteral("small"), 100);
    writeSequence(b, 90);
    b.advanceReadPointer(80); // read position 80, write position 90
    b.advanceWritePointer(250);
    EXPECT_EQ(b.totalWritten(), 90u);
    EXPECT_EQ(b.availableBytesForReading(), 10u);
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.lines()[0].startsWith(QStringLiteral("Error: Circular Buffer 'small'")));
    writeSequence(b, 100);
    EXPECT_EQ(b.availableBytesForReading(), 100u);
    EXPECT_TRUE(readableRunIsInOrder(b));
}

// One minute of 16-channel 48 kHz audio in 32-bit samples, each sample its sequence number,
// written one video frame (29.97 fps) at a time and read in sizes that never line up with the
// writes. The writer waits for space, so nothing may be lost, duplicated or reordered.
TEST(QLNCircularBuffer, ProducerAndConsumerThreadsPassAMinuteOfAudioIntact)
{
    constexpr uint32_t channels = 16, rate = 48000;
    constexpr double fps = 30000.0 / 1001.0;
    constexpr int32_t frames = 1798; // 60 s at 29.97
    const uint64_t totalSamples =
        uint64_t(QLNAudioUtility::audioSampleOffsetForFrameNumber(frames, rate, fps)) * channels;
    const uint64_t maxChunk = 1602 * channels * sizeof(uint32_t);
    LogCapture log;
    QLNCircularBuffer b(QStringLiteral("handoff"), 2 * maxChunk);

    std::thread producer([&] {
        uint32_t seq = 0;
        for (int32_t f = 0; f < frames; ++f) {
            const uint64_t bytes = uint64_t(QLNAudioUtility::audioSamplesCountForFrameNumber(f, rate, fps)) *
                                   channels * sizeof(uint32_t);
            while (b.availableBytesForWriting() < bytes)
                std::this_thread::yield();
            auto* p = reinterpret_cast<uint32_t*>(b.getWritePointer());
            for (uint64_t i = 0; i < bytes / sizeof(uint32_t); ++i)
                p[i] = seq++;
            b.advanceWritePointer(bytes);
        }
    });

    uint64_t received = 0, mismatches = 0, compactionsSeen = 0;
    uint64_t lastOffset = 0;
    const uint64_t readSizes[] = {4, 1000, 4096, 65536, 12, 300000, 7776};
    size_t k = 0;
    while (received < totalSamples) {
        const uint64_t available = b.availableBytesForReading();
        if (available == 0) {
            std::this_thread::yield();
            continue;
        }
        const uint64_t bytes = std::min(available, readSizes[k++ % std::size(readSizes)]);
        const auto* p = reinterpret_cast<const uint32_t*>(b.getReadPointer());
        const uint64_t offset = offsetInMemory(b, b.getReadPointer());
        compactionsSeen += offset < lastOffset;
        lastOffset = offset;
        for (uint64_t i = 0; i < bytes / sizeof(uint32_t); ++i)
            mismatches += p[i] != uint32_t(received + i);
        received += bytes / sizeof(uint32_t);
        b.advanceReadPointer(bytes);
    }
    producer.join();

    EXPECT_EQ(mismatches, 0u);
    EXPECT_EQ(received, totalSamples);
    EXPECT_EQ(b.totalWritten(), totalSamples * sizeof(uint32_t));
    EXPECT_EQ(b.totalRead(), b.totalWritten());
    EXPECT_EQ(b.droppedBytes(), 0u);
    EXPECT_TRUE(log.lines().isEmpty());
    EXPECT_GT(compactionsSeen, 0u);
}

// The consumer advances while the producer drops: neither may undo the other's move, so the
// unread run never exceeds one capacity (the consumer touches no bytes here, since bytes being
// dropped are overwritten by design).
TEST(QLNCircularBuffer, DropAccountingHoldsUnderConcurrentAdvances)
{
    LogCapture log;
    const uint64_t capacity = 8192;
    QLNCircularBuffer b(QStringLiteral("race"), capacity);
    std::atomic<bool> done{false};
    std::thread consumer([&] {
        std::mt19937 rng(3);
        while (!done.load(std::memory_order_acquire))
            b.advanceReadPointer(rng() % 3000);
    });
    std::mt19937 rng(5);
    for (int i = 0; i < 100000; ++i) {
        b.advanceWritePointer(1 + rng() % capacity);
        ASSERT_LE(b.availableBytesForReading(), capacity);
        ASSERT_LT(offsetInMemory(b, b.getReadPointer()), 2 * capacity);
    }
    done.store(true, std::memory_order_release);
    consumer.join();
    EXPECT_EQ(b.totalRead() + b.availableBytesForReading(), b.totalWritten());
    EXPECT_GT(b.droppedBytes(), 0u);
    EXPECT_LE(b.droppedBytes(), b.totalRead());
}

// A producer that never waits overruns the consumer all the time, dropping and compacting
// between the consumer's calls. Whatever it reads then may be stale, but the run it is handed
// (getReadPointer plus availableBytesForReading) must lie inside the memory, checked where it is
// used: on the consumer's thread.
TEST(QLNCircularBuffer, ConsumerIsHandedARunInsideTheMemoryWhileTheProducerOverruns)
{
    LogCapture log;
    const uint64_t capacity = 4096;
    QLNCircularBuffer b(QStringLiteral("overrun"), capacity);
    b.setShouldLogBufferFull(false);
    const uint8_t* start = b.getWritePointer();
    const uint8_t* end = start + 3 * capacity;
    std::atomic<bool> done{false};
    std::atomic<uint64_t> outside{0}, reads{0};
    std::thread consumer([&] {
        std::vector<uint8_t> sink(capacity);
        std::mt19937 rng(11);
        while (!done.load(std::memory_order_acquire)) {
            const uint64_t available = b.availableBytesForReading();
            const uint8_t* p = b.getReadPointer();
            if (p < start || p > end || available > uint64_t(end - p)) {
                outside.fetch_add(1, std::memory_order_relaxed);
                continue;
            }
            std::memcpy(sink.data(), p, std::min<uint64_t>(available, capacity));
            reads.fetch_add(1, std::memory_order_relaxed);
            b.advanceReadPointer(rng() % (available + 1));
        }
    });
    std::mt19937 rng(7);
    for (int i = 0; i < 2000000 && outside.load(std::memory_order_relaxed) == 0; ++i)
        b.advanceWritePointer(1 + rng() % capacity);
    done.store(true, std::memory_order_release);
    consumer.join();
    EXPECT_EQ(outside.load(), 0u);
    EXPECT_GT(reads.load(), 0u);
    EXPECT_GT(b.droppedBytes(), 0u);
}
