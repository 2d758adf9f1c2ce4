/*
 * Maps validation reason codes to fixed English texts through one table and supplies the shared
 * log object for validation.
 */
#include "media/readers/QLNEngineValidation.h"

#include <array>

// A reason is turned into a table position by adding 1, because the lowest reason is -1: reason -1
// reads entry 0, reason 24 reads entry 25 and reason 29 reads entry 30, the last of 31. An entry
// inserted or removed in the middle would shift the texts after it, so codes without a text keep
// their place.
QString QLNEngineValidation::stringFromValidationErrorReason(int32_t reason)
{
    // Indexed by reason + 1.
    static const std::array<const char*, 31> texts{
        "Invalid Clip (reason unknown)",                                // -1
        "",                                                             // 0
        "Invalid Clip (file not found)",                                // 1
        "Invalid Clip (not a movie file)",                              // 2
        "",                                                             // 3
        "",                                                             // 4
        "Invalid Clip (video codec not found)",                         // 5
        "Invalid Clip (video codec not supported)",                     // 6
        "Invalid Clip (movie does not have a video track)",             // 7
        "",                                                             // 8
        "",                                                             // 9
        "Invalid Clip (format is not supported)",                       // 10
        "",                                                             // 11
        "Invalid Live (input is not available)",                        // 12
        "Invalid Live (live is disabled)",                              // 13
        "Invalid Live (input not started)",                             // 14
        "Invalid Live (input format is invalid)",                       // 15
        "",                                                             // 16
        "Invalid Stream Clip (Stream not found)",                       // 17
        "",                                                             // 18
        "Invalid Stream Clip (URL not supported)",                      // 19
        "Invalid Clip (media file is too short for the in/out points)", // 20
        "Clip is incomplete (truncated)",                               // 21
        "Invalid Clip (invalid frame rate)",                            // 22
        "Invalid Sound Clip (invalid sample rate)",                     // 23
        "Invalid Clip (invalid frame size)",                            // 24
        "Invalid Stream Clip (Stream URL not valid)",                   // 25
        "",                                                             // 26
        "Invalid Stream Clip (Stream is empty: no track)",              // 27
        "Invalid Stream Clip (Chosen program not found)",               // 28
        "Invalid Stream Clip (No video track found)",                   // 29
    };
    // Must run before the index is formed, since a reason of -2 would become a huge size_t. A new
    // reason above 29 needs both a larger array and a higher limit here.
    if (reason < -1 || reason > 29)
        return {};
    return QString::fromLatin1(texts[size_t(reason + 1)]);
}

const QLNOSLog& QLNEngineValidation::engineValidationOSLog()
{
    // Built at the first call; the language lets one thread build it while others wait, and the
    // returned reference stays valid until statics are destroyed at exit.
    static const QLNOSLog log(QStringLiteral("com.quillonmedia.playoutEngine"), QStringLiteral("Validation"));
    return log;
}
