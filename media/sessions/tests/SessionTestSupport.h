#pragma once
// The item's role around a decompression session: a delegate that records the reports in order,
// a session that catches its lines, and a player that pulls once per output frame on a virtual
// clock (it waits for the session to be ahead instead of waiting for real time).
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "media/ffmpeg/tests/MediaTestSupport.h"
#include "media/sessions/QLNDecompressionSession.h"
#include "platform/media/PixelBuffer.h"

namespace sessiontest
{

class RecordingDelegate : public QLNDecompressionSessionDelegate
{
public:
    void decompressionSessionDidInitialize(QLNSessionBase*) override { add("initialized"); }
    void decompressionSessionIsReadyForPlayback(QLNSessionBase*) override { add("ready"); }
    void decompressionSessionDidReadAllFrames(QLNSessionBase*) override { add("readAll"); }
    void decompressionSessionDidDecompressAllFrames(QLNSessionBase*) override { add("decompressedAll"); }
    void decompressionSessionDidBecomeInvalid(QLNSessionBase*) override { add("invalid"); }
    bool shouldInverseFieldOrder() override { return false; }

    void add(const QString& event)
    {
        std::lock_guard lk(m_lock);
        m_events.append(event);
    }
    QStringList events() const
    {
        std::lock_guard lk(m_lock);
        return m_events;
    }
    // Counted under the lock: a copy of the list released on this thread while the delegate's
    // thread grows it races in Qt's (uninstrumented) reference counting.
    int count(const QString& event) const
    {
        std::lock_guard lk(m_lock);
        return int(m_events.count(event));
    }
    // Waits until the event has come n times in all.
    // Polls: this toolchain's thread sanitizer does not see the timed wait of a condition
    // variable (pthread_cond_clockwait) give up and take back its lock.
    bool waitFor(const QString& event, int n = 1,
                 std::chrono::milliseconds timeout = std::chrono::seconds(60))
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (count(event) < n) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    void clear()
    {
        std::lock_guard lk(m_lock);
        m_events.clear();
    }

private:
    mutable std::mutex m_lock;
    QStringList m_events;
};

class TestSession : public QLNDecompressionSession
{
public:
    static std::shared_ptr<TestSession> make(std::unique_ptr<QLNAssetReader> reader,
                                             QLNDecompressionSessionDelegate* d, DecoderFactory factory = {})
    {
        std::shared_ptr<TestSession> s(
            new TestSession(std::move(reader), d, dispatch::createSerial(QStringLiteral("test.delegate"))));
        if (factory)
            s->setDecoderFactory(std::move(factory));
        s->load();
        return s;
    }
    static std::shared_ptr<TestSession> makeWithURL(const QString& path, QLNDecompressionSessionDelegate* d,
                                                    DecoderFactory factory = {})
    {
        return make(
            QLNAssetReader::assetReaderWithMediaURL(QUrl::fromLocalFile(path), QStringLiteral("test")), d,
            std::move(factory));
    }
    void logMessage(const QString& text, int64_t level, bool) const override
    {
        std::lock_guard lk(m_linesLock);
        m_lines.append(QStringLiteral("%1 %2").arg(level).arg(text));
    }
    QStringList lines() const
    {
        std::lock_guard lk(m_linesLock);
        return m_lines;
    }
    int linesContaining(const QString& part) const
    {
        int n = 0;
        for (const QString& l : lines())
            n += l.contains(part) ? 1 : 0;
        return n;
    }
    // A block posted here runs once the reading loop has ended.
    const dispatch::QueuePtr& readingQueue() const { return m_readingQueue; }

private:
    using QLNDecompressionSession::QLNDecompressionSession;
    mutable std::mutex m_linesLock;
    mutable QStringList m_lines;
};

template <typename F>
bool waitUntil(F condition, std::chrono::milliseconds timeout = std::chrono::seconds(20))
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The packed rows of a 2vuy frame.
inline QByteArray pictureBytes(const SampleBufferRef& s)
{
    if (!s || !s->imageBuffer())
        return {};
    PixelBuffer& p = *s->imageBuffer();
    p.lockBaseAddress();
    QByteArray out;
    const qsizetype row = qsizetype(p.width()) * 2;
    out.reserve(row * p.height());
    for (int y = 0; y < p.height(); ++y)
        out.append(reinterpret_cast<const char*>(p.baseAddress() + size_t(y) * p.bytesPerRow()), row);
    p.unlockBaseAddress();
    return out;
}

inline QString md5(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

// ffmpeg's framemd5 of the file's video as uyvy422: md5 → frame index.
inline std::map<QString, int> framemd5Index(const QString& path)
{
    QByteArray out;
    std::map<QString, int> index;
    if (!mediatest::runTool(QStringLiteral("ffmpeg"),
                            {"-hide_banner", "-loglevel", "error", "-i", path, "-map", "0:v", "-pix_fmt",
                             "uyvy422", "-f", "framemd5", "-"},
                            &out))
        return index;
    int n = 0;
    for (const QByteArray& line : out.split('\n')) {
        if (line.startsWith('#') || line.trimmed().isEmpty())
            continue;
        index.emplace(QString::fromLatin1(line.split(',').last().trimmed()), n++);
    }
    return index;
}

// The item: opens, configures and starts a session, then pulls one output frame at a time.
struct Player {
    RecordingDelegate delegate;
    std::shared_ptr<TestSession> session;
    MediaTime outputFrameDuration = MediaTime::make(1, 25);
    uint32_t audioFramesPerPull = 1920;

    bool open(const QString& path, QLNDecompressionSession::DecoderFactory factory = {}, bool start = true)
    {
        session = TestSession::makeWithURL(path, &delegate, std::move(factory));
        return configure(start);
    }
    bool configure(bool start = true)
    {
        if (!delegate.waitFor("initialized"))
            return false;
        session->setBufferFormat(kCVPixelFormatType_422YpCbCr8);
        session->setInPointInSeconds(0);
        session->setStartPositionInSeconds(0);
        if (session->duration().seconds() > 0)
            session->setOutPointInSeconds(session->duration().seconds());
        session->setOutputFrameDuration(outputFrameDuration);
        session->setAllowedBufferPercentage(1.0);
        if (!start)
            return true;
        if (!session->startBuffering())
            return false;
        return delegate.waitFor("ready");
    }
    // Waits until the session is far enough ahead for one output frame, as real time would.
    void waitAhead()
    {
        waitUntil([&] {
            const int32_t s = session->status();
            const uint64_t type = session->asset() ? session->asset()->assetType() : 0;
            const int64_t frames = type == QLNAssetTypeImage || type == QLNAssetTypeSound ? 1 : 3;
            const bool video = session->decodeAheadFrameCount() >= frames ||
                               s >= QLNSessionBase::kStatusFinishedDecompressing;
            const bool audio = session->content() != QLNSessionBase::kContentVideoWithAudio ||
                               session->audioSamplesBuffered() >= audioFramesPerPull ||
                               s >= QLNSessionBase::kStatusFinishedReading;
            if (!(video && audio)) // as the item's pulls do, keep both loops awake
                session->setAllowedBufferPercentage(1.0);
            return video && audio;
        });
    }
    struct Pull {
        SampleBufferRef frame;
        QByteArray audio;
    };
    Pull pull(bool withAudio = true)
    {
        waitAhead();
        Pull p;
        p.frame = session->nextVideoSampleBuffer();
        if (withAudio) {
            const uint8_t* bytes = session->nextAudioSamples(audioFramesPerPull);
            if (bytes)
                p.audio = QByteArray(reinterpret_cast<const char*>(bytes),
                                     qsizetype(audioFramesPerPull) *
                                         session->outputAudioStreamBasicDescription().mBytesPerPacket);
        }
        return p;
    }
    // The delegate is not retained: the reports already posted run before it goes.
    ~Player()
    {
        if (!session)
            return;
        session->discard();
        session->delegateQueue()->sync([] {});
    }
};

} // namespace sessiontest
