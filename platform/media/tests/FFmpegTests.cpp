// The checked-call helper and its log hook.
#include <gtest/gtest.h>

#include "platform/media/FFmpeg.h"

namespace
{

// Drives the FFmpeg helpers through success, real errors and flow-control codes, and looks at both
// the Error they fill and the message they send to the log hook. The hook is shared by the whole
// process and the lambdas installed here capture locals of a test, so each test holds a guard
// whose destructor clears it, even when an ASSERT returns early.
struct HookGuard {
    ~HookGuard() { setFFLogHook(nullptr); }
};

TEST(FFmpeg, CheckedCallCarriesTheFunctionAndTheErrorText)
{
    HookGuard guard;
    QStringList lines;
    setFFLogHook([&](const QString& m, int level) { lines << QStringLiteral("%1 %2").arg(level).arg(m); });

    Error error;
    // Zero counts as success: the error stays null and nothing is logged.
    EXPECT_TRUE(ffCheck(0, "avcodec_open2", &error));
    EXPECT_TRUE(error.isNull());
    EXPECT_TRUE(lines.isEmpty());

    EXPECT_FALSE(ffCheck(AVERROR(ENOMEM), "avcodec_open2", &error));
    EXPECT_EQ(error.domain(), FFmpegErrorDomain);
    EXPECT_EQ(error.code(), AVERROR(ENOMEM));
    EXPECT_EQ(error.userInfo().value(FFmpegFunctionKey).toString(), QStringLiteral("avcodec_open2"));
    EXPECT_TRUE(error.localizedDescription().startsWith(QStringLiteral("avcodec_open2 failed: ")));
    EXPECT_TRUE(error.localizedDescription().contains(QStringLiteral("memory")))
        << qPrintable(error.localizedDescription());
    ASSERT_EQ(lines.size(), 1);
    // The leading 0 is the level, which the hook above puts before the message.
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("0 avcodec_open2 failed")));

    // Flow control is not a fault.
    EXPECT_FALSE(ffCheck(AVERROR(EAGAIN), "avcodec_receive_frame", &error));
    // The end of the stream still returns false and replaces the earlier ENOMEM in `error`; only
    // the logging is left out, so the line count stays at 1.
    EXPECT_FALSE(ffCheck(AVERROR_EOF, "avcodec_receive_frame", &error));
    EXPECT_EQ(error.code(), AVERROR_EOF);
    EXPECT_EQ(lines.size(), 1);
}

TEST(FFmpeg, MacroNamesTheFunctionCalled)
{
    HookGuard guard;
    QString logged;
    setFFLogHook([&](const QString& m, int) { logged = m; });
    AVFramePtr f = makeAVFrame();
    f->format = AV_PIX_FMT_NONE; // no format: av_frame_get_buffer refuses
    Error error;
    EXPECT_FALSE(FF_CHECK(&error, av_frame_get_buffer, f.get(), 0));
    EXPECT_TRUE(logged.startsWith(QStringLiteral("av_frame_get_buffer failed")));
}

TEST(FFmpeg, HoldersOpenAndFailCleanly)
{
    HookGuard guard;
    // Swallows the messages of the failures provoked below.
    setFFLogHook([](const QString&, int) {});
    Error error;
    EXPECT_FALSE(openAVFormatInput(QStringLiteral("/nonexistent/file.mov"), nullptr, nullptr, &error));
    EXPECT_EQ(error.userInfo().value(FFmpegFunctionKey).toString(), QStringLiteral("avformat_open_input"));

    AVFormatOutputPtr out = makeAVFormatOutput("mov", QStringLiteral("x.mov"), &error);
    ASSERT_TRUE(out);
    EXPECT_FALSE(makeAVFormatOutput("no-such-muxer", QStringLiteral("x.zzz"), &error));

    AVIOContextPtr io = makeAVIOContext(4096, false, nullptr, nullptr, nullptr, nullptr);
    EXPECT_TRUE(io);
    // A buffer size of 0 is refused, while missing callbacks alone were accepted above.
    EXPECT_FALSE(makeAVIOContext(0, false, nullptr, nullptr, nullptr, nullptr));
    auto dict = avDictionary({{"movflags", "faststart"}});
    EXPECT_STREQ(av_dict_get(dict.get(), "movflags", nullptr, 0)->value, "faststart");
    EXPECT_TRUE(makeAVBufferRef(100));
    EXPECT_FALSE(makeAVFrameRef(nullptr, &error));
}

} // namespace
