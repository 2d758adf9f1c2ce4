#pragma once
// Failures of the GPU layer: one domain, a code per kind, the GL or EGL detail in the description.
#include <QString>

#include "platform/foundation/Error.h"

inline const QString GpuErrorDomain = QStringLiteral("GpuErrorDomain");

enum GpuErrorCode : int {
    GpuErrorNoDevice = 1, // no usable EGL display or context
    GpuErrorInvalidArgument = 2,
    GpuErrorUnsupported = 3,    // a format or operation this device cannot do
    GpuErrorCompileFailure = 4, // a shader did not compile
    GpuErrorLinkFailure = 5,    // a pipeline's program did not link
    GpuErrorMissingLibrary = 6, // no shader library at the expected place
    GpuErrorExecution = 7,      // a GL call failed while encoding or completing
};

inline Error gpuError(int code, const QString& description)
{
    return Error::make(GpuErrorDomain, code, description);
}
