#include "platform/appkit/QLNTerminateProtocol.h"

#include <QCoreApplication>

QLNTerminateProtocol::QLNTerminateProtocol(QObject* parent) : QObject(parent)
{
    m_terminator = [] { QCoreApplication::quit(); };
}

bool QLNTerminateProtocol::terminate(QObject* sender)
{
    // Asked again from inside the delegate's answer (an alert's event loop) or while its reply
    // is awaited: the quit under way goes on alone.
    if (m_asking || m_awaitingReply || m_terminated)
        return false;
    Reply reply = TerminateNow;
    if (m_shouldTerminate) {
        m_asking = true;
        reply = m_shouldTerminate(sender);
        m_asking = false;
    }
    switch (reply) {
    case TerminateNow:
        m_earlyReply.reset();
        finish();
        return true;
    case TerminateLater:
        // A reply that came from inside the answer itself stands.
        if (m_earlyReply) {
            const bool yes = *m_earlyReply;
            m_earlyReply.reset();
            m_awaitingReply = true;
            replyToApplicationShouldTerminate(yes);
            return yes;
        }
        m_awaitingReply = true;
        return false;
    case TerminateCancel:
    default:
        m_earlyReply.reset();
        emit terminateCancelled();
        return false;
    }
}

void QLNTerminateProtocol::replyToApplicationShouldTerminate(bool shouldTerminate)
{
    if (m_terminated)
        return;
    if (m_asking) {
        m_earlyReply = shouldTerminate;
        return;
    }
    if (!m_awaitingReply)
        return;
    m_awaitingReply = false;
    if (shouldTerminate) {
        finish();
    } else {
        emit terminateCancelled();
    }
}

void QLNTerminateProtocol::finish()
{
    if (m_terminated)
        return;
    m_terminated = true;
    if (m_willTerminate)
        m_willTerminate();
    emit willTerminate();
    if (m_terminator)
        m_terminator();
}
