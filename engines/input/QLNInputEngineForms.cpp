#include "engines/input/QLNInputEngineForms.h"

#include <QRegularExpression>

namespace engines
{

QStringList inputEngineDictionaryKeyOrder()
{
    return {QLNInputDisplayNameKey,
            QLNInputCustomDisplayNameKey,
            QLNInputRecordingSettingsKey,
            QLNInputEnabledKey,
            QLNInputUniqueIDKey,
            QLNInputTimeStampedFramesRelativeFilePathKey,
            QLNInputTimeStampedFramesAbsoluteFilePathKey,
            QLNInputInputDisplayNameKey,
            QLNInputDeviceTypeKey,
            QLNInputDisplayModeKey,
            QLNInputAudioBytesPerSecondKey,
            QLNInputBytesPerSecondKey,
            QLNInputMaxFrameSizeKey,
            QLNInputCodecKey,
            QLNInputAudioStreamBasicDescriptionKey,
            QLNInputRelativeFilePathKey,
            QLNInputAbsoluteFilePathKey,
            QLNInputPauseFrameIndexesKey};
}

QString inputFileNameFromTokens(const QVariantList& tokens, const QString& sourceName, bool validFileName)
{
    QString text;
    for (const QVariant& token : tokens) {
        const QString t = token.toString();
        text += t == QLatin1String("$$SourceName") ? sourceName : t;
    }
    if (!validFileName)
        return text;
    static const QRegularExpression unsafe(QStringLiteral("[:~./]"));
    text.replace(unsafe, QStringLiteral("_"));
    text.replace(QChar(u'\0'), QLatin1Char('_'));
    return text;
}

} // namespace engines
