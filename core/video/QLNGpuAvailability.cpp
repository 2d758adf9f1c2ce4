/*
 * Logs the loss of the GPU once, using a process-wide atomic flag.
 */
#include "core/video/QLNGpuAvailability.h"

#include <atomic>

#include "core/log/QLNLogController.h"

namespace
{
std::atomic<bool> reported{false};
}

void QLNGpuAvailability::reportUnavailable(const Error& reason)
{
    // The exchange tests and sets in one step, so of several threads failing together exactly one
    // writes the line.
    if (reported.exchange(true))
        return;
    const QString why = reason.isNull() ? QStringLiteral("unknown reason") : reason.localizedDescription();
    QLNLogController::sharedLogController().logMessage(
        QStringLiteral("No GPU context (%1): GPU shaders and textures are unavailable, CPU conversions go on")
            .arg(why),
        1, false);
}

bool QLNGpuAvailability::wasReported()
{
    return reported.load();
}

void QLNGpuAvailability::resetReportForTesting()
{
    reported.store(false);
}
