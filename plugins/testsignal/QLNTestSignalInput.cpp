/*
 * Generates a synthetic video input: a capture thread sleeps until each frame is due on the
 * monotonic clock, then renders the picture, tone, optional captions and timecode and hands them
 * to deliverFrame. Setters never touch the running capture; they edit m_config under m_configLock
 * and bump a generation number, which the thread compares with its own between frames. prepare
 * builds what a Run needs, first on the caller's thread in startCapture, later on the capture
 * thread through applySettings. Stopping sets the run's stop flag and wakes the thread through
 * m_wake, which every wait in the loop listens to. Where both locks are held, m_runLock is taken
 * before m_configLock.
 */
#include "QLNTestSignalInput.h"

#include <QDateTime>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <pthread.h>

#include "platform/devices/QLNDeviceThread.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/QLNThreadPriority.h"
#include "platform/media/BlockBuffer.h"

namespace
{

using Clock = std::chrono::steady_clock;

constexpr double kReferenceDateOffset = 978307200.0; // 1 January 2001 in Unix seconds

// Wall-clock seconds since the 2001 reference date. This clock can jump when the system time is
// set, so it only labels frames; pacing uses the steady clock.
double systemTimeNow()
{
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9 - kReferenceDateOffset;
}

// Computed from the total frame count, so rounding never accumulates from frame to frame. With a
// frame duration of 1001 and a time scale of 30000, 30 frames give 1001000000 ns. The product
// needs 128 bits: in 64 it would overflow after about 9.2 million such frames, roughly three and a
// half days.
int64_t nanosFor(const QLNDisplayModeRef& mode, int64_t frames)
{
    return int64_t(__int128(frames) * mode->frameDuration() * 1000000000 / mode->timeScale());
}

// The CEA-708 CDP frame-rate code and caption triplets per frame.
void cdpRate(const QLNDisplayModeRef& mode, int* code, int* count)
{
    const double r = mode->frameRate();
    struct R {
        double rate;
        int code;
        int count;
    };
    static const R rates[] = {{23.976, 1, 25}, {24, 2, 25}, {25, 3, 24},    {29.97, 4, 20},
                              {30, 5, 20},     {50, 6, 12}, {59.94, 7, 10}, {60, 8, 10}};
    *code = 4;
    *count = 20;
    // The tolerance must stay below 0.024, the gap between 23.976 and 24, or neighbouring rates
    // would match each other's row. A rate that is not listed keeps code 4 and 20 triplets.
    for (const R& x : rates)
        if (std::fabs(x.rate - r) < 0.01) {
            *code = x.code;
            *count = x.count;
        }
}

} // namespace

// Everything one capture works with. startCapture fills it before the thread exists; after that
// the thread uses it without a lock, except for stop. The thread holds its own reference, so a Run
// outlives its replacement in m_run.
struct QLNTestSignalInput::Run {
    Config config;
    // The value of m_configGeneration that config was copied at; a difference tells the loop that
    // settings changed.
    uint64_t generation = 0;
    std::unique_ptr<QLNTestSignalPicture> picture;
    std::shared_ptr<PixelBufferPool> pool;
    FormatDescriptionRef videoFormat;
    FormatDescriptionRef audioFormat;
    FormatDescriptionRef captionFormat;
    FormatDescriptionRef timecodeFormat;
    std::unique_ptr<QLNTestSignalTone> tone;
    MemoryPool memory{size_t(16) << 20};
    QVariantMap colorAttachments;
    // Written into both the header and the footer of a caption packet; wraps from 65535 to 0.
    uint16_t cdpCounter = 0;
    // True while a worker is adding buffers. Shared with that worker, which may finish after the
    // run is gone.
    std::shared_ptr<std::atomic<bool>> growing = std::make_shared<std::atomic<bool>>(false);
    bool stop = false; // guarded by m_runLock
};

QLNTestSignalInput::QLNTestSignalInput(int inputIndex, QObject* parent)
    : QLNVideoInput(QStringLiteral("Test Signal %1").arg(inputIndex + 1),
                    QStringLiteral("testsignal-%1").arg(inputIndex + 1), QLNDeviceTypeTestSignal, parent),
      m_inputIndex(inputIndex)
{
    // The mode must never be null, because prepare dereferences it unchecked;
    // applyDeviceDisplayModeUsingInfoFromQLNDisplayMode keeps this by refusing a null mode.
    m_config.mode = QLNDisplayMode::defaultDisplayMode();
    setConnectionDescription(QStringLiteral("Test signal"));
    // Matches the defaults in Config, so the published audio format is already right before the
    // first start.
    setAudioFormatDescription(
        FormatDescription::createAudio(AudioStreamBasicDescription::linearPCM(48000, 16, 16)), 16, 16);
}

QLNTestSignalInput::~QLNTestSignalInput()
{
    // The capture thread works on this object's members, so it has to be stopped before they are
    // destroyed.
    stopCaptureWithReason(QStringLiteral("input destroyed"));
}

QList<QLNDisplayModeRef> QLNTestSignalInput::supportedDisplayModes() const
{
    return QLNDisplayMode::displayModesArrayIncludingHFR(true);
}

QLNTestSignalInput::Config QLNTestSignalInput::config() const
{
    std::lock_guard g(m_configLock);
    return m_config;
}

// Runs the change under m_configLock, which is not recursive, so the callback must not call
// config() or changeConfig(). The generation goes up even if the values stay the same;
// applySettings then finds no difference and sends no notifications.
void QLNTestSignalInput::changeConfig(const std::function<void(Config&)>& change)
{
    std::lock_guard g(m_configLock);
    change(m_config);
    ++m_configGeneration;
}

bool QLNTestSignalInput::applyDeviceDisplayModeUsingInfoFromQLNDisplayMode(const QLNDisplayModeRef& mode)
{
    if (!mode)
        return false;
    for (const QLNDisplayModeRef& m : supportedDisplayModes())
        if (m->isEqualTo(*mode)) {
            // Keep the caller's object, so identity comparisons in the caller's module hold.
            changeConfig([&](Config& c) { c.mode = mode; });
            // During a capture the selected mode is left alone here; applySettings publishes it
            // once the thread has really switched.
            if (!isRunning())
                setSelectedDisplayMode(mode);
            return true;
        }
    return false;
}

bool QLNTestSignalInput::setBufferFormat(OSType format)
{
    if (format != kCVPixelFormatType_422YpCbCr8 && format != kCVPixelFormatType_422YpCbCr10 &&
        format != kCVPixelFormatType_32BGRA)
        return false;
    QLNVideoInput::setBufferFormat(format);
    changeConfig([&](Config& c) { c.format = format; });
    return true;
}

bool QLNTestSignalInput::setNumberOfChannels(int channels)
{
    if (channels < 1 || channels > 16)
        return false;
    changeConfig([&](Config& c) { c.channels = channels; });
    // While running, the published channel count must go on describing the audio being delivered,
    // so applySettings updates it together with the tone.
    if (!isRunning())
        QLNVideoInput::setNumberOfChannels(channels);
    return true;
}

bool QLNTestSignalInput::setBitsPerChannel(int bits)
{
    if (bits != 16 && bits != 32)
        return false;
    changeConfig([&](Config& c) { c.bits = bits; });
    if (!isRunning())
        QLNVideoInput::setBitsPerChannel(bits);
    return true;
}

// Format, channels and bits change only when their key is present, and a value their setter
// refuses leaves the current one. The settings in the block below are different: a missing key
// puts them back to the default, so a dictionary holding only "bufferFormat" also turns captions
// off and timecode on.
void QLNTestSignalInput::setSettingsDictionary(const QVariantMap& s)
{
    QLNVideoInput::setSettingsDictionary(s);
    if (s.contains(QStringLiteral("bufferFormat")))
        setBufferFormat(fourCCFromString(s.value(QStringLiteral("bufferFormat")).toString()));
    if (s.contains(QStringLiteral("audioChannels")))
        setNumberOfChannels(s.value(QStringLiteral("audioChannels")).toInt());
    if (s.contains(QStringLiteral("audioBitsPerChannel")))
        setBitsPerChannel(s.value(QStringLiteral("audioBitsPerChannel")).toInt());
    // One change for the whole group, so the capture thread sees these settings together. The
    // setters above each count as a change of their own and may be picked up a frame earlier.
    changeConfig([&](Config& c) {
        c.sendTimecode = s.value(QStringLiteral("sendTimecode"), true).toBool();
        c.sendCaptions = s.value(QStringLiteral("sendClosedCaptions"), false).toBool();
        c.failToStart = s.value(QStringLiteral("failToStart"), false).toBool();
        c.stallAfterFrames = std::max<qlonglong>(0, s.value(QStringLiteral("stallAfterFrames")).toLongLong());
        c.stallDuration = std::clamp(s.value(QStringLiteral("stallDuration"), 1.0).toDouble(), 0.0, 60.0);
        c.restartEvery =
            std::max<qlonglong>(0, s.value(QStringLiteral("restartStreamTimeEveryFrames")).toLongLong());
        c.skipEvery = std::max<qlonglong>(0, s.value(QStringLiteral("skipFramesEvery")).toLongLong());
        // At least one frame is left out per period; the setting has no effect while skipEvery is
        // 0.
        c.skipCount =
            std::clamp<qlonglong>(s.value(QStringLiteral("skipFrameCount"), 1).toLongLong(), 1, 1000);
    });
    setHasEmbeddedTimecode(s.value(QStringLiteral("sendTimecode"), true).toBool());
    if (s.contains(QStringLiteral("connectionDescription")))
        setConnectionDescription(s.value(QStringLiteral("connectionDescription")).toString());
}

// Brings the run in line with c and reuses the parts that still fit. It is slow when the picture
// is rebuilt, which is why applySettings restarts the clock only afterwards.
bool QLNTestSignalInput::prepare(Run& run, const Config& c, QString* error)
{
    const bool modeChanged = !run.picture || run.picture->width() != c.mode->width() ||
                             run.picture->height() != c.mode->height() ||
                             run.picture->pixelFormat() != c.format;
    if (modeChanged) {
        auto picture = std::make_unique<QLNTestSignalPicture>(c.mode, c.format, name(), m_inputIndex);
        if (!picture->isValid()) {
            *error = picture->errorText();
            return false;
        }
        Error e;
        auto pool = PixelBufferPool::create({{kCVPixelBufferPoolMinimumBufferCountKey, bufferUsage()}},
                                            {{kCVPixelBufferPixelFormatTypeKey, qlonglong(c.format)},
                                             {kCVPixelBufferWidthKey, c.mode->width()},
                                             {kCVPixelBufferHeightKey, c.mode->height()},
                                             {kCVPixelBufferPlaneAlignmentKey, 16}},
                                            &e);
        if (!pool) {
            *error = e.localizedDescription();
            return false;
        }
        // Fill the first buffers once now: the first write into a buffer faults its pages in,
        // which on a busy machine takes longer than a frame and would hold up the clock.
        std::vector<PixelBufferRef> warm;
        // The buffers are all held until the loop ends; if each were released at once, the pool
        // could hand out the same one again and only a single buffer would be warmed.
        for (int i = 0; i < kWarmBuffers; ++i) {
            PixelBufferRef b = pool->createPixelBuffer(&e);
            // Not fatal: the capture starts with fewer warm buffers.
            if (!b)
                break;
            picture->render(*b, nullptr, 0);
            warm.push_back(std::move(b));
        }
        warm.clear(); // back to the pool, ready
        // Picture and pool are replaced together and only when both exist, so a failure above
        // leaves the run with its old pair.
        run.picture = std::move(picture);
        run.pool = std::move(pool);
    }
    // Widths from 1280 up are tagged with BT.709 primaries and matrix, smaller ones with SMPTE C
    // and BT.601. A 1920-wide mode gets the first set, a 720-wide one the second.
    const bool hd = c.mode->width() >= 1280;
    run.colorAttachments = {{kCVImageBufferColorPrimariesKey, hd ? kCVImageBufferColorPrimaries_ITU_R_709_2
                                                                 : kCVImageBufferColorPrimaries_SMPTE_C},
                            {kCVImageBufferTransferFunctionKey, kCVImageBufferTransferFunction_ITU_R_709_2},
                            {kCVImageBufferYCbCrMatrixKey, hd ? kCVImageBufferYCbCrMatrix_ITU_R_709_2
                                                              : kCVImageBufferYCbCrMatrix_ITU_R_601_4},
                            {kCVImageBufferFieldCountKey, c.mode->interlaced() ? 2 : 1}};
    run.videoFormat = FormatDescription::createVideoForImageBuffer(c.format, c.mode->width(),
                                                                   c.mode->height(), run.colorAttachments);
    // Tone and audio format are made as a pair, so the description matches the samples the tone
    // generates.
    if (!run.tone || run.tone->channels() != c.channels || run.tone->bitsPerChannel() != c.bits) {
        run.tone = std::make_unique<QLNTestSignalTone>(m_inputIndex, c.channels, c.bits);
        run.audioFormat = FormatDescription::createAudio(
            AudioStreamBasicDescription::linearPCM(48000, uint32_t(c.channels), uint32_t(c.bits)));
    }
    run.captionFormat = FormatDescription::createClosedCaption(kCMClosedCaptionFormatType_CEA708);
    run.timecodeFormat =
        QLNTimeValue::createTimecodeFormatDescription(c.mode->frameRate(), c.mode->isNTSCRate());
    run.config = c;
    if (!run.videoFormat || !run.audioFormat) {
        *error = QStringLiteral("Failed to create the format descriptions");
        return false;
    }
    return true;
}

// Returns true without doing anything if a thread already exists. m_runLock is held to the end,
// and the new thread needs it for its first wait, so no frame is delivered before setRunning and
// notifyDidStart have been called.
bool QLNTestSignalInput::startCapture(Error* error)
{
    std::lock_guard g(m_runLock);
    if (m_thread.joinable())
        return true;
    Config c;
    uint64_t generation = 0;
    {
        // Settings and generation are read under one lock; read separately, a change in between
        // could be mistaken for one already applied.
        std::lock_guard cg(m_configLock);
        c = m_config;
        generation = m_configGeneration;
    }
    auto fail = [&](const QString& text) {
        setError(error, Error::make(QStringLiteral("QLNTestSignalErrorDomain"), 1, text));
        logMessage(text, 0, false);
        notifyFailedToStart();
        return false;
    };
    if (c.failToStart)
        return fail(QStringLiteral("%1 failed to start (simulated failure)").arg(name()));
    auto run = std::make_shared<Run>();
    run->generation = generation;
    QString text;
    // Done before the thread starts, so filling the warm buffers costs no frames.
    if (!prepare(*run, c, &text))
        return fail(QStringLiteral("%1 failed to start: %2").arg(name(), text));
    setSelectedDisplayMode(c.mode);
    setAudioFormatDescription(run->audioFormat, c.channels, c.bits);
    m_run = run;
    // The lambda's copy of run keeps the Run alive until the loop returns, whatever happens to
    // m_run.
    m_thread = std::thread([this, run] { captureLoop(run); });
    setRunning(true);
    notifyDidStart();
    return true;
}

void QLNTestSignalInput::stopCaptureWithReason(const QString& reason)
{
    std::shared_ptr<Run> run;
    // The run is copied out so that its pool can still be asked for its size below. If the helper
    // returns false, nothing is logged and the running state stays as it is.
    if (!stopDeviceThread(m_runLock, m_wake, m_thread, [&] {
            m_run->stop = true;
            run = m_run;
        }))
        return;
    // The pool's size tells whether the frames in flight outgrew the buffers made before the start.
    const int buffers = run && run->pool ? run->pool->allocationCount() : 0;
    logMessage(QStringLiteral("%1 stopped: %2 (%3 pixel buffers, %4 frames skipped)")
                   .arg(name(), reason)
                   .arg(buffers)
                   .arg(skippedFrames()),
               2, false);
    setRunning(false);
}

// Called by the capture thread when idle buffers run low. The exchange lets one worker run at a
// time; the size is tested first, so a full pool never leaves the flag set.
void QLNTestSignalInput::growPool(Run& run)
{
    if (run.pool->allocationCount() >= kMaxBuffers || run.growing->exchange(true))
        return;
    // Made and touched on a worker: the capture thread then finds them ready, page faults done.
    dispatch::global()->async([pool = std::weak_ptr<PixelBufferPool>(run.pool), growing = run.growing] {
        // The weak reference keeps a queued job from holding on to a pool that a mode change or
        // the end of the run has dropped.
        if (const std::shared_ptr<PixelBufferPool> p = pool.lock()) {
            std::vector<PixelBufferRef> made;
            // The limit is tested for each buffer, so a pool at 150 stops at 160 rather than going
            // to 166. The buffers return to the pool when this block ends, before the flag is
            // cleared.
            for (int i = 0; i < kGrowBuffers && p->allocationCount() < kMaxBuffers; ++i) {
                PixelBufferRef b = p->createPixelBuffer();
                if (!b)
                    break;
                std::memset(b->baseAddress(), 0, b->bytesPerRow() * size_t(b->height()));
                made.push_back(std::move(b));
            }
        }
        growing->store(false);
    });
}

// Builds one caption packet: 9 bytes up to the triplet count, 3 per triplet, 3 of footer and a
// checksum. At 50 fps that is 9 + 36 + 4 = 49 bytes; the largest, with 25 triplets, is 88 and fits
// the array. Returns null if there is no memory, and the frame then goes out without captions.
SampleBufferRef QLNTestSignalInput::makeCaptions(Run& run, uint64_t streamFrame)
{
    int code = 0, count = 0;
    cdpRate(run.config.mode, &code, &count);
    uint8_t cdp[128];
    size_t n = 0;
    const uint16_t counter = run.cdpCounter++;
    cdp[n++] = 0x96;
    cdp[n++] = 0x69;
    cdp[n++] = 0; // length, below
    // The rate code sits in the upper four bits, the lower four are reserved ones: code 6 gives
    // 0x6F.
    cdp[n++] = uint8_t(code << 4 | 0x0F);
    cdp[n++] = 0x43; // cc data present, caption service active
    cdp[n++] = uint8_t(counter >> 8);
    cdp[n++] = uint8_t(counter);
    cdp[n++] = 0x72;
    // The upper three bits are fixed ones and the lower five hold the count: 12 gives 0xEC.
    cdp[n++] = uint8_t(0xE0 | count);
    for (int i = 0; i < count; ++i) {
        // Two CEA-608 padding pairs, then DTVCC padding.
        const bool field = i < 2;
        // 0xFC and 0xFD mark valid pairs for fields one and two, and 0x80 is a null character with
        // odd parity. 0xFA marks a DTVCC triplet as not valid, so decoders ignore its bytes.
        cdp[n++] = field ? uint8_t(i == 0 ? 0xFC : 0xFD) : 0xFA;
        cdp[n++] = field ? 0x80 : 0x00;
        cdp[n++] = field ? 0x80 : 0x00;
    }
    cdp[n++] = 0x74;
    cdp[n++] = uint8_t(counter >> 8);
    cdp[n++] = uint8_t(counter);
    // The extra one is the checksum byte still to come. The length has to be in place before the
    // sum is taken.
    cdp[2] = uint8_t(n + 1);
    uint8_t sum = 0;
    for (size_t i = 0; i < n; ++i)
        sum = uint8_t(sum + cdp[i]);
    // Makes all bytes of the packet add up to 0 modulo 256: a sum of 0x30 gives 0xD0.
    cdp[n++] = uint8_t(-sum);
    // The sample is the CDP in a 'ccdp' atom.
    const size_t total = n + 8;
    BlockBufferRef block = run.memory.createBlockBuffer(total);
    if (!block)
        return nullptr;
    // The atom size is big-endian and includes these 8 bytes: a 49-byte packet gives 57, or 00 00
    // 00 39.
    const uint8_t header[8] = {
        uint8_t(total >> 24), uint8_t(total >> 16), uint8_t(total >> 8), uint8_t(total), 'c', 'c', 'd', 'p'};
    block->replaceDataBytes(header, 0, 8);
    block->replaceDataBytes(cdp, 8, n);
    const MediaTime fd = run.config.mode->frameDurationAsCMTime();
    SampleTimingInfo timing{fd, MediaTime::make(CMTimeValue(streamFrame) * fd.value, fd.timescale),
                            MediaTime::invalid()};
    return SampleBuffer::createReady(block, run.captionFormat, 1, {timing}, {total});
}

// Takes the settings c of the given generation between two frames; true when the display mode
// changed, after restartClock has started the run's clock again.
bool QLNTestSignalInput::applySettings(Run& run, Config c, uint64_t generation,
                                       const std::function<void()>& restartClock)
{
    // Compared before prepare runs, because prepare overwrites run.config.
    const bool modeChange = !c.mode->isEqualTo(*run.config.mode) || c.format != run.config.format;
    const bool audioChange = c.channels != run.config.channels || c.bits != run.config.bits;
    if (modeChange)
        notifyDisplayModeWillChange(c.mode);
    if (audioChange)
        notifyAudioFormatWillChange(FormatDescription::createAudio(
            AudioStreamBasicDescription::linearPCM(48000, uint32_t(c.channels), uint32_t(c.bits))));
    QString error;
    // The will-change calls have already gone out by now. If this fails, the did-change calls
    // below still follow and name whatever run.config then holds.
    if (!prepare(run, c, &error)) {
        logMessage(QStringLiteral("%1: cannot apply the new settings: %2").arg(name(), error), 0, true);
        c = run.config; // keep the old signal
    }
    // Taken over even after a failure; otherwise the same settings would be tried and logged again
    // at every frame.
    run.generation = generation;
    if (modeChange) {
        setSelectedDisplayMode(run.config.mode);
        // Comes after prepare, whose buffer filling may take longer than a frame; with an earlier
        // anchor the new signal would begin with dropped frames.
        restartClock();
        notifyDisplayModeDidChange(run.config.mode);
    }
    if (audioChange) {
        setAudioFormatDescription(run.audioFormat, run.config.channels, run.config.bits);
        notifyAudioFormatDidChange(run.audioFormat);
    }
    // True makes the loop start over, since the due time it holds belongs to the old clock. After
    // an audio change alone, the current frame goes out with the new format.
    return modeChange;
}

void QLNTestSignalInput::captureLoop(const std::shared_ptr<Run>& runRef)
{
    {
        // Linux limits thread names to 15 characters plus the terminator and refuses longer ones.
        const QByteArray threadName =
            QStringLiteral("testsignal.%1").arg(m_inputIndex + 1).toLatin1().left(15);
        pthread_setname_np(pthread_self(), threadName.constData());
    }
    // As a card's capture thread: frames come on time even when the machine is busy.
    if (const QString priority = QLNThreadPriority::raiseForCapture(); priority.isEmpty())
        logMessage(QStringLiteral("%1: the capture thread runs at the normal priority").arg(name()), 2,
                   false);
    Run& run = *runRef;
    QLNDisplayModeRef mode = run.config.mode;
    // The clock: frame (anchorFrame + k) is due at anchor + k frame durations.
    Clock::time_point anchor = Clock::now();
    int64_t anchorFrame = 0;
    int64_t frame = 0;        // frames since start of the run (counts dropped ones)
    int64_t streamOrigin = 0; // frame at which the stream time last restarted
    // Counts through mode changes, as does stalled, so the simulated stall happens once per thread
    // and not once per signal.
    int64_t delivered = 0;
    bool stalled = false;

    // Timecode of the time of day at the first frame, counted at the mode's rate.
    auto timecodeAt = [&](int64_t f) {
        const QTime now = QTime::currentTime();
        const double seconds = now.msecsSinceStartOfDay() / 1000.0;
        const double fps = QLNTimeValue::normalizedFrameRate(mode->frameRate());
        QLNTimeValue tc = QLNTimeValue::fromSeconds(seconds, fps, mode->isNTSCRate());
        // The run starts on a whole timecode second, so that the stream's seconds (the tone's
        // gaps) and the timecode's seconds begin on the same frames.
        const int64_t rate = std::max<int64_t>(1, std::llround(fps));
        // Steps back to the start of the current second: at 25 fps, frame number 1234567 leaves a
        // remainder of 17 and becomes 1234550.
        return tc.timecodeByAddingFrameCount(-f - tc.frameNumber() % rate);
    };
    QLNTimeValue timecodeOrigin = timecodeAt(0);

    for (;;) {
        const Clock::time_point due = anchor + std::chrono::nanoseconds(nanosFor(mode, frame - anchorFrame));
        {
            std::unique_lock g(m_runLock);
            // Returns true only for a stop, and checks for it even when due has passed, so a
            // thread that is behind can still be stopped. The lock is released before any
            // rendering or delivery.
            if (m_wake.wait_until(g, due, [&run] { return run.stop; }))
                break;
        }
        // Late by more than a frame: the frames missed are dropped, as by a card.
        const Clock::time_point now = Clock::now();
        const int64_t lateNanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now - due).count();
        // A frame late by one duration or less is still delivered. At 50 fps, 50 ms late gives 2
        // missed frames; the loop then goes round with a frame that is 10 ms late and delivers it.
        if (lateNanos > nanosFor(mode, 1)) {
            const int64_t missed = int64_t(__int128(lateNanos) * mode->timeScale() /
                                           (int64_t(mode->frameDuration()) * 1000000000));
            frame += missed;
            m_skippedFrames.fetch_add(quint64(missed), std::memory_order_relaxed);
            continue;
        }

        // Pick up setting changes between frames.
        Config c;
        uint64_t generation = 0;
        {
            std::lock_guard cg(m_configLock);
            generation = m_configGeneration;
            if (generation != run.generation)
                c = m_config;
        }
        if (generation != run.generation && applySettings(run, c, generation, [&] {
                // Has to come first: timecodeAt reads mode, and the timecode must count at the new
                // rate.
                mode = run.config.mode;
                // A new signal: the clock, the stream time and the timecode start again.
                anchor = Clock::now();
                anchorFrame = frame = 0;
                streamOrigin = 0;
                timecodeOrigin = timecodeAt(0);
            }))
            continue;
        const Config& cfg = run.config;

        // Simulated faults.
        if (cfg.stallAfterFrames > 0 && !stalled && delivered >= cfg.stallAfterFrames) {
            stalled = true;
            std::unique_lock g(m_runLock);
            // Waits on m_wake instead of sleeping, so a stop ends the stall at once.
            if (m_wake.wait_for(g, std::chrono::duration<double>(cfg.stallDuration),
                                [&run] { return run.stop; }))
                break;
            continue; // the missed frames are dropped by the lateness check
        }
        // Tested with >= because dropped frames can jump past the exact limit. The timecode is
        // counted from frame, not streamOrigin, and runs on.
        if (cfg.restartEvery > 0 && frame - streamOrigin >= cfg.restartEvery) {
            streamOrigin = frame;
            run.tone->reset();
        }
        const uint64_t streamFrame = uint64_t(frame - streamOrigin);
        // The pattern repeats every skipEvery + skipCount frames: with 5 and 2, stream frames 0 to
        // 4 are delivered, 5 and 6 left out, and 7 is delivered again.
        if (cfg.skipEvery > 0 && delivered > 0 &&
            streamFrame % uint64_t(cfg.skipEvery + cfg.skipCount) >= uint64_t(cfg.skipEvery)) {
            ++frame;
            m_skippedFrames.fetch_add(1, std::memory_order_relaxed);
            continue;
        }

        // Host times come from the due time, not from when the thread woke, so they advance evenly
        // whatever the scheduling jitter.
        const Clock::time_point frameTime = due;
        const double hostSeconds = std::chrono::duration<double>(frameTime.time_since_epoch()).count();
        const uint64_t hostNanos = uint64_t(
            std::chrono::duration_cast<std::chrono::nanoseconds>(frameTime.time_since_epoch()).count());
        const double systemTime = systemTimeNow();

        QLNTimeValue timecode = timecodeOrigin.timecodeByAddingFrameCount(frame);
        timecode.setHostTime(hostNanos);

        Error error;
        PixelBufferRef pixels = run.pool->createPixelBuffer(&error);
        if (!pixels) {
            logMessage(QStringLiteral("%1: no pixel buffer: %2").arg(name(), error.localizedDescription()), 0,
                       false);
            ++frame;
            continue;
        }
        // Eight idle buffers are 160 ms of frames at 50 fps, which is the worker's head start.
        if (run.pool->idleCount() < kLowWaterBuffers)
            growPool(run);
        run.picture->render(*pixels, cfg.sendTimecode ? &timecode : nullptr, streamFrame);
        pixels->setAttachments(run.colorAttachments, AttachmentMode::ShouldPropagate);
        const MediaTime fd = mode->frameDurationAsCMTime();
        const SampleTimingInfo timing{fd, MediaTime::make(CMTimeValue(streamFrame) * fd.value, fd.timescale),
                                      MediaTime::invalid()};
        SampleBufferRef video = SampleBuffer::createReadyWithImageBuffer(pixels, run.videoFormat, timing);

        // At 29.97 fps a frame lasts 1601.6 samples, so the count has to vary from frame to frame.
        // The position is derived from the frame index and not summed up, so after dropped frames
        // the audio is still in step with the picture.
        const int samples = QLNDisplayMode::audioSamplesPerFrameForDisplayMode(mode, streamFrame);
        const uint64_t samplePosition = QLNDisplayMode::audioSamplesBeforeFrame(mode, streamFrame);
        SampleBufferRef audio;
        // Without a block, audio stays null and the video is delivered alone.
        if (BlockBufferRef block =
                run.memory.createBlockBuffer(size_t(samples) * size_t(run.tone->bytesPerFrame()))) {
            const int64_t count = timecode.frameNumber();
            const int64_t rate = std::max<int64_t>(1, std::llround(timecode.framesPerSecond()));
            // Only a frame on a whole timecode second marks the tone: at 30 fps, frame number 90
            // marks second 3. The mark is set before generate makes this frame's samples.
            if (count % rate == 0)
                run.tone->markSecond(samplePosition, count / rate);
            run.tone->generate(samplePosition, samples, block->contiguousData());
            audio = SampleBuffer::createAudioReadyWithPacketDescriptions(
                block, run.audioFormat, samples, MediaTime::make(CMTimeValue(samplePosition), 48000), {});
        }
        SampleBufferRef captions = cfg.sendCaptions ? makeCaptions(run, streamFrame) : nullptr;

        // Sleeps on the capture thread; longer than a frame, it makes the lateness check drop
        // frames.
        if (const double sleep = debugSleepDuration(); sleep > 0)
            std::this_thread::sleep_for(std::chrono::duration<double>(sleep));
        // The timecode pointer refers to a local variable and is valid only during this call.
        deliverFrame(video, audio, captions, cfg.sendTimecode ? &timecode : nullptr, systemTime, hostSeconds,
                     streamFrame);
        ++delivered;
        ++frame;
    }
}
