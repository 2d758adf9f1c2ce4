#pragma once
// Plug-ins that make virtual outputs on request (device type 3) implement this too, declared in
// Q_INTERFACES so that qobject_cast finds it.
#include <QString>
#include <QtPlugin>

#include "platform/devices/QLNVideoOutput.h"

#define QLNVirtualOutputDeviceController_iid "com.quillonmedia.QLNVirtualOutputDeviceController/1.0"

class QLNVirtualOutputDeviceController
{
public:
    virtual ~QLNVirtualOutputDeviceController() = default;

    // Empty name or identifier: the plug-in picks one. An identifier already in use answers that
    // output again (saved outputs are recreated at every launch). A hidden output is not reported
    // to the delegate, so it is in no list. Null on failure.
    virtual QLNVideoOutputRef createVirtualOutputWithName(const QString& name, const QString& uniqueID,
                                                          bool hidden) = 0;
};

Q_DECLARE_INTERFACE(QLNVirtualOutputDeviceController, QLNVirtualOutputDeviceController_iid)
