#pragma once
// Linear PCM with a chosen sample size and byte order; the output channels follow the track's
// channel map.
#include <QString>
#include <QVariantMap>
#include <optional>

#include "recorder/encoders/QLNAudioEncoder.h"

class QLNPCMEncoder : public QLNAudioEncoder
{
public:
    QLNPCMEncoder() = default;

    static QString name() { return QStringLiteral("Linear PCM"); }
    static bool isCompatibleClassic() { return true; }
    // "PCM-<sampleSize>-BE" or "PCM-<sampleSize>-LE".
    static std::optional<QString> hashForSettingsDictionary(const QVariantMap& settings);

    // Only sampleSize (bits per channel).
    QVariantMap settingsDictionary() const override;
    // sampleSize: bits per channel; a size that is not a multiple of 8 is stored aligned high in
    // whole bytes. isBigEndian: byte order.
    void setSettingsDictionary(const QVariantMap& settings) override;
};
