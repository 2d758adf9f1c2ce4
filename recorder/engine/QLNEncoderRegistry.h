#pragma once
// The encoder classes a preset may name, by class name. Presets store class names; only the
// classes listed here can be made, so a stored name that is unknown (or names an audio class
// where a video class is wanted) is refused instead of being looked up dynamically.
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>

class QLNBaseEncoder;
class QLNBaseVideoEncoder;
class QLNAudioEncoder;

struct QLNVideoEncoderClass {
    QString name;
    bool isPassthrough = false;
    std::function<QString(const QVariantMap&)> hashForSettingsDictionary;
    std::function<std::shared_ptr<QLNBaseVideoEncoder>()> make;
    // True for an instance of the class or of a subclass.
    std::function<bool(const QLNBaseVideoEncoder*)> isInstance;
};

struct QLNAudioEncoderClass {
    QString name;
    std::function<std::shared_ptr<QLNAudioEncoder>()> make;
    // Whether the growing QuickTime writer takes the class's output.
    bool isCompatibleClassic = false;
};

class QLNEncoderRegistry
{
public:
    static std::optional<QLNVideoEncoderClass> videoEncoderClass(const QString& name);
    static std::optional<QLNAudioEncoderClass> audioEncoderClass(const QString& name);
    // In the order the operator is offered them.
    static QStringList availableVideoEncoders();
    static QStringList availableAudioEncoders();
};
