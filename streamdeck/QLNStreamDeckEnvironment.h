#pragma once
// What the library needs of the process it runs in: the settings store, the notification centre
// and alerts. The program hands its own (over its user defaults and notification centre) to the
// controller before first use, so one store serves the whole process. Without one, the library
// keeps settings in memory and delivers its notifications itself.
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <functional>

#include "streamdeck/QLNStreamDeckExport.h"

class QLN_STREAMDECK_EXPORT QLNStreamDeckEnvironment
{
public:
    // object: the posted object's address (a page), or null; delivered on the posting thread.
    using Handler = std::function<void(const void* object, const QVariantMap& userInfo)>;
    using Token = quint64;

    virtual ~QLNStreamDeckEnvironment() = default;

    virtual QVariant settingValue(const QString& key) const = 0;
    // An invalid value removes the setting.
    virtual void setSettingValue(const QString& key, const QVariant& value) = 0;

    virtual void postNotification(const QString& name, const void* object, const QVariantMap& userInfo) = 0;
    virtual Token addObserver(const QString& name, Handler handler) = 0;
    virtual void removeObserver(Token token) = 0;

    // A modal warning; the chosen button's response (1000 for the first).
    virtual qint64 runAlert(const QString& title, const QString& message, const QStringList& buttons) = 0;
};

// The library's own environment: settings in memory, notifications delivered synchronously.
class QLN_STREAMDECK_EXPORT QLNStreamDeckLocalEnvironment : public QLNStreamDeckEnvironment
{
public:
    QVariant settingValue(const QString& key) const override;
    void setSettingValue(const QString& key, const QVariant& value) override;
    void postNotification(const QString& name, const void* object, const QVariantMap& userInfo) override;
    Token addObserver(const QString& name, Handler handler) override;
    void removeObserver(Token token) override;
    qint64 runAlert(const QString& title, const QString& message, const QStringList& buttons) override;

private:
    struct Observer {
        Token token;
        QString name;
        std::shared_ptr<Handler> handler;
    };
    QVariantMap m_settings;
    std::vector<Observer> m_observers;
    Token m_next = 1;
};
