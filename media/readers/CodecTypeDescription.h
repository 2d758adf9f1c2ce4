#pragma once
// The names the interface shows for the codec codes of a media-information dictionary: a video
// description's subtype (or its MPEG-2 profile when it has one) and an audio description's
// format. Codes are 32-bit four-character codes, most significant character first; the number
// overloads take the dictionary's value as it is stored (an invalid value is code 0).
#include <QString>
#include <QVariant>
#include <cstdint>

class CodecTypeDescription
{
public:
    // The code as its four characters. Bytes that are not printable become '?', so the answer is
    // always four characters that a label or a log line can hold.
    static QString codecTypeDescriptionWith(uint32_t code);
    // The name from the video (audio) table, else the four characters.
    static QString videoCodecTypeDescriptionWith(uint32_t code);
    static QString videoCodecTypeDescriptionWith(const QVariant& code);
    static QString audioCodecTypeDescriptionWith(uint32_t code);
    static QString audioCodecTypeDescriptionWith(const QVariant& code);
    // Still-image subtypes: 'bmp ', 'gif ', 'img ', 'jpeg', 'png ', 'tiff'.
    static bool isImageFormatDescription(uint32_t code);
    static bool isImageFormatDescription(const QVariant& code);
    // Sound-file formats: the codes of the audio table.
    static bool isSoundFileFormatDescription(uint32_t code);
    static bool isSoundFileFormatDescription(const QVariant& code);
};
