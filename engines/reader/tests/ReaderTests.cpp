// The reader on files of the growing layout made here: offsets, the header probe, the block
// cache, export repair, and bad input (truncated files, missing "icpf", slot sizes past the slot,
// layout numbers that cannot fit).
#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <condition_variable>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>

#include "engines/frames/tests/EnginesLogCapture.h"
#include "engines/reader/QLNFileReaderDelegate.h"
#include "engines/reader/QLNQuickTimeFileReader.h"
#include "engines/reader/tests/ReaderRecording.h"

using engines::QLNQuickTimeFileReader;
using engines::QLNTimeStampedFrameRef;

namespace
{

// 25 frames a block of 4096-byte slots, stereo 16-bit audio, per-frame timecodes.
constexpr uint64_t kHeader = 4194304;
// Frames in a block, which is also one second at 25 fps, so frame n lies in block n / 25 at slot n
// % 25.
constexpr uint64_t kR = 25;
// Room for one picture. syntheticRecording writes 1000 + n bytes into it, which fits for n up to
// 3096.
constexpr uint64_t kSlot = 4096;
// One second of sound: 48000 samples of 4 bytes, 192000 bytes.
constexpr uint64_t kAudio = 48000 * 4;
// 102400 bytes of pictures, 192000 of audio and 100 of timecodes make 294500, rounded up to 72 *
// 4096 = 294912. The last 412 bytes of a block stay zero.
constexpr uint64_t kBlock = (kR * kSlot + kAudio + 4 * kR + 4095) / 4096 * 4096;

AudioStreamBasicDescription stereo16()
{
    return AudioStreamBasicDescription::linearPCM(48000, 2, 16);
}

// Picture n: its size, "icpf", then bytes of its own; audio sample s of channel c holds s*2+c;
// timecode n + 90000.
QByteArray syntheticRecording(uint64_t blocks, uint64_t header = kHeader)
{
    // Starts as zeros, so the header, the rest of each slot and the padding need no writing of
    // their own.
    QByteArray file(qsizetype(header + blocks * kBlock), '\0');
    for (uint64_t b = 0; b < blocks; ++b) {
        char* block = file.data() + header + b * kBlock;
        for (uint64_t k = 0; k < kR; ++k) {
            const uint64_t n = b * kR + k;
            char* slot = block + k * kSlot;
            // The size counts its own four bytes and the tag, hence size - 8 bytes of filler. As
            // it grows with n, a picture taken from the wrong slot differs in length as well as in
            // content.
            const uint32_t size = 1000 + uint32_t(n);
            qToBigEndian<uint32_t>(size, slot);
            std::memcpy(slot + 4, "icpf", 4);
            std::memset(slot + 8, char(n), size - 8);
            qToBigEndian<uint32_t>(uint32_t(90000 + n), block + kR * kSlot + kAudio + 4 * k);
        }
        // The values pass the 16-bit range within the first block and wrap, so they tell
        // neighbouring samples apart but are not unique over the file.
        auto* audio = reinterpret_cast<int16_t*>(block + kR * kSlot);
        for (uint64_t s = 0; s < 48000; ++s)
            for (uint64_t c = 0; c < 2; ++c)
                audio[s * 2 + c] = int16_t((b * 48000 + s) * 2 + c);
    }
    return file;
}

// The file is closed as f goes out of scope, so its bytes are flushed before a reader opens the
// returned path.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    return path;
}

// Gives the layout number by number instead of through setLayout. The header size is known before
// setFileURL opens the file, and the decompression session comes last, after codec and frame size.
// The last written frame is not set here: until a test sets it, the reader answers that a frame is
// not written yet.
void configure(QLNQuickTimeFileReader& reader, const QString& path, uint64_t header = kHeader)
{
    reader.setFramesPerSecond(25);
    reader.setUsedHeaderSize(header);
    reader.setBytesPerSecond(kBlock);
    reader.setMaxFrameSize(kSlot);
    reader.setAudioBytesPerSecond(kAudio);
    reader.setCodec(fourCC("apcn"));
    reader.setFrameSize(QSizeF(1920, 1080));
    reader.setAsbd(stereo16());
    reader.setFileURL(QUrl::fromLocalFile(path));
    reader.createDecompressionSession();
}

// No loop, so the number in the recording and the place in the file are the same.
QLNTimeStampedFrameRef frame(uint64_t n)
{
    return readertest::recordedFrame(n);
}

// Turns the callback into a return value by blocking until it arrives, which also keeps the
// captured promise alive for it. A request that was never answered would hang the test here.
std::pair<bool, QString> readAndDecode(QLNQuickTimeFileReader& reader, const QLNTimeStampedFrameRef& f,
                                       double rate)
{
    std::promise<std::pair<bool, QString>> done;
    reader.readAndDecodeFrame(f, rate, [&](bool ok, const QString& message) {
        done.set_value({ok, message});
    });
    return done.get_future().get();
}

// A null sample buffer gives an empty array, so a comparison fails instead of crashing.
QByteArray pictureBytes(const SampleBufferRef& b)
{
    return b ? b->dataBuffer()->toByteArray() : QByteArray();
}

} // namespace

// Arithmetic alone, with no file opened: the offset is the header, plus the whole seconds times
// the block size, plus the slot within the second times the slot size.
TEST(QuickTimeFileReader, FileOffsets)
{
    QLNQuickTimeFileReader reader;
    reader.setFramesPerSecond(25);
    reader.setUsedHeaderSize(16777216);
    reader.setMaxFrameSize(1000000);
    reader.setBytesPerSecond(26000000);
    EXPECT_EQ(reader.roundedFramesPerSecond(), 25u);
    EXPECT_EQ(reader.fileOffsetForFrameNumber(0), 16777216u);
    // 53 = 2 * 25 + 3, so two blocks and three slots are skipped: 16777216 + 52000000 + 3000000 =
    // 71777216.
    EXPECT_EQ(reader.fileOffsetForFrameNumber(53), 16777216u + 2 * 26000000u + 3 * 1000000u);
    // A loop of 250 frames (10 s at 25 fps): frame 260 is frame 10.
    reader.setLoopDuration(MediaTime::make(250000, 25000));
    EXPECT_EQ(reader.fileOffsetForFrameNumber(260), reader.fileOffsetForFrameNumber(10));
    EXPECT_EQ(reader.fileOffsetForFrameNumber(10), 16777216u + 10 * 1000000u);
    // At 1.5 and at -2 the reader wants a whole second of 25 frames; at 3 it goes frame by frame.
    // The sign gives only the direction.
    EXPECT_EQ(reader.readAheadFramesRequiredForPlaybackRate(1.5), 25u);
    EXPECT_EQ(reader.readAheadFramesRequiredForPlaybackRate(-2.0), 25u);
    EXPECT_EQ(reader.readAheadFramesRequiredForPlaybackRate(3.0), 1u);
    reader.setFramesPerSecond(29.97);
    EXPECT_EQ(reader.roundedFramesPerSecond(), 30u);
}

// No header size is set in these cases, so opening the file has to find it, by looking for the
// "icpf" tag of the first picture at a few known sizes.
TEST(QuickTimeFileReader, HeaderProbe)
{
    QTemporaryDir dir;
    struct Case {
        const char* name;
        uint64_t header;
        bool withIcpf;
        uint64_t found;
    };
    // The last case is a well-formed recording whose tag stands at no probed position, so the size
    // stays 0 just as it does without a tag.
    const std::vector<Case> cases = {
        {"4 MiB", 4194304, true, 4194304},
        {"10 MiB", 10485760, true, 10485760},
        {"no icpf at any probe point", 4194304, false, 0},
        {"another size", 5000000, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray bytes = syntheticRecording(1, c.header);
        // The tag follows the four size bytes of frame 0. Replacing four bytes by four keeps the
        // file length and every later offset.
        if (!c.withIcpf)
            bytes.replace(qsizetype(c.header + 4), 4, "xxxx");
        QLNQuickTimeFileReader reader;
        reader.setFileURL(QUrl::fromLocalFile(writeFile(dir, QString::fromLatin1(c.name), bytes)));
        // Finding no header does not close the file: in the last two cases it is open with a size
        // of 0.
        EXPECT_TRUE(reader.isOpen());
        EXPECT_EQ(reader.usedHeaderSize(), c.found);
    }
    LogCapture log;
    QLNQuickTimeFileReader missing;
    missing.setFileURL(QUrl::fromLocalFile(dir.filePath("none.mov")));
    EXPECT_FALSE(missing.isOpen());
    EXPECT_FALSE(missing.v2readFrame(frame(0), 2.0, false));
}

// Takes one reader through a growing recording: nothing written, then frames up to 30, then up to
// 74. The steps share the block cache, so their order matters: what the read of frame 27 leaves
// there decides a count further down.
TEST(QuickTimeFileReader, ReadsWholeSecondsOrSlotsAndKeepsTheFileUntouched)
{
    QTemporaryDir dir;
    const QByteArray bytes = syntheticRecording(3);
    const QString path = writeFile(dir, "rec.mov", bytes);
    QLNQuickTimeFileReader reader;
    configure(reader, path);

    // Nothing written yet: no frame is readable, frame 0 included.
    EXPECT_EQ(readAndDecode(reader, frame(0), 1.0),
              std::make_pair(false, QStringLiteral("Frame is not written yet")));
    EXPECT_FALSE(reader.v2readFrame(frame(0), 1.0, false));

    // The last written frame inside the second 25..49: the second fails at 1.0, a slot reads at 2.0.
    reader.setLastWrittenFrameNumber(30);
    // At normal speed the read covers frames 25 to 49, of which only those up to 30 are written,
    // so it fails although frame 27 itself is there.
    EXPECT_EQ(readAndDecode(reader, frame(27), 1.0),
              std::make_pair(false, QStringLiteral("Failed to Read frame 27")));
    EXPECT_EQ(readAndDecode(reader, frame(31), 2.0),
              std::make_pair(false, QStringLiteral("Frame is not written yet")));
    engines::QLNBlockBufferRef block;
    EXPECT_TRUE(reader.v2readFrame(frame(27), 2.0, false, &block));
    ASSERT_TRUE(block);
    // The block spans 25 to 49, but only the slot that was read is marked as present.
    EXPECT_EQ(block->framesIndexSet(), (std::vector<uint64_t>{27}));
    bool valid = false;
    // Frame 27 is slot 2 of block 1 and 1000 + 27 = 1027 bytes long, so the reader has to cut the
    // picture by its stored size and not return the whole 4096-byte slot.
    EXPECT_EQ(pictureBytes(reader.createCompressedVideoSampleBufferFromBlockBuffer(block, 2, &valid)),
              bytes.mid(qsizetype(kHeader + kBlock + 2 * kSlot), 1027));
    EXPECT_TRUE(valid);
    // The block's audio came with its first slot.
    SampleBufferRef audio = reader.createAudioSampleBufferFromBlockBuffer(block, 2);
    ASSERT_TRUE(audio);
    // 48000 / 25 = 1920 samples a frame, or 7680 bytes, so index 2 starts 15360 bytes into the
    // block's audio. The time, 27 * 1920 / 48000 = 1.08 s, counts from the start of the recording
    // and not of the block.
    EXPECT_EQ(audio->numSamples(), 1920);
    EXPECT_EQ(audio->presentationTimeStamp(), MediaTime::make(27 * 1920, 48000));
    EXPECT_EQ(audio->dataBuffer()->toByteArray(),
              bytes.mid(qsizetype(kHeader + kBlock + kR * kSlot + 2 * 1920 * 4), 1920 * 4));

    // Whole seconds once written.
    reader.setLastWrittenFrameNumber(74);
    EXPECT_TRUE(reader.v2readFrame(frame(60), 1.0, false, &block));
    EXPECT_TRUE(block->isFull());
    // Frame 60 lies in block 2, frames 50 to 74, at index 10, which is why the timecode below is
    // 90000 + 60.
    EXPECT_EQ(block->range(), (engines::QLNFrameRange{50, 25}));
    SampleBufferRef tc = reader.createTimecodeSampleBufferFromBlockBuffer(block, 10);
    ASSERT_TRUE(tc);
    EXPECT_EQ(qFromBigEndian<int32_t>(tc->dataBuffer()->toByteArray().constData()), 90060);
    // The flag turns the direction: from 50 forwards and from 74 backwards the same 25 cached
    // frames count. Frame 49 gives 0, as its block holds only frame 27.
    EXPECT_EQ(reader.contigusFramesAvailableForFrame(frame(50), false), 25u);
    EXPECT_EQ(reader.contigusFramesAvailableForFrame(frame(74), true), 25u);
    EXPECT_EQ(reader.contigusFramesAvailableForFrame(frame(49), false), 0u);
    reader.updateReadPerformanceRatio();
    EXPECT_GE(reader.readPerformanceRatio(), 0.001);
    reader.resetReadRatio();
    EXPECT_EQ(reader.readPerformanceRatio(), -1);

    // Decoding a picture that is no ProRes: the decoder's bad-data answer. A second request while
    // the first runs is answered at once. A decode lane may end the first before the second is
    // made (a loaded machine): the second is then a decode of its own, and a fresh frame tries again.
    const auto bad = std::make_pair(false, QStringLiteral("Bad Data err. Frame is corrupted."));
    bool answeredAtOnce = false;
    for (int attempt = 0; attempt < 20 && !answeredAtOnce; ++attempt) {
        // Each callback shares ownership of its promise, so the promise lasts until the callback
        // is gone, even if get() wakes this thread before set_value has returned on the other.
        auto first = std::make_shared<std::promise<std::pair<bool, QString>>>();
        auto second = std::make_shared<std::promise<std::pair<bool, QString>>>();
        auto f = frame(60);
        reader.decodeFrame(f, block, [first](bool ok, const QString& m) { first->set_value({ok, m}); });
        reader.decodeFrame(f, block, [second](bool ok, const QString& m) { second->set_value({ok, m}); });
        const auto secondAnswer = second->get_future().get();
        EXPECT_EQ(first->get_future().get(), bad);
        answeredAtOnce = secondAnswer == std::make_pair(false, QStringLiteral("already decoding that frame"));
        if (!answeredAtOnce) {
            EXPECT_EQ(secondAnswer, bad);
        }
        // The audio is attached to the frame even though its picture could not be decoded.
        EXPECT_TRUE(f->audioSampleBuffer());
    }
    EXPECT_TRUE(answeredAtOnce);
    // Read straight after the call without waiting, so this refusal has to reach the callback
    // before decodeFrame returns. The block holds 50 to 74, hence not frame 10.
    std::optional<QString> lacking;
    reader.decodeFrame(frame(10), block, [&](bool, const QString& m) { lacking = m; });
    EXPECT_EQ(lacking, QStringLiteral("block buffer doesn't contains frame"));

    // Reading and decoding stop before the cache is emptied. The local block reference is still
    // held, and the count has to drop to 0 all the same.
    reader.stopReadingAndDecoding();
    reader.clearCache();
    EXPECT_EQ(reader.cachedBlockCount(), 0u);
    QFile again(path);
    again.open(QIODevice::ReadOnly);
    EXPECT_EQ(again.readAll(), bytes);
}

// Each case takes a copy of a good three-second file, changes its bytes, the reader's numbers or
// both, and expects a failure answer while the file stays as it was.
TEST(QuickTimeFileReader, BadInput)
{
    QTemporaryDir dir;
    const QByteArray whole = syntheticRecording(3);
    struct Case {
        const char* name;
        // Either function may be empty. This one changes the bytes before the file is written;
        // numbers changes the reader after configure and after 74 was set as the last written
        // frame, so it can override both.
        std::function<void(QByteArray&)> damage;
        std::function<void(QLNQuickTimeFileReader&)> numbers;
        uint64_t frameNumber;
        double rate;
        QString expected;
        const char* logLine; // a line the log must have, or none
    };
    // Offset of a picture's size field, with the tag 4 bytes further on. Frame 30 gives block 1,
    // slot 5.
    const auto slotSizeField = [](uint64_t n) {
        return qsizetype(kHeader + n / kR * kBlock + n % kR * kSlot);
    };
    // The truncated files keep 5000 bytes of block 1: slot 0 and 904 bytes of slot 1. Frames 27,
    // 30 and 40 would start at 8192, 20480 and 61440 in it, all past the end. In the layout cases
    // the numbers contradict each other: 25 slots of kBlock / 10 = 29491 bytes need 737275, more
    // than a block, and 16 channels of 24 bits need 2304000 bytes a second where 192000 are set
    // aside.
    const std::vector<Case> cases = {
        {"truncated inside a second",
         [](QByteArray& b) { b.truncate(qsizetype(kHeader + kBlock + 5000)); },
         {},
         30,
         1.0,
         QStringLiteral("Failed to Read frame 30"),
         "failed to read 1 second"},
        {"truncated before the slot",
         [](QByteArray& b) { b.truncate(qsizetype(kHeader + kBlock + 5000)); },
         {},
         40,
         3.0,
         QStringLiteral("Failed to Read frame 40"),
         "failed to read 1 F"},
        {"finished, cut inside its last second",
         [](QByteArray& b) { b.truncate(qsizetype(kHeader + kBlock + 5000)); },
         [](QLNQuickTimeFileReader& r) {
             // With frame 30 the last of a finished recording, the second from 25 holds six
             // frames. The expected log line shows that the read is tried and fails on the missing
             // bytes.
             r.setLastWrittenFrameNumber(30);
             r.setRecordingFinished(true);
         },
         27, 1.0, QStringLiteral("Failed to Read frame 27"), "failed to read 1 second"},
        {"missing icpf",
         [&](QByteArray& b) { b.replace(slotSizeField(3) + 4, 4, "abcd"); },
         {},
         3,
         1.0,
         QStringLiteral("Bad Data err. Frame is corrupted."),
         nullptr},
        {"slot size above the slot",
         [&](QByteArray& b) { qToBigEndian<uint32_t>(0xFFFFFFF0u, b.data() + slotSizeField(4)); },
         {},
         4,
         1.0,
         QString(),
         nullptr},
        {"no slot size",
         {},
         [](QLNQuickTimeFileReader& r) { r.setMaxFrameSize(0); },
         4,
         1.0,
         QStringLiteral("Failed to Read frame 4"),
         "layout cannot be read"},
        {"slots larger than the block",
         {},
         [](QLNQuickTimeFileReader& r) { r.setMaxFrameSize(kBlock / 10); },
         4,
         1.0,
         QStringLiteral("Failed to Read frame 4"),
         "layout cannot be read"},
        {"absurd block",
         {},
         [](QLNQuickTimeFileReader& r) { r.setBytesPerSecond(uint64_t(1) << 40); },
         4,
         2.0,
         QStringLiteral("Failed to Read frame 4"),
         "layout cannot be read"},
        {"audio outside its area",
         {},
         [](QLNQuickTimeFileReader& r) { r.setAsbd(AudioStreamBasicDescription::linearPCM(48000, 16, 24)); },
         4,
         1.0,
         QStringLiteral("Failed to Read frame 4"),
         "layout cannot be read"},
        {"no frames per block",
         {},
         [](QLNQuickTimeFileReader& r) { r.setRoundedFramesPerSecond(0); },
         4,
         1.0,
         QStringLiteral("Failed to Read frame 4"),
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray bytes = whole;
        if (c.damage)
            c.damage(bytes);
        const QString path = writeFile(dir, QString::fromLatin1(c.name), bytes);
        // Declared outside the reader's scope, so the lines are counted after the reader is gone
        // and cover its whole life.
        LogCapture log;
        {
            QLNQuickTimeFileReader reader;
            configure(reader, path);
            reader.setLastWrittenFrameNumber(74);
            if (c.numbers)
                c.numbers(reader);
            // No expected text: any failure (what the decoder makes of the bytes).
            const auto answer = readAndDecode(reader, frame(c.frameNumber), c.rate);
            EXPECT_FALSE(answer.first);
            if (!c.expected.isNull()) {
                EXPECT_EQ(answer.second, c.expected);
            }
            // Asked again: the same answer, and a bad layout is logged once.
            EXPECT_EQ(readAndDecode(reader, frame(c.frameNumber), c.rate).first, false);
        }
        if (c.logLine) {
            int count = 0;
            for (const auto& l : log.lines)
                count += l.text.contains(QLatin1String(c.logLine)) && l.level == 0;
            // Both requests may log a failed read of their own, so for those the count is bounded
            // only from below.
            EXPECT_GE(count, 1);
            if (QByteArray(c.logLine) == "layout cannot be read") {
                EXPECT_EQ(count, 1);
            }
        }
        // Compared with the damaged bytes as they were written: a failed read must leave the file
        // alone too.
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        EXPECT_EQ(f.readAll(), bytes);
    }
}

// Holds the read queue inside a read-ahead (its look-up of the next frame) until released.
class HoldingDelegate : public engines::QLNFileReaderDelegate
{
public:
    // Runs on the reader's queue. Both flags only go from false to true, so it does not matter
    // whether the test starts waiting before or after this point is reached, and a look-up after
    // release() returns at once.
    QLNTimeStampedFrameRef frameForFileRecordingFrameNumber(uint64_t) override
    {
        std::unique_lock l(m_lock);
        m_held = true;
        m_changed.notify_all();
        m_changed.wait(l, [this] { return m_released; });
        return nullptr; // the read-ahead ends here
    }
    void waitUntilHeld()
    {
        std::unique_lock l(m_lock);
        m_changed.wait(l, [this] { return m_held; });
    }
    void release()
    {
        std::lock_guard l(m_lock);
        m_released = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_held = false, m_released = false;
};

// Two passes' reads queued behind a read-ahead: the later one near the earlier reads the same
// seconds and both passes get their answer (the decoder's, the pictures being no ProRes); one far
// away (a jump) drops the earlier, stale read.
TEST(QuickTimeFileReader, PassReadsQueuedTogetherAreAnsweredUnlessTheLaterJumpsAway)
{
    QTemporaryDir dir;
    const QString path = writeFile(dir, "rec.mov", syntheticRecording(4));
    const QString decoded = QStringLiteral("Bad Data err. Frame is corrupted.");
    struct Case {
        const char* name;
        uint64_t later;
        QString earlierAnswer;
    };
    // The earlier request is for frame 30, in the second 25 to 49. Frame 31 shares that second, 55
    // is in the next one, and 95 is in 75 to 99, two seconds on, which counts as a jump.
    const Case cases[] = {
        {"the next frame", 31, decoded},
        {"a second on", 55, decoded},
        {"a jump", 95, QStringLiteral("Read cancelled")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QLNQuickTimeFileReader reader;
        configure(reader, path);
        reader.setLastWrittenFrameNumber(99);
        HoldingDelegate holding;
        reader.setDelegate(&holding);
        // Reads the second of frame 10, then asks for frame 25 and is held there.
        reader.prepareReadingBasedOnFrame(frame(10), 1.0);
        // Only from here on is the queue known to be blocked. Both requests below then wait in it
        // together, which keeps the outcome from depending on timing.
        holding.waitUntilHeld();
        std::promise<QString> earlier, later;
        reader.readAndDecodeFrame(frame(30), 1.0, [&](bool, const QString& m) { earlier.set_value(m); });
        reader.readAndDecodeFrame(frame(c.later), 1.0, [&](bool, const QString& m) { later.set_value(m); });
        holding.release();
        EXPECT_EQ(earlier.get_future().get().toStdString(), c.earlierAnswer.toStdString());
        EXPECT_EQ(later.get_future().get().toStdString(), decoded.toStdString());
        // holding is declared after reader and so is destroyed first; the reader has to let go of
        // it before the scope ends.
        reader.stopReadingAndDecoding();
        reader.setDelegate(nullptr);
    }
}

// The cache aims at nine blocks of one second each. What protects a block from eviction is
// incrementRefCount, not the references kept in held.
TEST(QuickTimeFileReader, BlockCache)
{
    QTemporaryDir dir;
    QLNQuickTimeFileReader reader;
    configure(reader, writeFile(dir, "rec.mov", syntheticRecording(1)));
    std::vector<engines::QLNBlockBufferRef> held;
    for (uint64_t s = 0; s < 9; ++s) {
        // Frame s * 25 + 3 lies inside its second, so the range has to be rounded down to s * 25.
        // With true a missing block is created; with false it is only looked up.
        held.push_back(reader.blockBufferForFrameNumber(s * kR + 3, true));
        ASSERT_TRUE(held.back());
        EXPECT_EQ(held.back()->range(), (engines::QLNFrameRange{s * kR, kR}));
        held.back()->incrementRefCount();
    }
    EXPECT_EQ(reader.blockBufferForFrameNumber(30, false), held[1]);
    // Nine blocks, all in use: a tenth is added without eviction.
    ASSERT_TRUE(reader.blockBufferForFrameNumber(20 * kR, true));
    EXPECT_EQ(reader.cachedBlockCount(), 10u);
    for (auto& b : held)
        b->decrementRefCount();
    // Free again: the blocks farthest from the new one go first, down to nine with it.
    held[8]->addFrameIndex(8 * kR + 24);
    // This would make eleven blocks, so two have to go. Seen from frame 525, the blocks at 0 and
    // 25 are the farthest, and the one at 50 stays.
    ASSERT_TRUE(reader.blockBufferForFrameNumber(21 * kR, true));
    EXPECT_EQ(reader.cachedBlockCount(), 9u);
    EXPECT_FALSE(reader.blockBufferForFrameNumber(0, false));
    EXPECT_FALSE(reader.blockBufferForFrameNumber(kR, false));
    EXPECT_TRUE(reader.blockBufferForFrameNumber(2 * kR, false));
    // The recycled memory is handed out again for the next new block.
    ASSERT_TRUE(reader.blockBufferForFrameNumber(22 * kR, true));
    // The references are compared, not the contents: the block object itself is reused, so held[0]
    // or held[1] now stands for frames 550 to 574. Which of the two is taken is left open.
    EXPECT_TRUE(held[0] == reader.blockBufferForFrameNumber(22 * kR, false) ||
                held[1] == reader.blockBufferForFrameNumber(22 * kR, false));
}

// Exports from three files: one with bad pictures at its start, one cut short and one without a
// good picture. A null buffer ends the loop both at the end of the range and on a failure, so
// exportFailed() is what tells them apart.
TEST(QuickTimeFileReader, ExportRepairsPicturesAndReportsFailedReads)
{
    QTemporaryDir dir;
    QByteArray bytes = syntheticRecording(3);
    // Wipes only the tags of frames 0 to 2. Sizes, audio and timecodes stay, so ten audio buffers
    // and ten timecodes are still expected.
    for (uint64_t n = 0; n < 3; ++n)
        bytes.replace(qsizetype(kHeader + n * kSlot + 4), 4, QByteArray(4, '\0'));
    const auto picture = [&](uint64_t n) {
        return bytes.mid(qsizetype(kHeader + n / kR * kBlock + n % kR * kSlot), qsizetype(1000 + n));
    };
    QLNQuickTimeFileReader reader;
    configure(reader, writeFile(dir, "damaged.mov", bytes));
    reader.setExportRange(0, 10);
    std::vector<QByteArray> got;
    std::vector<MediaTime> times;
    while (SampleBufferRef b = reader.copyNextVideoSampleBuffer()) {
        got.push_back(pictureBytes(b));
        times.push_back(b->presentationTimeStamp());
    }
    EXPECT_FALSE(reader.exportFailed());
    ASSERT_EQ(got.size(), 10u);
    // Frames 0 to 2 have no good picture before them and take the next good one, frame 3. With
    // frame 3 itself that makes four equal pictures.
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(got[i], picture(3)) << i;
    for (size_t i = 4; i < 10; ++i)
        EXPECT_EQ(got[i], picture(i)) << i;
    // A repaired frame keeps a time of its own: 1000 * i / 25000 is i / 25 s, so the borrowed
    // picture does not bring the time of frame 3 with it.
    for (size_t i = 0; i < times.size(); ++i)
        EXPECT_EQ(times[i], MediaTime::make(int64_t(1000 * i), 25000));
    int audio = 0, timecodes = 0;
    while (SampleBufferRef b = reader.copyNextAudioSampleBuffer()) {
        EXPECT_EQ(b->numSamples(), 1920);
        ++audio;
    }
    // The expected value goes up by one with each buffer, so a skipped or repeated timecode fails
    // the comparison.
    while (SampleBufferRef b = reader.copyNextTimecodeSampleBuffer())
        EXPECT_EQ(qFromBigEndian<int32_t>(b->dataBuffer()->toByteArray().constData()), 90000 + timecodes++);
    EXPECT_EQ(audio, 10);
    EXPECT_EQ(timecodes, 10);

    // A range running into a second that is not in the file: the pictures before it, then none,
    // reported as a failure and not as the end; never a picture from a block that was not read.
    QByteArray shortFile = syntheticRecording(3);
    // The 1000 bytes cut off are the padding, the timecodes and 488 bytes of audio, so pictures 25
    // to 49 are still in the file. The second is read as a whole, though, and fails, which leaves
    // the five pictures 20 to 24.
    shortFile.truncate(qsizetype(kHeader + 2 * kBlock - 1000));
    QLNQuickTimeFileReader cut;
    configure(cut, writeFile(dir, "cut.mov", shortFile));
    LogCapture log;
    cut.setExportRange(20, 40);
    int pictures = 0;
    while (cut.copyNextVideoSampleBuffer())
        ++pictures;
    EXPECT_EQ(pictures, 5);
    EXPECT_TRUE(cut.exportFailed());
    EXPECT_TRUE(log.contains(QStringLiteral("failed to read 1 second")));
    // Asked again: still none.
    EXPECT_FALSE(cut.copyNextVideoSampleBuffer());

    // No good picture at all within the read-ahead: none, as a failure.
    QByteArray bad = syntheticRecording(3);
    // Spoils the tag in all 75 slots, so the repair finds no picture to borrow and the very first
    // call has to return null.
    for (uint64_t n = 0; n < 75; ++n)
        bad.replace(qsizetype(kHeader + n / kR * kBlock + n % kR * kSlot + 4), 4, "nope");
    QLNQuickTimeFileReader none;
    configure(none, writeFile(dir, "bad.mov", bad));
    none.setExportRange(0, 75);
    EXPECT_FALSE(none.copyNextVideoSampleBuffer());
    EXPECT_TRUE(none.exportFailed());
}
