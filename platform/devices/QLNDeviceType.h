#pragma once
#include <cstdint>

// Device type numbers (logos 0-15 and the numbers the engines test).
enum QLNDeviceType : int64_t {
    QLNDeviceTypeVirtualOutput = 3,
    QLNDeviceTypeNDI = 10,
    QLNDeviceTypeTestSignal = 12,
    QLNDeviceTypeMultiDevicesOutput = 13,
    QLNDeviceTypeMultiDevicesInput = 14,
    QLNDeviceTypeNone = 17,
};
