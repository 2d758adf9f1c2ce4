#pragma once
// Where the machine has no usable GPU context (no EGL display, EGL failing, the shader library
// missing), everything drawn on the GPU answers none while the CPU paths go on. The reason is
// written to the technical log once per process, not on every failing call, so a machine
// without a GPU does not fill its log.
#include "platform/foundation/Error.h"

class QLNGpuAvailability
{
public:
    // The first call writes one line with the reason; later calls do nothing.
    static void reportUnavailable(const Error& reason);
    static bool wasReported();
    // Lets the next report be written again (tests that force the GPU away).
    static void resetReportForTesting();
};
