#pragma once
// Desktop notifications of the application over the freedesktop notification service
// (org.freedesktop.Notifications). Posting never waits: the Notify call is sent and its answer
// (the notification's id) arrives later on the main thread. Nothing is posted while the
// application is in front, as the platform presents nothing then. A category with actions
// ("UpgradeNotification") sends them with the notification; the service's ActionInvoked for one
// of our notifications is handed to the response handler. Main thread.
#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

struct QLNNotificationCategory {
    QString identifier;
    QString actionIdentifier; // empty: no action
    QString actionTitle;
};

class QLNUserNotificationCenter : public QObject
{
    Q_OBJECT

public:
    // The service's notification ids are per connection: one centre per bus.
    explicit QLNUserNotificationCenter(const QDBusConnection& bus, const QString& applicationName,
                                       QObject* parent = nullptr);

    void setNotificationCategories(const QList<QLNNotificationCategory>& categories);
    // Whether the application is in front; default: the GUI application's state.
    void setIsApplicationActive(std::function<bool()> isActive) { m_isActive = std::move(isActive); }
    // Told (category, action identifier) when the operator chooses an action of a notification.
    void setResponseHandler(std::function<void(const QString&, const QString&)> handler)
    {
        m_responseHandler = std::move(handler);
    }

    // False when nothing was sent (the application is in front, no bus).
    bool postNotification(const QString& title, const QString& message,
                          const QString& categoryIdentifier = {});

private slots:
    void actionInvoked(uint id, const QString& actionKey);
    void notificationClosed(uint id, uint reason);

private:
    QDBusConnection m_bus;
    QString m_applicationName;
    QList<QLNNotificationCategory> m_categories;
    std::function<bool()> m_isActive;
    std::function<void(const QString&, const QString&)> m_responseHandler;
    QHash<uint, QString> m_categoryOfNotification; // ids of ours that are still open
};
