/*
 * Turns the sample size and byte order settings into the bit depth and format flags of m_output,
 * and builds the string that names a settings combination.
 */
#include "recorder/encoders/QLNPCMEncoder.h"

#include <algorithm>
#include <limits>

#include "recorder/encoders/QLNEncoderSettingsKeys.h"

std::optional<QString> QLNPCMEncoder::hashForSettingsDictionary(const QVariantMap& settings)
{
    // A dictionary without a size still gets a hash: an empty one gives "PCM-(null)-LE", since a
    // missing byte order reads as false.
    const QVariant size = settings.value(QLNEncoderSettingsKeys::sampleSize);
    return QStringLiteral("PCM-%1-%2")
        .arg(size.isValid() ? size.toString() : QStringLiteral("(null)"),
             settings.value(QLNEncoderSettingsKeys::isBigEndian).toBool() ? QStringLiteral("BE")
                                                                          : QStringLiteral("LE"));
}

QVariantMap QLNPCMEncoder::settingsDictionary() const
{
    return {{QLNEncoderSettingsKeys::sampleSize, m_output.mBitsPerChannel}};
}

void QLNPCMEncoder::setSettingsDictionary(const QVariantMap& settings)
{
    // An absent or unusable size becomes 0, which setup refuses with a clear error.
    m_output.mBitsPerChannel =
        uint32_t(std::clamp<qint64>(settings.value(QLNEncoderSettingsKeys::sampleSize).toLongLong(), 0,
                                    std::numeric_limits<int32_t>::max()));
    // A 20-bit size leaves a remainder of 4, so it is marked aligned high and not packed; 16 or 24
    // leaves 0 and is marked packed. Each branch also clears the other branch's flag, so calling
    // this again with another size leaves no stale flag behind.
    if (m_output.mBitsPerChannel % 8 != 0) {
        m_output.mFormatFlags &= ~kAudioFormatFlagIsPacked;
        m_output.mFormatFlags |= kAudioFormatFlagIsAlignedHigh;
    } else {
        m_output.mFormatFlags |= kAudioFormatFlagIsPacked;
        m_output.mFormatFlags &= ~kAudioFormatFlagIsAlignedHigh;
    }
    if (settings.value(QLNEncoderSettingsKeys::isBigEndian).toBool())
        m_output.mFormatFlags |= kAudioFormatFlagIsBigEndian;
    else
        m_output.mFormatFlags &= ~kAudioFormatFlagIsBigEndian;
}
