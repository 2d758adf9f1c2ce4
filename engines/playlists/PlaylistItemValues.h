#pragma once
// Checks of the values that saved, copied and REST dictionaries of playlist items carry.
#include <QString>
#include <QVariant>
#include <cmath>

namespace engines::playlistvalues
{

// A number of a property list or JSON document (a boolean is not one).
inline bool isNumber(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

inline double roundHalfAwayFromZero(double v)
{
    return std::trunc(v + std::copysign(0.49999999999999994, v));
}

} // namespace engines::playlistvalues

// Keys of the items' saved dictionaries and REST forms.
namespace engines::playlistkeys
{

inline const QString kAudioCodec = QStringLiteral("audio_codec");
inline const QString kBrowserItemUniqueID = QStringLiteral("browser_item_unique_id");
inline const QString kClipEndBehavior = QStringLiteral("clipEndBehavior");
inline const QString kDefinedRate = QStringLiteral("definedRate");
inline const QString kDuration = QStringLiteral("duration");
inline const QString kFileURL = QStringLiteral("fileURL");
inline const QString kFileURLJSON = QStringLiteral("file_url");
inline const QString kInPointSMPTETime = QStringLiteral("inPointSMPTETime");
inline const QString kInPointTimeStamp = QStringLiteral("inPointTimeStamp");
inline const QString kInputUniqueID = QStringLiteral("inputUniqueID");
inline const QString kInputUniqueIDJSON = QStringLiteral("input_unique_id");
inline const QString kIsExternal = QStringLiteral("isExternal");
inline const QString kLastModificationDate = QStringLiteral("last_modification_date");
inline const QString kName = QStringLiteral("name");
inline const QString kOutPointSMPTETime = QStringLiteral("outPointSMPTETime");
inline const QString kOutPointTimeStamp = QStringLiteral("outPointTimeStamp");
inline const QString kPlaybackRate = QStringLiteral("playback_rate");
inline const QString kThumbnailAsData = QStringLiteral("thumbnailAsData");
inline const QString kType = QStringLiteral("type");
inline const QString kUniqueID = QStringLiteral("uniqueID");
inline const QString kValidationStatus = QStringLiteral("validationStatus");
inline const QString kVideoCodec = QStringLiteral("video_codec");

} // namespace engines::playlistkeys
