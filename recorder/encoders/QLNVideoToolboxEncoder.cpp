/*
 * Runs a QLNCompressionSession for the encoders built on this class. Set-up opens the session from
 * the subclass's settings plus size, colour and field information, and makes the format
 * description that the samples carry. Each frame goes through encodeSampleBuffer and submitFrame;
 * the session answers through handleOutput, which wraps the packet in a sample buffer and sends it
 * on. Errors meet in encoderFailedWithError, which decides when the delegate must be told.
 * Stopping, finishing and recreating the session go through m_encodingQueue.
 */
#include "recorder/encoders/QLNVideoToolboxEncoder.h"

#include <cstring>

#include "core/video/QLNRecorderEngineCMSampleBufferUtilities.h"
#include "platform/media/FFmpeg.h"
#include "platform/media/PixelBuffer.h"

namespace
{

// An empty or unknown name becomes "unspecified", so the stream makes no claim about its colours.
// The transfer and matrix lookups follow the same rule.
AVColorPrimaries primariesFor(const QString& value)
{
    if (value == kCMFormatDescriptionColorPrimaries_ITU_R_709_2)
        return AVCOL_PRI_BT709;
    if (value == kCMFormatDescriptionColorPrimaries_EBU_3213)
        return AVCOL_PRI_BT470BG;
    if (value == kCMFormatDescriptionColorPrimaries_SMPTE_C)
        return AVCOL_PRI_SMPTE170M;
    if (value == kCMFormatDescriptionColorPrimaries_ITU_R_2020)
        return AVCOL_PRI_BT2020;
    return AVCOL_PRI_UNSPECIFIED;
}

AVColorTransferCharacteristic transferFor(const QString& value)
{
    if (value == kCMFormatDescriptionTransferFunction_ITU_R_709_2)
        return AVCOL_TRC_BT709;
    if (value == kCMFormatDescriptionTransferFunction_SMPTE_ST_2084_PQ)
        return AVCOL_TRC_SMPTE2084;
    // FFmpeg names the HLG curve after the ARIB standard that defined it.
    if (value == kCMFormatDescriptionTransferFunction_ITU_R_2100_HLG)
        return AVCOL_TRC_ARIB_STD_B67;
    return AVCOL_TRC_UNSPECIFIED;
}

AVColorSpace matrixFor(const QString& value, AVColorPrimaries primaries)
{
    if (value == kCMFormatDescriptionYCbCrMatrix_ITU_R_709_2)
        return AVCOL_SPC_BT709;
    // FFmpeg has two names for the BT.601 matrix, one for 625-line and one for 525-line video. The
    // primaries decide between them, so they must be worked out before the matrix.
    if (value == kCMFormatDescriptionYCbCrMatrix_ITU_R_601_4)
        return primaries == AVCOL_PRI_BT470BG ? AVCOL_SPC_BT470BG : AVCOL_SPC_SMPTE170M;
    if (value == kCMFormatDescriptionYCbCrMatrix_ITU_R_2020)
        return AVCOL_SPC_BT2020_NCL;
    return AVCOL_SPC_UNSPECIFIED;
}

// Start of the next Annex-B start code (00 00 01, possibly preceded by 00) at or after i, and
// its length; size when none.
size_t findStartCode(const uint8_t* d, size_t size, size_t i, size_t* codeLength)
{
    // The bound keeps d[i + 2] inside the packet. For 00 00 00 01 the match comes at i = 1, and
    // the zero before it moves the result back to 0 with length 4.
    for (; i + 3 <= size; ++i) {
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) {
            // The step back cannot reach into the previous start code when the search begins right
            // after one, since that code ends in 01, not 00.
            if (i > 0 && d[i - 1] == 0) {
                *codeLength = 4;
                return i - 1;
            }
            *codeLength = 3;
            return i;
        }
    }
    *codeLength = 0;
    // With a length of 0, this result ends the caller's loop over the units.
    return size;
}

} // namespace

QLNVideoToolboxEncoder::QLNVideoToolboxEncoder() = default;

QLNVideoToolboxEncoder::~QLNVideoToolboxEncoder()
{
    quiesce();
}

void QLNVideoToolboxEncoder::setSettingsDictionary(const QVariantMap& settings)
{
    // A missing entry reads as 0.
    m_encodeDimensions.width = settings.value(QStringLiteral("width")).toInt();
    m_encodeDimensions.height = settings.value(QStringLiteral("height")).toInt();
}

bool QLNVideoToolboxEncoder::isProRes() const
{
    switch (m_videoCodec) {
    case kQLNCodecProRes422HQ:
    case kQLNCodecProRes422:
    case kQLNCodecProRes422Proxy:
    case kQLNCodecProRes422LT:
    case kQLNCodecProRes4444:
    case kQLNCodecProRes4444XQ:
        return true;
    default:
        return false;
    }
}

QString QLNVideoToolboxEncoder::formatName() const
{
    switch (m_videoCodec) {
    case kQLNCodecProRes4444:
        return QStringLiteral("Apple ProRes 4444");
    case kQLNCodecProRes422HQ:
        return QStringLiteral("Apple ProRes 422 (HQ)");
    case kQLNCodecProRes422:
        return QStringLiteral("Apple ProRes 422");
    case kQLNCodecProRes422Proxy:
        return QStringLiteral("Apple ProRes 422 (Proxy)");
    case kQLNCodecProRes422LT:
        return QStringLiteral("Apple ProRes 422 (LT)");
    case kQLNCodecH264:
        return QStringLiteral("H.264");
    default:
        return {};
    }
}

QLNPixelRatio QLNVideoToolboxEncoder::pixelRatio() const
{
    // The input's pixel ratio fits only the input's own pixel grid. When the picture is encoded at
    // another size, a default ratio is returned instead.
    if (m_encodeDimensions.width != m_inputWidth || m_encodeDimensions.height != m_inputHeight)
        return {};
    return QLNBaseVideoEncoder::pixelRatio();
}

bool QLNVideoToolboxEncoder::generateFormatDescriptionWithError(QString* error)
{
    QVariantMap extensions = copyVideoFormatDescriptionExtensions();
    // Atoms are added only when there are some, so the extensions hold no empty entry.
    const QVariantMap atoms = sampleDescriptionExtensionAtoms();
    if (!atoms.isEmpty())
        extensions.insert(kCMFormatDescriptionExtension_SampleDescriptionExtensionAtoms, atoms);
    OSStatus status = 0;
    FormatDescriptionRef description = FormatDescription::createVideo(
        m_videoCodec, m_encodeDimensions.width, m_encodeDimensions.height, extensions, &status);
    if (!description) {
        if (error)
            *error = QStringLiteral("Could not create encoder format description (%1)").arg(status);
        return false;
    }
    // Replaced only on success; a failed attempt leaves the earlier description in place.
    m_videoFormatDescription = std::move(description);
    return true;
}

bool QLNVideoToolboxEncoder::createCompressionSession(QString* error)
{
    m_encoderOptions.insert(kVTVideoEncoderOption_EnableHardwareAcceleratedVideoEncoder,
                            requestHardwareAcceleratedEncoder());
    // The subclass fills in the codec's own settings. The size is then always set from
    // m_encodeDimensions, while a numeric frame rate from the subclass is kept.
    QLNCompressionSession::Settings settings = compressionSettings();
    settings.width = m_encodeDimensions.width;
    settings.height = m_encodeDimensions.height;
    if (settings.frameRate.isNumeric() == false)
        settings.frameRate = m_frameRate;
    // The colour and field information of the format description, as the session's properties.
    const QVariantMap extensions = copyVideoFormatDescriptionExtensions();
    const QVariantMap par = extensions.value(kCMFormatDescriptionExtension_PixelAspectRatio).toMap();
    if (!par.isEmpty())
        settings.sampleAspectRatio =
            AVRational{par.value(kCMFormatDescriptionKey_PixelAspectRatioHorizontalSpacing).toInt(),
                       par.value(kCMFormatDescriptionKey_PixelAspectRatioVerticalSpacing).toInt()};
    settings.colorPrimaries =
        primariesFor(extensions.value(kCMFormatDescriptionExtension_ColorPrimaries).toString());
    settings.colorTransfer =
        transferFor(extensions.value(kCMFormatDescriptionExtension_TransferFunction).toString());
    settings.colorSpace = matrixFor(extensions.value(kCMFormatDescriptionExtension_YCbCrMatrix).toString(),
                                    settings.colorPrimaries);
    settings.fieldDominance = m_fieldDominance;
    settings.codeFields = codeFields();

    auto session = std::make_unique<QLNCompressionSession>();
    QString reason;
    int32_t status = 0;
    // The callback holds a plain pointer to this encoder, so the session must not outlive it. The
    // session is stored in the member only after opening, which means a failed open does not
    // replace the existing one.
    if (!session->open(
            settings, [this](const QLNCompressionSession::Output& out) { handleOutput(out); }, &reason,
            &status)) {
        if (error)
            *error = status == kVTCouldNotFindVideoEncoderErr
                         ? QStringLiteral("Could not create encoder: %1").arg(reason)
                         : QStringLiteral("Could not create encoder (%1): %2").arg(status).arg(reason);
        return false;
    }
    m_compressionSession = std::move(session);
    // Made only when there is none. tearDownSetup drops just the session, so a recreated session
    // goes on with the same description.
    if (!m_videoFormatDescription && !generateFormatDescriptionWithError(&reason)) {
        if (error)
            *error = reason.isEmpty() ? QStringLiteral("Failed to create video format description") : reason;
        return false;
    }
    return true;
}

bool QLNVideoToolboxEncoder::setupWithError(QString* error)
{
    QString reason;
    const bool ok = createCompressionSession(&reason);
    // Written on success too, as an empty string. Success needs both a true result and no reason
    // text.
    if (error)
        *error = reason;
    return ok && reason.isEmpty();
}

void QLNVideoToolboxEncoder::tearDownSetup()
{
    m_compressionSession.reset();
}

bool QLNVideoToolboxEncoder::frameSettingsForTime(const MediaTime&)
{
    // The answer is used as the force-key-frame flag in encodeSampleBuffer; false leaves key
    // frames to the session.
    return false;
}

void QLNVideoToolboxEncoder::recreateCompressionSession()
{
    // Finishing, dropping and reopening run as one block on the queue. _finishFrames calls sync on
    // the same queue from inside it, so the queue has to run nested calls in place. If opening
    // fails the session stays null, and encodeSampleBuffer reports an error for the frames that
    // follow.
    m_encodingQueue->sync([this] {
        _finishFrames();
        tearDownSetup();
        QString ignored;
        setupWithError(&ignored);
    });
}

// Returns 0 on success. A refusal is logged here with its reason, but counting it as a failed
// frame is left to the caller, which gets the status. The sample buffer itself must not be null.
int32_t QLNVideoToolboxEncoder::submitFrame(const SampleBufferRef& sampleBuffer, bool forceKeyFrame)
{
    const std::shared_ptr<PixelBuffer>& image = sampleBuffer->imageBuffer();
    if (!m_compressionSession || !image)
        return kVTParameterErrStatus;
    SampleTimingInfo timing;
    timing.presentationTimeStamp = sampleBuffer->presentationTimeStamp();
    timing.duration = sampleBuffer->duration();
    timing.decodeTimeStamp = timing.presentationTimeStamp;
    QString reason;
    const int32_t status = m_compressionSession->encodeFrame(*image, timing, forceKeyFrame, &reason);
    if (status != 0 && !reason.isEmpty())
        sendMessage(QStringLiteral("Encoding error: %1 (%2)").arg(status).arg(reason), 2, false);
    return status;
}

void QLNVideoToolboxEncoder::encodeSampleBuffer(const SampleBufferRef& sampleBuffer)
{
    // Without a session or picture the frame is reported and dropped. It does not go through
    // encoderFailedWithError and so does not add to the failed frame count.
    if (!m_compressionSession || !sampleBuffer->imageBuffer()) {
        sendMessage(QStringLiteral("Encoding error: %1").arg(kVTParameterErrStatus), 1, true);
        return;
    }
    const bool force = frameSettingsForTime(sampleBuffer->presentationTimeStamp());
    // The session here is synchronous: a frame it cannot take is a failed frame.
    if (const int32_t status = submitFrame(sampleBuffer, force))
        encoderFailedWithError(status);
}

void QLNVideoToolboxEncoder::completeSessionFrames()
{
    if (!m_compressionSession)
        return;
    // An error while completing counts as one failed frame, however many frames were still
    // pending.
    QString reason;
    if (const int32_t status = m_compressionSession->completeFrames(&reason))
        encoderFailedWithError(status);
}

SampleBufferRef QLNVideoToolboxEncoder::sampleBufferForPacket(const AVPacket* packet,
                                                              const SampleTimingInfo& timing,
                                                              QString* error) const
{
    BlockBufferRef block;
    size_t size = size_t(packet->size);
    if (m_videoCodec == kQLNCodecH264) {
        // Annex B (3- or 4-byte start codes) to 4-byte big-endian lengths; parameter sets are in
        // the format description, so any repeated in the stream are left out.
        const uint8_t* d = packet->data;
        const size_t n = size_t(packet->size);
        QByteArray out;
        // A 3-byte start code becomes a 4-byte length, so the output can outgrow the packet by one
        // byte per unit. The spare 64 bytes usually avoid a reallocation.
        out.reserve(int(n + 64));
        size_t codeLength = 0;
        size_t start = findStartCode(d, n, 0, &codeLength);
        // For 00 00 00 01 65 88 84 00 00 01 41 9A, the first unit runs from 4 to 7 and the second
        // from 10 to 12. The output is 00 00 00 03 65 88 84 00 00 00 02 41 9A.
        while (start < n) {
            const size_t nal = start + codeLength;
            size_t nextLength = 0;
            size_t next = findStartCode(d, n, nal, &nextLength);
            size_t end = next;
            // Trims only zeros in front of another start code; the last unit keeps its bytes up to
            // the end of the packet.
            while (end > nal && d[end - 1] == 0 && next < n)
                --end; // trailing zero bytes belong to no unit
            const size_t length = end - nal;
            // The low five bits of the first byte are the unit type: 0x67 gives 7 (sequence
            // parameters), 0x68 gives 8 (picture parameters) and 0x65 gives 5 (a key picture).
            const int type = length ? (d[nal] & 0x1f) : 0;
            if (length && type != 7 && type != 8) {
                // Highest byte first: a length of 300 becomes 00 00 01 2C.
                const uint8_t prefix[4] = {uint8_t(length >> 24), uint8_t(length >> 16), uint8_t(length >> 8),
                                           uint8_t(length)};
                out.append(reinterpret_cast<const char*>(prefix), 4);
                out.append(reinterpret_cast<const char*>(d + nal), qsizetype(length));
            }
            start = next;
            codeLength = nextLength;
        }
        // Reached when the packet held nothing but parameter sets or no start code at all.
        if (out.isEmpty()) {
            if (error)
                *error = QStringLiteral("Encoded frame holds no picture");
            return nullptr;
        }
        // The sample must carry the size of the rewritten data, not that of the packet.
        size = size_t(out.size());
        block = BlockBuffer::createWithData(out);
    } else {
        // The packet's memory, shared: nothing is copied.
        auto reference = std::make_shared<AVBufferRefPtr>(packet->buf ? av_buffer_ref(packet->buf) : nullptr);
        // The release callback owns the extra reference, so the memory stays valid after the
        // session lets go of its packet. A packet without a counted buffer, or whose reference
        // could not be taken, goes through createWithData instead.
        if (reference && *reference)
            block = BlockBuffer::createWithMemory(packet->data, size,
                                                  [reference](void*, size_t) mutable { reference->reset(); });
        else
            block = BlockBuffer::createWithData(packet->data, size);
    }
    if (!block) {
        if (error)
            *error = QStringLiteral("Could not allocate the encoded frame");
        return nullptr;
    }
    OSStatus status = 0;
    // One sample with one timing and one size, tied to the format description made during set-up.
    SampleBufferRef buffer =
        SampleBuffer::createReady(block, m_videoFormatDescription, 1, {timing}, {size}, &status);
    if (!buffer) {
        if (error)
            *error = QStringLiteral("Could not create the encoded sample (%1)").arg(status);
        return nullptr;
    }
    // Passes 0 for a packet flagged as a key frame and 1 for any other.
    QLNRecorderEngineCMSampleBufferUtilities::appendAttachmentsIntoBuffer(
        buffer, (packet->flags & AV_PKT_FLAG_KEY) ? 0 : 1);
    return buffer;
}

void QLNVideoToolboxEncoder::handleOutput(const QLNCompressionSession::Output& output)
{
    QString reason;
    // Any reason for not getting a buffer is reported as kVTAllocationFailedErr, which
    // encoderFailedWithError treats as unrecoverable, so one such packet is enough to have the
    // delegate told.
    if (SampleBufferRef buffer = sampleBufferForPacket(output.packet, output.timing, &reason))
        encoderDidProduceSampleBuffer(buffer);
    else
        encoderFailedWithError(kVTAllocationFailedErr);
}

void QLNVideoToolboxEncoder::encoderDidProduceSampleBuffer(const SampleBufferRef& sampleBuffer)
{
    if (!sampleBuffer)
        return;
    sendEncodedSampleBuffer(sampleBuffer);
    setLastEncodedFrame(sampleBuffer);
}

// The listed errors are final at once; others are tolerated until the count reaches
// kQLNMaximumFailedFrames.
void QLNVideoToolboxEncoder::encoderFailedWithError(int32_t status)
{
    sendMessage(QStringLiteral("Error: Could not encode frame (%1)").arg(status), 0, true);
    const uint64_t failed = ++m_failedFrames;
    const bool unrecoverable = status == kVTAllocationFailedErr ||
                               status == kVTPixelTransferNotSupportedErrStatus ||
                               status == kVTVideoEncoderAuthorizationErr ||
                               status == kVTPixelTransferNotPermittedErr || failed >= kQLNMaximumFailedFrames;
    int32_t expected = 0;
    // The exchange succeeds for one caller only, so the delegate hears of the failure once even
    // when more frames fail or several threads arrive together.
    if (unrecoverable && m_failedCall.compare_exchange_strong(expected, 1)) {
        sendMessage(QStringLiteral(
                        "Error: Encoder cannot recover from error. As a result, the destination will stop."),
                    0, true);
        // Never on the encoding queue: the delegate may stop this encoder, which waits on it.
        dispatch::global(dispatch::Priority::High)->async([this, self = strongSelf()] {
            // The captured strong reference keeps the encoder alive until this runs. The delegate
            // is read here rather than when queued, as it may have been cleared in between.
            if (QLNEncoderDelegate* d = delegate())
                d->encoderFailed(this);
        });
    }
}

void QLNVideoToolboxEncoder::stop()
{
    // The state is set to idle before the wait on the queue. Pending frames are then abandoned,
    // unlike in _finishFrames. The session object remains, invalidated, until tearDownSetup.
    m_encodingThreadIsRunning.exchange(QLNEncodingStateIdle);
    m_encodingQueue->sync([this] {
        if (m_compressionSession) {
            m_compressionSession->abandonFrames();
            m_compressionSession->invalidate();
        }
    });
}

void QLNVideoToolboxEncoder::_finishFrames()
{
    m_encodingQueue->sync([this] {
        // Completing comes before invalidating, so frames still inside the session can come out
        // through handleOutput.
        completeSessionFrames();
        if (m_compressionSession)
            m_compressionSession->invalidate();
    });
}

size_t QLNVideoToolboxEncoder::pendingFrameCount() const
{
    // No session counts as nothing pending.
    return m_compressionSession ? m_compressionSession->pendingFrameCount() : 0;
}
