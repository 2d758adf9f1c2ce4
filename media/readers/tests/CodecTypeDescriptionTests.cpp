// The codec names the media lists show: every entry of the audio and video tables, the codes the
// movie reader's fixtures describe, and codes outside the tables.
#include <gtest/gtest.h>

#include "media/readers/CodecTypeDescription.h"
#include "platform/media/MediaTypes.h"
#include "platform/media/PixelFormat.h"

namespace
{

// Packs the first four characters, first one in the highest byte, so "alac" gives 0x616C6163. It
// takes a pointer known only at run time, which the loops below need. The text must have at least
// four characters, as no length is checked.
uint32_t codeOf(const char* text)
{
    // Each character passes through uint8_t first: where char is signed, a byte of 0x80 or more
    // would otherwise be sign-extended and overwrite the higher bytes with ones.
    return (uint32_t(uint8_t(text[0])) << 24) | (uint32_t(uint8_t(text[1])) << 16) |
           (uint32_t(uint8_t(text[2])) << 8) | uint32_t(uint8_t(text[3]));
}

// One expected table row. The array holds exactly four characters and the terminator, so a longer
// literal does not compile, and codes padded with a space, such as "aac ", must be written with
// it. The name is UTF-16 so that it can hold characters outside ASCII.
struct Named {
    const char code[5];
    const char16_t* name;
};

// Checks each row twice: the video lookup must give the name, and the audio lookup must fall back
// to the code's own four characters. A code that is added to both tables therefore fails here,
// even if its video name is right.
void expectVideoNames(std::initializer_list<Named> names)
{
    for (const Named& n : names) {
        // Names the row in any failure of this pass. The expectations do not stop the loop, so one
        // run reports every wrong row.
        SCOPED_TRACE(n.code);
        EXPECT_EQ(CodecTypeDescription::videoCodecTypeDescriptionWith(fourCC(n.code)),
                  QString::fromUtf16(n.name));
        // A code of one table is no name in the other.
        EXPECT_EQ(CodecTypeDescription::audioCodecTypeDescriptionWith(fourCC(n.code)),
                  QString::fromLatin1(n.code));
    }
}

} // namespace

TEST(CodecTypeDescription, AudioNamesAndSoundFileFormats)
{
    // The micro sign is U+00B5, not the similar Greek letter U+03BC; QString compares code units,
    // so the two would not match.
    for (const Named& n : {Named{".mp2", u"MP2"}, Named{".mp3", u"MP3"}, Named{"aac ", u"AAC"},
                           Named{"alac", u"Apple Lossless"}, Named{"alaw", u"aLaw"}, Named{"flac", u"FLAC"},
                           Named{"lpcm", u"PCM"}, Named{"ulaw", u"\u00B5Law"}}) {
        SCOPED_TRACE(n.code);
        EXPECT_EQ(CodecTypeDescription::audioCodecTypeDescriptionWith(fourCC(n.code)),
                  QString::fromUtf16(n.name));
        // Having an audio name and counting as a sound-file format go together for these eight
        // codes, while the codes below have neither.
        EXPECT_TRUE(CodecTypeDescription::isSoundFileFormatDescription(fourCC(n.code)));
        EXPECT_FALSE(CodecTypeDescription::isImageFormatDescription(fourCC(n.code)));
    }
    // Not in the table: its four characters, and no sound-file format.
    for (const char* code : {"ac-3", "ec-3", "ima4", "opus", "sowt"}) {
        // Built at run time, because the loop variable is a pointer and no longer a literal.
        const uint32_t c = codeOf(code);
        EXPECT_EQ(CodecTypeDescription::audioCodecTypeDescriptionWith(c), QString::fromLatin1(code));
        EXPECT_FALSE(CodecTypeDescription::isSoundFileFormatDescription(c));
    }
}

TEST(CodecTypeDescription, EveryVideoFamily)
{
    // Codes match exactly, including case and padding: "xavc" and "XAVC" are different entries,
    // and "dvc " needs its space. Names are not unique, since "ai12" and "ai13" share one, so a
    // name cannot be turned back into a code. The still-image codes at the end have video names
    // too, although the last test also expects them to be images.
    expectVideoNames({
        {"hdv1", u"HDV 720p30"},
        {"hdv2", u"HDV 1080i60"},
        {"hdv3", u"HVD 1080i50"}, // the interface's own spelling
        {"hdv4", u"HDV 720p24"},
        {"hdv5", u"HDV 720p25"},
        {"hdv6", u"HDV 1080p24"},
        {"hdv7", u"HDV 1080p25"},
        {"hdv8", u"HDV 1080p30"},
        {"hdv9", u"HDV 720p60"},
        {"hdva", u"HDV 720p50"},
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
        {"mx3n", u"MPEG IMX 525/60 (30 Mb/s)"},
        {"mx3p", u"MPEG IMX 625/50 (30 Mb/s)"},
        {"mx4n", u"MPEG IMX 525/60 (40 Mb/s)"},
        {"mx4p", u"MPEG IMX 625/50 (40 Mb/s)"},
        {"mx5n", u"MPEG IMX 525/60 (50 Mb/s)"},
        {"mx5p", u"MPEG IMX 625/50 (50 Mb/s)"},
        {"xavc", u"XAVC"},
        {"XAVC", u"XAVC Intra"},
        {"xvcL", u"XAVC Long GOP"},
        {"xvhq", u"XAVC High Quality"},
        {"xvsi", u"XAVC S Intra"},
        {"xvsl", u"XAVC S Long GOP"},
        {"xvsp", u"XAVC S Proxy"},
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
        {"apch", u"Apple ProRes 422 (HQ)"},
        {"apcn", u"Apple ProRes 422"},
        {"apco", u"Apple ProRes 422 (Proxy)"},
        {"apcs", u"Apple ProRes 422 (LT)"},
        {"ap4h", u"Apple ProRes 4444"},
        {"ap4x", u"Apple ProRes 4444 XQ"},
        {"aprh", u"Apple ProRes RAW (HQ)"},
        {"aprn", u"Apple ProRes RAW"},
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
}

TEST(CodecTypeDescription, TheReaderFixturesCodesHaveTheirNames)
{
    // Subtypes and MPEG-2 profiles the movie reader's fixtures describe: named from the table,
    // or, outside it ('v210'), by their four characters.
    const std::pair<const char*, QString> codes[] = {
        {"xd5c", "XDCAM HD422 1080i50 (50Mb/s CBR)"},
        {"xd5a", "XDCAM HD422 720p50 (50Mb/s CBR)"},
        {"xdv3", "XDCAM HD 1080i50 (35Mb/s VBR)"},
        {"xdvc", "XDCAM EX 1080i50 (35Mb/s VBR)"},
        {"xdv7", "XDCAM HD 1080p25 (35Mb/s VBR)"},
        {"mx5p", "MPEG IMX 625/50 (50 Mb/s)"},
        {"mp2v", "MPEG-2 Video"},
        {"dvcp", "DV - PAL"},
        {"dvpp", "DVCPRO - PAL"},
        {"dvc ", "DV/DVCPRO NTSC"},
        {"AVdn", "DNxHD"},
        {"apch", "Apple ProRes 422 (HQ)"},
        {"avc1", "H.264"},
        {"ai5q", "AVC-Intra 50M 720p"},
        {"hvc1", "HEVC"},
        {"mp4v", "MPEG-4 Video"},
        {"jpeg", "Photo - JPEG"},
        {"FFVH", "FFV1"},
        {"2vuy", "YUV 8 bits"},
        {"v210", "v210"},
    };
    // The code is streamed into each message here in place of a scoped trace, so a failure still
    // tells which pair broke.
    for (const auto& [code, name] : codes) {
        const uint32_t c = codeOf(code);
        // Expected names are plain QStrings built from ASCII literals. For "v210" the expected
        // name equals the code, which checks the fallback on the same path as the named entries.
        EXPECT_EQ(CodecTypeDescription::videoCodecTypeDescriptionWith(c), name) << code;
        // As the media-information dictionary holds it.
        EXPECT_EQ(CodecTypeDescription::videoCodecTypeDescriptionWith(QVariant(qlonglong(c))), name) << code;
    }
}

TEST(CodecTypeDescription, CodesOutsideTheTablesAndImages)
{
    // "ai14" lies between the named "ai13" and "ai15", so this fails if the lookup ever matches by
    // prefix or range instead of by the whole code.
    EXPECT_EQ(CodecTypeDescription::videoCodecTypeDescriptionWith(fourCC("ai14")), QStringLiteral("ai14"));
    EXPECT_EQ(CodecTypeDescription::videoCodecTypeDescriptionWith(fourCC("zzzz")), QStringLiteral("zzzz"));
    EXPECT_EQ(CodecTypeDescription::audioCodecTypeDescriptionWith(fourCC("ac-3")), QStringLiteral("ac-3"));
    // The general lookup gives the bare characters even for a code that the video table names
    // "H.264"; callers wanting a readable name have to choose the video or audio function.
    EXPECT_EQ(CodecTypeDescription::codecTypeDescriptionWith(fourCC("avc1")), QStringLiteral("avc1"));

    // Unprintable bytes never shorten or break the text: 32-bit ARGB is the code 32.
    for (const uint32_t code :
         {uint32_t(kCVPixelFormatType_32ARGB), 0u, 0x0A0D0900u, 0x7F808182u, 0xFFFFFFFFu}) {
        // The inputs cover zero bytes, line feed, carriage return and tab, then DEL with the
        // control codes from 0x80 up, and finally all bits set.
        const QString text = CodecTypeDescription::videoCodecTypeDescriptionWith(code);
        // A zero byte would end a C string early, so a conversion that goes through one would
        // return fewer than four characters here.
        EXPECT_EQ(text.size(), 4) << code;
        for (const QChar c : text)
            EXPECT_TRUE(c.isPrint()) << code;
    }
    // The value 32 is 0x00000020: its three zero bytes each become a question mark, while the last
    // byte is a space, which is printable and stays.
    EXPECT_EQ(CodecTypeDescription::codecTypeDescriptionWith(kCVPixelFormatType_32ARGB),
              QStringLiteral("??? "));
    // An invalid QVariant yields the same text as four zero bytes would, not an empty string, so a
    // missing dictionary value still shows four characters.
    EXPECT_EQ(CodecTypeDescription::audioCodecTypeDescriptionWith(QVariant()), QStringLiteral("????"));
    EXPECT_EQ(CodecTypeDescription::codecTypeDescriptionWith(0xA96E616Du), QStringLiteral("\u00A9nam"));

    for (const char* image : {"bmp ", "gif ", "img ", "jpeg", "png ", "tiff"}) {
        const uint32_t c = codeOf(image);
        EXPECT_TRUE(CodecTypeDescription::isImageFormatDescription(c)) << image;
        // The QVariant overload has to agree with the integer one; qlonglong holds any 32-bit code
        // without turning it negative.
        EXPECT_TRUE(CodecTypeDescription::isImageFormatDescription(QVariant(qlonglong(c)))) << image;
        EXPECT_FALSE(CodecTypeDescription::isSoundFileFormatDescription(c)) << image;
    }
    // A video name alone does not make an image: "avc1", "apch" and "2vuy" all have one. The sound
    // code and zero must be refused as well. Failures print the code as a decimal number, so
    // "avc1" appears as 1635148593.
    for (const uint32_t c : {fourCC("avc1"), fourCC("apch"), fourCC("2vuy"), fourCC("lpcm"), 0u})
        EXPECT_FALSE(CodecTypeDescription::isImageFormatDescription(c)) << c;
}
