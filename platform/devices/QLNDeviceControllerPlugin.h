#pragma once
// The principal class of a device plug-in: a QObject in a shared library of the plug-ins folder
// that implements this interface, declared with Q_INTERFACES(QLNDeviceControllerPlugin) and
// Q_PLUGIN_METADATA(IID QLNDeviceControllerPlugin_iid), created by QPluginLoader with its plain
// constructor.
#include <QList>
#include <QString>
#include <QVariant>
#include <QtPlugin>
#include <optional>

#include "platform/devices/QLNDevice.h"
#include "platform/devices/QLNDeviceControllerDelegate.h"

#define QLNDeviceControllerPlugin_iid "com.quillonmedia.QLNDeviceControllerPlugin/1.0"

class QLNDeviceControllerPlugin
{
public:
    virtual ~QLNDeviceControllerPlugin() = default;

    virtual QString pluginName() const = 0;
    virtual QString pluginVersionString() const = 0;
    virtual bool driversSupportsARM64() const = 0;
    // Installed driver version.
    virtual QString apiVersionString() const = 0;
    // None: does not answer.
    virtual std::optional<QString> SDKVersionString() const { return std::nullopt; }
    virtual bool driverIsInstalled() const = 0;
    virtual bool driverIsUpToDate() const = 0;
    virtual bool driverVersionSupported() const = 0;
    virtual QList<QLNDeviceRef> devices() const = 0;
    virtual int64_t deviceType() const = 0;
    virtual void searchCards() = 0;
    virtual void stopSearchingCards() = 0;
    // Not owned; cleared with nullptr before the controller goes.
    virtual void setDelegate(QLNDeviceControllerDelegate* delegate) = 0;
    // Optional: false means "does not answer".
    virtual bool start() { return false; }
    virtual bool stop() { return false; }
    virtual bool loadSavedSources(const QVariant&) { return false; }
};

Q_DECLARE_INTERFACE(QLNDeviceControllerPlugin, QLNDeviceControllerPlugin_iid)
