/*
 * Creates, compares and prints descriptions of video, audio, timecode and other media formats. The
 * typed factories check their parameters first, answering a bad one with an error status and null,
 * and then fill in only the fields of their own kind. The other fields keep their defaults, so one
 * comparison can go over all of them whatever the media type. Extensions are kept as a
 * QVariantMap, from which the presentation size and the source reference name are worked out at
 * each call.
 */
#include "platform/media/FormatDescription.h"
#include "platform/media/PixelBuffer.h"

#include <utility>

#include <cmath>

namespace
{

// Compares field by field and leaves out mReserved, so a value there cannot make two equal formats
// differ. Sample rates must match exactly, with no tolerance.
bool sameASBD(const AudioStreamBasicDescription& a, const AudioStreamBasicDescription& b)
{
    return a.mSampleRate == b.mSampleRate && a.mFormatID == b.mFormatID && a.mFormatFlags == b.mFormatFlags &&
           a.mBytesPerPacket == b.mBytesPerPacket && a.mFramesPerPacket == b.mFramesPerPacket &&
           a.mBytesPerFrame == b.mBytesPerFrame && a.mChannelsPerFrame == b.mChannelsPerFrame &&
           a.mBitsPerChannel == b.mBitsPerChannel;
}

double ratioValue(const QVariant& v)
{
    // Clean-aperture numbers may be stored as a number or as [numerator, denominator].
    if (v.typeId() == QMetaType::QVariantList) {
        const QVariantList l = v.toList();
        // [2112, 3] gives 704. A list of another length or with a zero denominator gives 0, which
        // presentationDimensions treats as absent.
        if (l.size() == 2 && l.at(1).toDouble() != 0)
            return l.at(0).toDouble() / l.at(1).toDouble();
        return 0;
    }
    return v.toDouble();
}

} // namespace

// std::make_shared has to reach this constructor from library code, so the tag argument, not
// private access, marks it as meant for the factories.
FormatDescription::FormatDescription(PrivateTag, CMMediaType type, FourCharCode subType,
                                     QVariantMap extensions)
    : m_mediaType(type), m_mediaSubType(subType), m_extensions(std::move(extensions))
{
}

// Checks only that the media type is not zero. Dimensions, audio and timecode fields keep their
// defaults even when mediaType is video, audio or timecode, so use the typed factories for those.
FormatDescriptionRef FormatDescription::create(CMMediaType mediaType, FourCharCode mediaSubType,
                                               const QVariantMap& extensions, OSStatus* status)
{
    if (mediaType == 0) {
        setStatus(status, kCMFormatDescriptionError_InvalidParameter);
        return nullptr;
    }
    setStatus(status, 0);
    return std::make_shared<FormatDescription>(PrivateTag{}, mediaType, mediaSubType, extensions);
}

FormatDescriptionRef FormatDescription::createVideo(FourCharCode codecType, int32_t width, int32_t height,
                                                    const QVariantMap& extensions, OSStatus* status)
{
    // Zero is refused as well as negative values: 1920x0 gives null. The codec type is not
    // checked.
    if (width <= 0 || height <= 0) {
        setStatus(status, kCMFormatDescriptionError_InvalidParameter);
        return nullptr;
    }
    auto d = std::make_shared<FormatDescription>(PrivateTag{}, kCMMediaType_Video, codecType, extensions);
    d->m_dimensions = {width, height};
    setStatus(status, 0);
    return d;
}

// Reduces a pixel buffer's attachments to those that describe the picture, then leaves the size
// check to createVideo. Attachments outside the two tables are dropped, so per-frame data does not
// make the formats of successive frames differ.
FormatDescriptionRef FormatDescription::createVideoForImageBuffer(OSType pixelFormat, int32_t width,
                                                                  int32_t height,
                                                                  const QVariantMap& imageBufferAttachments,
                                                                  OSStatus* status)
{
    static const QStringList kPictureKeys = {
        kCMFormatDescriptionExtension_PixelAspectRatio,
        kCMFormatDescriptionExtension_CleanAperture,
        kCMFormatDescriptionExtension_FieldCount,
        kCMFormatDescriptionExtension_FieldDetail,
        kCMFormatDescriptionExtension_ColorPrimaries,
        kCMFormatDescriptionExtension_TransferFunction,
        kCMFormatDescriptionExtension_GammaLevel,
        kCMFormatDescriptionExtension_YCbCrMatrix,
        kCMFormatDescriptionExtension_ChromaLocationTopField,
        kCMFormatDescriptionExtension_ChromaLocationBottomField,
        kCMFormatDescriptionExtension_ContentLightLevelInfo,
        kCMFormatDescriptionExtension_MasteringDisplayColorVolume,
    };
    // A pixel buffer's attachments go by its own names for these, which here differ from the
    // extensions': a decoded picture's colour tags, fields and aspect ratio are kept under either.
    static const std::pair<QString, QString> kImageBufferNames[] = {
        {kCVImageBufferPixelAspectRatioKey, kCMFormatDescriptionExtension_PixelAspectRatio},
        {kCVImageBufferCleanApertureKey, kCMFormatDescriptionExtension_CleanAperture},
        {kCVImageBufferFieldCountKey, kCMFormatDescriptionExtension_FieldCount},
        {kCVImageBufferFieldDetailKey, kCMFormatDescriptionExtension_FieldDetail},
        {kCVImageBufferColorPrimariesKey, kCMFormatDescriptionExtension_ColorPrimaries},
        {kCVImageBufferTransferFunctionKey, kCMFormatDescriptionExtension_TransferFunction},
        {kCVImageBufferYCbCrMatrixKey, kCMFormatDescriptionExtension_YCbCrMatrix},
    };
    QVariantMap extensions;
    // First pass: attachments already stored under the extension's own name.
    for (const QString& key : kPictureKeys) {
        const auto it = imageBufferAttachments.constFind(key);
        if (it != imageBufferAttachments.constEnd())
            extensions.insert(key, it.value());
    }
    // Second pass: only fills gaps. If colour primaries are present under both names, the value
    // found under the extension's name wins.
    for (const auto& [attachmentKey, extensionKey] : kImageBufferNames) {
        const auto it = imageBufferAttachments.constFind(attachmentKey);
        if (it != imageBufferAttachments.constEnd() && !extensions.contains(extensionKey))
            extensions.insert(extensionKey, it.value());
    }
    return createVideo(pixelFormat, width, height, extensions, status);
}

FormatDescriptionRef FormatDescription::createAudio(const AudioStreamBasicDescription& asbd,
                                                    const AudioChannelLayout* layout,
                                                    const QByteArray& magicCookie,
                                                    const QVariantMap& extensions, OSStatus* status)
{
    // Written as !(rate > 0) so that NaN is refused too; rate <= 0 would be false for NaN and let
    // it through. isfinite then rules out infinity.
    const bool badRate = !(asbd.mSampleRate > 0) || !std::isfinite(asbd.mSampleRate);
    // In linear PCM a packet is exactly one frame, so both sizes must agree: 16-bit interleaved
    // stereo has 4 bytes per frame, 4 per packet and 1 frame per packet. Compressed formats skip
    // these checks, as they may have 0 bytes per frame and many frames per packet.
    const bool badPCM = asbd.mFormatID == kAudioFormatLinearPCM &&
                        (asbd.mChannelsPerFrame == 0 || asbd.mBytesPerFrame == 0 ||
                         asbd.mFramesPerPacket != 1 || asbd.mBytesPerPacket != asbd.mBytesPerFrame);
    if (badRate || badPCM || asbd.mFormatID == 0) {
        setStatus(status, kCMFormatDescriptionError_InvalidParameter);
        return nullptr;
    }
    auto d =
        std::make_shared<FormatDescription>(PrivateTag{}, kCMMediaType_Audio, asbd.mFormatID, extensions);
    d->m_asbd = asbd;
    // Whatever the caller left in the reserved field is not carried along.
    d->m_asbd.mReserved = 0;
    // Without a layout m_layout keeps its default, which still takes part in the comparison.
    if (layout)
        d->m_layout = *layout;
    d->m_magicCookie = magicCookie;
    setStatus(status, 0);
    return d;
}

FormatDescriptionRef FormatDescription::createTimeCode(FourCharCode timeCodeFormatType,
                                                       const MediaTime& frameDuration, uint32_t frameQuanta,
                                                       uint32_t timeCodeFlags, const QVariantMap& extensions,
                                                       OSStatus* status)
{
    // The duration must be a positive number and the quanta not zero. For 29.97 frames per second,
    // a duration of 1001/30000 with 30 quanta passes. The flags are stored unchecked.
    if (!frameDuration.isNumeric() || frameDuration.value <= 0 || frameQuanta == 0) {
        setStatus(status, kCMFormatDescriptionError_InvalidParameter);
        return nullptr;
    }
    auto d = std::make_shared<FormatDescription>(PrivateTag{}, kCMMediaType_TimeCode, timeCodeFormatType,
                                                 extensions);
    d->m_frameDuration = frameDuration;
    d->m_frameQuanta = frameQuanta;
    d->m_timeCodeFlags = timeCodeFlags;
    setStatus(status, 0);
    return d;
}

// Builds only the inner map. The caller has to insert it into the extensions under
// kCMTimeCodeFormatDescriptionExtension_SourceReferenceName, where the two getters below look for
// it.
QVariantMap FormatDescription::sourceReferenceNameExtension(const QString& name, int langCode)
{
    return QVariantMap{{kCMTimeCodeFormatDescriptionKey_Value, name},
                       {kCMTimeCodeFormatDescriptionKey_LangCode, langCode}};
}

QString FormatDescription::sourceReferenceName() const
{
    // A missing extension turns into an empty map and a missing value into an empty string, so no
    // separate check is needed.
    return m_extensions.value(kCMTimeCodeFormatDescriptionExtension_SourceReferenceName)
        .toMap()
        .value(kCMTimeCodeFormatDescriptionKey_Value)
        .toString();
}

int FormatDescription::sourceReferenceLangCode() const
{
    // Gives 0 when the code is absent, which cannot be told apart from a stored 0.
    return m_extensions.value(kCMTimeCodeFormatDescriptionExtension_SourceReferenceName)
        .toMap()
        .value(kCMTimeCodeFormatDescriptionKey_LangCode)
        .toInt();
}

// The clean aperture is applied first, and the pixel aspect ratio then scales the resulting width;
// the height is never scaled. For 720x480 with a 704x480 aperture and 10:11 pixels, the width is
// 704 * 10 / 11 = 640, giving 640x480. With useCleanAperture false it is 720 * 10 / 11, about
// 654.5.
QSizeF FormatDescription::presentationDimensions(bool usePixelAspectRatio, bool useCleanAperture) const
{
    QSizeF size(m_dimensions.width, m_dimensions.height);
    if (useCleanAperture) {
        const QVariantMap aperture = m_extensions.value(kCMFormatDescriptionExtension_CleanAperture).toMap();
        const double w = ratioValue(aperture.value(kCMFormatDescriptionKey_CleanApertureWidth));
        const double h = ratioValue(aperture.value(kCMFormatDescriptionKey_CleanApertureHeight));
        // Both sides must be usable; with one missing or zero, the full encoded size stays.
        if (w > 0 && h > 0)
            size = QSizeF(w, h);
    }
    if (usePixelAspectRatio) {
        const QVariantMap par = m_extensions.value(kCMFormatDescriptionExtension_PixelAspectRatio).toMap();
        const double hs = par.value(kCMFormatDescriptionKey_PixelAspectRatioHorizontalSpacing).toDouble();
        const double vs = par.value(kCMFormatDescriptionKey_PixelAspectRatioVerticalSpacing).toDouble();
        // A missing spacing reads as 0 and leaves the pixels square; the test also keeps vs from
        // dividing by zero.
        if (hs > 0 && vs > 0)
            size.setWidth(size.width() * hs / vs);
    }
    return size;
}

bool FormatDescription::equalsIgnoringExtensionKeys(const FormatDescription& other,
                                                    const QStringList& keys) const
{
    if (m_mediaType != other.m_mediaType || m_mediaSubType != other.m_mediaSubType)
        return false;
    // These fields are compared for every media type; keys can excuse differences in the
    // extensions only, never here.
    if (m_dimensions != other.m_dimensions || !sameASBD(m_asbd, other.m_asbd) || m_layout != other.m_layout ||
        m_magicCookie != other.m_magicCookie || m_frameQuanta != other.m_frameQuanta ||
        m_timeCodeFlags != other.m_timeCodeFlags || m_frameDuration != other.m_frameDuration)
        return false;
    // Skips the map copies when there is nothing to ignore.
    if (keys.isEmpty())
        return m_extensions == other.m_extensions;
    QVariantMap a = m_extensions;
    QVariantMap b = other.m_extensions;
    // Removal from both copies means a key present on one side only is ignored as well. Only
    // top-level keys count: an entry inside a nested map, such as one clean-aperture value, cannot
    // be left out by itself.
    for (const QString& key : keys) {
        a.remove(key);
        b.remove(key);
    }
    return a == b;
}

QString FormatDescription::description() const
{
    // Both codes go in through a single arg call, so a % sign inside the first is not taken for a
    // placeholder.
    QString text = QStringLiteral("FormatDescription mediaType:'%1' mediaSubType:'%2'")
                       .arg(fourCCString(m_mediaType), fourCCString(m_mediaSubType));
    if (m_mediaType == kCMMediaType_Video) {
        text += QStringLiteral(" dimensions:%1x%2").arg(m_dimensions.width).arg(m_dimensions.height);
    } else if (m_mediaType == kCMMediaType_Audio) {
        // The format flags are printed in hexadecimal, so 12 appears as 0xc; the timecode flags
        // below are decimal.
        text += QStringLiteral(
                    " sampleRate:%1 channels:%2 bits:%3 flags:0x%4 bytesPerPacket:%5 framesPerPacket:%6")
                    .arg(m_asbd.mSampleRate)
                    .arg(m_asbd.mChannelsPerFrame)
                    .arg(m_asbd.mBitsPerChannel)
                    .arg(m_asbd.mFormatFlags, 0, 16)
                    .arg(m_asbd.mBytesPerPacket)
                    .arg(m_asbd.mFramesPerPacket);
        if (!m_magicCookie.isEmpty())
            text += QStringLiteral(" cookie:%1 bytes").arg(m_magicCookie.size());
    } else if (m_mediaType == kCMMediaType_TimeCode) {
        text += QStringLiteral(" frameDuration:%1 frameQuanta:%2 flags:%3")
                    .arg(m_frameDuration.description())
                    .arg(m_frameQuanta)
                    .arg(m_timeCodeFlags);
    }
    // Lists the keys only, which keeps large extension values out of the text.
    if (!m_extensions.isEmpty())
        text += QStringLiteral(" extensions:[%1]").arg(m_extensions.keys().join(QStringLiteral(", ")));
    return text;
}

bool formatDescriptionsEqual(const FormatDescriptionRef& a, const FormatDescriptionRef& b)
{
    // Covers the same object on both sides and also two nulls, which count as equal. After this, a
    // single null means different, and equals is reached only with two objects.
    if (a == b)
        return true;
    if (!a || !b)
        return false;
    return a->equals(*b);
}
