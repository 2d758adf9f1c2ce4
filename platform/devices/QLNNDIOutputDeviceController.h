#pragma once
// Plug-ins that publish network outputs on request (device type 10) implement this too, declared
// in Q_INTERFACES so that qobject_cast finds it. No plug-in of this system does (the vendor SDK
// is not available), so the device controller offers none.
#include <QString>
#include <QtPlugin>

#include "platform/devices/QLNVideoOutput.h"

#define QLNNDIOutputDeviceController_iid "com.quillonmedia.QLNNDIOutputDeviceController/1.0"

class QLNNDIOutputDeviceController
{
public:
    virtual ~QLNNDIOutputDeviceController() = default;

    virtual QLNVideoOutputRef createNDIOutputWithName(const QString& name, const QString& uniqueID,
                                                      const QString& publishedName, bool hidden) = 0;
};

Q_DECLARE_INTERFACE(QLNNDIOutputDeviceController, QLNNDIOutputDeviceController_iid)
