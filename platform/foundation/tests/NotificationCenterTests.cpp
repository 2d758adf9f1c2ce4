#include "platform/foundation/NotificationCenter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace
{

TEST(NotificationCenter, DeliversByNameAndSender)
{
    NotificationCenter c;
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
    NotificationCenter::Token second = 0, self = 0;
    c.addObserver(QStringLiteral("N"), nullptr, [&](const Notification&) {
        got << QStringLiteral("first");
        c.removeObserver(second);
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
        ScopedObserver moved = std::move(o);
        c.post(QStringLiteral("N"));
    }
    c.post(QStringLiteral("N"));
    EXPECT_EQ(calls, 2);
}

// An observer removed on one thread while another thread is inside its handler: removal waits
// for that delivery, so the observer may be freed as soon as it returns.
TEST(NotificationCenter, RemovalWaitsForADeliveryRunningOnAnotherThread)
{
    NotificationCenter c;
    std::atomic<bool> entered{false}, finished{false};
    const auto token = c.addObserver(QStringLiteral("N"), nullptr, [&](const Notification&) {
        entered.store(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        finished.store(true);
    });
    std::thread poster([&] { c.post(QStringLiteral("N")); });
    while (!entered.load())
        std::this_thread::yield();
    c.removeObserver(token);
    EXPECT_TRUE(finished.load());
    poster.join();
}

// Observers that free themselves right after removing themselves, over and over, while another
// thread posts without pause (a use after free shows under the address sanitizer); and one that
// removes itself from inside its own delivery while the other thread delivers to it too.
TEST(NotificationCenter, ObserversFreedRightAfterRemovalAreNeverCalledAgain)
{
    NotificationCenter c;
    std::atomic<bool> done{false};
    std::atomic<long> deliveries{0};
    std::thread poster([&] {
        while (!done.load(std::memory_order_relaxed))
            c.post(QStringLiteral("N"));
    });
    struct Watcher {
        std::vector<std::atomic<int>> seen = std::vector<std::atomic<int>>(16); // both threads deliver
        bool alive = true;
    };
    for (int i = 0; i < 20000; ++i) {
        auto* w = new Watcher;
        const auto token = c.addObserver(QStringLiteral("N"), nullptr, [w, &deliveries](const Notification&) {
            w->seen[0].fetch_add(1, std::memory_order_relaxed);
            deliveries.fetch_add(1, std::memory_order_relaxed);
            if (!w->alive)
                std::abort();
        });
        if (i % 64 == 0)
            c.post(QStringLiteral("N"));
        c.removeObserver(token);
        w->alive = false;
        delete w;
    }
    // The poster thread may deliver before addObserver's answer is stored: it waits for the token.
    std::atomic<NotificationCenter::Token> self{0};
    std::atomic<int> selfCalls{0};
    self = c.addObserver(QStringLiteral("N"), nullptr, [&](const Notification&) {
        if (selfCalls.fetch_add(1) != 0)
            return;
        while (self.load() == 0)
            std::this_thread::yield();
        c.removeObserver(self.load()); // must not wait for this very delivery
    });
    while (selfCalls.load() == 0)
        c.post(QStringLiteral("N"));
    done.store(true);
    poster.join();
    EXPECT_GT(deliveries.load(), 0);
}

} // namespace
