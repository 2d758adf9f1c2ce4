#pragma once
// Work handed to the main thread from other threads (device announcements, the render loop):
// items wait in a list under a mutex of ours and a bare posted event wakes the main thread, which
// runs them in order. Unlike a block posted with its data, the hand-over of every item is seen by
// the thread sanitizer (Qt's own posting locks are invisible to it). Posting never waits for the
// main thread. Items posted after close() are dropped.
#include <QObject>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

class QLNSessionMailbox;

// The mailbox's object on the main thread; woken by a queued call by name, which Qt makes and
// frees itself, so that nothing of ours crosses outside the mailbox's lock.
class QLNSessionMailboxReceiver : public QObject
{
    Q_OBJECT

public:
    explicit QLNSessionMailboxReceiver(std::weak_ptr<QLNSessionMailbox> box) : m_box(std::move(box)) {}
    Q_INVOKABLE void wakeUp();

private:
    const std::weak_ptr<QLNSessionMailbox> m_box;
};

class QLNSessionMailbox
{
public:
    using Item = std::function<void()>;

    // Made on the main thread; items run there.
    static std::shared_ptr<QLNSessionMailbox> create();
    ~QLNSessionMailbox();

    // Any thread.
    void post(Item item);
    // Main thread: nothing posted runs afterwards.
    void close();

private:
    friend class QLNSessionMailboxReceiver;
    QLNSessionMailbox() = default;
    void drain();

    std::mutex m_lock; // guards the members below
    std::deque<Item> m_items;
    QLNSessionMailboxReceiver* m_receiver = nullptr; // on the main thread; null once closed
    bool m_wakeUpPosted = false;
};
