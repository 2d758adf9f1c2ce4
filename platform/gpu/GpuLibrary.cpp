/*
 * Loads a folder of shader sources into memory and compiles single functions from it on request.
 * create walks one sorted file list twice: first to join the preludes of each stage, then to build
 * the full source text of each function, which it keeps in m_functions. newFunctionWithName looks
 * a text up there, compiles it within a device scope and returns a new GpuFunction holding the
 * shader. create makes no GL shader itself, so a source that does not compile is reported only
 * when its function is asked for.
 */
#include "platform/gpu/GpuLibrary.h"

#include <GLES3/gl3.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include "platform/gpu/GpuDevice.h"
#include "platform/gpu/GpuError.h"

namespace
{
// A file that cannot be opened gives an empty array, just as an empty file does.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
} // namespace

std::shared_ptr<GpuLibrary> GpuLibrary::create(std::shared_ptr<GpuDevice> device, const QString& directory,
                                               Error* error)
{
    const QDir dir(directory);
    if (!device || !dir.exists()) {
        setError(error, gpuError(GpuErrorMissingLibrary,
                                 QStringLiteral("No shader library at \"%1\"").arg(directory)));
        return nullptr;
    }
    QByteArray fragmentPrelude;
    QByteArray vertexPrelude;
    // Sorting by name fixes the order in which preludes are joined, so a prelude can use what one
    // with an earlier name declares.
    const QStringList files = dir.entryList(QDir::Files, QDir::Name);
    for (const QString& file : files) {
        if (file.endsWith(QLatin1String(".frag.glsl")))
            fragmentPrelude += readFile(dir.filePath(file)) + '\n';
        else if (file.endsWith(QLatin1String(".vert.glsl")))
            vertexPrelude += readFile(dir.filePath(file)) + '\n';
    }
    std::shared_ptr<GpuLibrary> library(new GpuLibrary);
    library->m_device = std::move(device);
    library->m_path = dir.absolutePath();
    for (const QString& file : files) {
        const bool vertex = file.endsWith(QLatin1String(".vert"));
        // Prelude files end in .glsl, so they fail both tests and do not become functions.
        if (!vertex && !file.endsWith(QLatin1String(".frag")))
            continue;
        // Drops the five characters of the suffix: "blur.frag" becomes "blur". Both stages share
        // one set of names, and a later insert replaces an earlier one of the same name.
        const QString name = file.left(file.size() - 5);
        // The prelude's line numbers are reset so that compiler messages point into the file.
        const QByteArray source = QByteArray("#version 300 es\n") +
                                  (vertex ? vertexPrelude : fragmentPrelude) + "#line 1\n" +
                                  readFile(dir.filePath(file));
        library->m_functions.insert(
            name, Entry{vertex ? GpuFunctionType::Vertex : GpuFunctionType::Fragment, source});
    }
    if (library->m_functions.isEmpty()) {
        setError(error,
                 gpuError(GpuErrorMissingLibrary,
                          QStringLiteral("The shader library at \"%1\" has no functions").arg(directory)));
        return nullptr;
    }
    return library;
}

QStringList GpuLibrary::functionNames() const
{
    // A QHash has no fixed key order, hence the sort.
    QStringList names = m_functions.keys();
    names.sort();
    return names;
}

std::shared_ptr<GpuFunction> GpuLibrary::newFunctionWithName(const QString& name, Error* error) const
{
    const auto it = m_functions.constFind(name);
    // An unknown name leaves error untouched, unlike the two failures below, so a caller can tell
    // them apart.
    if (it == m_functions.constEnd())
        return nullptr;
    GpuDevice::Scope scope(*m_device);
    if (!scope.isCurrent()) {
        setError(error, gpuError(GpuErrorNoDevice, QStringLiteral("The GPU context is not available")));
        return nullptr;
    }
    const GLuint shader =
        glCreateShader(it->type == GpuFunctionType::Vertex ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER);
    const char* text = it->source.constData();
    const GLint length = GLint(it->source.size());
    glShaderSource(shader, 1, &text, &length);
    glCompileShader(shader);
    GLint compiled = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    if (!compiled) {
        GLint logLength = 0;
        glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &logLength);
        // The reported length counts the closing null and is 0 when there is no log; one null byte
        // then still gives an empty message.
        QByteArray log(std::max(logLength, 1), '\0');
        glGetShaderInfoLog(shader, logLength, nullptr, log.data());
        glDeleteShader(shader);
        setError(error, gpuError(GpuErrorCompileFailure,
                                 QStringLiteral("Function \"%1\" does not compile: %2")
                                     .arg(name, QString::fromUtf8(log.constData()).trimmed())));
        return nullptr;
    }
    std::shared_ptr<GpuFunction> function(new GpuFunction);
    function->m_device = m_device;
    function->m_name = name;
    function->m_type = it->type;
    function->m_source = it->source;
    // The key covers the whole text with its prelude but not the name, so equal sources get equal
    // keys.
    function->m_key = QCryptographicHash::hash(it->source, QCryptographicHash::Sha1);
    function->m_shader = shader;
    return function;
}
