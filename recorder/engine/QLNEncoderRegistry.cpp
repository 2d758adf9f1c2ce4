/*
 * Maps a class name to a small record of functions that make, recognise and describe that encoder,
 * so callers can work without including its header. Templates fill the records from the concrete
 * types, and the lookups pick the type by exact, case-sensitive name.
 */
#include "recorder/engine/QLNEncoderRegistry.h"

#include "recorder/encoders/QLNAACEncoder.h"
#include "recorder/encoders/QLNH264Encoder.h"
#include "recorder/encoders/QLNPCMEncoder.h"
#include "recorder/encoders/QLNPassthroughEncoder.h"
#include "recorder/encoders/QLNProResEncoder.h"

namespace
{

template <typename T> QString hashOf(const QVariantMap& settings)
{
    // Some encoders return a plain QString, others an optional one. The branch is chosen at
    // compile time, since value_or would not compile on a QString; an absent hash becomes an empty
    // string.
    if constexpr (std::is_same_v<decltype(T::hashForSettingsDictionary(settings)), QString>)
        return T::hashForSettingsDictionary(settings);
    else
        return T::hashForSettingsDictionary(settings).value_or(QString());
}

// T must derive from QLNBaseVideoEncoder and have a default constructor. Each make() call returns
// a new encoder, and isInstance answers false for null.
template <typename T> QLNVideoEncoderClass videoClass(const QString& name)
{
    return {name, T::isPassthrough(), [](const QVariantMap& s) { return hashOf<T>(s); },
            [] { return std::static_pointer_cast<QLNBaseVideoEncoder>(std::make_shared<T>()); },
            [](const QLNBaseVideoEncoder* e) { return dynamic_cast<const T*>(e) != nullptr; }};
}

template <typename T> QLNAudioEncoderClass audioClass(const QString& name)
{
    return {name, [] { return std::static_pointer_cast<QLNAudioEncoder>(std::make_shared<T>()); },
            T::isCompatibleClassic()};
}

} // namespace

std::optional<QLNVideoEncoderClass> QLNEncoderRegistry::videoEncoderClass(const QString& name)
{
    if (name == QLatin1String("QLNH264Encoder"))
        return videoClass<QLNH264Encoder>(name);
    if (name == QLatin1String("QLNProResEncoder"))
        return videoClass<QLNProResEncoder>(name);
    if (name == QLatin1String("QLNPassthroughEncoder"))
        return videoClass<QLNPassthroughEncoder>(name);
    return std::nullopt;
}

std::optional<QLNAudioEncoderClass> QLNEncoderRegistry::audioEncoderClass(const QString& name)
{
    if (name == QLatin1String("QLNPCMEncoder"))
        return audioClass<QLNPCMEncoder>(name);
    if (name == QLatin1String("QLNAACEncoder"))
        return audioClass<QLNAACEncoder>(name);
    return std::nullopt;
}

QStringList QLNEncoderRegistry::availableVideoEncoders()
{
    // The passthrough encoder is left out of the offer, though videoEncoderClass still resolves
    // its name.
    return {QStringLiteral("QLNH264Encoder"), QStringLiteral("QLNProResEncoder")};
}

QStringList QLNEncoderRegistry::availableAudioEncoders()
{
    return {QStringLiteral("QLNPCMEncoder"), QStringLiteral("QLNAACEncoder")};
}
