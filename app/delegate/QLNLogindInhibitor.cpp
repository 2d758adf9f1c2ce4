/*
 * Asks logind for an idle inhibitor and keeps a duplicate of the descriptor it answers. The
 * constructor does all the work and does not throw on failure: each early return leaves the
 * descriptor at -1 and a reason in the error text.
 */
#include "app/delegate/QLNLogindInhibitor.h"

#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <fcntl.h>
#include <unistd.h>

namespace app
{

QLNLogindInhibitor::QLNLogindInhibitor(const QDBusConnection& bus, const QString& who, const QString& why)
{
    if (!bus.isConnected()) {
        m_error = QStringLiteral("no system bus");
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    call << QStringLiteral("idle") << who << why << QStringLiteral("block");
    // Launch does not wait long for a logind that does not answer.
    const QDBusMessage reply = bus.call(call, QDBus::Block, 3000);
    // A timeout or a D-Bus error arrives as a message of another type, so the type is tested
    // before the arguments are read.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        m_error = reply.errorMessage().isEmpty() ? QStringLiteral("no answer") : reply.errorMessage();
        return;
    }
    const auto fd = qvariant_cast<QDBusUnixFileDescriptor>(reply.arguments().first());
    if (!fd.isValid()) {
        m_error = QStringLiteral("no descriptor in the answer");
        return;
    }
    // QDBusUnixFileDescriptor closes its own copy; ours lives until release.
    m_fd = ::fcntl(fd.fileDescriptor(), F_DUPFD_CLOEXEC, 3);
    if (m_fd < 0)
        m_error = QStringLiteral("the descriptor could not be kept");
}

QLNLogindInhibitor::~QLNLogindInhibitor()
{
    release();
}

void QLNLogindInhibitor::release()
{
    if (m_fd >= 0)
        ::close(m_fd);
    // Back to -1, so a second release(), or the destructor after it, does not close a number that
    // may since belong to another file.
    m_fd = -1;
}

} // namespace app
