/*
 * Formats each breadcrumb into one line, keeps the newest ones in a list under a mutex and passes
 * the same line to the log.
 */
#include "session/model/QLNSessionBreadcrumbs.h"

#include "core/log/QLNLogController.h"

#include <QStringList>

QLNSessionBreadcrumbs& QLNSessionBreadcrumbs::shared()
{
    static QLNSessionBreadcrumbs b;
    return b;
}

void QLNSessionBreadcrumbs::leaveBreadcrumb(const QString& message, const QVariantMap& metadata)
{
    QStringList pairs;
    // The map iterates in key order: message Open with b=2 and a=1 gives Open {a=1, b=2}.
    for (auto it = metadata.begin(); it != metadata.end(); ++it)
        pairs << it.key() + QLatin1Char('=') + it.value().toString();
    const QString line = pairs.isEmpty() ? message
                                         : message + QStringLiteral(" {") + pairs.join(QStringLiteral(", ")) +
                                               QLatin1Char('}');
    {
        std::lock_guard g(m_lock);
        m_lines.append(line);
        // With 64 lines held, the 65th drops the oldest.
        while (m_lines.size() > kCapacity)
            m_lines.removeFirst();
    }
    QLNLogController::sharedLogController().logMessage(QStringLiteral("Breadcrumb: ") + line, 2, false);
}

QStringList QLNSessionBreadcrumbs::breadcrumbs() const
{
    std::lock_guard g(m_lock);
    return m_lines;
}
