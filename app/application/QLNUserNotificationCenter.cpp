/*
 * Sends notifications over D-Bus and routes the chosen action back by id. postNotification() sends
 * the call and returns; when the reply brings the id, it is stored with its category,
 * actionInvoked() looks it up there and notificationClosed() drops it. Categories have to be set
 * before posting, since the actions are read from them at that moment.
 */
#include "app/application/QLNUserNotificationCenter.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>
#include <QPointer>
#include <QVariantMap>

namespace
{
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
} // namespace

QLNUserNotificationCenter::QLNUserNotificationCenter(const QDBusConnection& bus,
                                                     const QString& applicationName, QObject* parent)
    : QObject(parent), m_bus(bus), m_applicationName(applicationName)
{
    if (m_bus.isConnected()) {
        // The slot's parameter types have to agree with the signal's D-Bus arguments: a uint id
        // and a string key here, two uints for NotificationClosed.
        m_bus.connect(kService, kPath, kService, QStringLiteral("ActionInvoked"), this,
                      SLOT(actionInvoked(uint, QString)));
        m_bus.connect(kService, kPath, kService, QStringLiteral("NotificationClosed"), this,
                      SLOT(notificationClosed(uint, uint)));
    }
}

void QLNUserNotificationCenter::setNotificationCategories(const QList<QLNNotificationCategory>& categories)
{
    m_categories = categories;
}

bool QLNUserNotificationCenter::postNotification(const QString& title, const QString& message,
                                                 const QString& categoryIdentifier)
{
    const bool active =
        m_isActive ? m_isActive() : QGuiApplication::applicationState() == Qt::ApplicationActive;
    if (active || !m_bus.isConnected())
        return false;
    QStringList actions;
    // The list alternates key and label, as in "UpgradeNotificationAction", "Upgrade"; the key is
    // what comes back in actionInvoked().
    for (const QLNNotificationCategory& c : m_categories)
        if (c.identifier == categoryIdentifier && !c.actionIdentifier.isEmpty())
            actions << c.actionIdentifier << c.actionTitle;
    QVariantMap hints;
    if (!categoryIdentifier.isEmpty())
        hints.insert(QStringLiteral("category"), categoryIdentifier);
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
    // The 0 asks for a new notification instead of replacing one, and -1 leaves the display time
    // to the service. The explicit uint and int matter, because the D-Bus signature is made from
    // the argument types.
    call << m_applicationName << uint(0) << QString() << title << message << actions << hints << int(-1);
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, watcher, categoryIdentifier](QDBusPendingCallWatcher*) {
                const QDBusPendingReply<uint> reply = *watcher;
                if (reply.isValid() && !categoryIdentifier.isEmpty())
                    m_categoryOfNotification.insert(reply.value(), categoryIdentifier);
                watcher->deleteLater();
            });
    return true;
}

void QLNUserNotificationCenter::actionInvoked(uint id, const QString& actionKey)
{
    const auto it = m_categoryOfNotification.constFind(id);
    if (it == m_categoryOfNotification.constEnd())
        return; // another application's notification
    if (m_responseHandler)
        m_responseHandler(it.value(), actionKey);
}

void QLNUserNotificationCenter::notificationClosed(uint id, uint)
{
    m_categoryOfNotification.remove(id);
}
