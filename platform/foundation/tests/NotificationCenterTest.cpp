/*
 * Checks which observers a NotificationCenter calls for a post, in what order, and how removal and
 * the end of a ScopedObserver stop the calls. Handlers append to a local list or raise a counter,
 * and the result is compared right after post returns, so the tests rely on delivery being
 * synchronous and in order of registration.
 */
#include "platform/foundation/NotificationCenter.h"

#include <gtest/gtest.h>

namespace
{

TEST(NotificationCenter, DeliversByNameAndSender)
{
    NotificationCenter c;
    // Only the addresses count, as the identity of the sender; the equal values do not matter.
    const int senderA = 0, senderB = 0;
    QStringList got;
    auto record = [&](const QString& who) {
        return [&got, who](const Notification& n) {
            got << QStringLiteral("%1:%2:%3")
                       .arg(who, n.name, n.userInfo.value(QStringLiteral("k")).toString());
        };
    };
    c.addObserver(QStringLiteral("Changed"), nullptr, record(QStringLiteral("anySender")));
    c.addObserver(QStringLiteral("Changed"), &senderA, record(QStringLiteral("onlyA")));
    // An empty name matches every name and a null sender every sender, so this observer alone
    // hears "Other" posted without a sender.
    c.addObserver(QString(), nullptr, record(QStringLiteral("everything")));
    c.addObserver(QString(), &senderB, record(QStringLiteral("anythingFromB")));

    c.post(QStringLiteral("Changed"), &senderA, {{QStringLiteral("k"), 1}});
    c.post(QStringLiteral("Changed"), &senderB, {{QStringLiteral("k"), 2}});
    c.post(QStringLiteral("Other"), nullptr, {{QStringLiteral("k"), 3}});
    EXPECT_EQ(got, (QStringList{"anySender:Changed:1", "onlyA:Changed:1", "everything:Changed:1",
                                "anySender:Changed:2", "everything:Changed:2", "anythingFromB:Changed:2",
                                "everything:Other:3"}));
}

TEST(NotificationCenter, ObserversRemovedDuringDeliveryAreNotCalled)
{
    NotificationCenter c;
    QStringList got;
    // Captured by reference, since the handlers are created before addObserver's results are
    // assigned.
    NotificationCenter::Token second = 0, self = 0;
    c.addObserver(QStringLiteral("N"), nullptr, [&](const Notification&) {
        got << QStringLiteral("first");
        c.removeObserver(second);
        // An observer added during a delivery waits for the next post: the first round gives
        // first, self; the second gives first and the one "added" from round one.
        c.addObserver(QStringLiteral("N"), nullptr,
                      [&](const Notification&) { got << QStringLiteral("added"); });
    });
    second = c.addObserver(QStringLiteral("N"), nullptr,
                           [&](const Notification&) { got << QStringLiteral("second"); });
    self = c.addObserver(QStringLiteral("N"), nullptr, [&](const Notification&) {
        got << QStringLiteral("self");
        c.removeObserver(self);
        c.post(QStringLiteral("Nested")); // posting from a handler must not dead-lock
    });
    c.post(QStringLiteral("N"));
    EXPECT_EQ(got, (QStringList{"first", "self"}));
    got.clear();
    c.post(QStringLiteral("N"));
    EXPECT_EQ(got, (QStringList{"first", "added"}));
}

TEST(NotificationCenter, ScopedObserverStopsWithItsOwner)
{
    NotificationCenter c;
    int calls = 0;
    {
        ScopedObserver o(c,
                         c.addObserver(QStringLiteral("N"), nullptr, [&](const Notification&) { ++calls; }));
        c.post(QStringLiteral("N"));
        // The move carries the registration along, so the second post still counts; the third
        // comes after the block and leaves calls at 2.
        ScopedObserver moved = std::move(o);
        c.post(QStringLiteral("N"));
    }
    c.post(QStringLiteral("N"));
    EXPECT_EQ(calls, 2);
}

} // namespace
