/*
 * Builds ready video and PCM sample buffers and records what a file writer tells its delegate, so
 * that a test can compare what was written with what went in. The usual path is to feed samples to
 * a writer, pump events with waitFor until a recorded event appears, and then read the file back
 * with fileBytes. The recording callbacks and the two locked getters share one mutex, so callbacks
 * may arrive on another thread than the one that polls.
 */
#pragma once
// Helpers shared by the writer tests: sample buffers, a recording delegate, waiting for the main
// queue, and a file's bytes.
#include <QCoreApplication>
#include <QFile>
#include <QThread>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/media/BlockBuffer.h"
#include "platform/media/FormatDescription.h"
#include "platform/media/SampleBuffer.h"
#include "recorder/writers/QLNFileWriterDelegate.h"

namespace writertest
{

// The i / 251 term moves the sequence on by one every 251 bytes, because i * 7 alone repeats every
// 256 bytes and would hide data misplaced by that much. With seed 0, byte 0 is 0 but byte 256 is
// 1792 + 1, stored as 1.
inline QByteArray pattern(size_t length, uint8_t seed)
{
    QByteArray bytes(qsizetype(length), Qt::Uninitialized);
    for (size_t i = 0; i < length; ++i)
        bytes[qsizetype(i)] = char(uint8_t(seed + i * 7 + i / 251));
    return bytes;
}

inline BlockBufferRef block(const QByteArray& bytes)
{
    return BlockBuffer::createWithData(bytes);
}

inline FormatDescriptionRef videoFormat()
{
    return FormatDescription::createVideo(fourCC("apcn"), 1920, 1080);
}

// One video frame of `bytes` at frame index n of the frame duration (pts = dts).
inline SampleBufferRef videoSample(const QByteArray& bytes, int64_t n,
                                   MediaTime fd = MediaTime::make(1000, 25000),
                                   FormatDescriptionRef format = videoFormat())
{
    // Only the value is scaled, so times stay exact: with the default duration, frame 3 is at
    // 3000/25000, or 0.12 s.
    const MediaTime t = MediaTime::make(fd.value * n, fd.timescale);
    return SampleBuffer::createReady(block(bytes), std::move(format), 1, {SampleTimingInfo{fd, t, t}},
                                     {size_t(bytes.size())});
}

inline FormatDescriptionRef pcmFormat(uint32_t channels = 2, uint32_t bits = 24, double rate = 48000)
{
    return FormatDescription::createAudio(AudioStreamBasicDescription::linearPCM(rate, channels, bits));
}

// frames sample frames of PCM starting at sample `start`.
inline SampleBufferRef audioSample(int64_t start, int64_t frames, FormatDescriptionRef format = pcmFormat())
{
    // The format must be an audio one, since its description gives both the byte count and the
    // timescale. At 48000 Hz, start 24000 means 0.5 s.
    const auto* asbd = format->streamBasicDescription();
    auto data = BlockBuffer::createWithMemoryBlock(size_t(frames) * asbd->mBytesPerFrame);
    return SampleBuffer::createAudioReadyWithPacketDescriptions(
        data, format, frames, MediaTime::make(start, int32_t(asbd->mSampleRate)), {});
}

inline QByteArray fileBytes(const QString& path)
{
    // A file that cannot be opened gives the same empty array as an empty file.
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Pumps the main queue until done() or about 20 s (a hang guard, not a speed check).
template <typename F> bool waitFor(F done)
{
    // 4000 rounds of 5 ms sleep make the 20 s. The sleep keeps the loop from spinning when no
    // events are pending. done() is called again after the loop, so it must give the same answer
    // when repeated.
    for (int i = 0; i < 4000 && !done(); ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

struct Message {
    QString text;
    int64_t level;
    bool show;
};

class RecordingDelegate : public QLNFileWriterDelegate
{
public:
    void fileWriterStartedToWriteAtURL(QLNFileWriter*, const QUrl& url) override
    {
        std::lock_guard lk(m);
        started.push_back(url);
    }
    // Segment and finish events are not recorded, so a test cannot wait for them through this
    // delegate.
    void fileWriterDidWriteSegmentNumberAtURL(QLNFileWriter*, uint64_t, const QUrl&) override {}
    void fileWriterFailedToCreateSegmentAtURL(QLNFileWriter*, const QUrl& url) override
    {
        std::lock_guard lk(m);
        failedToCreate.push_back(url);
    }
    void fileWriterStoppedWritingBecauseOfUnrecoverableIssueAtURL(QLNFileWriter*, const QUrl& url) override
    {
        std::lock_guard lk(m);
        stopped.push_back(url);
        // Needs a live application object; a later stop overwrites the value.
        stoppedOnMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
    }
    void fileWriterMessageLevelShow(QLNFileWriter*, const QString& text, int64_t level, bool show) override
    {
        std::lock_guard lk(m);
        messages.push_back({text, level, show});
    }
    void fileWriterFinishedWriting(QLNFileWriter*) override {}
    QString stringValueWithTokens(const QVariantList& tokens, const QString&, const QString&, const QString&,
                                  const QDateTime&, bool, const QString&, uint64_t counter) override
    {
        // Plain strings are joined; a "$$Counter" string stands for the counter.
        QString s;
        // For example, "Clip " and "$$Counter" with counter 7 give "Clip 7".
        for (const QVariant& t : tokens)
            s += t.toString() == QStringLiteral("$$Counter") ? QString::number(counter) : t.toString();
        return s;
    }

    // The copy is taken under the lock, so the caller can walk it while more messages arrive.
    std::vector<Message> messagesCopy()
    {
        std::lock_guard lk(m);
        return messages;
    }
    size_t stoppedCount()
    {
        std::lock_guard lk(m);
        return stopped.size();
    }

    // Guards the vectors and the flag below; take it before reading them directly while a writer
    // may still call back.
    std::mutex m;
    std::vector<QUrl> started, failedToCreate, stopped;
    std::vector<Message> messages;
    bool stoppedOnMainThread = false;
};

} // namespace writertest
