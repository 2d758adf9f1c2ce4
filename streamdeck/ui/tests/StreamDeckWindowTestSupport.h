#pragma once
// The pages window's world: a home of its own with the program's resources (pages of each model,
// the program's actions, a user's custom action), a scripted HID backend for pads, alerts that
// answer as the test says, and drags whose drop the test places on a widget.
#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/testing/FakeHIDBackend.h"
#include "platform/testing/PeerTools.h"
#include "streamdeck/QLNStreamDeckController.h"

class WindowTestEnvironment : public QLNStreamDeckEnvironment
{
public:
    explicit WindowTestEnvironment(UserDefaults& defaults) : m_defaults(defaults) {}
    QVariant settingValue(const QString& key) const override { return m_defaults.value(key); }
    void setSettingValue(const QString& key, const QVariant& value) override
    {
        m_defaults.setValue(key, value);
    }
    void postNotification(const QString& name, const void* object, const QVariantMap& info) override
    {
        NotificationCenter::defaultCenter().post(name, object, info);
    }
    Token addObserver(const QString& name, Handler handler) override
    {
        return NotificationCenter::defaultCenter().addObserver(
            name, nullptr, [handler](const Notification& n) { handler(n.object, n.userInfo); });
    }
    void removeObserver(Token token) override { NotificationCenter::defaultCenter().removeObserver(token); }
    qint64 runAlert(const QString& title, const QString& message, const QStringList& buttons) override
    {
        alerts << title + QLatin1Char('|') + message + QLatin1Char('|') + buttons.join(QLatin1Char(','));
        return answer;
    }
    QStringList alerts;
    qint64 answer = 1000;

private:
    UserDefaults& m_defaults;
};

struct WindowWorld {
    QTemporaryDir home;
    QString resources;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<WindowTestEnvironment> environment;
    std::shared_ptr<FakeHIDBackend> backend = std::make_shared<FakeHIDBackend>();
};

WindowWorld& world();

inline bool waitFor(const std::function<bool()>& done, int timeoutMs = 10000)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

inline peer::ToolRun python(const QString& script, const QStringList& args = {})
{
    return peer::runTool(QStringLiteral("/usr/bin/python3"),
                         QStringList{QStringLiteral("-c"), script} + args);
}

// Where the next drag lands: a widget (a list's viewport, a key, a pad) and a point in it, or
// nowhere. The drag's own data and operations go to it as real drag events.
struct ScriptedDrop {
    QPointer<QWidget> target;
    QPoint at;
    bool ran = false;
    bool enteredAccepted = false;
    Qt::DropAction result = Qt::IgnoreAction;
};

inline Qt::DropAction deliverDrop(QWidget* target, const QPoint& at, const QMimeData* data,
                                  Qt::DropActions supported, bool* entered = nullptr)
{
    if (!target)
        return Qt::IgnoreAction;
    QDragEnterEvent enter(at, supported, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    if (entered)
        *entered = enter.isAccepted();
    if (!enter.isAccepted())
        return Qt::IgnoreAction;
    QDragMoveEvent move(at, supported, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &move);
    QDropEvent drop(QPointF(at), supported, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    return drop.isAccepted() ? drop.dropAction() : Qt::IgnoreAction;
}
