/*
 * Encodes H.264 through libx264, as a specialisation of QLNVideoToolboxEncoder. setupWithError()
 * first refuses settings that cannot work or exceed the chosen level, then runs the base class's
 * setup under a process-wide lock; compressionSettings() and sampleDescriptionExtensionAtoms()
 * supply the codec options and the avcC record. When encoding falls behind, dropFrames() raises a
 * flag, the next encodeSampleBuffer() forces a key frame, encoderDidProduceSampleBuffer()
 * recognises it, and duplicateKeyFrame() sends copies of it in place of waiting frames. Atomic
 * flags and the encoding-thread state carry this sequence from step to step.
 */
#include "recorder/encoders/QLNH264Encoder.h"

#include <QHash>

#include "platform/media/FFmpeg.h"
#include "platform/media/PixelFormat.h"

namespace
{

// The process-wide hardware-encoder lock and its owner (not retained).
dispatch::Semaphore& hardwareLock()
{
    // A count of 1 makes this a mutex, created on first use. It is not recursive:
    // releaseHardwareOwnership() waits on it too, so calling that with the lock held would block
    // for good.
    static dispatch::Semaphore lock(1);
    return lock;
}
QLNH264Encoder* s_hardwareOwner = nullptr;

const QString kTooHighMessage = QStringLiteral(
    "The frame size, frame rate or bitrate used are too high for the selected H.264 profile. Please modify "
    "your AV "
    "Preset either by lowering the frame size, frame rate or bitrate, OR choose a higher profile level.");

// "H264_High_4_1" → ("high", "4.1"); automatic levels give an empty level.
bool x264ProfileAndLevel(const QString& profileLevel, QByteArray* profile, QByteArray* level)
{
    // "H264_High_4_1" splits into four parts and "H264_High_AutoLevel" into three, while a bare
    // "H264_High" is refused. On a false return *profile may already have been written, so callers
    // must go by the result.
    const QStringList parts = profileLevel.split(QLatin1Char('_'));
    if (parts.size() < 3 || parts[0] != QLatin1String("H264"))
        return false;
    const QString p = parts[1];
    if (p == QLatin1String("Baseline"))
        *profile = "baseline";
    else if (p == QLatin1String("Main") || p == QLatin1String("Extended"))
        *profile = "main"; // x264 has no Extended profile; Main is its superset without data partitioning
    else if (p == QLatin1String("High"))
        *profile = "high";
    else
        return false;
    // The empty level makes compressionSettings() leave the option out, and x264 then chooses the
    // level itself.
    if (parts.size() == 3 && parts[2] == QLatin1String("AutoLevel")) {
        level->clear();
        return true;
    }
    if (parts.size() != 4)
        return false;
    *level = (parts[2] + QLatin1Char('.') + parts[3]).toLatin1();
    return true;
}

// avcC from the encoder's Annex-B parameter sets.
QByteArray avcCFromAnnexB(const QByteArray& extradata)
{
    QList<QByteArray> sps, pps;
    const auto* d = reinterpret_cast<const uint8_t*>(extradata.constData());
    const qsizetype n = extradata.size();
    qsizetype i = 0;
    // Finds the next 00 00 01 and returns n if there is none, which ends the loop below. A
    // four-byte start code 00 00 00 01 is found at its last three bytes.
    auto nextStart = [&](qsizetype from) {
        for (qsizetype k = from; k + 3 <= n; ++k)
            if (d[k] == 0 && d[k + 1] == 0 && d[k + 2] == 1)
                return k;
        return n;
    };
    i = nextStart(0);
    while (i < n) {
        const qsizetype nal = i + 3;
        qsizetype next = nextStart(nal);
        qsizetype end = next;
        // Strips the zeros before the next start code, including the first byte of a four-byte
        // one. Nothing real is lost, because a NAL unit never ends in a zero byte.
        while (end > nal && d[end - 1] == 0)
            --end;
        if (end > nal) {
            // The low five bits of the first byte are the unit type: 0x67 gives 7, a sequence
            // parameter set, and 0x68 gives 8, a picture parameter set. Other units, such as SEI,
            // are left out.
            const int type = d[nal] & 0x1f;
            const QByteArray unit(reinterpret_cast<const char*>(d + nal), end - nal);
            if (type == 7)
                sps << unit;
            else if (type == 8)
                pps << unit;
        }
        i = next;
    }
    // The first SPS must hold its header byte and the three bytes copied below. An empty result
    // means that no avcC atom is written.
    if (sps.isEmpty() || pps.isEmpty() || sps.first().size() < 4)
        return {};
    QByteArray avcC;
    avcC.append(char(1));
    // Starts at 1 to skip the NAL header: from 67 64 00 29 it takes 64 00 29, which is High
    // profile at level 4.1.
    avcC.append(sps.first().mid(1, 3)); // profile, compatibility, level
    avcC.append(char(0xff));            // 4-byte lengths
    // The upper three bits are reserved and set, and the lower five hold the count, so a single
    // SPS gives 0xe1. The PPS count further down uses a whole byte.
    avcC.append(char(0xe0 | sps.size()));
    for (const QByteArray& s : sps) {
        // Sizes are 16-bit, high byte first: 300 bytes are written as 01 2c.
        avcC.append(char(s.size() >> 8));
        avcC.append(char(s.size()));
        avcC.append(s);
    }
    avcC.append(char(pps.size()));
    for (const QByteArray& p : pps) {
        avcC.append(char(p.size() >> 8));
        avcC.append(char(p.size()));
        avcC.append(p);
    }
    return avcC;
}

} // namespace

QLNH264Encoder::QLNH264Encoder()
{
    m_videoCodec = kQLNCodecH264;
}

// quiesce() is called here and not left to a base destructor, because virtual calls made from
// there would no longer reach this class's overrides.
QLNH264Encoder::~QLNH264Encoder()
{
    quiesce();
    releaseHardwareOwnership();
}

// Equal settings give equal text. The width and height count only when resizing is on, so stale
// values beside a false resize do not change the result. An example is
// "H264-H264_High_4_1-8000000-1280-720".
QString QLNH264Encoder::hashForSettingsDictionary(const QVariantMap& settings)
{
    QString hash = QStringLiteral("H264-%1-%2")
                       .arg(settings.value(QStringLiteral("profileLevel")).toString(),
                            settings.value(QStringLiteral("bitrate")).toString());
    if (settings.value(QStringLiteral("resize")).toBool())
        hash += QStringLiteral("-%1-%2").arg(settings.value(QStringLiteral("width")).toString(),
                                             settings.value(QStringLiteral("height")).toString());
    return hash;
}

// Each entry holds the largest width, height, frame rate and bit rate, and 0 means that
// setupWithError() does not check that value: the 3.0 levels limit only width and bit rate. A
// level missing from the table returns false and is then not limited at all. limits may be null if
// only the presence of a level matters.
bool QLNH264Encoder::limitsForProfileLevel(const QString& pl, LevelLimits* limits)
{
    // Frame-rate limits as frames per second (30000 and 25000 time-scale units in the original
    // table stand for 30 and 25 frames per second).
    static const QHash<QString, LevelLimits> table = [] {
        QHash<QString, LevelLimits> t;
        t.insert(kVTProfileLevel_H264_Baseline_1_3, {351, 287, 30, 768000});
        for (const QString& k : {kVTProfileLevel_H264_Baseline_3_0, kVTProfileLevel_H264_Main_3_0})
            t.insert(k, {720, 0, 0, 10000000});
        t.insert(kVTProfileLevel_H264_High_3_0, {720, 0, 0, 12500000});
        for (const QString& k : {kVTProfileLevel_H264_Baseline_3_1, kVTProfileLevel_H264_Main_3_1})
            t.insert(k, {1280, 720, 30, 14000000});
        t.insert(kVTProfileLevel_H264_High_3_1, {1280, 720, 30, 17500000});
        for (const QString& k : {kVTProfileLevel_H264_Baseline_3_2, kVTProfileLevel_H264_Main_3_2})
            t.insert(k, {1280, 720, 0, 20000000});
        t.insert(kVTProfileLevel_H264_High_3_2, {1280, 720, 0, 25000000});
        for (const QString& k : {kVTProfileLevel_H264_Baseline_4_0, kVTProfileLevel_H264_Main_4_0})
            t.insert(k, {1920, 1080, 30, 20000000});
        t.insert(kVTProfileLevel_H264_High_4_0, {1920, 1080, 30, 25000000});
        for (const QString& k : {kVTProfileLevel_H264_Baseline_4_1, kVTProfileLevel_H264_Main_4_1})
            t.insert(k, {1920, 1080, 30, 50000000});
        t.insert(kVTProfileLevel_H264_High_4_1, {1920, 1080, 30, 62500000});
        for (const QString& k : {kVTProfileLevel_H264_Baseline_4_2, kVTProfileLevel_H264_Main_4_2})
            t.insert(k, {1920, 1080, 0, 50000000});
        t.insert(kVTProfileLevel_H264_High_4_2, {1920, 1080, 0, 62500000});
        for (const QString& k : {kVTProfileLevel_H264_Baseline_5_0, kVTProfileLevel_H264_Main_5_0,
                                 kVTProfileLevel_H264_Extended_5_0})
            t.insert(k, {2560, 1920, 30, 135000000});
        t.insert(kVTProfileLevel_H264_High_5_0, {2560, 1920, 30, 168750000});
        for (const QString& k : {kVTProfileLevel_H264_Baseline_5_1, kVTProfileLevel_H264_Main_5_1})
            t.insert(k, {4096, 2160, 25, 240000000});
        t.insert(kVTProfileLevel_H264_High_5_1, {4096, 2160, 25, 300000000});
        for (const QString& k : {kVTProfileLevel_H264_Baseline_5_2, kVTProfileLevel_H264_Main_5_2})
            t.insert(k, {4096, 2160, 0, 240000000});
        t.insert(kVTProfileLevel_H264_High_5_2, {4096, 2160, 0, 300000000});
        return t;
    }();
    const auto it = table.constFind(pl);
    if (it == table.constEnd())
        return false;
    if (limits)
        *limits = *it;
    return true;
}

// A missing resize key counts as a wish to resize, so the dictionary still reaches the base class.
// Only an explicit false holds it back, and the width and height in it are then ignored.
void QLNH264Encoder::setSettingsDictionary(const QVariantMap& settings)
{
    m_profileAndLevel = settings.value(QStringLiteral("profileLevel")).toString();
    m_averageBitRate = settings.value(QStringLiteral("bitrate"));
    const QVariant resize = settings.value(QStringLiteral("resize"));
    if (!resize.isValid() || resize.toBool())
        QLNVideoToolboxEncoder::setSettingsDictionary(settings);
}

QVariantMap QLNH264Encoder::settingsDictionary() const
{
    QVariantMap s{{QStringLiteral("profileLevel"), m_profileAndLevel},
                  {QStringLiteral("bitrate"), m_averageBitRate}};
    // Resizing has no member of its own here: either dimension being nonzero stands for it.
    if (m_encodeDimensions.width != 0 || m_encodeDimensions.height != 0) {
        s.insert(QStringLiteral("resize"), true);
        s.insert(QStringLiteral("width"), m_encodeDimensions.width);
        s.insert(QStringLiteral("height"), m_encodeDimensions.height);
    }
    return s;
}

// Text that is not a number gives 0 rather than an empty optional. setupWithError() is where such
// a value is refused.
std::optional<double> QLNH264Encoder::bitRate() const
{
    return double(m_averageBitRate.toLongLong());
}

bool QLNH264Encoder::setupWithError(QString* error)
{
    // Every refusal goes out as a message to be shown to the user, even when the caller passed no
    // error pointer.
    const auto fail = [&](const QString& text) {
        if (error)
            *error = text;
        sendMessage(text, 0, true);
        return false;
    };
    const int w = m_encodeDimensions.width, h = m_encodeDimensions.height;
    if (m_incomingPixelFormat == kCVPixelFormatType_422YpCbCr10 && (w != m_inputWidth || h != m_inputHeight))
        return fail(QStringLiteral(
            "Resizing is not yet supported in 10 bit. You should either change your source pixel "
            "format to 8 bit or modify your AVPreset to not resize."));
    // Settings the encoder cannot use are refused here, before the recording starts.
    bool bitRateOk = false;
    const qlonglong bits = m_averageBitRate.toLongLong(&bitRateOk);
    // The LL suffix makes the product 64-bit; in 32 bits it would overflow. The largest accepted
    // rate is 4 × 2147483647 = 8589934588 bits per second.
    if (!bitRateOk || bits <= 0 || bits > std::numeric_limits<int32_t>::max() * 4LL)
        return fail(QStringLiteral("Error: Invalid H.264 bit rate %1").arg(m_averageBitRate.toString()));
    QByteArray profile, level;
    // compressionSettings() parses the same string again and ignores the result, so it relies on
    // this check having passed.
    if (!x264ProfileAndLevel(m_profileAndLevel, &profile, &level))
        return fail(QStringLiteral("Error: Unknown H.264 profile level \"%1\"").arg(m_profileAndLevel));
    // 4:2:0 chroma has half the width and half the height of the picture, so odd sizes cannot be
    // divided evenly.
    if (w <= 0 || h <= 0 || w > PixelBuffer::kMaximumDimension || h > PixelBuffer::kMaximumDimension ||
        (w % 2) || (h % 2))
        return fail(
            QStringLiteral("Error: H.264 needs an even frame width and height (%1x%2)").arg(w).arg(h));
    if (!m_frameRate.isNumeric() || m_frameRate.value <= 0 || m_frameRate.timescale <= 0)
        return fail(QStringLiteral("Error: The input frame rate is unknown"));
    LevelLimits limits;
    if (limitsForProfileLevel(m_profileAndLevel, &limits)) {
        // Frames per second, not the time scale of the video mode: 1080p25 and 1080p29.97 share a
        // level while their time scales (25000 and 30000) would not compare with the table alike.
        const double fps = framesPerSecond();
        // Width and height are compared separately, so 1080x1920 fails a 1920x1080 level although
        // its area is the same. The 1e-9 absorbs rounding in the computed rate. At High 4.1, 30
        // and 29.97 frames per second pass and 60 is refused.
        if ((limits.maxWidth && w > limits.maxWidth) || (limits.maxHeight && h > limits.maxHeight) ||
            (limits.maxFramesPerSecond > 0 && fps > limits.maxFramesPerSecond + 1e-9) ||
            (limits.maxBitRate && bits > limits.maxBitRate))
            return fail(kTooHighMessage);
    }
    // Only fills in a default, so a choice made earlier by the caller stands.
    if (!m_encoderOptions.contains(kVTVideoEncoderOption_EnableHardwareAcceleratedVideoEncoder))
        m_encoderOptions.insert(kVTVideoEncoderOption_EnableHardwareAcceleratedVideoEncoder, true);

    hardwareLock().wait();
    QLNH264Encoder* owner = s_hardwareOwner;
    if (owner && owner != this && owner->delegate() && owner->delegate()->isFinishing()) {
        // The recording holding the hardware encoder is closing: wait for it rather than fall back.
        QString reason;
        if (!generateFormatDescriptionWithError(&reason)) {
            hardwareLock().signal();
            return fail(reason);
        }
        int32_t idle = QLNEncodingStateIdle;
        m_encodingThreadIsRunning.compare_exchange_strong(idle, QLNEncodingStateHeld);
        std::weak_ptr<QLNBaseEncoder> weak = weak_from_this();
        dispatch::main()->async([this, self = strongSelf()] {
            sendMessage(QStringLiteral("Delaying encoder setup to access hardware encoder"), 2, false);
        });
        dispatch::main()->after(std::chrono::milliseconds(250), [this, weak] {
            const auto self = weak.lock();
            if (!self || shouldCancelDelayedSetup())
                return;
            hardwareLock().wait();
            QString reason;
            const bool ok = internalSetupWithError(&reason);
            hardwareLock().signal();
            if (!ok) {
                if (QLNEncoderDelegate* d = delegate())
                    d->encoderFailed(this);
                return;
            }
            int32_t held = QLNEncodingStateHeld;
            m_encodingThreadIsRunning.compare_exchange_strong(held, QLNEncodingStateIdle);
        });
        hardwareLock().signal();
        return true;
    }
    QString reason;
    const bool ok = internalSetupWithError(&reason);
    // Released before fail() sends its message, so the delegate is not called from here with the
    // lock held.
    hardwareLock().signal();
    if (!ok)
        return fail(reason);
    return true;
}

bool QLNH264Encoder::internalSetupWithError(QString* error)
{
    if (!QLNVideoToolboxEncoder::setupWithError(error))
        return false;
    // libx264 is a software encoder: this encoder never becomes the hardware owner.
    const bool usesHardware = false;
    if (usesHardware)
        s_hardwareOwner = this;
    // Posted rather than sent directly, so it does not reach the delegate while the lock is held.
    // The captured strong reference keeps the encoder alive until the block has run.
    dispatch::main()->async([this, self = strongSelf(), usesHardware] {
        sendMessage(QStringLiteral("Encoder is %1 hardware accelerated")
                        .arg(usesHardware ? QString() : QStringLiteral("NOT")),
                    usesHardware ? 3 : 2, false);
    });
    return true;
}

QLNCompressionSession::Settings QLNH264Encoder::compressionSettings() const
{
    // Width and height are not filled in here and stay 0, which QLNCompressionSession::open()
    // refuses, so whoever uses the result must set them first.
    QLNCompressionSession::Settings s;
    s.encoderName = "libx264";
    s.pixelFormat = AV_PIX_FMT_YUV420P;
    s.frameRate = m_frameRate;
    s.bitRate = m_averageBitRate.toLongLong();
    s.threadCount = 0;     // libx264 picks its threads from the cores
    s.globalHeader = true; // parameter sets go to the avcC of the format description
    QByteArray profile, level;
    x264ProfileAndLevel(m_profileAndLevel, &profile, &level);
    s.options = {
        {"preset", "veryfast"}, {"profile", profile}, {"forced-idr", "1"}, {"x264-params", "bframes=0"}};
    if (!level.isEmpty())
        s.options.append({"level", level});
    return s;
}

// Baseline profile has no interlaced coding tools, so its interlaced pictures are coded as
// progressive frames.
bool QLNH264Encoder::codeFields() const
{
    return !m_profileAndLevel.startsWith(QLatin1String("H264_Baseline"));
}

// The parameter sets exist only once the session is open with globalHeader set. Before that the
// extradata is empty and no atom is returned.
QVariantMap QLNH264Encoder::sampleDescriptionExtensionAtoms() const
{
    if (!m_compressionSession)
        return {};
    const QByteArray avcC = avcCFromAnnexB(m_compressionSession->extradata());
    if (avcC.isEmpty())
        return {};
    return {{QStringLiteral("avcC"), avcC}};
}

// Tells whether the frame at time t must be a key frame, either because the interval has run out
// or because drop mode needs one.
bool QLNH264Encoder::frameSettingsForTime(const MediaTime& t)
{
    bool force = false;
    int32_t first = 1;
    // The exchange succeeds once, for the first sample, and starts the schedule from its time.
    // That frame needs no forcing, as a new stream opens with a key frame anyway.
    if (m_firstEncodedSample.compare_exchange_strong(first, 0) && m_iFrameInterval.isNumeric())
        m_nextIFramePTS = t + m_iFrameInterval;
    // The test for a positive interval also protects the loop below, which would never end if it
    // kept adding zero.
    if (m_iFrameInterval.isNumeric() && m_iFrameInterval > kCMTimeZero && m_nextIFramePTS.isNumeric()) {
        // With a 2 s interval and a first frame at 10 s, the next key frame is due at 12 s. The
        // frame at 12 s is forced, and the one at 12.04 s then moves the target on to 14 s.
        while (m_nextIFramePTS < t)
            m_nextIFramePTS += m_iFrameInterval;
        if (t == m_nextIFramePTS)
            force = true;
    }
    if (m_shouldDrop.load())
        force = true;
    return force;
}

void QLNH264Encoder::dropFrames()
{
    // Only leaves a request. The work happens in the next encodeSampleBuffer() call, on the thread
    // that makes it.
    m_dropRequested.store(true);
}

void QLNH264Encoder::encodeSampleBuffer(const SampleBufferRef& sampleBuffer)
{
    if (!m_dropRequested.load()) {
        QLNVideoToolboxEncoder::encodeSampleBuffer(sampleBuffer);
        return;
    }
    // Catch up: end the loop after this frame, make it a key frame, and let the duplication task
    // repeat it in place of the frames that are dropped.
    m_encodingThreadIsRunning.exchange(QLNEncodingStateHeld);
    // Frames already in the codec have to come out before m_shouldDrop is set. Otherwise
    // encoderDidProduceSampleBuffer() would examine one of them as if it were the requested key
    // frame.
    completeSessionFrames();
    m_shouldDrop.store(true);
    QLNVideoToolboxEncoder::encodeSampleBuffer(sampleBuffer);
    // Brings the key frame out now instead of with some later frame, so the copying can begin.
    completeSessionFrames();
    m_dropRequested.store(false);
}

bool QLNH264Encoder::containsAnIFrame(const SampleBufferRef& sampleBuffer)
{
    if (!sampleBuffer || !sampleBuffer->hasSampleAttachments())
        return false;
    const QVariant depends = sampleBuffer->sampleAttachments(0).value(kCMSampleAttachmentKey_DependsOnOthers);
    // A sample without this attachment is not taken for a key frame; the value must be present and
    // false.
    return depends.isValid() && !depends.toBool();
}

void QLNH264Encoder::encoderDidProduceSampleBuffer(const SampleBufferRef& sampleBuffer)
{
    // The base class handles the sample first, ahead of any copies made from it.
    QLNVideoToolboxEncoder::encoderDidProduceSampleBuffer(sampleBuffer);
    if (!m_shouldDrop.load())
        return;
    if (containsAnIFrame(sampleBuffer)) {
        // Cleared before the task is queued, so that the samples that follow do not start a second
        // round of copies.
        m_shouldDrop.store(false);
        // The task holds references to both the encoder and the key frame, since it may run after
        // this call has returned.
        m_encodingQueue->async(
            [this, self = strongSelf(), keyFrame = sampleBuffer] { duplicateKeyFrame(keyFrame); });
    } else {
        // m_shouldDrop stays set here, so the next frame is forced to be a key frame too and its
        // sample is examined again.
        sendMessage(QStringLiteral("I Frame requested but not received"), 0, false);
        m_encodingThreadIsRunning.exchange(QLNEncodingStateIdle);
    }
}

// Shortens the queue to kDuplicationTarget by taking out waiting frames and sending a copy of the
// key frame for each round. With three frames too many and none arriving meanwhile, three are
// removed and three copies fill their places, so the output keeps its frame count and length.
void QLNH264Encoder::duplicateKeyFrame(SampleBufferRef keyFrame)
{
    sendMessage(QStringLiteral("Warning: Encoding is too slow... start duplicating frames"), 0, true);
    SampleTimingInfo timing;
    unsigned long count = 0;
    if (keyFrame->sampleTimingInfo(0, &timing) == 0 &&
        m_uncompressedBufferQueue.bufferCount() > kDuplicationTarget) {
        do {
            if (m_uncompressedBufferQueue.dequeue())
                m_droppedFrames.fetch_add(1, std::memory_order_relaxed);
            // Adds up over the rounds: a key frame at 10.00 s lasting 0.04 s gives copies at
            // 10.04, 10.08 and so on. A missing decode time is replaced by the presentation time.
            timing.presentationTimeStamp += timing.duration;
            timing.decodeTimeStamp = timing.decodeTimeStamp.isNumeric()
                                         ? timing.decodeTimeStamp + timing.duration
                                         : timing.presentationTimeStamp;
            if (const SampleBufferRef copy = keyFrame->copyWithNewTiming({timing}))
                sendEncodedSampleBuffer(copy);
            else
                sendMessage(QStringLiteral("Warning: Failed to duplicate"), 0, true);
            ++count;
        } while (m_uncompressedBufferQueue.bufferCount() > kDuplicationTarget);
    }
    sendMessage(QStringLiteral("Warning: Duplicated %1 frames").arg(count), 0, true);
    // Ends the held state before looking at the queue, because the loop can only be claimed from
    // idle. The compare-exchange lets a single thread win if another one tries to start the loop
    // at the same moment.
    m_encodingThreadIsRunning.exchange(QLNEncodingStateIdle);
    int32_t idle = QLNEncodingStateIdle;
    if (!m_uncompressedBufferQueue.isEmpty() &&
        m_encodingThreadIsRunning.compare_exchange_strong(idle, QLNEncodingStateRunning))
        encodingLoop();
}

void QLNH264Encoder::releaseHardwareOwnership()
{
    hardwareLock().wait();
    // Only the owner clears the entry, so calling this again, as the destructor does after
    // finishFrames(), changes nothing.
    if (s_hardwareOwner == this)
        s_hardwareOwner = nullptr;
    hardwareLock().signal();
}

void QLNH264Encoder::finishFrames()
{
    setShouldCancelDelayedSetup(true);
    QLNVideoToolboxEncoder::finishFrames();
    // Given up only after the base class has finished the frames, because this encoder may still
    // be working until then.
    releaseHardwareOwnership();
    sendMessage(QStringLiteral("Hardware encoder should be available"), 3, false);
}
