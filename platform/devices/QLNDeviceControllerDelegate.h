#pragma once
// How a plug-in reports to the device controller. Calls may come from the plug-in's own threads.
#include <QList>
#include <QString>
#include <QVariantMap>
#include <optional>

#include "platform/devices/QLNDevice.h"

class QLNDeviceControllerDelegate
{
public:
    virtual ~QLNDeviceControllerDelegate() = default;

    virtual void deviceAppeared(const QLNDeviceRef& device) = 0;
    virtual void deviceDisappeared(const QLNDeviceRef& device) = 0;
    virtual void inputsAdded(const QList<QLNVideoInputRef>& inputs) = 0;
    virtual void inputsRemoved(const QList<QLNVideoInputRef>& inputs) = 0;
    virtual void outputsAdded(const QList<QLNVideoOutputRef>& outputs) = 0;
    virtual void outputsRemoved(const QList<QLNVideoOutputRef>& outputs) = 0;
    virtual void deviceConfigurationWillChange(const QLNDeviceRef& device, bool forcingStreamToStop) = 0;
    virtual void deviceConfigurationChanged(const QLNDeviceRef& device) = 0;
    virtual void logMessage(const QString& text, int level, bool show) = 0;
    // Options for a plug-in's device search; none when the controller has nothing to say.
    virtual std::optional<QVariantMap> searchOptionsForDeviceType(int64_t) { return std::nullopt; }
};
