// SRT URLs: the scheme as written, and the connection mode from the "mode" query item.
#include <gtest/gtest.h>

#include "media/readers/QLNStreamingSRTUtilities.h"

// The scheme check and the mode query are independent of each other. The udp row is not SRT by its
// scheme, yet its query still yields listener mode, so a caller that cares about both has to ask
// both.
TEST(QLNStreamingSRTUtilities, ModesAndSchemes)
{
    struct Row {
        const char* url;
        bool isSRT;
        int64_t mode;
    };
    for (const Row& r : {
             Row{"srt://host:9000?mode=listener", true, QLNSRTModeListener},
             Row{"srt://host:9000?mode=rendezvous", true, QLNSRTModeRendezVous},
             Row{"srt://host:9000?mode=caller", true, QLNSRTModeCaller},
             Row{"srt://host:9000?mode=Listener", true, QLNSRTModeCaller}, // compared exactly
             Row{"srt://host:9000", true, QLNSRTModeCaller},
             Row{"srt://host:9000?latency=200", true, QLNSRTModeCaller},
             Row{"srt://host:9000?mode=listener&mode=caller", true, QLNSRTModeCaller}, // the later one
             Row{"srt://host:9000?mode=rendezvous&mode", true, QLNSRTModeRendezVous},  // no value: skipped
             Row{"srt://host:9000?mode=listen%65r", true, QLNSRTModeListener},         // decoded
             Row{"SRT://host:9000?mode=listener", false, QLNSRTModeListener},          // scheme as written
             Row{"srtp://host:9000", false, QLNSRTModeCaller},
             Row{"udp://host:9000?mode=listener", false, QLNSRTModeListener},
         }) {
        // All rows share the expectations below, so the URL is added to the failure output to tell
        // which row broke.
        SCOPED_TRACE(r.url);
        const QString text = QString::fromLatin1(r.url);
        EXPECT_EQ(QLNStreamingSRTUtilities::isSRTURL(text), r.isSRT);
        const QUrl url(text);
        EXPECT_EQ(QLNStreamingSRTUtilities::SRTModeWithURL(url), r.mode);
        // The three predicates must agree with the mode, so exactly one holds per row. A row
        // expecting caller mode also checks that the other two answer false.
        EXPECT_EQ(QLNStreamingSRTUtilities::isSRTInCallerModeWithURL(url), r.mode == QLNSRTModeCaller);
        EXPECT_EQ(QLNStreamingSRTUtilities::isSRTInListenerModeWithURL(url), r.mode == QLNSRTModeListener);
        EXPECT_EQ(QLNStreamingSRTUtilities::isSRTInRendezVousModeWithURL(url),
                  r.mode == QLNSRTModeRendezVous);
    }
    // A default-constructed URL has no query at all and gets the same caller default as a URL
    // without a mode item.
    EXPECT_EQ(QLNStreamingSRTUtilities::SRTModeWithURL(QUrl()), QLNSRTModeCaller);
}
