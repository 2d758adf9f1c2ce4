/*
 * Encodes ProRes with two sessions and keeps each frame within a maximal size. The settings choose
 * the codec, setupWithError refuses unusable codecs and dimensions, and createCompressionSession
 * opens the main "prores" session and a "prores_ks" fallback beside it. Each packet of the main
 * session reaches handleOutput, which passes it on if it fits and otherwise encodes its source
 * frame again through the fallback. If that fails too, the last good frame is repeated and the
 * encoder reports failure.
 */
#include "recorder/encoders/QLNProResEncoder.h"
#include "platform/foundation/VariantNumbers.h"
#include "platform/media/FFmpeg.h"

#include <QRegularExpression>
#include <QtDebug>
#include <cmath>
#include <limits>

#include "platform/devices/QLNDisplayMode.h"

namespace
{

// Gives the profile as FFmpeg's number, while ksProfileFor gives it as the option string of the
// fallback encoder. The two switches must stay in step, or a re-encoded frame would have another
// profile than its neighbours. In both, 4444 is the default case.
int ffProfileFor(FourCharCode codec)
{
    switch (codec) {
    case kQLNCodecProRes422Proxy:
        return FF_PROFILE_PRORES_PROXY;
    case kQLNCodecProRes422LT:
        return FF_PROFILE_PRORES_LT;
    case kQLNCodecProRes422:
        return FF_PROFILE_PRORES_STANDARD;
    case kQLNCodecProRes422HQ:
        return FF_PROFILE_PRORES_HQ;
    default:
        return FF_PROFILE_PRORES_4444;
    }
}

const char* ksProfileFor(FourCharCode codec)
{
    switch (codec) {
    case kQLNCodecProRes422Proxy:
        return "proxy";
    case kQLNCodecProRes422LT:
        return "lt";
    case kQLNCodecProRes422:
        return "standard";
    case kQLNCodecProRes422HQ:
        return "hq";
    default:
        return "4444";
    }
}

} // namespace

QLNProResEncoder::QLNProResEncoder() : m_fallbackPacket(makeAVPacket())
{
    m_videoCodec = kQLNCodecProRes422Proxy;
}

QLNProResEncoder::~QLNProResEncoder()
{
    // Called here because the fallback session and packet that handleOutput uses are destroyed
    // before the base class destructor runs.
    quiesce();
}

bool QLNProResEncoder::isProResCodec(FourCharCode codec)
{
    return codec == kQLNCodecProRes422Proxy || codec == kQLNCodecProRes422LT || codec == kQLNCodecProRes422 ||
           codec == kQLNCodecProRes422HQ || codec == kQLNCodecProRes4444;
}

QString QLNProResEncoder::hashForSettingsDictionary(const QVariantMap& settings)
{
    return QStringLiteral("ProRes-%1").arg(settings.value(QStringLiteral("codec")).toString());
}

void QLNProResEncoder::setSettingsDictionary(const QVariantMap& settings)
{
    QLNVideoToolboxEncoder::setSettingsDictionary(settings);
    // Cleared on every call, so a later dictionary with a valid codec, or with none, lifts an
    // earlier refusal. A dictionary without a codec keeps the current one.
    m_invalidCodecRequested = false;
    const QVariant codec = settings.value(QStringLiteral("codec"));
    if (codec.isValid()) {
        bool ok = false;
        const qulonglong value = codec.toULongLong(&ok);
        // The range is checked before the cast, which would otherwise cut a larger number down to
        // 32 bits and might turn it into a valid codec.
        if (ok && value <= std::numeric_limits<uint32_t>::max() && isProResCodec(FourCharCode(value))) {
            m_videoCodec = FourCharCode(value);
        } else {
            // Kept for setupWithError, which refuses it: a preset asking for something else must
            // not record Proxy silently.
            m_invalidCodecRequested = true;
            m_requestedCodec = codec;
        }
    }
    const QVariant parallel = settings.value(QStringLiteral("parallelEncoders"));
    if (isNumberVariant(parallel, VariantBooleans::AreNumbers, VariantCharacters::AreNotNumbers)) {
        const int n = parallel.toInt();
        // Zero, one and negative numbers all mean a single session; a missing or non-numeric value
        // falls to the default of 6 below.
        m_compressionSessionsCount = n < 2 ? 1 : n;
    } else {
        m_compressionSessionsCount = 6;
    }
}

QVariantMap QLNProResEncoder::settingsDictionary() const
{
    return {{QStringLiteral("codec"), uint(m_videoCodec)},
            {QStringLiteral("parallelEncoders"), m_compressionSessionsCount}};
}

// False for the two interlaced field orders, true for any other field dominance.
bool QLNProResEncoder::requestHardwareAcceleratedEncoder() const
{
    return !(m_fieldDominance == QLNEncoderFieldDominanceLowerFirst ||
             m_fieldDominance == QLNEncoderFieldDominanceUpperFirst);
}

// Looks for the exact size first, then for the same size with width and height exchanged, so a
// portrait frame uses its landscape entry. Failing both, it takes the nearest larger area. The
// result is 0 when the codec has no larger entry, which handleOutput treats as no limit.
uint64_t QLNProResEncoder::maxFrameSizeFromTable(const QVariantMap& table, FourCharCode codec, int width,
                                                 int height)
{
    const QString code = fourCCString(codec);
    const auto exact = table.constFind(QStringLiteral("%1 %2x%3").arg(code).arg(width).arg(height));
    if (exact != table.constEnd())
        return exact->toULongLong();
    const auto swapped = table.constFind(QStringLiteral("%1 %2x%3").arg(code).arg(height).arg(width));
    if (swapped != table.constEnd())
        return swapped->toULongLong();
    // The smallest entry of the codec that is larger than the encode area.
    static const QRegularExpression sizePattern(QStringLiteral("^ (\\d+)x(\\d+)$"));
    const qint64 area = qint64(width) * qint64(height);
    qint64 bestArea = 0;
    int bestWidth = 0, bestHeight = 0;
    uint64_t best = 0;
    for (auto it = table.constBegin(); it != table.constEnd(); ++it) {
        if (!it.key().startsWith(code))
            continue;
        const QRegularExpressionMatch m = sizePattern.match(it.key().mid(code.size()));
        if (!m.hasMatch())
            continue;
        const int w = m.captured(1).toInt(), h = m.captured(2).toInt();
        const qint64 a = qint64(w) * qint64(h);
        // With entries for 1280x720 and 1920x1080, a 1440x1080 frame (1555200 pixels) skips the
        // first, at 921600, and takes the second, at 2073600. A bestArea of 0 means nothing has
        // been found yet.
        if (a > area && (bestArea == 0 || a < bestArea)) {
            bestArea = a;
            bestWidth = w;
            bestHeight = h;
            best = it.value().toULongLong();
        }
    }
    qInfo().noquote() << QStringLiteral("Using custom encoder frame size %1x%2 using maxFrameSize of %3x%4")
                             .arg(width)
                             .arg(height)
                             .arg(bestWidth)
                             .arg(bestHeight);
    return best;
}

uint64_t QLNProResEncoder::maxCompressedFrameSize() const
{
    // A non-zero override replaces the table lookup entirely.
    if (m_maxSizeOverride)
        return m_maxSizeOverride;
    return maxFrameSizeFromTable(QLNDisplayMode::maxFrameSizes(), m_videoCodec, m_encodeDimensions.width,
                                 m_encodeDimensions.height);
}

// An estimate from frame width, codec and rounded frame rate, not a measurement. At 1920 wide,
// 29.97 frames per second and ProRes 422 it gives 3.24 * 30 * 1500000 = 145800000 bits per second.
std::optional<double> QLNProResEncoder::bitRate() const
{
    const double fps = std::round(framesPerSecond());
    const int width =
        m_videoFormatDescription ? m_videoFormatDescription->dimensions().width : m_encodeDimensions.width;
    // This starting value stays for widths above 3840.
    double bitsPerFrame = 6466666;
    if (width <= 720)
        bitsPerFrame = 400000;
    else if (width <= 1280)
        bitsPerFrame = 766666;
    else if (width <= 1920)
        bitsPerFrame = 1500000;
    else if (width <= 3840)
        bitsPerFrame = 6066666;
    double factor = 0;
    switch (m_videoCodec) {
    case kQLNCodecProRes422Proxy:
        factor = 1.0;
        break;
    case kQLNCodecProRes422LT:
        factor = 2.25;
        break;
    case kQLNCodecProRes422:
        factor = 3.24;
        break;
    case kQLNCodecProRes422HQ:
        factor = 4.86;
        break;
    case kQLNCodecProRes4444:
        factor = 7.29;
        break;
    default:
        return 0.0;
    }
    return factor * fps * bitsPerFrame;
}

QLNCompressionSession::Settings QLNProResEncoder::settingsForEncoder(const QByteArray& encoderName) const
{
    QLNCompressionSession::Settings s;
    s.encoderName = encoderName;
    s.pixelFormat = m_videoCodec == kQLNCodecProRes4444 ? AV_PIX_FMT_YUV444P10 : AV_PIX_FMT_YUV422P10;
    s.profile = ffProfileFor(m_videoCodec);
    s.frameRate = m_frameRate;
    return s;
}

QLNCompressionSession::Settings QLNProResEncoder::compressionSettings() const
{
    QLNCompressionSession::Settings s = settingsForEncoder("prores");
    // Frame threads work on several pictures at once, so a packet can come out after later frames
    // have gone in. handleOutput therefore relies on the source frame and timing carried by the
    // output itself.
    s.threadCount = kFrameThreads;
    s.threadType = FF_THREAD_FRAME;
    return s;
}

bool QLNProResEncoder::setupWithError(QString* error)
{
    // Reports a failure both through the optional error string and as a message, and returns false
    // so that each check can return its result directly.
    const auto fail = [&](const QString& text) {
        if (error)
            *error = text;
        sendMessage(text, 0, true);
        return false;
    };
    const int w = m_encodeDimensions.width, h = m_encodeDimensions.height;
    if (m_invalidCodecRequested)
        return fail(QStringLiteral("Error: Unknown ProRes codec %1 in the encoder settings")
                        .arg(m_requestedCodec.toString()));
    if (w <= 0 || h <= 0 || w > PixelBuffer::kMaximumDimension || h > PixelBuffer::kMaximumDimension)
        return fail(QStringLiteral("Error: Invalid ProRes frame size %1x%2").arg(w).arg(h));
    // 4:2:2 stores one chroma sample for every two pixels of a row, so an odd width would leave
    // half a pair; 4:4:4 has no such need.
    if (m_videoCodec != kQLNCodecProRes4444 && (w % 2) != 0)
        return fail(QStringLiteral("Error: ProRes 4:2:2 needs an even frame width (%1x%2)").arg(w).arg(h));
    const bool interlaced = m_fieldDominance == QLNEncoderFieldDominanceLowerFirst ||
                            m_fieldDominance == QLNEncoderFieldDominanceUpperFirst;
    // Two fields share the lines equally, which needs an even number of them.
    if (interlaced && (h % 2) != 0)
        return fail(
            QStringLiteral("Error: Interlaced ProRes needs an even frame height (%1x%2)").arg(w).arg(h));
    // A local string, because the caller's error may be null while the message still needs the
    // text.
    QString reason;
    if (!QLNVideoToolboxEncoder::setupWithError(&reason))
        return fail(reason);
    return true;
}

bool QLNProResEncoder::createCompressionSession(QString* error)
{
    // The base class must go first: the fallback copies its settings from the session opened here,
    // so both agree on everything not changed below.
    if (!QLNVideoToolboxEncoder::createCompressionSession(error))
        return false;
    // The rate-controlled encoder for frames above the bound; slice threads, so it answers each
    // frame at once.
    QLNCompressionSession::Settings s = m_compressionSession->settings();
    s.encoderName = "prores_ks";
    s.threadCount = kFallbackSliceThreads;
    s.threadType = FF_THREAD_SLICE;
    s.options = {{"profile", ksProfileFor(m_videoCodec)}};
    auto fallback = std::make_unique<QLNCompressionSession>();
    QString reason;
    int32_t status = 0;
    const bool opened = fallback->open(
        s,
        [this](const QLNCompressionSession::Output& out) {
            // The previous packet is released first, since av_packet_ref overwrites its
            // destination without freeing it. The produced flag is set after the reference
            // succeeds, so it never announces an empty packet.
            av_packet_unref(m_fallbackPacket.get());
            if (av_packet_ref(m_fallbackPacket.get(), out.packet) == 0) {
                m_fallbackTiming = out.timing;
                m_fallbackProduced = true;
            }
        },
        &reason, &status);
    if (!opened) {
        if (error)
            *error = QStringLiteral("Could not create encoder (%1): %2").arg(status).arg(reason);
        // Both sessions exist or neither does: the main one is dropped when the fallback can't be
        // opened.
        m_compressionSession.reset();
        return false;
    }
    m_fallbackSession = std::move(fallback);
    return true;
}

void QLNProResEncoder::handleOutput(const QLNCompressionSession::Output& output)
{
    const uint64_t limit = maxCompressedFrameSize();
    if (limit == 0 || uint64_t(output.packet->size) <= limit) {
        QLNVideoToolboxEncoder::handleOutput(output);
        return;
    }
    // fetch_add returns the old count, so the message goes out for the first oversized frame and
    // later ones are just counted.
    if (m_reencodedFrames.fetch_add(1) == 0)
        sendMessage(
            QStringLiteral("Frame of %1 bytes above the maximal frame size of %2 bytes: encoding such frames "
                           "with the rate-controlled encoder")
                .arg(output.packet->size)
                .arg(limit),
            2, false);
    // Reset for each frame, so that a packet left from an earlier one can't be taken for this
    // one's.
    m_fallbackProduced = false;
    QString reason;
    // Starts as an error, so a missing fallback session or source frame goes straight to the
    // failure path.
    int32_t status = kVTParameterErrStatus;
    if (m_fallbackSession && output.sourceFrame) {
        status = m_fallbackSession->encodeConvertedFrame(output.sourceFrame, output.timing, true, &reason);
        // If the encoder accepted the frame but returned no packet yet, completing the session
        // makes it give out what it holds.
        if (status == 0 && !m_fallbackProduced)
            status = m_fallbackSession->completeFrames(&reason);
    }
    // The second result is measured against the same limit, as rate control alone is not taken as
    // proof that it fits.
    if (status == 0 && m_fallbackProduced && uint64_t(m_fallbackPacket->size) <= limit) {
        // Uses the timing of the original output, so the replacement takes exactly the place of
        // the oversized frame.
        SampleBufferRef buffer = sampleBufferForPacket(m_fallbackPacket.get(), output.timing, &reason);
        av_packet_unref(m_fallbackPacket.get());
        if (buffer) {
            encoderDidProduceSampleBuffer(buffer);
            return;
        }
    }
    const int64_t size = m_fallbackProduced ? m_fallbackPacket->size : output.packet->size;
    av_packet_unref(m_fallbackPacket.get());
    sendMessage(QStringLiteral("Error: Encoded frame of %1 bytes exceeds the maximal frame size of %2 bytes")
                    .arg(size)
                    .arg(limit),
                0, true);
    // Keep the timeline whole with the last good frame at this frame's time.
    if (const SampleBufferRef last = lastEncodedFrame()) {
        // The copy keeps this frame's timing, with the decode time set equal to the presentation
        // time.
        SampleTimingInfo timing = output.timing;
        timing.decodeTimeStamp = timing.presentationTimeStamp;
        if (const SampleBufferRef copy = last->copyWithNewTiming({timing}))
            sendEncodedSampleBuffer(copy);
    }
    // The status can be 0 here, when the re-encode succeeded but was still too large, so an error
    // code is put in its place.
    encoderFailedWithError(status ? status : kVTParameterErrStatus);
}
