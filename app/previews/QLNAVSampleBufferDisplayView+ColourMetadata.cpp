// The sample-buffer preview's colour-metadata text and the HDR metadata it reads.
#include <QStringList>

#include "app/previews/QLNAVSampleBufferDisplayView.h"
#include "app/previews/QLNPreviewConsole.h"
#include "platform/media/MediaTypes.h"

namespace app
{
namespace
{

// Turns the colour and HDR metadata of a sample buffer into aligned text, one line per item.
// Values come from two places, the extensions of the format description and the attachments of the
// image buffer, and a missing one becomes a placeholder text and not an error. The light-level and
// mastering-display values are packed big-endian bytes, which two parsers decode without touching
// the view's state. The text is built on the calling thread, and only the finished string is
// passed to the main thread.
const QString kNotAvailable = QStringLiteral("Not Available");

// Reads two bytes without a range check, so the caller must first make sure that at + 1 is inside
// the array.
uint32_t bigEndian16(const QByteArray& d, int at)
{
    // The cast to uint8_t comes first because char may be signed: 0xE8 would otherwise widen to a
    // negative number and spoil the high bits. Bytes 03 E8 give 3 * 256 + 232 = 1000.
    return uint32_t(uint8_t(d[at])) << 8 | uint32_t(uint8_t(d[at + 1]));
}

uint32_t bigEndian32(const QByteArray& d, int at)
{
    // The high half comes first: 00 98 96 80 gives 0x00989680, which is 10000000. Needs four bytes
    // from at.
    return bigEndian16(d, at) << 16 | bigEndian16(d, at + 2);
}

QString fourCharCode(uint32_t code)
{
    // Takes the highest byte first, so 0x32767579 reads "2vuy". A code of 0 gives four null
    // characters, not an empty string.
    QString s;
    for (int shift = 24; shift >= 0; shift -= 8)
        s += QChar(char((code >> shift) & 0xff));
    return s;
}

// A metadata value as the text shows it: strings and numbers as they are, data in hex,
// dictionaries and arrays by their entries.
QString describeValue(const QVariant& v)
{
    // Chooses by the type stored in the variant and calls itself for nested values, so a map
    // holding a list comes out as {a = 1; b = (2, 3)}.
    switch (v.typeId()) {
    case QMetaType::QByteArray:
        // Two lower-case hex digits per byte: 03 E8 shows as <03e8>.
        return QStringLiteral("<%1>").arg(QString::fromLatin1(v.toByteArray().toHex()));
    case QMetaType::QVariantMap: {
        QStringList entries;
        // A QVariantMap is sorted by key, so the same metadata gives the same text each time.
        const QVariantMap map = v.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            entries << QStringLiteral("%1 = %2").arg(it.key(), describeValue(it.value()));
        return QStringLiteral("{") + entries.join(QStringLiteral("; ")) + QStringLiteral("}");
    }
    case QMetaType::QVariantList: {
        QStringList entries;
        for (const QVariant& e : v.toList())
            entries << describeValue(e);
        return QStringLiteral("(") + entries.join(QStringLiteral(", ")) + QStringLiteral(")");
    }
    default:
        // A type that QVariant cannot convert to a string gives an empty text here, not the
        // placeholder.
        return v.toString();
    }
}

QString extensionOrNotAvailable(const FormatDescriptionRef& format, const QString& key)
{
    // A null format and a missing key both end as an invalid variant and show the placeholder. A
    // key that is present with an empty string counts as available and shows as empty.
    const QVariant v = format ? format->extension(key) : QVariant();
    return v.isValid() ? describeValue(v) : kNotAvailable;
}

QString attachmentOrNotAvailable(const PixelBufferRef& image, const QString& key)
{
    // Follows the same rule for the image buffer, which may be null when the sample carries no
    // decoded picture.
    const QVariant v = image ? image->attachment(key) : QVariant();
    return v.isValid() ? describeValue(v) : kNotAvailable;
}

} // namespace

// Either output may be null. Without usable data both are set to 0 and the result is false, so the
// return value is what tells a missing level from a real 0.
bool QLNAVSampleBufferDisplayView::getMaxCLL(uint32_t* maxCLL, uint32_t* maxFALL,
                                             const FormatDescriptionRef& format)
{
    const QByteArray data =
        format ? format->extension(kCMFormatDescriptionExtension_ContentLightLevelInfo).toByteArray()
               : QByteArray();
    // Two 16-bit values are needed, and bytes after the fourth are ignored. Data 03 E8 01 90 gives
    // 1000 and 400.
    const bool ok = data.size() >= 4;
    if (maxCLL)
        *maxCLL = ok ? bigEndian16(data, 0) : 0;
    if (maxFALL)
        *maxFALL = ok ? bigEndian16(data, 2) : 0;
    return ok;
}

// Any output may be null and is then skipped. On false none of them is written, unlike in
// getMaxCLL, so a caller must not read them before checking the result.
bool QLNAVSampleBufferDisplayView::getRedX(double* redX, double* redY, double* greenX, double* greenY,
                                           double* blueX, double* blueY, double* whiteX, double* whiteY,
                                           double* maxDisplayMasteringLuminance,
                                           double* minDisplayMasteringLuminance, const QByteArray& data)
{
    // Eight 16-bit coordinates and two 32-bit luminances make 16 + 8 = 24 bytes. This check is
    // what keeps all the fixed offsets below within range.
    if (data.size() != 24)
        return false;
    // Primaries in the order the platform stores them: green, blue, red; then the white point.
    constexpr double kChromaticityUnit = 0.00002;
    // The stored integers count these steps: a coordinate of 15635 is 15635 * 0.00002 = 0.3127,
    // and a luminance of 10000000 is 1000.
    constexpr double kLuminanceUnit = 0.0001;
    auto set = [](double* out, double value) {
        if (out)
            *out = value;
    };
    set(greenX, bigEndian16(data, 0) * kChromaticityUnit);
    set(greenY, bigEndian16(data, 2) * kChromaticityUnit);
    set(blueX, bigEndian16(data, 4) * kChromaticityUnit);
    set(blueY, bigEndian16(data, 6) * kChromaticityUnit);
    set(redX, bigEndian16(data, 8) * kChromaticityUnit);
    set(redY, bigEndian16(data, 10) * kChromaticityUnit);
    set(whiteX, bigEndian16(data, 12) * kChromaticityUnit);
    set(whiteY, bigEndian16(data, 14) * kChromaticityUnit);
    set(maxDisplayMasteringLuminance, bigEndian32(data, 16) * kLuminanceUnit);
    set(minDisplayMasteringLuminance, bigEndian32(data, 20) * kLuminanceUnit);
    return true;
}

QString QLNAVSampleBufferDisplayView::masteringDisplayColorVolumeDescriptonFromVideoFormatDescription(
    const FormatDescriptionRef& format)
{
    // Keeps a missing extension apart from a malformed one: no value reads "Not available", while
    // a value of another type or length reads "Invalid".
    const QVariant v =
        format ? format->extension(kCMFormatDescriptionExtension_MasteringDisplayColorVolume) : QVariant();
    if (!v.isValid())
        return QStringLiteral("Not available");
    // Left uninitialised because they are read only after getRedX has returned true, and then it
    // has filled all ten.
    double rx, ry, gx, gy, bx, by, wx, wy, maxL, minL;
    if (v.typeId() != QMetaType::QByteArray ||
        !getRedX(&rx, &ry, &gx, &gy, &bx, &by, &wx, &wy, &maxL, &minL, v.toByteArray()))
        return QStringLiteral("Invalid");
    // The minimum is printed before the maximum, the reverse of their order in the data, so the
    // last two arguments are swapped to match.
    return QString::asprintf(
        "R:[%0.3f;%0.3f], G:[%0.3f;%0.3f], B:[%0.3f;%0.3f], W:[%0.3f;%0.3f] min:%0.6f max:%0.6f", rx, ry, gx,
        gy, bx, by, wx, wy, minL, maxL);
}

void QLNAVSampleBufferDisplayView::updateDebugInfoStringWithSampleBuffer(const SampleBufferRef& sampleBuffer)
{
    // No sample clears the text, so values from an earlier picture do not stay on view.
    if (!sampleBuffer) {
        onMain([this] { setDebugInfoString(QString()); });
        return;
    }
    const FormatDescriptionRef format = sampleBuffer->formatDescription();
    const PixelBufferRef image = sampleBuffer->imageBuffer();
    // Pads to 27 columns so that the colons line up. That is the length of the longest label,
    // "Ambient Viewing Environment"; a longer one would not be cut but would push its colon to the
    // right.
    auto line = [](const QString& label, const QString& value) {
        return label.leftJustified(27, QLatin1Char(' ')) + QStringLiteral(": ") + value;
    };
    uint32_t maxCLL = 0, maxFALL = 0;
    // The condition runs first and fills both numbers before the text reads them.
    const QString lightLevel = getMaxCLL(&maxCLL, &maxFALL, format)
                                   ? QStringLiteral("Max CLL %1 Max FALL %2").arg(maxCLL).arg(maxFALL)
                                   : kNotAvailable;
    // Fetched as a raw variant because it is a number to be shown as four characters;
    // describeValue would print its digits.
    const QVariant decoding = image ? image->attachment(QStringLiteral("Decoding Pixel Format")) : QVariant();
    const QStringList lines = {
        line(QStringLiteral("Color Primaries"),
             extensionOrNotAvailable(format, kCMFormatDescriptionExtension_ColorPrimaries)),
        line(QStringLiteral("Transfer Function"),
             extensionOrNotAvailable(format, kCMFormatDescriptionExtension_TransferFunction)),
        line(QStringLiteral("YUV Matrix"),
             extensionOrNotAvailable(format, kCMFormatDescriptionExtension_YCbCrMatrix)),
        line(QStringLiteral("Gamma Level"),
             extensionOrNotAvailable(format, kCMFormatDescriptionExtension_GammaLevel)),
        line(QStringLiteral("Color Space"), attachmentOrNotAvailable(image, kCVImageBufferCGColorSpaceKey)),
        line(QStringLiteral("Content Light Level"), lightLevel),
        line(QStringLiteral("Mastering Display Color"),
             masteringDisplayColorVolumeDescriptonFromVideoFormatDescription(format)),
        line(QStringLiteral("Top Field Location"),
             extensionOrNotAvailable(format, kCMFormatDescriptionExtension_ChromaLocationTopField)),
        line(QStringLiteral("Bottom Field Location"),
             extensionOrNotAvailable(format, kCMFormatDescriptionExtension_ChromaLocationBottomField)),
        line(QStringLiteral("Decoding Pixel Format"),
             decoding.isValid() ? fourCharCode(decoding.toUInt()) : kNotAvailable),
        line(QStringLiteral("Output Pixel Format"), fourCharCode(format ? format->mediaSubType() : 0)),
        line(QStringLiteral("HDR+ Data"), attachmentOrNotAvailable(image, QStringLiteral("HDR10PlusData"))),
        line(QStringLiteral("DolbyVision Data"),
             attachmentOrNotAvailable(image, QStringLiteral("DolbyVisionRPUData"))),
        line(QStringLiteral("Ambient Viewing Environment"),
             attachmentOrNotAvailable(image, kCVImageBufferAmbientViewingEnvironmentKey)),
        // The dynamic-range and tone-map lines are empty on this display system.
        line(QStringLiteral("Wants EDR"), QString()),
        line(QStringLiteral("Compositing"),
             m_allowsDisplayCompositing.load() ? QStringLiteral("YES") : QStringLiteral("NO")),
        line(QStringLiteral("ToneMapMode"), QString()),
    };
    const QString text = lines.join(QLatin1Char('\n'));
    // The string is captured by value, since the lambda may run after this function has returned.
    // The sample buffer is not captured, so waiting for the main thread does not keep the picture
    // alive.
    onMain([this, text] { setDebugInfoString(text); });
}

void QLNAVSampleBufferDisplayView::logStringConstants()
{
    // Prints what the constants contain, not their names. An extension key comes first and is
    // followed by the values listed for it; the gamma level key has none and stands last.
    const QStringList lines = {
        kCMFormatDescriptionExtension_ColorPrimaries,
        kCMFormatDescriptionColorPrimaries_ITU_R_709_2,
        kCMFormatDescriptionColorPrimaries_EBU_3213,
        kCMFormatDescriptionColorPrimaries_SMPTE_C,
        kCMFormatDescriptionColorPrimaries_DCI_P3,
        kCMFormatDescriptionColorPrimaries_P3_D65,
        kCMFormatDescriptionColorPrimaries_ITU_R_2020,
        kCMFormatDescriptionExtension_TransferFunction,
        kCMFormatDescriptionTransferFunction_ITU_R_709_2,
        kCMFormatDescriptionTransferFunction_SMPTE_240M_1995,
        kCMFormatDescriptionTransferFunction_UseGamma,
        kCMFormatDescriptionTransferFunction_ITU_R_2020,
        kCMFormatDescriptionTransferFunction_SMPTE_ST_2084_PQ,
        kCMFormatDescriptionTransferFunction_ITU_R_2100_HLG,
        kCMFormatDescriptionTransferFunction_Linear,
        kCMFormatDescriptionTransferFunction_sRGB,
        kCMFormatDescriptionExtension_GammaLevel,
    };
    for (const QString& l : lines)
        previewConsole(l);
}

} // namespace app
