// The validation reasons' texts, and the validation log's name.
#include <gtest/gtest.h>

#include "media/readers/QLNEngineValidation.h"

// Compares the text for a run of reason codes with a table of expected wordings, so that codes
// without a row are held to the empty string as firmly as the listed ones to their text. It then
// reads the two names of the validation log and confirms that repeated calls hand back one object.
TEST(QLNEngineValidation, ReasonTexts)
{
    // A new reason needs a row here and its number in the loop's list below, since a row the loop
    // never reaches is not compared.
    const std::map<int32_t, const char*> texts{
        {-1, "Invalid Clip (reason unknown)"},
        {1, "Invalid Clip (file not found)"},
        {2, "Invalid Clip (not a movie file)"},
        {5, "Invalid Clip (video codec not found)"},
        {6, "Invalid Clip (video codec not supported)"},
        {7, "Invalid Clip (movie does not have a video track)"},
        {10, "Invalid Clip (format is not supported)"},
        {12, "Invalid Live (input is not available)"},
        {13, "Invalid Live (live is disabled)"},
        {14, "Invalid Live (input not started)"},
        {15, "Invalid Live (input format is invalid)"},
        {17, "Invalid Stream Clip (Stream not found)"},
        {19, "Invalid Stream Clip (URL not supported)"},
        {20, "Invalid Clip (media file is too short for the in/out points)"},
        {21, "Clip is incomplete (truncated)"},
        {22, "Invalid Clip (invalid frame rate)"},
        {23, "Invalid Sound Clip (invalid sample rate)"},
        {24, "Invalid Clip (invalid frame size)"},
        {25, "Invalid Stream Clip (Stream URL not valid)"},
        {27, "Invalid Stream Clip (Stream is empty: no track)"},
        {28, "Invalid Stream Clip (Chosen program not found)"},
        {29, "Invalid Stream Clip (No video track found)"},
    };
    // Every reason around the table: the listed ones have their text, the rest (0, 3, 4, 8, 9,
    // 11, 16, 18, 26, and everything outside -1...29) the empty string.
    for (int32_t reason :
         {INT32_MIN, -2, -1, 0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13,       14,
          15,        16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, INT32_MAX}) {
        // One expectation serves every pass, so the trace tells which code failed.
        SCOPED_TRACE(reason);
        const auto it = texts.find(reason);
        // Reason 5 finds its row and expects the codec text; reason 3 finds none and expects "".
        EXPECT_EQ(QLNEngineValidation::stringFromValidationErrorReason(reason),
                  QString::fromLatin1(it == texts.end() ? "" : it->second));
    }
    const QLNOSLog& log = QLNEngineValidation::engineValidationOSLog();
    EXPECT_EQ(log.subsystem(), QStringLiteral("com.quillonmedia.playoutEngine"));
    EXPECT_EQ(log.category(), QStringLiteral("Validation"));
    // Compares addresses, not names: an accessor that built a log per call would fail here.
    EXPECT_EQ(&log, &QLNEngineValidation::engineValidationOSLog());
}
