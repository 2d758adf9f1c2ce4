/*
 * Lets a test ask an input engine for a frame as a render pass would, and wait for the answer. A
 * Pass holds a one-slot state that the engine answers through a completion; waitFor() polls it,
 * and request() joins the two and collects the result. Served pictures are checked by comparing
 * pictureMD5() with the sums framemd5() gets from ffmpeg. FakeReader and FakeOutput take the
 * places of a recording's reader and a replay output, with public fields that set their replies or
 * count the calls.
 */
#pragma once
// Engines without a device for the play-head and forms tests: records made in memory, one render
// pass's completion observed, a reader that "decodes" on a thread of its own, and an output.
#include <QCoreApplication>
#include <QCryptographicHash>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "engines/controller/QLNEngineController.h"
#include "engines/controller/QLNRenderPassState.h"
#include "engines/frames/tests/EnginesLogCapture.h"
#include "engines/input/QLNVantrelInputEngine.h"
#include "platform/testing/PeerTools.h"

namespace playheadtest
{

// ffmpeg's MD5 of every picture as packed 4:2:2 (UYVY), in file order.
inline QStringList framemd5(const QString& path)
{
    const auto run = peer::runTool("ffmpeg", {"-hide_banner", "-nostdin", "-threads", "1", "-i", path, "-map",
                                              "0:v", "-f", "framemd5", "-pix_fmt", "uyvy422", "-"});
    QStringList sums;
    for (const QString& line : QString::fromUtf8(run.out).split('\n')) {
        if (line.startsWith('#') || line.trimmed().isEmpty())
            continue;
        // A data line holds stream, dts, pts, duration, size and hash, so the sum is field 5
        // counting from 0: "0, 0, 0, 1, 4147200, <hash>" for a 1920x1080 picture.
        sums << line.section(',', 5).trimmed();
    }
    return sums;
}

// The MD5 of a picture's packed 4:2:2 rows, as framemd5() gives them.
inline QString pictureMD5(const SampleBufferRef& video)
{
    if (!video || !video->imageBuffer())
        return QString();
    const PixelBuffer& p = *video->imageBuffer();
    QCryptographicHash hash(QCryptographicHash::Md5);
    // Two bytes a pixel, so 3840 for a width of 1920. Rows are hashed one by one because
    // bytesPerRow() may include padding, which would change the sum.
    const size_t row = size_t(p.width()) * 2;
    for (int y = 0; y < p.height(); ++y)
        hash.addData(QByteArrayView(
            reinterpret_cast<const char*>(p.baseAddress() + size_t(y) * p.bytesPerRow()), qsizetype(row)));
    return QString::fromLatin1(hash.result().toHex());
}

inline SampleBufferRef bytesBuffer(int n, const FormatDescriptionRef& format)
{
    // The bytes are filler, not valid media: these buffers serve tests that look at presence or
    // format, not at content.
    return SampleBuffer::createReadyWithOneSample(BlockBuffer::createWithData(QByteArray(n, 'x')), format,
                                                  SampleTimingInfo{}, size_t(n));
}

inline SampleBufferRef pictureBuffer()
{
    return bytesBuffer(16, FormatDescription::createVideo(fourCC("apco"), 1920, 1080));
}

inline SampleBufferRef audioBuffer()
{
    return bytesBuffer(64,
                       FormatDescription::createAudio(AudioStreamBasicDescription::linearPCM(48000, 2, 16)));
}

inline SampleBufferRef captionBuffer()
{
    return bytesBuffer(8, FormatDescription::createClosedCaption(kCMClosedCaptionFormatType_CEA608));
}

// A recorded frame of stream time n (25 fps), holding a picture unless told otherwise.
inline engines::QLNTimeStampedFrameRef record(uint64_t n, uint64_t recordingNumber, bool withPicture = true)
{
    // The stream number n and the recording number are independent, so a test can build gaps.
    // record(50, 3) lies at 2.0 s with file offset 16384; recording number 0 still gets a nonzero
    // offset, 4096.
    return engines::QLNTimeStampedFrame::create(withPicture ? pictureBuffer() : nullptr, audioBuffer(),
                                                captionBuffer(), QLNTimeValue(int32_t(n), 25.0, false), n,
                                                double(n) * 0.04, recordingNumber, recordingNumber,
                                                int64_t(4096 * (recordingNumber + 1)), 0);
}

inline bool waitFor(const std::function<bool()>& condition,
                    std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        // Work queued to this thread runs only if its events are processed here; without this a
        // completion delivered that way would never be seen and the wait would time out.
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// One render pass asking one engine.
struct Pass {
    // Shared with the completions made from it, since an answer may still be outstanding when a
    // wait times out.
    std::shared_ptr<engines::QLNRenderPassState> state = std::make_shared<engines::QLNRenderPassState>();
    explicit Pass(engines::QLNVantrelInputEngine& engine)
    {
        // An open pass with one engine still to answer: pending agrees with the single slot. This
        // pass number stays 1 whatever number request() gives the engine.
        state->pass = 1;
        state->open = true;
        state->pending = 1;
        state->engineSlots.resize(1);
        state->engineSlots[0].input = &engine;
    }
    engines::QLNRenderCompletion completion() const { return engines::QLNRenderCompletion(state, 0, 1); }
    bool answered() const
    {
        // The answer can arrive on a decode thread, as FakeReader's does, hence the lock for each
        // look at the state.
        std::lock_guard g(state->lock);
        return state->engineSlots[0].answered;
    }
    // A successful answer: the pass took the engine's rendered frame as its best match.
    bool succeeded() const
    {
        std::lock_guard g(state->lock);
        // Meaningful only once answered() is true; before that, false may just mean that the
        // engine is still at work.
        return state->smallestDistance < 9999999999.0;
    }
};

// Check answered and success before using rendered: it is read from the engine, not from the pass,
// and does not itself show that this request succeeded.
struct Answer {
    bool answered = false, success = false;
    engines::QLNTimeStampedFrameRef rendered;
    QString error; // the engine's reason when it did not succeed
};

inline Answer request(engines::QLNVantrelInputEngine& engine, double t, double rate = 1, bool step = false,
                      uint64_t pass = 1)
{
    Pass p(engine);
    engine.appendFrameWithInputTimestamp(t, rate, step, pass, p.completion());
    Answer a;
    // A timeout leaves answered false, yet the remaining fields are still filled in.
    a.answered = waitFor([&] { return p.answered(); });
    a.success = p.succeeded();
    a.rendered = engine.lastRenderedFrame();
    {
        std::lock_guard g(p.state->lock);
        if (const Error& e = p.state->engineSlots[0].lastError)
            a.error = e.localizedDescription();
    }
    return a;
}

// Decodes by giving the frame a picture, on a thread of its own.
class FakeReader : public engines::QLNPlayHeadReader
{
public:
    ~FakeReader() override { join(); }
    void join()
    {
        // The joinable() test lets a test call join() itself before the destructor does.
        // Destroying a thread that is still joinable would end the program.
        for (std::thread& t : threads)
            if (t.joinable())
                t.join();
    }
    uint64_t lastWrittenFrameNumber() const override { return lastWritten; }
    uint64_t roundedFramesPerSecond() const override { return 25; }
    uint64_t contigusFramesAvailableForFrame(const engines::QLNTimeStampedFrameRef&, bool backwards) override
    {
        askedBackwards = backwards;
        return readAhead;
    }
    void readAndDecodeFrame(const engines::QLNTimeStampedFrameRef& frame, double,
                            DecodeCompletion completion) override
    {
        // Counts decodes asked for, not finished, as it rises before the thread starts.
        ++decodes;
        // The failure setting is captured at the call, so changing failDecoding later affects only
        // later decodes.
        threads.emplace_back([frame, completion, fail = failDecoding] {
            // The picture is set before the completion runs, so whoever is told of success finds
            // it there. A failed decode leaves the frame as it was.
            if (!fail)
                frame->setVideoSampleBuffer(pictureBuffer());
            completion(!fail, fail ? QStringLiteral("Bad Data") : QString());
        });
    }
    void prepareReadingBasedOnFrame(const engines::QLNTimeStampedFrameRef&, double) override { ++prepares; }
    // Keeps the largest request: 4 followed by 2 leaves 4.
    void reservePictures(size_t count) override { reserved = std::max<size_t>(reserved, count); }

    // The plain fields here are settings, to be changed while no engine is calling the reader; the
    // atomic ones below can be read at any time.
    uint64_t lastWritten = kNoFrame;
    uint64_t readAhead = 0;
    bool failDecoding = false;
    std::atomic<bool> askedBackwards{false}; // how the last read ahead was asked for
    std::atomic<int> decodes{0}, prepares{0};
    std::atomic<size_t> reserved{0};
    std::vector<std::thread> threads;
};

class FakeOutput : public engines::QLNReplayOutputEngine
{
public:
    QString displayName() const override { return QStringLiteral("Out 1"); }
    QLNDisplayModeRef displayMode() const override { return QLNDisplayMode::displayModeWithName("1080p50"); }
    void setShouldResetECOffset(bool reset) override
    {
        // Only requests to reset count; a call with false leaves the counter alone.
        if (reset)
            ++resets;
    }
    std::atomic<int> resets{0};
};

} // namespace playheadtest
