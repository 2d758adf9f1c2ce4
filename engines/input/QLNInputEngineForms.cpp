/*
 * Lists the session keys in their written order and builds a recording's file name by joining its
 * tokens, then replacing characters unsuited to a file name when asked.
 */
#include "engines/input/QLNInputEngineForms.h"

#include "core/tokens/QLNToken.h"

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

QString inputFileNameFromTokens(const QVariantList& tokens, const QLNTokenValues& values, bool validFileName)
{
    QString text;
    for (const QVariant& token : tokens) {
        // Only an element that holds a QLNToken itself is expanded; others are taken as text.
        if (token.metaType() == QMetaType::fromType<QLNToken>()) {
            text += QLNToken::tokenDescriptionForKey(token, values, validFileName);
            continue;
        }
        const QString t = token.toString();
        // A missing source name adds nothing, so the tokens around it simply join.
        text += t == QLNToken::SourceName ? values.sourceName.value_or(QString()) : t;
    }
    if (!validFileName)
        return text;
    // Runs on the joined text, so device names and expanded tokens are covered too: "Deck:2"
    // followed by "-A.1" becomes "Deck_2-A_1".
    static const QRegularExpression unsafe(QStringLiteral("[:~./]"));
    text.replace(unsafe, QStringLiteral("_"));
    // NUL is not in the pattern above, so it is replaced separately.
    text.replace(QChar(u'\0'), QLatin1Char('_'));
    return text;
}

QString inputFileNameFromTokens(const QVariantList& tokens, const QString& sourceName, bool validFileName)
{
    QLNTokenValues values;
    values.sourceName = sourceName;
    return inputFileNameFromTokens(tokens, values, validFileName);
}

} // namespace engines
