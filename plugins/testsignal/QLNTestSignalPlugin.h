/*
 * Declares a device source with no hardware behind it, so the driver checks answer true and
 * start() has nothing to do. setDelegate() has to come before searchCards() for the delegate's
 * options to count and for the device to be announced to it.
 */
#pragma once
// The test-signal device plug-in: one device with a configurable number of inputs (default 4;
// the device controller's search options "numberOfInputs", else the environment variable
// VANTREL_TESTSIGNAL_INPUTS; 1 to 16).
#include <QObject>

#include "platform/devices/QLNDeviceControllerPlugin.h"

class QLNTestSignalPlugin : public QObject, public QLNDeviceControllerPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QLNDeviceControllerPlugin_iid FILE "testsignal.json")
    Q_INTERFACES(QLNDeviceControllerPlugin)

public:
    static constexpr int kDefaultNumberOfInputs = 4;
    static constexpr int kMaximumNumberOfInputs = 16;

    QLNTestSignalPlugin();
    ~QLNTestSignalPlugin() override;

    QString pluginName() const override { return QStringLiteral("Test Signal"); }
    QString pluginVersionString() const override { return QStringLiteral("1.0"); }
    bool driversSupportsARM64() const override { return true; }
    QString apiVersionString() const override { return QStringLiteral("1.0"); }
    std::optional<QString> SDKVersionString() const override { return QStringLiteral("1.0"); }
    bool driverIsInstalled() const override { return true; }
    bool driverIsUpToDate() const override { return true; }
    bool driverVersionSupported() const override { return true; }
    QList<QLNDeviceRef> devices() const override;
    int64_t deviceType() const override { return QLNDeviceTypeTestSignal; }
    void searchCards() override;
    // Nothing to cancel: searchCards() does its whole work before it returns.
    void stopSearchingCards() override {}
    void setDelegate(QLNDeviceControllerDelegate* delegate) override { m_delegate = delegate; }
    bool start() override { return true; }
    bool stop() override;

private:
    int numberOfInputs() const;

    // Not owned; null until setDelegate() is called, so each use tests it first.
    QLNDeviceControllerDelegate* m_delegate = nullptr;
    // Null until the first searchCards(), and kept through stop(), so a later search neither
    // rebuilds the inputs nor announces the device again.
    QLNDeviceRef m_device;
};
