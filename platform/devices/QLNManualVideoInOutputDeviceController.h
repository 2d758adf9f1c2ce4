#pragma once
// Plug-ins whose inputs and outputs the user adds by hand (virtual outputs, network sources)
// implement this too, declared in Q_INTERFACES so qobject_cast finds it.
#include <QString>
#include <QVariantMap>
#include <QtPlugin>

#include "platform/devices/QLNVideoInput.h"
#include "platform/devices/QLNVideoOutput.h"

#define QLNManualVideoInOutputDeviceController_iid                                                           \
    "com.quillonmedia.QLNManualVideoInOutputDeviceController/1.0"

class QLNManualVideoInOutputDeviceController
{
public:
    virtual ~QLNManualVideoInOutputDeviceController() = default;

    // Empty name or identifier: the plug-in picks them. Null when nothing was added.
    virtual QLNVideoInputRef addVideoInputWithName(const QString& name, const QString& uniqueID,
                                                   const QVariant& card, const QVariantMap& options,
                                                   bool addToUserDefaults) = 0;
    virtual void removeVideoInput(const QLNVideoInputRef& input, bool removeFromUserDefaults) = 0;
    virtual QLNVideoOutputRef addVideoOuputWithName(const QString& name, const QString& uniqueID,
                                                    const QVariant& card, const QVariantMap& options,
                                                    bool addToUserDefaults) = 0;
    virtual void removeVideoOutput(const QLNVideoOutputRef& output, bool removeFromUserDefaults) = 0;
};

Q_DECLARE_INTERFACE(QLNManualVideoInOutputDeviceController, QLNManualVideoInOutputDeviceController_iid)
