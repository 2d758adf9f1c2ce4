/*
 * Turns 32-bit codec codes into the names shown to the user, and tells image and sound codes from
 * the rest. Two hash tables, one for video and one for audio, are built on first use and only read
 * after that, so lookups take no lock. A name lookup goes through nameOrCharacters, which falls
 * back on the code's own four characters. The QVariant overloads narrow the stored number with
 * codeFromVariant and hand it to the uint32_t versions. The sound test asks the audio table
 * itself, so naming a new audio code also changes that answer.
 */
#include "media/readers/CodecTypeDescription.h"

#include <QHash>
#include <initializer_list>

#include "platform/media/MediaTypes.h"

namespace
{

// The fifth character holds the terminator of a four-letter literal; a longer literal does not
// compile. Codes shorter than four letters are padded with spaces, as in "aac ". The name points
// to a literal, which lasts as long as the program.
struct CodecName {
    const char code[5];
    const char16_t* name;
};

// Builds a table keyed by the packed code. If a code is listed twice, the later entry replaces the
// earlier one without notice.
QHash<uint32_t, QString> codecNameTable(std::initializer_list<CodecName> entries)
{
    QHash<uint32_t, QString> table;
    table.reserve(qsizetype(entries.size()));
    for (const CodecName& e : entries)
        table.insert(fourCC(e.code), QString::fromUtf16(e.name));
    return table;
}

// The local static is built once, on the first call, even when several threads arrive together.
// The returned reference stays valid until the program ends.
const QHash<uint32_t, QString>& audioCodecNames()
{
    static const QHash<uint32_t, QString> table = codecNameTable({
        {".mp2", u"MP2"},
        {".mp3", u"MP3"},
        {"aac ", u"AAC"},
        {"alac", u"Apple Lossless"},
        {"alaw", u"aLaw"},
        {"flac", u"FLAC"},
        {"lpcm", u"PCM"},
        {"ulaw", u"\u00B5Law"},
    });
    return table;
}

// Keys are exact, including case: 'xavc' is XAVC while 'XAVC' is XAVC Intra. Several codes share a
// name, such as 'ai12' and 'ai13', so a name cannot be turned back into its code.
const QHash<uint32_t, QString>& videoCodecNames()
{
    static const QHash<uint32_t, QString> table = codecNameTable({
        // HDV ('hdv3' is named so in the interface's own list)
        {"hdv1", u"HDV 720p30"},
        {"hdv2", u"HDV 1080i60"},
        {"hdv3", u"HVD 1080i50"},
        {"hdv4", u"HDV 720p24"},
        {"hdv5", u"HDV 720p25"},
        {"hdv6", u"HDV 1080p24"},
        {"hdv7", u"HDV 1080p25"},
        {"hdv8", u"HDV 1080p30"},
        {"hdv9", u"HDV 720p60"},
        {"hdva", u"HDV 720p50"},
        // XDCAM HD422
        {"xd51", u"XDCAM HD422 720p30 (50Mb/s CBR)"},
        {"xd54", u"XDCAM HD422 720p24 (50Mb/s CBR)"},
        {"xd55", u"XDCAM HD422 720p25 (50Mb/s CBR)"},
        {"xd59", u"XDCAM HD422 720p60 (50Mb/s CBR)"},
        {"xd5a", u"XDCAM HD422 720p50 (50Mb/s CBR)"},
        {"xd5b", u"XDCAM HD422 1080i60 (50Mb/s CBR)"},
        {"xd5c", u"XDCAM HD422 1080i50 (50Mb/s CBR)"},
        {"xd5d", u"XDCAM HD422 1080p24 (50Mb/s CBR)"},
        {"xd5e", u"XDCAM HD422 1080p25 (50Mb/s CBR)"},
        {"xd5f", u"XDCAM HD422 1080p30 (50Mb/s CBR)"},
        // XDCAM EX and HD
        {"xdv1", u"XDCAM EX 720p30 (35Mb/s VBR)"},
        {"xdv2", u"XDCAM HD 1080i60 (35Mb/s VBR)"},
        {"xdv3", u"XDCAM HD 1080i50 (35Mb/s VBR)"},
        {"xdv4", u"XDCAM EX 720p24 (35Mb/s VBR)"},
        {"xdv5", u"XDCAM EX 720p25 (35Mb/s VBR)"},
        {"xdv6", u"XDCAM HD 1080p24 (35Mb/s VBR)"},
        {"xdv7", u"XDCAM HD 1080p25 (35Mb/s VBR)"},
        {"xdv8", u"XDCAM HD 1080p30 (35Mb/s VBR)"},
        {"xdv9", u"XDCAM EX 720p60 (35Mb/s VBR)"},
        {"xdva", u"XDCAM EX 720p50 (35Mb/s VBR)"},
        {"xdvb", u"XDCAM EX 1080i60 (35Mb/s VBR)"},
        {"xdvc", u"XDCAM EX 1080i50 (35Mb/s VBR)"},
        {"xdvd", u"XDCAM EX 1080p24 (35Mb/s VBR)"},
        {"xdve", u"XDCAM EX 1080p25 (35Mb/s VBR)"},
        {"xdvf", u"XDCAM EX 1080p30 (35Mb/s VBR)"},
        // MPEG IMX
        {"mx3n", u"MPEG IMX 525/60 (30 Mb/s)"},
        {"mx3p", u"MPEG IMX 625/50 (30 Mb/s)"},
        {"mx4n", u"MPEG IMX 525/60 (40 Mb/s)"},
        {"mx4p", u"MPEG IMX 625/50 (40 Mb/s)"},
        {"mx5n", u"MPEG IMX 525/60 (50 Mb/s)"},
        {"mx5p", u"MPEG IMX 625/50 (50 Mb/s)"},
        // XAVC
        {"xavc", u"XAVC"},
        {"XAVC", u"XAVC Intra"},
        {"xvcL", u"XAVC Long GOP"},
        {"xvhq", u"XAVC High Quality"},
        {"xvsi", u"XAVC S Intra"},
        {"xvsl", u"XAVC S Long GOP"},
        {"xvsp", u"XAVC S Proxy"},
        // AVC-Intra
        {"ai12", u"AVC-Intra 100M 1080p"},
        {"ai13", u"AVC-Intra 100M 1080p"},
        {"ai15", u"AVC-Intra 100M 1080i"},
        {"ai16", u"AVC-Intra 100M 1080i"},
        {"ai1p", u"AVC-Intra 100M 720p"},
        {"ai1q", u"AVC-Intra 100M 720p"},
        {"ai22", u"AVC-Intra 200M 1080p"},
        {"ai23", u"AVC-Intra 200M 1080p"},
        {"ai25", u"AVC-Intra 200M 1080i"},
        {"ai26", u"AVC-Intra 200M 1080i"},
        {"ai2p", u"AVC-Intra 200M 720p"},
        {"ai2q", u"AVC-Intra 200M 720p"},
        {"ai52", u"AVC-Intra 50M 1080p"},
        {"ai53", u"AVC-Intra 50M 1080p"},
        {"ai55", u"AVC-Intra 50M 1080i"},
        {"ai56", u"AVC-Intra 50M 1080i"},
        {"ai5p", u"AVC-Intra 50M 720p"},
        {"ai5q", u"AVC-Intra 50M 720p"},
        // ProRes
        {"apch", u"Apple ProRes 422 (HQ)"},
        {"apcn", u"Apple ProRes 422"},
        {"apco", u"Apple ProRes 422 (Proxy)"},
        {"apcs", u"Apple ProRes 422 (LT)"},
        {"ap4h", u"Apple ProRes 4444"},
        {"ap4x", u"Apple ProRes 4444 XQ"},
        {"aprh", u"Apple ProRes RAW (HQ)"},
        {"aprn", u"Apple ProRes RAW"},
        // DV and DVCPRO
        {"dvc ", u"DV/DVCPRO NTSC"},
        {"dvcp", u"DV - PAL"},
        {"dvpp", u"DVCPRO - PAL"},
        {"dv5n", u"DVCPRO50 - NTSC"},
        {"dv5p", u"DVCPRO50 - PAL"},
        {"dvh2", u"DVCPRO HD (1080p25)"},
        {"dvh3", u"DVCPRO HD (1080p30)"},
        {"dvh5", u"DVCPRO HD (1080i50)"},
        {"dvh6", u"DVCPRO HD (1080i60)"},
        {"dvhp", u"DVCPRO HD (720p60)"},
        {"dvhq", u"DVCPRO HD (720p50)"},
        // Others
        {"avc1", u"H.264"},
        {"hvc1", u"HEVC"},
        {"muxa", u"HEVC with Alpha"},
        {"dvh1", u"Dolby Vision"},
        {"av01", u"AV1"},
        {"vp09", u"VP9"},
        {"mp1v", u"MPEG-1 Video"},
        {"mp2v", u"MPEG-2 Video"},
        {"mp4v", u"MPEG-4 Video"},
        {"h263", u"H.263"},
        {"jpeg", u"Photo - JPEG"},
        {"dmb1", u"Motion JPEG OpenDML"},
        {"AVdn", u"DNxHD"},
        {"AVj2", u"JPEG 2000"},
        {"FFVH", u"FFV1"},
        {"SHQ2", u"NewTek SpeedHQ"},
        {"SVQ1", u"Sorenson Video"},
        {"SVQ3", u"Sorenson Video3"},
        {"cvid", u"Cinepak"},
        {"rle ", u"Animation"},
        {"2vuy", u"YUV 8 bits"},
        {"img ", u"Image"},
        {"png ", u"PNG Image"},
        {"gif ", u"GIF Image"},
        {"bmp ", u"Bitmap Image"},
        {"tiff", u"TIFF"},
    });
    return table;
}

// A single search serves both the test and the value. A code without an entry is still shown, as
// its four characters, so the caller gets something to display either way.
QString nameOrCharacters(const QHash<uint32_t, QString>& names, uint32_t code)
{
    const auto it = names.constFind(code);
    return it != names.constEnd() ? it.value() : CodecTypeDescription::codecTypeDescriptionWith(code);
}

uint32_t codeFromVariant(const QVariant& code)
{
    // Codes are stored as numbers of any width; the upper bits of a wider one are not a code.
    return uint32_t(code.toLongLong());
}

} // namespace

// Takes the bytes from the top down: 0x61766331 gives 0x61, 0x76, 0x63, 0x31, which is "avc1".
// Control codes, including 0x7F to 0x9F, stay '?'. Latin-1 values equal their Unicode values, so a
// byte can be used as a character directly.
QString CodecTypeDescription::codecTypeDescriptionWith(uint32_t code)
{
    // Starts as four question marks, so the loop only has to replace the printable positions.
    QString text(4, QLatin1Char('?'));
    for (int i = 0; i < 4; ++i) {
        // The shift runs through 24, 16, 8 and 0, and the cast keeps the lowest byte of each
        // result.
        const uint8_t byte = uint8_t(code >> (24 - 8 * i));
        // Printable ASCII and the printable half of Latin-1 ('\xA9' opens QuickTime's own codes).
        if ((byte >= 0x20 && byte < 0x7F) || byte >= 0xA0)
            text[i] = QChar(char16_t(byte));
    }
    return text;
}

// For example, 'avc1' gives "H.264", while a code missing from the video table, such as 'zzzz',
// gives "zzzz".
QString CodecTypeDescription::videoCodecTypeDescriptionWith(uint32_t code)
{
    return nameOrCharacters(videoCodecNames(), code);
}

QString CodecTypeDescription::videoCodecTypeDescriptionWith(const QVariant& code)
{
    return videoCodecTypeDescriptionWith(codeFromVariant(code));
}

// Looks in the audio table alone, so a video code passed here comes back as its characters: 'avc1'
// gives "avc1", not "H.264".
QString CodecTypeDescription::audioCodecTypeDescriptionWith(uint32_t code)
{
    return nameOrCharacters(audioCodecNames(), code);
}

QString CodecTypeDescription::audioCodecTypeDescriptionWith(const QVariant& code)
{
    return audioCodecTypeDescriptionWith(codeFromVariant(code));
}

// Keeps its own list, apart from the video table that names the same six codes. A new still-image
// code has to be added in both places to be named and also recognised as an image.
bool CodecTypeDescription::isImageFormatDescription(uint32_t code)
{
    for (const uint32_t image :
         {fourCC("bmp "), fourCC("gif "), fourCC("img "), fourCC("jpeg"), fourCC("png "), fourCC("tiff")})
        if (code == image)
            return true;
    return false;
}

bool CodecTypeDescription::isImageFormatDescription(const QVariant& code)
{
    return isImageFormatDescription(codeFromVariant(code));
}

// Being in the audio table is the whole test, so an audio code that has no name there is not a
// sound-file format.
bool CodecTypeDescription::isSoundFileFormatDescription(uint32_t code)
{
    return audioCodecNames().contains(code);
}

// An invalid value becomes code 0, which the audio table lacks, so the answer is false.
bool CodecTypeDescription::isSoundFileFormatDescription(const QVariant& code)
{
    return isSoundFileFormatDescription(codeFromVariant(code));
}
