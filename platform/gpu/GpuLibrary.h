#pragma once
// A shader library: a folder of GLSL ES 3.00 sources, one per function, named
// <function>.vert or <function>.frag (without a #version line). Every *.frag.glsl /
// *.vert.glsl file of the folder is a shared prelude placed before each fragment / vertex
// function. Sources are read when the library is made and compiled when a function is asked for.
#include <QHash>
#include <QString>
#include <QStringList>
#include <memory>

#include "platform/foundation/Error.h"
#include "platform/gpu/GpuFunction.h"

class GpuDevice;

class GpuLibrary
{
public:
    static std::shared_ptr<GpuLibrary> create(std::shared_ptr<GpuDevice> device, const QString& directory,
                                              Error* error = nullptr);

    QString path() const { return m_path; }
    QStringList functionNames() const;
    // A new, compiled function; null when the library has no function of that name, or with
    // a GpuErrorCompileFailure error (the compiler's log) when it does not compile.
    std::shared_ptr<GpuFunction> newFunctionWithName(const QString& name, Error* error = nullptr) const;
    const std::shared_ptr<GpuDevice>& device() const { return m_device; }

private:
    GpuLibrary() = default;
    struct Entry {
        GpuFunctionType type;
        QByteArray source;
    };
    std::shared_ptr<GpuDevice> m_device;
    QString m_path;
    QHash<QString, Entry> m_functions;
};
