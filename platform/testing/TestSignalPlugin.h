#pragma once
// The test-signal device plug-in loaded from the build's plug-ins folder the way the device
// controller loads it, for tests and benchmarks: started, its inputs found. Header-only, so that
// benchmarks (which do not link the test support target) share it too.
#include <QDir>
#include <QList>
#include <QPluginLoader>
#include <QString>
#include <memory>

#include "platform/devices/QLNDeviceControllerPlugin.h"
#include "platform/devices/QLNVideoInput.h"

namespace testsignal
{

class Plugin
{
public:
    // folder holds "TestSignal.so"; a build target that uses the plug-in defines
    // VANTREL_PLUGINS_DIR, the default.
    explicit Plugin(const QString& folder = defaultFolder())
        : m_loader(std::make_unique<QPluginLoader>(QDir(folder).filePath(QStringLiteral("TestSignal.so"))))
    {
        m_plugin = qobject_cast<QLNDeviceControllerPlugin*>(m_loader->instance());
        if (!m_plugin)
            return;
        m_plugin->start();
        m_plugin->searchCards();
    }
    // Stops every input; the instance itself goes with the library at exit, as the controller's.
    ~Plugin()
    {
        if (m_plugin)
            m_plugin->stop();
    }
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    static QString defaultFolder()
    {
#ifdef VANTREL_PLUGINS_DIR
        return QStringLiteral(VANTREL_PLUGINS_DIR);
#else
        return QString();
#endif
    }

    bool isLoaded() const
    {
        return m_plugin != nullptr;
    }
    // Why the plug-in could not be loaded.
    QString errorString() const
    {
        return m_loader->errorString();
    }
    QLNDeviceControllerPlugin* plugin() const
    {
        return m_plugin;
    }
    // The inputs of the plug-in's one device; empty when it did not load.
    QList<QLNVideoInputRef> inputs() const
    {
        if (!m_plugin || m_plugin->devices().isEmpty())
            return {};
        return m_plugin->devices().value(0)->inputs();
    }
    QLNVideoInputRef input(int index) const
    {
        return inputs().value(index);
    }

private:
    std::unique_ptr<QPluginLoader> m_loader;
    QLNDeviceControllerPlugin* m_plugin = nullptr;
};

} // namespace testsignal
