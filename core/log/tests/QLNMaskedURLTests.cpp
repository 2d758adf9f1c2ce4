// URLs as log lines carry them: secrets masked, the rest kept.
#include <gtest/gtest.h>

#include "core/log/QLNMaskedURL.h"

TEST(QLNMaskedURL, SecretsAreMaskedTheRestStays)
{
    struct Row {
        const char* url;
        const char* logged;
    };
    // User name and password shrink to a single "***", and a fragment is masked whole. An item
    // without a value, such as "flag", has nothing to mask and stays as it is. The path is kept,
    // and a space in it is not percent-encoded.
    for (const Row& r : {
             Row{"srt://10.0.0.5:9000?mode=caller&passphrase=very%20secret&streamid=cam1",
                 "srt://10.0.0.5:9000?mode=***&passphrase=***&streamid=***"},
             Row{"rtmp://user:pw@live.example.com/app/streamkey",
                 "rtmp://***@live.example.com/app/streamkey"},
             Row{"https://cdn.example.com/list.m3u8?token=abc#t=key",
                 "https://cdn.example.com/list.m3u8?token=***#***"},
             Row{"http://cam.local:8080/live.ts?flag", "http://cam.local:8080/live.ts?flag"},
             Row{"tcp://127.0.0.1:5000", "tcp://127.0.0.1:5000"},
             Row{"file:///Volumes/Media/clip one.mov", "file:///Volumes/Media/clip one.mov"},
         }) {
        // Names the row in a failure message, since all rows share one expectation.
        SCOPED_TRACE(r.url);
        EXPECT_EQ(QLNMaskedURL::stringWithURL(QUrl(QString::fromUtf8(r.url))), QString::fromUtf8(r.logged));
    }
    // A default-made QUrl is invalid, so nothing is logged for it.
    EXPECT_EQ(QLNMaskedURL::stringWithURL(QUrl()), QString());
}
