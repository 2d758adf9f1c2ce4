/*
 * Deletes the compiled shader within its device's scope, if both shader and device exist.
 */
#include "platform/gpu/GpuFunction.h"

#include <GLES3/gl3.h>

#include "platform/gpu/GpuDevice.h"

GpuFunction::~GpuFunction()
{
    if (!m_shader || !m_device)
        return;
    GpuDevice::Scope scope(*m_device);
    if (scope.isCurrent())
        glDeleteShader(m_shader);
}
