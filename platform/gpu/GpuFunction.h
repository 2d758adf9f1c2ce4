#pragma once
// One shader function of a library: a GLSL ES 3.00 vertex or fragment shader, compiled when the
// function is made.
#include <QByteArray>
#include <QString>
#include <memory>

class GpuDevice;

enum class GpuFunctionType { Vertex = 1, Fragment = 2 };

class GpuFunction
{
public:
    ~GpuFunction();
    GpuFunction(const GpuFunction&) = delete;
    GpuFunction& operator=(const GpuFunction&) = delete;

    QString name() const { return m_name; }
    GpuFunctionType functionType() const { return m_type; }
    const std::shared_ptr<GpuDevice>& device() const { return m_device; }
    // The full source handed to the compiler, and a key naming it for the program cache.
    const QByteArray& source() const { return m_source; }
    const QByteArray& sourceKey() const { return m_key; }
    unsigned glShader() const { return m_shader; }

private:
    friend class GpuLibrary;
    GpuFunction() = default;

    std::shared_ptr<GpuDevice> m_device;
    QString m_name;
    GpuFunctionType m_type = GpuFunctionType::Fragment;
    QByteArray m_source;
    QByteArray m_key;
    unsigned m_shader = 0;
};
