#pragma once
// The controller is one per process: the test program sets up its world once (a home of its own,
// the program's resources, a scripted HID backend, the program's stores as the environment) before
// anything reaches it.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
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

// The program's side of the environment, as the application implements it.
class ProgramEnvironment : public QLNStreamDeckEnvironment
{
public:
    explicit ProgramEnvironment(UserDefaults& defaults) : m_defaults(defaults) {}
    QVariant settingValue(const QString& key) const override { return m_defaults.value(key); }
    void setSettingValue(const QString& key, const QVariant& value) override
    {
        m_defaults.setValue(key, value);
        m_defaults.synchronize();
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
    qint64 runAlert(const QString&, const QString& message, const QStringList&) override
    {
        alerts << message;
        return 1000;
    }
    QStringList alerts;

private:
    UserDefaults& m_defaults;
};

struct StreamDeckWorld {
    QTemporaryDir home;
    QString resources;
    QString defaultsPath;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<ProgramEnvironment> environment;
    std::shared_ptr<FakeHIDBackend> backend = std::make_shared<FakeHIDBackend>();
};

StreamDeckWorld& world();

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

inline QString pagesFolder(const QString& type)
{
    return QLNStreamDeckController::pathToStreamDeckUserPagesFolder() + QLatin1Char('/') + type;
}

inline QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline void writeBytes(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

inline peer::ToolRun python(const QString& script, const QStringList& args = {})
{
    return peer::runTool(QStringLiteral("/usr/bin/python3"),
                         QStringList{QStringLiteral("-c"), script} + args);
}
