/*
 * Turns compressed video samples into sample buffers holding decoded pictures, by way of a
 * platform decompression session. Set-up settles the pixel format and output size, then creates
 * the session; without one a request is refused with kVTInvalidSessionErr. A request first has its
 * captions read from the compressed bytes, then travels in a record from a free list until the
 * session's output handler answers it. The answer frees the record before calling the caller's
 * handler, and may submit the sample once more. Invalidating ends the session and puts every
 * record back on the list.
 */
#include "media/decoders/QLNVideoToolboxDecoder.h"

#include <sys/utsname.h>

#include <cmath>
#include <cstring>

#include "core/log/QLNLogController.h"
#include "platform/captions/QLNCCUtilities.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/media/MediaTypes.h"

namespace
{

// Gives the count of padding rows on top of an IMX picture, 0 for anything else, so that callers
// can use the result as the test for IMX too. A missing description, another codec or an absent
// profile extension all give 0.
uint64_t imxPaddingForDescription(const FormatDescriptionRef& description)
{
    if (!description || description->mediaSubType() != fourCC("mp2v"))
        return 0;
    const QVariant profile = description->extension(kCMFormatDescriptionConformsToMPEG2VideoProfile);
    if (!profile.isValid())
        return 0;
    switch (int32_t(profile.toLongLong())) {
    case kCMMPEG2VideoProfile_IMX30_525:
    case kCMMPEG2VideoProfile_IMX40_525:
    case kCMMPEG2VideoProfile_IMX50_525:
        return 26;
    case kCMMPEG2VideoProfile_IMX30_625:
    case kCMMPEG2VideoProfile_IMX40_625:
    case kCMMPEG2VideoProfile_IMX50_625:
        return 32;
    default:
        return 0;
    }
}

QVariantMap videoToolboxSurfaceProperties(bool global)
{
    // The empty map still matters: set-up inserts it under the IOSurface key, and with Core Video
    // the presence of that key is what asks for IOSurface-backed buffers.
    return global ? QVariantMap{{kIOSurfaceIsGlobal, true}} : QVariantMap{};
}

} // namespace

QLNVideoToolboxDecoder::QLNVideoToolboxDecoder(FormatDescriptionRef videoFormatDescription,
                                               const QString& sourceDescription)
    : QLNDecoderSettings({.shouldProduceGlobalIOSurface = true}),
      m_videoFormatDescription(std::move(videoFormatDescription)), m_sourceDescription(sourceDescription)
{
    if (m_videoFormatDescription) {
        m_outputDimensions = m_videoFormatDescription->dimensions();
        // The starting output size is the visible picture: an IMX source of 720x512 with 26
        // padding rows gives 720x486.
        m_outputDimensions.height -= int32_t(imxPaddingForDescription(m_videoFormatDescription));
    }
    m_logCaptions = UserDefaults::standardUserDefaults().boolForKey(QStringLiteral("LogVANCPackets"));
    // Each record is pushed on the head of the free list, so the last one of the array is the
    // first to be taken.
    for (PendingDecode& pending : m_reservedPendingDecodes)
        returnPendingDecode(&pending);
}

QLNVideoToolboxDecoder::~QLNVideoToolboxDecoder()
{
    // Output handlers hold this object's address and that of a record inside it, so the session
    // has to end before the members are destroyed.
    invalidate();
}

void QLNVideoToolboxDecoder::logMessage(const QString& text, int64_t level, bool show)
{
    QLNLogController::sharedLogController().logMessage(text, level, show);
}

bool QLNVideoToolboxDecoder::isRunningOnARM()
{
    struct utsname name;
    // If uname fails the machine counts as not ARM, which makes createSession ask for hardware
    // decoding for H.264 and HEVC only.
    if (uname(&name) != 0)
        return false;
    const QByteArray machine(name.machine);
    return machine != "x86_64" && machine.startsWith("arm");
}

int64_t QLNVideoToolboxDecoder::framesNeededForPlayback()
{
    const FourCharCode codec = m_videoFormatDescription ? m_videoFormatDescription->mediaSubType() : 0;
    // The comparisons bind tighter than the conditional: any of the three codecs gives 5,
    // everything else 15, a missing description (codec 0) included.
    return codec == fourCC("avc1") || codec == fourCC("hvc1") || codec == fourCC("mp4v") ? 5 : 15;
}

QString QLNVideoToolboxDecoder::errorText(const QString& text) const
{
    // Without a source description the text goes out alone, lacking the "VTDecoder: Error:" part
    // as well.
    return m_sourceDescription.isEmpty()
               ? text
               : m_sourceDescription + QStringLiteral(": VTDecoder: Error: ") + text;
}

// Builds the clean aperture that places a standard-definition picture in the output, shifted by a
// line when the fields are to be reversed. It can also raise m_outputDimensions.height, so it has
// to run before that height is used for buffer attributes.
QVariantMap QLNVideoToolboxDecoder::pixelTransferProperties()
{
    if (!m_videoFormatDescription)
        return {};
    const VideoDimensions source = m_videoFormatDescription->dimensions();
    // The padding is looked up again beside m_isIMX because set-up calls this before it assigns
    // that flag. IMX pictures get their field shift in createSampleBufferFromPixelBuffer instead.
    if (m_outputDimensions.height >= 720 || m_isIMX || imxPaddingForDescription(m_videoFormatDescription))
        return {};
    // Apart from field reversal, only 480 rows shown in 486 need an aperture. An empty map tells
    // set-up to leave the session's transfer properties alone.
    if (!m_reverseField && !(m_outputDimensions.height == 486 && source.height == 480))
        return {};
    int d = m_outputDimensions.height - source.height;
    // With equal heights there is no spare row to shift into, so the output grows by one. A
    // reversed 480 row source with 480 row output becomes 481 rows, d goes from 0 to 1, and the
    // offset rounds from 0.5 to 1. A second set-up finds d = 1, makes it 2 and gets the same
    // offset of 1.
    if (d == 0)
        m_outputDimensions.height = source.height + 1;
    // Moves d one further from zero, which changes the rounded offset by a line when d is even.
    // For 480 rows in 486, d is 6 and the offset 3; reversed, d is 7 and 3.5 rounds to 4. Likewise
    // -6 becomes -7 and gives -4, since lround rounds halves away from zero.
    if (m_reverseField)
        d = d >= 0 ? d + 1 : d - 1;
    const int offset = int(std::lround(double(d) / 2.0));
    const QVariantMap aperture{{kCVImageBufferCleanApertureWidthKey, m_outputDimensions.width},
                               {kCVImageBufferCleanApertureHeightKey, source.height},
                               {kCVImageBufferCleanApertureHorizontalOffsetKey, 0},
                               {kCVImageBufferCleanApertureVerticalOffsetKey, offset}};
    return QVariantMap{{kVTPixelTransferPropertyKey_ScalingMode, kVTScalingMode_CropSourceToCleanAperture},
                       {kVTPixelTransferPropertyKey_DestinationCleanAperture, aperture}};
}

QVariantList QLNVideoToolboxDecoder::supportedPixelFormats()
{
    // The list is asked for once and kept, even past invalidate. A call without a session leaves
    // the flag unset, so a later call can still read it. If the query fails the optional stays
    // empty, which set-up tells apart from a list that lacks a format.
    if (!m_supportedFormatsRead && m_decompressionSession) {
        QVariant value;
        if (m_decompressionSession->copyProperty(
                kVTDecompressionPropertyKey_SupportedPixelFormatsOrderedByQuality, &value) == 0)
            m_encoderSupportedOutputFormats = value.toList();
        m_supportedFormatsRead = true;
    }
    return m_encoderSupportedOutputFormats.value_or(QVariantList{});
}

bool QLNVideoToolboxDecoder::encodersSupportReducedResolutionForSelectedPixelFormat()
{
    // -1 means not asked yet, 0 no, 1 yes. The answer holds for the pixel format in force at the
    // first successful visit, so set-up comes here only after its format fallback is settled.
    if (m_encodersSupportReducedResolutionForSelectedPixelFormat < 0 && m_decompressionSession) {
        QVariant value;
        m_encodersSupportReducedResolutionForSelectedPixelFormat =
            m_decompressionSession->copyProperty(
                kVTDecompressionPropertyKey_PixelFormatsWithReducedResolutionSupport, &value) == 0 &&
                    value.toList().contains(qlonglong(m_pixelFormat))
                ? 1
                : 0;
    }
    return m_encodersSupportReducedResolutionForSelectedPixelFormat == 1;
}

std::optional<QVariantMap>
QLNVideoToolboxDecoder::copyEncoderReducedResolutionHigherOrEqualTo(int32_t width, int32_t height,
                                                                    VideoDimensions* outDimensions)
{
    if (!encodersSupportReducedResolutionForSelectedPixelFormat() || !m_decompressionSession)
        return std::nullopt;
    const QVariantMap wanted{{kVTDecompressionResolutionKey_Width, width},
                             {kVTDecompressionResolutionKey_Height, height}};
    // The decoder picks the actual size, so the wish is set and then read back. This changes the
    // live session: set-up afterwards either sets the size it accepts or replaces the trial value.
    m_decompressionSession->setProperty(kVTDecompressionPropertyKey_ReducedResolutionDecode, wanted);
    QVariant value;
    if (m_decompressionSession->copyProperty(kVTDecompressionPropertyKey_ReducedResolutionDecode, &value) !=
        0)
        return std::nullopt;
    const QVariantMap got = value.toMap();
    bool okW = false, okH = false;
    const int w = got.value(kVTDecompressionResolutionKey_Width).toInt(&okW);
    const int h = got.value(kVTDecompressionResolutionKey_Height).toInt(&okH);
    // A size that is missing, not a number, or smaller in either direction is turned down. Asked
    // for 960x540, an answer of 960x544 passes and 960x536 does not. outDimensions is written only
    // on success.
    if (!okW || !okH || w < width || h < height)
        return std::nullopt;
    if (outDimensions)
        *outDimensions = {w, h};
    return got;
}

QVariantList QLNVideoToolboxDecoder::availableReducedResolutions()
{
    QVariantList list;
    VideoDimensions last{0, 0};
    // Each round asks for one pixel more in both directions than the last size found: first 1x1,
    // then, if that gave 480x270, 481x271. Accepted sizes therefore grow strictly, none is listed
    // twice, and the loop ends at the first request that cannot be met.
    while (auto r = copyEncoderReducedResolutionHigherOrEqualTo(last.width + 1, last.height + 1, &last))
        list.append(*r);
    return list;
}

bool QLNVideoToolboxDecoder::createSession(const QVariantMap& attributes)
{
    // The description is used unchecked here; set-up has returned already if there is none.
    const FourCharCode codec = m_videoFormatDescription->mediaSubType();
    // On ARM hardware decoding is enabled for every codec, elsewhere only for H.264 and HEVC.
    const QVariantMap decoderOptions{
        {kDecoderOption_EnableHardwareAcceleratedVideoDecoder,
         isRunningOnARM() || codec == fourCC("avc1") || codec == fourCC("hvc1")}};
    OSStatus status = 0;
    m_decompressionSession =
        DecompressionSession::create(m_videoFormatDescription, decoderOptions, attributes, &status);
    // On failure the session pointer stays null, so later requests are refused by submit.
    if (!m_decompressionSession) {
        logMessage(QStringLiteral("%1: VTDecoder: Error creating decoder: %2 (%3)")
                       .arg(prefix())
                       .arg(status)
                       .arg(m_videoFormatDescription->description()),
                   0, true);
        return false;
    }
    return true;
}

bool QLNVideoToolboxDecoder::setup()
{
    if (!m_videoFormatDescription)
        return false;
    QVariantMap attributes;
    // Must come before the attributes are filled in, as it may add a row to the output height they
    // carry.
    const QVariantMap transfer = pixelTransferProperties();
    const VideoDimensions source = m_videoFormatDescription->dimensions();
    const FourCharCode codec = m_videoFormatDescription->mediaSubType();
    m_topPaddingPixels = imxPaddingForDescription(m_videoFormatDescription);
    m_isIMX = m_topPaddingPixels > 0;
    // Turns false only for the refused 10-bit case below. The work goes on regardless, so a false
    // result can come with a live session, whereas the early returns leave none.
    bool answer = true;
    // Settles what a 10-bit 4:2:2 wish becomes. Depth 10 keeps it and depths below 9 drop to 8-bit
    // 4:2:2. For 9 or more than 10 the codec decides: at depth 12, ap4h takes 16-bit 4:4:4:4 with
    // alpha, apch takes 16-bit 4:2:2, and a codec in neither group keeps the 10-bit format.
    if (m_pixelFormat == kCVPixelFormatType_422YpCbCr10) {
        if (!m_inspectorOutput && !m_metalAPIEnabled) {
            logMessage(QStringLiteral("Only Apple ProRes can be used in yuv-10bit without SMART Resize"), 0,
                       true);
            answer = false;
        } else if (m_bitDepth == 10) {
        } else if (m_bitDepth < 9) {
            m_pixelFormat = kCVPixelFormatType_422YpCbCr8;
        } else if (codec == fourCC("ap4h") || codec == fourCC("ap4x") || codec == fourCC("aprh") ||
                   codec == fourCC("aprn") || codec == fourCC("avc1") || codec == fourCC("hvc1") ||
                   codec == fourCC("muxa")) {
            m_pixelFormat = kCVPixelFormatType_4444AYpCbCr16;
        } else if (codec == fourCC("apch") || codec == fourCC("apcn") || codec == fourCC("apco") ||
                   codec == fourCC("apcs")) {
            m_pixelFormat = kCVPixelFormatType_422YpCbCr16;
        }
    } else if (m_pixelFormat == kCVPixelFormatType_32RGBA) {
        m_pixelFormat = kCVPixelFormatType_32BGRA;
    }
    attributes.insert(kCVPixelBufferPixelFormatTypeKey, qlonglong(m_pixelFormat));
    const QVariantMap surface = videoToolboxSurfaceProperties(m_shouldProduceGlobalIOSurface);
    // When an IMX source has no pool yet, the session is told only the pixel format, so its
    // pictures keep their coded size with the padding rows. The output size goes to a separate
    // pool, whose buffers createSampleBufferFromPixelBuffer fills with the visible part.
    if (!(m_isIMX && !m_pixelBufferPool)) {
        // With a zero or negative dimension no size is requested, which leaves it to the session.
        if (m_outputDimensions.width > 0 && m_outputDimensions.height > 0) {
            attributes.insert(kCVPixelBufferWidthKey, m_outputDimensions.width);
            attributes.insert(kCVPixelBufferHeightKey, m_outputDimensions.height);
        }
        attributes.insert(kCVPixelBufferIOSurfacePropertiesKey, surface);
        attributes.insert(kCVPixelBufferMetalCompatibilityKey, true);
    } else {
        const QVariantMap poolBuffers{{kCVPixelBufferPixelFormatTypeKey, qlonglong(m_pixelFormat)},
                                      {kCVPixelBufferWidthKey, m_outputDimensions.width},
                                      {kCVPixelBufferHeightKey, m_outputDimensions.height},
                                      {kCVPixelBufferIOSurfacePropertiesKey, surface},
                                      {kCVPixelBufferMetalCompatibilityKey, true}};
        m_pixelBufferPool = PixelBufferPool::create({}, poolBuffers);
        m_pixelTransferSession = std::make_unique<PixelTransfer>();
    }
    if (!createSession(attributes))
        return false;
    const QVariantList formats = supportedPixelFormats();
    // The optional is tested because a failed query also yields an empty list; in that case the
    // 10-bit format stays. Otherwise the order is 16-bit 4:4:4:4 for depths from 9, then 8-bit
    // 4:2:2, and last BGRA, taken without looking in the list.
    if (m_pixelFormat == kCVPixelFormatType_422YpCbCr10 && m_encoderSupportedOutputFormats &&
        !formats.contains(qlonglong(kCVPixelFormatType_422YpCbCr10))) {
        if (m_bitDepth >= 9 && formats.contains(qlonglong(kCVPixelFormatType_4444AYpCbCr16)))
            m_pixelFormat = kCVPixelFormatType_4444AYpCbCr16;
        else if (formats.contains(qlonglong(kCVPixelFormatType_422YpCbCr8)))
            m_pixelFormat = kCVPixelFormatType_422YpCbCr8;
        else
            m_pixelFormat = kCVPixelFormatType_32BGRA;
        // The output format is fixed when a session is created, so the first one is dropped and
        // another made from the same attributes with only the format replaced.
        invalidate();
        attributes.insert(kCVPixelBufferPixelFormatTypeKey, qlonglong(m_pixelFormat));
        if (!createSession(attributes))
            return false;
    }
    // Decoding at a smaller size is tried only if the output is smaller in both directions, as
    // with 960x540 from a 1920x1080 source.
    if (m_outputDimensions.width < source.width && m_outputDimensions.height < source.height) {
        VideoDimensions reduced;
        const auto resolution = copyEncoderReducedResolutionHigherOrEqualTo(
            m_outputDimensions.width, m_outputDimensions.height, &reduced);
        // A size equal to the source in either direction is not used. For the example above
        // 960x544 is kept, while 1920x1080 is not.
        if (resolution && reduced.width < source.width && reduced.height < source.height) {
            m_decompressionSession->setProperty(kVTDecompressionPropertyKey_ReducedResolutionDecode,
                                                *resolution);
            logMessage(
                QStringLiteral(
                    "%1: VTDecoder: Reduced resolution decoding set to %2x%3 - original dimension: %4x%5")
                    .arg(prefix())
                    .arg(reduced.width)
                    .arg(reduced.height)
                    .arg(source.width)
                    .arg(source.height),
                2, false);
        } else {
            // Replaces the trial size that the query may have left on the session with an invalid
            // value.
            m_decompressionSession->setProperty(kVTDecompressionPropertyKey_ReducedResolutionDecode,
                                                QVariant());
        }
    }
    // Zero means no size was asked for, and the session keeps its own minimum.
    if (m_pixelBufferPoolSize != 0) {
        m_decompressionSession->setProperty(kVTDecompressionPropertyKey_MinimumOutputBufferCount,
                                            qulonglong(m_pixelBufferPoolSize));
        logMessage(
            QStringLiteral("%1: VTDecoder: pixelBufferPoolSize %2").arg(prefix()).arg(m_pixelBufferPoolSize),
            3, false);
    }
    if (!transfer.isEmpty()) {
        // A failure is only logged: the session still decodes, but without the aperture worked out
        // above.
        const OSStatus status = m_decompressionSession->setProperty(
            kVTDecompressionPropertyKey_PixelTransferProperties, transfer);
        if (status != 0)
            logMessage(QStringLiteral("%1: VTDecoder: Error: Reverse field could not be applied: %2")
                           .arg(prefix())
                           .arg(status),
                       1, true);
    }
    // From here on the session is only questioned for the log; no outcome changes the result of
    // set-up.
    QVariant hardware;
    const OSStatus status = m_decompressionSession->copyProperty(
        kVTDecompressionPropertyKey_UsingHardwareAcceleratedVideoDecoder, &hardware);
    if (status == kVTPropertyNotSupportedErr)
        logMessage(QStringLiteral("%1: VTDecoder: Codec doesn't support hardware acceleration").arg(prefix()),
                   3, false);
    else if (status != 0)
        logMessage(QStringLiteral("%1: VTDecoder: Error: Failed to get info for key %2")
                       .arg(prefix(), kVTDecompressionPropertyKey_UsingHardwareAcceleratedVideoDecoder),
                   2, false);
    else if (hardware.toBool())
        logMessage(QStringLiteral("%1: VTDecoder: Decoder is using hardware acceleration").arg(prefix()), 2,
                   false);
    else
        logMessage(
            QStringLiteral("%1: VTDecoder: Warning: Decoder is NOT using hardware acceleration. Performances "
                           "may be decreased.")
                .arg(prefix()),
            1, true);
    return answer;
}

std::optional<QLNCCData>
QLNVideoToolboxDecoder::extractCCFromH264SampleBuffer(const SampleBufferRef& sampleBuffer)
{
    const BlockBufferRef data = sampleBuffer ? sampleBuffer->dataBuffer() : nullptr;
    size_t length = 0;
    uint8_t* pointer = nullptr;
    // A null sample, no data buffer, a failed lookup and a null pointer all count as no captions,
    // not as an error, and the picture is decoded just the same.
    if (!data || data->dataPointer(0, &length, nullptr, &pointer) != 0 || !pointer)
        return std::nullopt;
    return QLNCCUtilities::extractCCDataFromH264Packet(pointer, length);
}

std::optional<QLNCCData>
QLNVideoToolboxDecoder::extractCCFromMPEG2SampleBuffer(const SampleBufferRef& sampleBuffer)
{
    const BlockBufferRef data = sampleBuffer ? sampleBuffer->dataBuffer() : nullptr;
    size_t length = 0;
    uint8_t* pointer = nullptr;
    if (!data || data->dataPointer(0, &length, nullptr, &pointer) != 0 || !pointer)
        return std::nullopt;
    // The sample can be used without a check here: had it been null, data would be null and the
    // method would have returned.
    return QLNCCUtilities::extractCCDataFromMPEG2Packet(pointer, length,
                                                        sampleBuffer->presentationTimeStamp());
}

void QLNVideoToolboxDecoder::decodeSampleBuffer(const SampleBufferRef& sampleBuffer, bool shouldOutput,
                                                const CompletionHandler& completionHandler)
{
    std::optional<QLNCCData> cc;
    // Captions sit in the compressed data and are not part of the decoded picture, so they are
    // read before submission and carried along in the request's record.
    if (m_extractCCFromVideoFrames && m_videoFormatDescription && sampleBuffer) {
        const FourCharCode codec = m_videoFormatDescription->mediaSubType();
        if (codec == fourCC("avc1"))
            cc = extractCCFromH264SampleBuffer(sampleBuffer);
        else if (codec == fourCC("mp2v"))
            cc = extractCCFromMPEG2SampleBuffer(sampleBuffer);
        if (cc) {
            if (m_logCaptions)
                logMessage(QStringLiteral("%1: VTDecoder: A53 Captions at: %2 s.: %3")
                               .arg(prefix())
                               .arg(sampleBuffer->presentationTimeStamp().seconds(), 0, 'f', 6)
                               .arg(cc->descriptionForCEA708Triplets()),
                           3, false);
            // The delegate hears of the captions before the picture is decoded, thus also when
            // decoding then fails.
            if (m_delegate)
                m_delegate->didFindAnEmbeddedCCPacket();
        }
    }
    const OSStatus status = submit(sampleBuffer, shouldOutput, true, cc, completionHandler);
    // Covers a missing session as well as a refusal by the session itself.
    if (status != 0) {
        logMessage(QStringLiteral("%1: VTDecoder: Decoding failed with error %2").arg(prefix()).arg(status),
                   0, true);
        // The session will never answer a request it refused.
        if (completionHandler)
            completionHandler(false, errorText(QStringLiteral("Unable to decode frame (err %1)").arg(status)),
                              nullptr);
    }
}

QLNVideoToolboxDecoder::PendingDecode* QLNVideoToolboxDecoder::takePendingDecode()
{
    // Extra records are owned through pointers, so their addresses, which output handlers hold,
    // stay valid when the vector grows. They join the free list when first returned and are reused
    // from then on.
    if (!m_freePendingDecodes) {
        // The session holds at most its cap of requests; a few more are in hand while answering.
        m_pendingDecodes.push_back(std::make_unique<PendingDecode>());
        return m_pendingDecodes.back().get();
    }
    PendingDecode* pending = m_freePendingDecodes;
    m_freePendingDecodes = pending->nextFree;
    return pending;
}

void QLNVideoToolboxDecoder::returnPendingDecode(PendingDecode* pending)
{
    // Clearing keeps an idle record from holding on to a sample, captions or whatever the handler
    // captured; an optional that was moved from still contains a value until reset. Return a
    // record once per take, since a second return would link it to itself.
    pending->sampleBuffer.reset();
    pending->foundCC.reset();
    pending->completionHandler = nullptr;
    pending->nextFree = m_freePendingDecodes;
    m_freePendingDecodes = pending;
}

OSStatus QLNVideoToolboxDecoder::submit(const SampleBufferRef& sampleBuffer, bool shouldOutput,
                                        bool firstAttempt, const std::optional<QLNCCData>& foundCC,
                                        const CompletionHandler& completionHandler)
{
    if (!m_decompressionSession)
        return kVTInvalidSessionErr;
    // A frame not to be output is still decoded, as later frames may refer to it. Its answer comes
    // without an image.
    const VTDecodeFrameFlags flags = shouldOutput ? 0 : kVTDecodeFrame_DoNotOutputFrame;
    PendingDecode* pending = takePendingDecode();
    pending->sampleBuffer = sampleBuffer;
    pending->shouldOutput = shouldOutput;
    pending->firstAttempt = firstAttempt;
    pending->foundCC = foundCC;
    pending->completionHandler = completionHandler;
    // The handler can run before this call returns, so the record is completely filled beforehand.
    // After a status of 0 it must not be touched here, because it may already be free or serving
    // another request.
    const OSStatus status = m_decompressionSession->decodeFrame(
        sampleBuffer, flags,
        [this, pending](OSStatus result, VTDecodeInfoFlags, const PixelBufferRef& image, const MediaTime& pts,
                        const MediaTime& duration) { answerDecode(pending, result, image, pts, duration); });
    // A refused request is never answered: its record is free again at once.
    if (status != 0)
        returnPendingDecode(pending);
    return status;
}

void QLNVideoToolboxDecoder::answerDecode(PendingDecode* pending, OSStatus status,
                                          const PixelBufferRef& image, const MediaTime& pts,
                                          const MediaTime& duration)
{
    // Taken out first: the handler may submit again (a retry, or the caller's next sample).
    const SampleBufferRef sampleBuffer = std::move(pending->sampleBuffer);
    const bool shouldOutput = pending->shouldOutput;
    const bool firstAttempt = pending->firstAttempt;
    const std::optional<QLNCCData> foundCC = std::move(pending->foundCC);
    const CompletionHandler completionHandler = std::move(pending->completionHandler);
    // Everything needed is in locals by now, so a submission made from within the handler can take
    // this very record.
    returnPendingDecode(pending);
    auto answer = [&](bool ok, const QString& error, const SampleBufferRef& sample) {
        if (completionHandler)
            completionHandler(ok, error, sample);
    };
    if (status == 0) {
        // No image with status 0 is a success with a null sample, as for frames submitted with
        // shouldOutput false.
        if (!image) {
            answer(true, QString(), nullptr);
            return;
        }
        QString error;
        SampleBufferRef sample = createSampleBufferFromPixelBuffer(image, pts, duration, foundCC, &error);
        // The error stays null unless creating the sample failed, so its nullness decides between
        // success and failure.
        answer(error.isNull(), error, sample);
        return;
    }
    QString text;
    // Statuses with a text of their own are final. Any other gets one more try.
    switch (status) {
    case -8969:
    case -12909:
        text = QStringLiteral("Unable to decode frame (Bad Data err), frame is corrupted.");
        break;
    case -12911:
        text = QStringLiteral("Decoder Malfunction error. File is probably damaged");
        break;
    case -12903:
        text = QStringLiteral("Unable to decode frame (Session invalidated)");
        break;
    case -12902:
        text = QStringLiteral("Invalid Parameter. (Frame may be corrupted)");
        break;
    case -17694:
        text = QStringLiteral("Missing Reference Frame");
        break;
    default:
        // If the retry is accepted, its own answer calls the handler, so this one returns
        // silently. If it is refused, the new status replaces the old and is reported here. On the
        // second answer firstAttempt is false, so the same error ends in the text below and the
        // caller hears once.
        if (firstAttempt) {
            const OSStatus again = submit(sampleBuffer, shouldOutput, false, foundCC, completionHandler);
            if (again == 0)
                return;
            status = again;
        }
        text = QStringLiteral("Unable to decode frame (err %1)").arg(status);
    }
    answer(false, errorText(text), nullptr);
}

SampleBufferRef QLNVideoToolboxDecoder::createSampleBufferFromPixelBuffer(
    const PixelBufferRef& pixelBuffer, const MediaTime& pts, const MediaTime& duration,
    const std::optional<QLNCCData>& ccData, QString* errorOut)
{
    PixelBufferRef image = pixelBuffer;
    auto fail = [&](const QString& text) -> SampleBufferRef {
        if (errorOut)
            *errorOut = errorText(text);
        return nullptr;
    };
    // The visible rows are wrapped in place, then transferred into a buffer from the pool. Other
    // pictures pass through untouched.
    if (m_isIMX) {
        pixelBuffer->lockBaseAddress(kCVPixelBufferLock_ReadOnly);
        // Starting one row early swaps the fields. With 512 rows and 26 of padding, rows 26 to 511
        // are taken, or 25 to 510 when reversed, 486 in both cases.
        const int skip = int(m_topPaddingPixels) - (m_reverseField ? 1 : 0);
        const int height = pixelBuffer->height() - int(m_topPaddingPixels);
        PixelBufferRef wrapped;
        // Refuses a picture no taller than its padding, and planar ones, where a single base
        // address and row stride cannot describe the picture.
        if (height > 0 && skip >= 0 && !pixelBuffer->isPlanar())
            wrapped = PixelBuffer::createWithBytes(
                pixelBuffer->width(), height, pixelBuffer->pixelFormatType(),
                pixelBuffer->baseAddress() + size_t(skip) * pixelBuffer->bytesPerRow(),
                pixelBuffer->bytesPerRow(),
                [pixelBuffer]() { pixelBuffer->unlockBaseAddress(kCVPixelBufferLock_ReadOnly); });
        if (!wrapped) {
            // The wrapper borrows the pixels, and its release callback keeps the source alive and
            // unlocks it. With no wrapper made, the unlock has to happen here; the pool error
            // further down leaves it to the callback.
            pixelBuffer->unlockBaseAddress(kCVPixelBufferLock_ReadOnly);
            return fail(QStringLiteral("Failed to create IMX PixelBuffer"));
        }
        image = m_pixelBufferPool ? m_pixelBufferPool->createPixelBuffer() : nullptr;
        if (!image)
            return fail(QStringLiteral("Failed to create IMX PixelBuffer (pool error)"));
        // The pool and the transfer session are created together in set-up, so having an image
        // from the pool means the transfer session exists.
        m_pixelTransferSession->transferImage(*wrapped, *image);
    }
    // One format description is shared by successive samples and rebuilt only when width, height
    // or pixel format differs from the image at hand.
    if (!m_outVideoFormatDescription || m_outVideoFormatDescription->dimensions().width != image->width() ||
        m_outVideoFormatDescription->dimensions().height != image->height() ||
        m_outVideoFormatDescription->mediaSubType() != image->pixelFormatType())
        m_outVideoFormatDescription = FormatDescription::createVideoForImageBuffer(
            image->pixelFormatType(), image->width(), image->height(), {});
    if (!m_outVideoFormatDescription)
        return fail(QStringLiteral("failed to create VideoFormatDescription"));
    // The decode time is left invalid: the picture is already decoded, and only its presentation
    // time and duration still matter.
    SampleBufferRef sample = SampleBuffer::createReadyWithImageBuffer(
        image, m_outVideoFormatDescription, SampleTimingInfo{duration, pts, MediaTime::invalid()});
    if (!sample)
        return fail(QStringLiteral("failed to create SampleBuffer from pixelBuffer"));
    if (ccData) {
        sample->setSampleAttachment(0, a53CCData, QVariant::fromValue(*ccData));
        // Only the raw count is stored, without its timescale, so a reader needs the sample's own
        // time to turn it into seconds.
        sample->setSampleAttachment(0, a53CCPTS, qlonglong(pts.value));
    }
    return sample;
}

void QLNVideoToolboxDecoder::flush()
{
    // HEVC gets a whole new session, built from the settings kept in the members. Requests still
    // pending are dropped without a call to their handlers. For other codecs this does nothing.
    if (m_videoFormatDescription && m_videoFormatDescription->mediaSubType() == fourCC("hvc1")) {
        invalidate();
        setup();
    }
}

void QLNVideoToolboxDecoder::finish()
{
    // Waits for frames in progress and leaves the session ready for more.
    if (m_decompressionSession)
        m_decompressionSession->waitForAsynchronousFrames();
}

void QLNVideoToolboxDecoder::invalidate()
{
    // The session goes first, because its output handlers point at the records recycled below.
    // Calling this again, or with no session, is harmless.
    if (m_decompressionSession)
        m_decompressionSession->invalidate();
    m_decompressionSession.reset();
    // The session dropped its requests unanswered: every record is free again.
    m_freePendingDecodes = nullptr;
    // The list is rebuilt from empty because some records may be in use and others already linked;
    // adding to the old list would link the latter twice. With 2 extra records made, 18 are free
    // afterwards.
    for (PendingDecode& pending : m_reservedPendingDecodes)
        returnPendingDecode(&pending);
    for (const std::unique_ptr<PendingDecode>& pending : m_pendingDecodes)
        returnPendingDecode(pending.get());
}
