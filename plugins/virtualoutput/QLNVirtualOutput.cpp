/*
 * Plays to no hardware: a thread pulls frames at the pace of the selected mode and keeps the
 * latest picture. startPlayback fixes the mode and preroll count for the run and starts
 * outputLoop, which calls pull for the preroll and then once per frame time, skipping frames when
 * it falls behind. Each pull can also be handed to a hash log. m_runLock guards the thread and
 * stop flag, while m_frameLock guards the last picture, so reading that picture does not wait for
 * a start or stop.
 */
#include "QLNVirtualOutput.h"

#include <chrono>
#include <pthread.h>

#include "platform/devices/QLNDeviceThread.h"
#include "platform/foundation/QLNThreadPriority.h"

namespace
{

using Clock = std::chrono::steady_clock;

int64_t nanosFor(const QLNDisplayModeRef& mode, int64_t frames)
{
    // Multiplies in 128 bits, because at 1001/30000 the product outgrows 64 bits after about 9.2
    // million frames, some 85 hours. One such frame gives 33366666 ns; callers convert whole frame
    // counts, so this rounding does not add up.
    return int64_t(__int128(frames) * mode->frameDuration() * 1000000000 / mode->timeScale());
}

std::atomic<int> gThreadCounter{0};

} // namespace

QLNVirtualOutput::QLNVirtualOutput(QString name, QString uniqueID, bool hidden, QObject* parent)
    : QLNVideoOutput(std::move(name), std::move(uniqueID), QLNDeviceTypeVirtualOutput, parent),
      m_hidden(hidden)
{
    setStatus(QLNVideoOutputStatusReady);
}

QLNVirtualOutput::~QLNVirtualOutput()
{
    // The output thread works on this object, so it has to end before the members are destroyed.
    stopPlaybackWithReason(QStringLiteral("output released"));
}

PixelBufferRef QLNVirtualOutput::lastPixelBuffer() const
{
    std::lock_guard g(m_frameLock);
    return m_lastPixelBuffer;
}

QString QLNVirtualOutput::pullHashLogPath() const
{
    const QVariant path = settingsDictionary().value(PullHashLogPathKey);
    // A non-empty string in the settings wins over the environment variable. An empty result means
    // that no log is kept.
    if (path.typeId() == QMetaType::QString && !path.toString().isEmpty())
        return path.toString();
    const QString folder = qEnvironmentVariable("VANTREL_VIRTUAL_OUTPUT_PULL_LOG_DIR");
    if (folder.isEmpty())
        return {};
    QString file = uniqueID();
    // Keeps the identifier a single file name: "a/b" becomes "a_b.pulls".
    file.replace(QLatin1Char('/'), QLatin1Char('_'));
    return folder + QLatin1Char('/') + file + QStringLiteral(".pulls");
}

bool QLNVirtualOutput::startPlayback(Error* error)
{
    std::lock_guard g(m_runLock);
    if (m_thread.joinable())
        return true;
    const QLNDisplayModeRef mode = selectedDisplayMode();
    // Later arithmetic divides by both values, so neither may be zero.
    if (!mode || mode->frameDuration() <= 0 || mode->timeScale() <= 0) {
        setError(error, Error::make(QStringLiteral("QLNVideoOutputErrorDomain"), 3,
                                    QStringLiteral("%1 has no display mode").arg(name())));
        return false;
    }
    // Reset before the thread exists, since pull and outputLoop count in them.
    m_pulled = 0;
    m_missed = 0;
    m_dropped = 0;
    // 16 channels of 32 bits make 64 bytes per sample frame. Negative values count as 0 instead of
    // turning into huge unsigned sizes.
    m_audioFrameBytes = size_t(std::max(0, numberOfChannels())) * size_t(std::max(0, bitsPerChannel())) / 8;
    if (const QString path = pullHashLogPath(); !path.isEmpty()) {
        m_hashLog = std::make_unique<QLNPullHashLog>(path);
        // A log that cannot be opened costs a log line; playback starts without it.
        if (!m_hashLog->isOpen()) {
            logMessage(QStringLiteral("%1: cannot open the pull log %2").arg(name(), path), 1, false);
            m_hashLog.reset();
        }
    }
    m_run = std::make_shared<Run>();
    // Mode and preroll count are copied into the thread, so changing them later affects the next
    // start, not this run.
    m_thread = std::thread(
        [this, run = m_run, mode, preroll = videoCardBufferSize()] { outputLoop(run, mode, preroll); });
    setRunning(true);
    setStatus(QLNVideoOutputStatusPlaying);
    return true;
}

void QLNVirtualOutput::stopPlaybackWithReason(const QString& reason)
{
    if (!stopDeviceThread(m_runLock, m_wake, m_thread, [this] { m_run->stop = true; }))
        return;
    // pull uses m_hashLog without a lock, so the log may be released only when the output thread
    // is done with it.
    m_hashLog.reset(); // writes out every line
    logMessage(QStringLiteral("%1 stopped: %2").arg(name(), reason), 2, false);
    setRunning(false);
    setStatus(QLNVideoOutputStatusReady);
}

bool QLNVirtualOutput::pull(uint64_t streamFrame, bool preroll, const QLNDisplayModeRef& mode)
{
    PulledFrame frame;
    // The count depends on the frame number because some rates have no whole number of samples per
    // frame: 48 kHz at 30000/1001 averages 1601.6.
    const uint64_t samples = uint64_t(QLNDisplayMode::audioSamplesPerFrameForDisplayMode(mode, streamFrame));
    const uint64_t pts = streamFrame * uint64_t(mode->frameDuration());
    const bool ok = pullNextFrame(&frame, samples, preroll, pts, streamFrame);
    ++m_pulled;
    // Logged before the result is checked, so missed pulls get a line too, and before the picture
    // is moved away below.
    if (m_hashLog)
        m_hashLog->append(streamFrame, preroll, frame.pixelBuffer, frame.audioSamples,
                          samples * m_audioFrameBytes, frame.timecodeSampleBuffer);
    if (!ok) {
        ++m_missed;
        return false;
    }
    std::lock_guard g(m_frameLock);
    // After a missed pull the previous picture stays in place.
    m_lastPixelBuffer = std::move(frame.pixelBuffer);
    return true;
}

void QLNVirtualOutput::outputLoop(const std::shared_ptr<Run>& run, QLNDisplayModeRef mode, int prerollFrames)
{
    {
        // Linux allows 15 characters in a thread name and refuses longer ones. "virtualout.1234"
        // just fits.
        const QByteArray threadName =
            QStringLiteral("virtualout.%1").arg(++gThreadCounter).toLatin1().left(15);
        pthread_setname_np(pthread_self(), threadName.constData());
    }
    // As a card's output, whose clock the machine's load does not hold back: at the normal priority
    // a busy machine wakes this thread more than a frame late now and then, and the frames it
    // missed are dropped.
    if (QLNThreadPriority::raiseForCapture().isEmpty())
        logMessage(QStringLiteral("%1: the output thread runs at the normal priority").arg(name()), 2, false);
    auto stopped = [&] {
        std::lock_guard g(m_runLock);
        return run->stop;
    };
    uint64_t streamFrame = 0;
    // Preroll frames are pulled back to back without waiting for the clock, and a stop is noticed
    // between them.
    for (int i = 0; i < prerollFrames && !stopped(); ++i)
        pull(streamFrame++, true, mode);

    // Frame times count from here: after 3 preroll frames, frame 3 is due at once and frame 4 one
    // duration later. Measuring from a fixed anchor keeps late wakes from shifting the following
    // frames.
    const Clock::time_point anchor = Clock::now();
    const uint64_t anchorFrame = streamFrame;
    for (;;) {
        const Clock::time_point due =
            anchor + std::chrono::nanoseconds(nanosFor(mode, int64_t(streamFrame - anchorFrame)));
        {
            std::unique_lock g(m_runLock);
            // True means stop; a timeout returns false and the frame is due. A time already past
            // does not wait.
            if (m_wake.wait_until(g, due, [&run] { return run->stop; }))
                break;
        }
        const int64_t lateNanos =
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - due).count();
        // Up to one frame late is still pulled. At 40 ms a frame, waking 90 ms late for frame 100
        // drops 100 and 101; frame 102 is then 10 ms late and pulled on the next round.
        if (lateNanos > nanosFor(mode, 1)) {
            const auto missed = uint64_t(__int128(lateNanos) * mode->timeScale() /
                                         (__int128(mode->frameDuration()) * 1000000000));
            m_dropped += missed;
            streamFrame += missed;
            // Logged, so that a check of what the output sent can tell these from a fault.
            logMessage(QStringLiteral("%1: late, stream times %2 to %3 dropped")
                           .arg(name())
                           .arg(streamFrame - missed)
                           .arg(streamFrame - 1),
                       2, false);
            continue;
        }
        pull(streamFrame++, false, mode);
    }
}
