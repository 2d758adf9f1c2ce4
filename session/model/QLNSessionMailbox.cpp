/*
 * Queues callables under a lock and runs them in posting order when the receiver gets its queued
 * wake-up; closing detaches the receiver, after which posts are ignored.
 */
#include "session/model/QLNSessionMailbox.h"

#include <QMetaObject>

void QLNSessionMailboxReceiver::wakeUp()
{
    if (const std::shared_ptr<QLNSessionMailbox> box = m_box.lock())
        box->drain();
}

std::shared_ptr<QLNSessionMailbox> QLNSessionMailbox::create()
{
    std::shared_ptr<QLNSessionMailbox> box(new QLNSessionMailbox);
    box->m_receiver = new QLNSessionMailboxReceiver(box);
    return box;
}

QLNSessionMailbox::~QLNSessionMailbox()
{
    close();
}

void QLNSessionMailbox::post(Item item)
{
    std::lock_guard g(m_lock);
    if (!m_receiver)
        return;
    m_items.push_back(std::move(item));
    // Three posts before a drain queue one wake-up, which runs all three.
    if (m_wakeUpPosted)
        return;
    m_wakeUpPosted = true;
    QMetaObject::invokeMethod(m_receiver, "wakeUp", Qt::QueuedConnection);
}

void QLNSessionMailbox::drain()
{
    std::deque<Item> items;
    {
        std::lock_guard g(m_lock);
        items.swap(m_items);
        m_wakeUpPosted = false;
    }
    // Run outside the lock, since an item may itself call post or close, which take it.
    for (Item& item : items)
        item();
}

void QLNSessionMailbox::close()
{
    QLNSessionMailboxReceiver* receiver = nullptr;
    // Declared outside the locked block so that the dropped items are destroyed after the mutex is
    // released.
    std::deque<Item> dropped;
    {
        std::lock_guard g(m_lock);
        receiver = std::exchange(m_receiver, nullptr);
        dropped.swap(m_items);
    }
    // Later: close() may run inside the receiver's own wake-up (an item closing the session).
    if (receiver)
        receiver->deleteLater();
}
