#pragma once
// The virtual-output plug-in (device type 3): one device whose outputs are made on request
// (createVirtualOutputWithName, or added by hand) and pull their frames like real outputs.
// Thread-safe: outputs may be made and removed from any thread; the delegate is told on the
// calling thread, after the plug-in's own lists changed.
#include <QObject>
#include <mutex>

#include "platform/devices/QLNDeviceControllerPlugin.h"
#include "platform/devices/QLNManualVideoInOutputDeviceController.h"
#include "platform/devices/QLNVirtualOutputDeviceController.h"

class QLNVirtualOutput;

class QLNVirtualOutputPlugin : public QObject,
                               public QLNDeviceControllerPlugin,
                               public QLNVirtualOutputDeviceController,
                               public QLNManualVideoInOutputDeviceController
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QLNDeviceControllerPlugin_iid FILE "virtualoutput.json")
    Q_INTERFACES(
        QLNDeviceControllerPlugin QLNVirtualOutputDeviceController QLNManualVideoInOutputDeviceController)

public:
    QLNVirtualOutputPlugin();
    ~QLNVirtualOutputPlugin() override;

    QString pluginName() const override { return QStringLiteral("Virtual Output"); }
    QString pluginVersionString() const override { return QStringLiteral("1.0"); }
    bool driversSupportsARM64() const override { return true; }
    // No driver: nothing to install or update.
    QString apiVersionString() const override { return QStringLiteral("1.0"); }
    bool driverIsInstalled() const override { return true; }
    bool driverIsUpToDate() const override { return true; }
    bool driverVersionSupported() const override { return true; }
    QList<QLNDeviceRef> devices() const override { return {m_device}; }
    int64_t deviceType() const override { return QLNDeviceTypeVirtualOutput; }
    void searchCards() override;
    void stopSearchingCards() override {}
    void setDelegate(QLNDeviceControllerDelegate* delegate) override;
    bool start() override { return true; }
    bool stop() override;

    QLNVideoOutputRef createVirtualOutputWithName(const QString& name, const QString& uniqueID,
                                                  bool hidden) override;

    // Makes no inputs.
    QLNVideoInputRef addVideoInputWithName(const QString&, const QString&, const QVariant&,
                                           const QVariantMap&, bool) override
    {
        return nullptr;
    }
    void removeVideoInput(const QLNVideoInputRef&, bool) override {}
    QLNVideoOutputRef addVideoOuputWithName(const QString& name, const QString& uniqueID,
                                            const QVariant& card, const QVariantMap& options,
                                            bool addToUserDefaults) override;
    void removeVideoOutput(const QLNVideoOutputRef& output, bool removeFromUserDefaults) override;

private:
    QLNDeviceControllerDelegate* delegate() const;

    const QLNDeviceRef m_device;
    mutable std::mutex m_lock; // guards the members below and the device's output list changes
    QLNDeviceControllerDelegate* m_delegate = nullptr;
    bool m_reported = false;
    QList<std::shared_ptr<QLNVirtualOutput>> m_hiddenOutputs;
};
