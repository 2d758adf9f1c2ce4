// The quit protocol: the delegate's three answers, its later reply, and the quits that come
// while a reply is awaited.
#include "platform/appkit/QLNTerminateProtocol.h"

#include <gtest/gtest.h>
#include <optional>

TEST(TerminateProtocol, AnswersAndReplies)
{
    struct Case {
        const char* what;
        QLNTerminateProtocol::Reply answer;
        std::optional<bool> reply; // given after a later answer
        bool terminates;
    };
    const Case cases[] = {
        {"now", QLNTerminateProtocol::TerminateNow, {}, true},
        {"cancel", QLNTerminateProtocol::TerminateCancel, {}, false},
        {"later, then yes", QLNTerminateProtocol::TerminateLater, true, true},
        {"later, then no", QLNTerminateProtocol::TerminateLater, false, false},
        {"later, no reply yet", QLNTerminateProtocol::TerminateLater, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QLNTerminateProtocol protocol;
        int asked = 0, willTerminate = 0, ended = 0, cancelled = 0;
        protocol.setShouldTerminate([&](QObject*) {
            ++asked;
            return c.answer;
        });
        protocol.setWillTerminate([&] { ++willTerminate; });
        protocol.setTerminator([&] { ++ended; });
        QObject::connect(&protocol, &QLNTerminateProtocol::terminateCancelled, [&] { ++cancelled; });
        protocol.terminate(nullptr);
        // A second quit while the first is decided or awaited is not asked again.
        protocol.terminate(nullptr);
        if (c.answer == QLNTerminateProtocol::TerminateLater) {
            EXPECT_EQ(asked, 1);
        }
        if (c.reply)
            protocol.replyToApplicationShouldTerminate(*c.reply);
        EXPECT_EQ(ended, c.terminates ? 1 : 0);
        EXPECT_EQ(willTerminate, ended) << "the delegate hears of the end just before it";
        EXPECT_EQ(protocol.hasTerminated(), c.terminates);
        // A stray reply after the end, or with none awaited, changes nothing.
        protocol.replyToApplicationShouldTerminate(true);
        EXPECT_EQ(ended,
                  c.terminates || (c.answer == QLNTerminateProtocol::TerminateLater && !c.reply) ? 1 : 0);
        if (c.answer == QLNTerminateProtocol::TerminateCancel || (c.reply && !*c.reply)) {
            EXPECT_GE(cancelled, 1);
        }
    }
}

TEST(TerminateProtocol, AReplyFromInsideTheAnswerStands)
{
    QLNTerminateProtocol protocol;
    int ended = 0;
    protocol.setTerminator([&] { ++ended; });
    protocol.setShouldTerminate([&](QObject*) {
        protocol.replyToApplicationShouldTerminate(true);
        return QLNTerminateProtocol::TerminateLater;
    });
    EXPECT_TRUE(protocol.terminate(nullptr));
    EXPECT_EQ(ended, 1);
    EXPECT_FALSE(protocol.isAwaitingReply());
}
