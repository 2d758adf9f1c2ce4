#pragma once
// The input engine's stored and exchanged forms that do not need an engine: the keys of its
// session dictionary (in the order it writes them), of its user-defaults entry and its
// pasteboard and REST forms, and the file-name rule of its naming tokens.
#include <QString>
#include <QStringList>
#include <QVariantList>

struct QLNTokenValues;

namespace engines
{

inline const QString QLNInputDisplayNameKey = QStringLiteral("DisplayName");
inline const QString QLNInputCustomDisplayNameKey = QStringLiteral("CustomDisplayName");
inline const QString QLNInputRecordingSettingsKey = QStringLiteral("RecordingSettings");
inline const QString QLNInputEnabledKey = QStringLiteral("Enabled");
inline const QString QLNInputUniqueIDKey = QStringLiteral("InputUniqueID");
inline const QString QLNInputTimeStampedFramesRelativeFilePathKey =
    QStringLiteral("TimeStampedFramesRelativeFilePath");
inline const QString QLNInputTimeStampedFramesAbsoluteFilePathKey =
    QStringLiteral("TimeStampedFramesAbsoluteFilePath");
inline const QString QLNInputInputDisplayNameKey = QStringLiteral("InputDisplayName");
inline const QString QLNInputDeviceTypeKey = QStringLiteral("InputDeviceType");
inline const QString QLNInputDisplayModeKey = QStringLiteral("InputDisplayMode");
// Crossed in stored sessions: "AudioBytesPerSecond" holds the movie's data rate and
// "BytesPerSecond" the audio's; both ways, so sessions already written read back right.
inline const QString QLNInputAudioBytesPerSecondKey = QStringLiteral("AudioBytesPerSecond");
inline const QString QLNInputBytesPerSecondKey = QStringLiteral("BytesPerSecond");
inline const QString QLNInputMaxFrameSizeKey = QStringLiteral("MaxFrameSize");
inline const QString QLNInputCodecKey = QStringLiteral("Codec");
inline const QString QLNInputAudioStreamBasicDescriptionKey = QStringLiteral("audioStreamBasicDescription");
inline const QString QLNInputRelativeFilePathKey = QStringLiteral("RelativeFilePath");
inline const QString QLNInputAbsoluteFilePathKey = QStringLiteral("AbsoluteFilePath");
inline const QString QLNInputPauseFrameIndexesKey = QStringLiteral("PauseFrameIndexes");

// The user default holding every input's entry, by input unique ID.
inline const QString QLNInputsUserDefaultsKey = QStringLiteral("Inputs");

// The pasteboard type, and the MIME type that carries it (an XML property list).
inline const QString QLNInputPasteboardType = QStringLiteral("com.quillonmedia.vantrel.inputType");
inline const QString QLNInputPasteboardMimeType =
    QStringLiteral("application/x-com.quillonmedia.vantrel.inputType");

// The session dictionary's keys in the order they are written.
QStringList inputEngineDictionaryKeyOrder();

// stringValueWithTokens: the tokens appended in order, a text "$$SourceName" replaced by the
// device's name (values.sourceName), other texts as they are; a QLNToken element (the session
// may pass its tokens unexpanded) is expanded with the values. With validFileName the result is
// one safe file name: ":", "~" and "." become "_" as in stored sessions, and so do "/" and NUL
// (a device's name must not make a path).
QString inputFileNameFromTokens(const QVariantList& tokens, const QLNTokenValues& values, bool validFileName);
// The same with only the device's name known.
QString inputFileNameFromTokens(const QVariantList& tokens, const QString& sourceName, bool validFileName);

} // namespace engines
