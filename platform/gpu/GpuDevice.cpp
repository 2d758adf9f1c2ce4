/*
 * Opens one EGL display for the process, gives each device its own OpenGL ES 3 context on it, and
 * builds textures, programs and pipeline states in that context. GL work goes through Scope, which
 * locks the device, makes the context current and puts the thread's former context back when the
 * outermost scope ends. A device is usable only after initialize has succeeded, since the format
 * and size checks read the extension list and limit it stores. Pipeline states get their program
 * from linkProgram, which shares linked programs through a cache keyed by both shader sources. The
 * factories that can fail return null and describe the reason in the Error.
 */
#include "platform/gpu/GpuDevice.h"
#include "platform/foundation/Resources.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
// gl2ext.h needs the core declarations first.
#include <GLES3/gl3.h>

#include <GLES2/gl2ext.h>

#include <cstring>
#include <vector>

#include "platform/gpu/GpuCommandBuffer.h"
#include "platform/gpu/GpuError.h"
#include "platform/gpu/GpuFunction.h"
#include "platform/gpu/GpuLibrary.h"
#include "platform/gpu/GpuRenderPipelineState.h"
#include "platform/gpu/GpuTexture.h"
#include "platform/gpu/GpuTextureDescriptor.h"

namespace
{

// Pads the code to four hex digits, so EGL_NOT_INITIALIZED gives "EGL error 0x3001".
QString eglErrorString(EGLint e)
{
    return QStringLiteral("EGL error 0x%1").arg(unsigned(e), 4, 16, QLatin1Char('0'));
}

// One display for the process, initialised once and never terminated: eglTerminate would end
// the contexts of every other device on the same display.
struct ProcessDisplay {
    // Stays EGL_NO_DISPLAY when nothing could be opened; test this and not the text below, which
    // may hold an earlier candidate's failure even after a success.
    EGLDisplay display = EGL_NO_DISPLAY;
    QString failure;
};

// Collects the possible displays in order of preference and returns the first that initialises.
ProcessDisplay openDisplay()
{
    ProcessDisplay result;
    // Asked without a display, this lists the client extensions; it is null where EGL has no such
    // list, so hasClient checks the pointer before searching.
    const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    auto hasClient = [&](const char* name) {
        return clientExtensions && std::strstr(clientExtensions, name) != nullptr;
    };
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    std::vector<EGLDisplay> candidates;
    if (getPlatformDisplay && hasClient("EGL_MESA_platform_surfaceless"))
        candidates.push_back(getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr));
    if (getPlatformDisplay && hasClient("EGL_EXT_platform_device")) {
        auto queryDevices =
            reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
        // At most eight devices are tried; count receives how many were filled in.
        EGLDeviceEXT devices[8];
        EGLint count = 0;
        if (queryDevices && queryDevices(8, devices, &count)) {
            for (EGLint i = 0; i < count; ++i)
                candidates.push_back(getPlatformDisplay(EGL_PLATFORM_DEVICE_EXT, devices[i], nullptr));
        }
    }
    // Added unconditionally, so there is at least one candidate even without the platform
    // extensions.
    candidates.push_back(eglGetDisplay(EGL_DEFAULT_DISPLAY));
    for (EGLDisplay d : candidates) {
        if (d == EGL_NO_DISPLAY)
            continue;
        if (eglInitialize(d, nullptr, nullptr)) {
            result.display = d;
            return result;
        }
        // Each failure replaces the one before, so the caller hears about the last candidate that
        // failed.
        result.failure = QStringLiteral("eglInitialize failed (%1)").arg(eglErrorString(eglGetError()));
    }
    // Still empty only when every candidate was EGL_NO_DISPLAY and none reached eglInitialize.
    if (result.failure.isEmpty())
        result.failure = QStringLiteral("No EGL display is available");
    return result;
}

const ProcessDisplay& processDisplay()
{
    // The language runs this initialiser once, even with several threads arriving together. A
    // failure is kept as well, so later devices get the same answer without another attempt.
    static const ProcessDisplay display = openDisplay();
    return display;
}

} // namespace

// The weak pointer yields nothing once the device is being destroyed; the GL name then goes with
// its context. Otherwise the locked pointer outlives the scope, so the mutex still exists when the
// scope unlocks it.
GpuDevice::Program::~Program()
{
    if (auto d = device.lock()) {
        GpuDevice::Scope scope(*d);
        if (scope.isCurrent())
            glDeleteProgram(name);
    }
}

std::shared_ptr<GpuDevice> GpuDevice::createSystemDefaultDevice(Error* error)
{
    // Only the presence of the variable counts, so setting it to 0 disables the GPU too.
    if (qEnvironmentVariableIsSet("VANTREL_NO_GPU")) {
        setError(error, gpuError(GpuErrorNoDevice, QStringLiteral("GPU use is disabled (VANTREL_NO_GPU)")));
        return nullptr;
    }
    // The constructor is private, so make_shared cannot reach it. If initialize fails, the
    // destructor copes with a device that has no context.
    std::shared_ptr<GpuDevice> device(new GpuDevice);
    if (!device->initialize(error))
        return nullptr;
    return device;
}

bool GpuDevice::initialize(Error* error)
{
    const ProcessDisplay& pd = processDisplay();
    if (pd.display == EGL_NO_DISPLAY) {
        setError(error, gpuError(GpuErrorNoDevice, pd.failure));
        return false;
    }
    // Stored before the context is made, because Scope reads both members to make the context
    // current.
    m_display = pd.display;
    const char* displayExtensions = eglQueryString(pd.display, EGL_EXTENSIONS);
    // With either extension a context can be made without a config; otherwise one must be chosen
    // below.
    const bool configless =
        displayExtensions && (std::strstr(displayExtensions, "EGL_KHR_no_config_context") ||
                              std::strstr(displayExtensions, "EGL_MESA_configless_context"));
    const bool surfaceless =
        displayExtensions && std::strstr(displayExtensions, "EGL_KHR_surfaceless_context");
    // Scope makes the context current with EGL_NO_SURFACE for both drawing and reading, which
    // depends on this extension.
    if (!surfaceless) {
        setError(error, gpuError(GpuErrorNoDevice,
                                 QStringLiteral("The EGL display cannot make surfaceless contexts")));
        return false;
    }
    // eglCreateContext makes a context for the API bound on the calling thread, so this has to
    // come first.
    if (!eglBindAPI(EGL_OPENGL_ES_API)) {
        setError(error, gpuError(GpuErrorNoDevice, QStringLiteral("OpenGL ES is not available through EGL")));
        return false;
    }
    EGLConfig config = EGL_NO_CONFIG_KHR;
    if (!configless) {
        // The surface type is named because EGL would otherwise look for window support, which a
        // display without windows may not offer.
        const EGLint wanted[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES3_BIT, EGL_SURFACE_TYPE, EGL_PBUFFER_BIT,
                                 EGL_NONE};
        EGLint count = 0;
        // eglChooseConfig can succeed and match nothing, so the count is tested as well as the
        // result.
        if (!eglChooseConfig(pd.display, wanted, &config, 1, &count) || count < 1) {
            setError(error,
                     gpuError(GpuErrorNoDevice, QStringLiteral("No EGL configuration for OpenGL ES 3")));
            return false;
        }
    }
    const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 0, EGL_NONE};
    m_context = eglCreateContext(pd.display, config, EGL_NO_CONTEXT, attributes);
    if (m_context == EGL_NO_CONTEXT) {
        // Kept as plain null, which the destructor takes to mean that there is nothing to destroy.
        m_context = nullptr;
        setError(error,
                 gpuError(GpuErrorNoDevice, QStringLiteral("Failed to create an OpenGL ES 3 context (%1)")
                                                .arg(eglErrorString(eglGetError()))));
        return false;
    }
    // The glGetString, glGetIntegerv and glPixelStorei calls below need a current context. The
    // scope ends on return and leaves the calling thread as it was.
    Scope scope(*this);
    if (!scope.isCurrent()) {
        setError(error, gpuError(GpuErrorNoDevice,
                                 QStringLiteral("Failed to make the OpenGL ES context current (%1)")
                                     .arg(eglErrorString(eglGetError()))));
        return false;
    }
    m_name = QString::fromLatin1(reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
    m_version = QString::fromLatin1(reinterpret_cast<const char*>(glGetString(GL_VERSION)));
    // Kept as one space-separated string, so supportsExtension can answer later without entering a
    // scope.
    m_extensions = QByteArray(reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS)));
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &m_maxTextureSize);
    // Rows of client memory are tightly described by ROW_LENGTH; no 4-byte row rounding.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // With the default alignment of 4, a row of five one-byte pixels would take 8 bytes in client
    // memory; with 1 it takes 5. These settings belong to the context, so they persist across
    // scopes.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    return true;
}

GpuDevice::~GpuDevice()
{
    // A device whose initialize failed before making a context owns no GL objects.
    if (!m_context)
        return;
    {
        // The inner block ends the scope before eglDestroyContext, so the thread has its former
        // context back by then.
        Scope scope(*this);
        // The device's weak pointers have already expired here, so the Program destructors make no
        // GL calls; destroying the context releases those names.
        m_programs.clear();
        if (scope.isCurrent() && m_zeroBuffer)
            glDeleteBuffers(1, &m_zeroBuffer);
        if (scope.isCurrent() && m_linearSampler)
            glDeleteSamplers(1, &m_linearSampler);
    }
    eglDestroyContext(m_display, m_context);
}

// Compares whole names, so a longer extension name that merely begins with the wanted one does not
// match, as it would in a substring search.
bool GpuDevice::supportsExtension(const char* extension) const
{
    const QByteArray name(extension);
    for (const QByteArray& e : m_extensions.split(' ')) {
        if (e == name)
            return true;
    }
    return false;
}

bool GpuDevice::supportsPixelFormat(MTLPixelFormat format) const
{
    // Null for a format the table does not know, which counts as unsupported.
    const GpuPixelFormatInfo* f = gpuPixelFormatInfo(format);
    if (!f)
        return false;
    if (f->needsNorm16 && !supportsExtension("GL_EXT_texture_norm16"))
        return false;
    // Both are needed: one allows textures in BGRA order, the other allows reading pixels back in
    // that order.
    if (f->needsBGRA && !(supportsExtension("GL_EXT_texture_format_BGRA8888") &&
                          supportsExtension("GL_EXT_read_format_bgra")))
        return false;
    return true;
}

GpuDevice::Scope::Scope(const GpuDevice& device) : m_device(device)
{
    // The lock is recursive, so a method that opens a scope can call another that does the same;
    // other threads wait here until the outermost scope ends.
    device.m_mutex.lock();
    // Only the outermost scope saves the thread's state. A nested one, taking the depth from 1 to
    // 2, would find our own context current and overwrite what has to be restored.
    if (device.m_depth++ == 0) {
        device.m_previousDisplay = eglGetCurrentDisplay();
        device.m_previousContext = eglGetCurrentContext();
        device.m_previousDraw = eglGetCurrentSurface(EGL_DRAW);
        device.m_previousRead = eglGetCurrentSurface(EGL_READ);
        if (device.m_previousContext != device.m_context)
            eglMakeCurrent(device.m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, device.m_context);
    }
    // Asks EGL what is current instead of relying on the switch having worked. The first test
    // matters because a null context would otherwise equal "no current context" and pass.
    m_current = device.m_context && eglGetCurrentContext() == device.m_context;
}

GpuDevice::Scope::~Scope()
{
    const GpuDevice& d = m_device;
    // Going from 2 to 1 leaves the context in place for the enclosing scope. Nothing needs
    // restoring either if our context was current before the first scope.
    if (--d.m_depth == 0 && d.m_previousContext != d.m_context) {
        // Give the thread back what it had: another context, or none so that the next thread
        // can take ours.
        if (d.m_previousContext != EGL_NO_CONTEXT)
            eglMakeCurrent(d.m_previousDisplay, d.m_previousDraw, d.m_previousRead, d.m_previousContext);
        else
            eglMakeCurrent(d.m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    // Unlocked last: the saved fields are guarded by this mutex, and the context must be off this
    // thread before another can make it current.
    d.m_mutex.unlock();
}

QString GpuDevice::resourcePath(const QString& relative)
{
    return pathForResource(relative);
}

std::shared_ptr<GpuLibrary> GpuDevice::newDefaultLibrary(Error* error)
{
    return newLibraryWithName(QString(), error);
}

std::shared_ptr<GpuLibrary> GpuDevice::newLibraryWithName(const QString& name, Error* error)
{
    // An empty name means the root folder "shaders"; "Deinterlace.ci" becomes
    // "shaders/Deinterlace.ci".
    const QString relative = name.isEmpty() ? QStringLiteral("shaders") : QStringLiteral("shaders/") + name;
    const QString path = resourcePath(relative);
    if (path.isEmpty()) {
        setError(
            error,
            gpuError(
                GpuErrorMissingLibrary,
                QStringLiteral("No shader library \"%1\" among the application's resources").arg(relative)));
        return nullptr;
    }
    return newLibraryWithDirectory(path, error);
}

std::shared_ptr<GpuLibrary> GpuDevice::newLibraryWithDirectory(const QString& path, Error* error)
{
    // shared_from_this needs a device already owned by a shared_ptr, which
    // createSystemDefaultDevice provides.
    return GpuLibrary::create(shared_from_this(), path, error);
}

// Checks the descriptor, allocates a single-level texture of undefined content, and reports any GL
// error from the whole sequence at the end.
std::shared_ptr<GpuTexture> GpuDevice::newTexture(const GpuTextureDescriptor& descriptor, Error* error)
{
    const GpuPixelFormatInfo* f = gpuPixelFormatInfo(descriptor.pixelFormat);
    if (!f || !supportsPixelFormat(descriptor.pixelFormat)) {
        setError(error, gpuError(GpuErrorUnsupported,
                                 QStringLiteral("Pixel format %1 is not supported by this device")
                                     .arg(descriptor.pixelFormat)));
        return nullptr;
    }
    // Width is given in pixels while the GL limit is in texels. With two pixels per texel and a
    // limit of 16384, widths up to 32768 pass; rows are not packed, so the height keeps the plain
    // limit.
    if (descriptor.width <= 0 || descriptor.height <= 0 ||
        descriptor.width > m_maxTextureSize * f->pixelsPerTexel || descriptor.height > m_maxTextureSize) {
        setError(
            error,
            gpuError(
                GpuErrorInvalidArgument,
                QStringLiteral("Invalid texture size %1x%2").arg(descriptor.width).arg(descriptor.height)));
        return nullptr;
    }
    std::shared_ptr<GpuTexture> texture(new GpuTexture);
    texture->m_device = shared_from_this();
    texture->m_format = descriptor.pixelFormat;
    texture->m_width = descriptor.width;
    texture->m_height = descriptor.height;
    // The width GL sees, as opposed to m_width in pixels; both allocation calls below use it.
    texture->m_texelWidth = gpuTexelsForPixels(descriptor.pixelFormat, descriptor.width);
    texture->m_usage = descriptor.usage;
    texture->m_label = descriptor.label;

    Scope scope(*this);
    if (!scope.isCurrent()) {
        setError(error, gpuError(GpuErrorNoDevice, QStringLiteral("The GPU context is not available")));
        return nullptr;
    }
    // GL keeps errors until they are read. Clearing old ones makes the check after the allocation
    // speak only for this texture.
    while (glGetError() != GL_NO_ERROR) {
    }
    glGenTextures(1, &texture->m_name);
    glBindTexture(GL_TEXTURE_2D, texture->m_name);
    if (f->needsBGRA) // unsized format: no immutable storage for it in ES
        glTexImage2D(GL_TEXTURE_2D, 0, GLint(f->internalFormat), texture->m_texelWidth, descriptor.height, 0,
                     f->dataFormat, f->dataType, nullptr);
    else
        glTexStorage2D(GL_TEXTURE_2D, 1, f->internalFormat, texture->m_texelWidth, descriptor.height);
    // GL's default minifying filter expects mipmaps, and a mutable texture with only level 0 would
    // then be incomplete and sample as black. Bindings that want smoothing use linearSampler
    // instead.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_2D, 0);
    // One check covers every call since the errors were cleared, so an unsupported size or lack of
    // memory is caught here.
    if (const GLenum e = glGetError(); e != GL_NO_ERROR) {
        setError(error, gpuError(GpuErrorExecution, QStringLiteral("Failed to create a %1 texture %2x%3: %4")
                                                        .arg(QLatin1String(f->name))
                                                        .arg(descriptor.width)
                                                        .arg(descriptor.height)
                                                        .arg(glErrorString(e))));
        return nullptr;
    }
    return texture;
}

// Validates the functions and attachment formats before linking, so a bad descriptor costs no GL
// work.
std::shared_ptr<GpuRenderPipelineState>
GpuDevice::newRenderPipelineState(const GpuRenderPipelineDescriptor& descriptor, Error* error)
{
    const auto& v = descriptor.vertexFunction;
    const auto& f = descriptor.fragmentFunction;
    if (!v || v->functionType() != GpuFunctionType::Vertex || !f ||
        f->functionType() != GpuFunctionType::Fragment) {
        setError(error, gpuError(GpuErrorInvalidArgument,
                                 QStringLiteral("A render pipeline needs a vertex and a fragment function")));
        return nullptr;
    }
    // Shader names have meaning only in the context that created them, and each device has its
    // own.
    if (v->device().get() != this || f->device().get() != this) {
        setError(error,
                 gpuError(GpuErrorInvalidArgument, QStringLiteral("The functions belong to another device")));
        return nullptr;
    }
    if (descriptor.sampleCount != 1) {
        setError(error,
                 gpuError(GpuErrorUnsupported,
                          QStringLiteral("Sample count %1 is not supported").arg(descriptor.sampleCount)));
        return nullptr;
    }
    bool any = false;
    // Unused slots are skipped wherever they stand, so gaps are allowed, but at least one slot
    // must hold a renderable format.
    for (MTLPixelFormat format : descriptor.colorAttachmentPixelFormats) {
        if (format == MTLPixelFormatInvalid)
            continue;
        const GpuPixelFormatInfo* info = gpuPixelFormatInfo(format);
        if (!info || !info->renderable || !supportsPixelFormat(format)) {
            setError(error, gpuError(GpuErrorUnsupported,
                                     QStringLiteral("Pixel format %1 is not renderable").arg(format)));
            return nullptr;
        }
        any = true;
    }
    if (!any) {
        setError(error, gpuError(GpuErrorInvalidArgument,
                                 QStringLiteral("A render pipeline needs a colour attachment")));
        return nullptr;
    }
    auto program = linkProgram(v->glShader(), v->sourceKey(), f->glShader(), f->sourceKey(), error);
    if (!program)
        return nullptr;
    std::shared_ptr<GpuRenderPipelineState> state(new GpuRenderPipelineState);
    state->m_device = shared_from_this();
    state->m_program = std::move(program);
    state->m_label = descriptor.label;
    // Copies every slot, including the invalid ones, so the indexes still match the attachments.
    std::copy(std::begin(descriptor.colorAttachmentPixelFormats),
              std::end(descriptor.colorAttachmentPixelFormats), state->m_formats);
    return state;
}

// Returns the cached program for this pair of sources, or links a new one and fixes its sampler
// units and block bindings once, so they need not be set for each draw.
std::shared_ptr<GpuDevice::Program> GpuDevice::linkProgram(unsigned vertexShader, const QByteArray& vertexKey,
                                                           unsigned fragmentShader,
                                                           const QByteArray& fragmentKey, Error* error)
{
    Scope scope(*this);
    if (!scope.isCurrent()) {
        setError(error, gpuError(GpuErrorNoDevice, QStringLiteral("The GPU context is not available")));
        return nullptr;
    }
    // The vertex key comes first, so keys "a" and "b" give "a|b". Functions made separately from
    // the same source share a program if their keys are equal.
    const QByteArray key = vertexKey + '|' + fragmentKey;
    if (m_cacheEnabled) {
        // A missing key yields a null pointer, which falls through to linking. A failed link is
        // not cached, so it is tried again next time.
        if (auto found = m_programs.value(key))
            return found;
    }
    const GLuint name = glCreateProgram();
    glAttachShader(name, vertexShader);
    glAttachShader(name, fragmentShader);
    glLinkProgram(name);
    GLint linked = GL_FALSE;
    glGetProgramiv(name, GL_LINK_STATUS, &linked);
    if (!linked) {
        GLint length = 0;
        glGetProgramiv(name, GL_INFO_LOG_LENGTH, &length);
        // The reported length includes the terminating zero and may be 0; at least one byte keeps
        // the text terminated.
        QByteArray log(std::max(length, 1), '\0');
        glGetProgramInfoLog(name, length, nullptr, log.data());
        // Deleted only after the log has been read, since the log belongs to the program. No
        // Program object exists yet to do it.
        glDeleteProgram(name);
        setError(error,
                 gpuError(GpuErrorLinkFailure, QStringLiteral("Failed to link the pipeline's program: %1")
                                                   .arg(QString::fromUtf8(log.constData()).trimmed())));
        return nullptr;
    }
    auto program = std::make_shared<Program>();
    // Weak because the device's cache owns programs; a strong pointer would form a cycle and keep
    // the device alive.
    program->device = weak_from_this();
    program->name = name;
    program->targetSizeLocation = glGetUniformLocation(name, "vt_targetSize");
    program->targetFormatLocation = glGetUniformLocation(name, "vt_targetFormat");
    // glUniform1i writes to the program in use, so it must be installed before the samplers are
    // set.
    glUseProgram(name);
    for (int i = 0; i < 4; ++i) {
        const QByteArray sampler = "texture" + QByteArray::number(i);
        const GLint location = glGetUniformLocation(name, sampler.constData());
        // The location is -1 when the shader has no such sampler or does not use it. Otherwise
        // "texture2" reads from texture unit 2.
        if (location >= 0)
            glUniform1i(location, i);
        const QByteArray fragmentBlock = "FragmentBuffer" + QByteArray::number(i);
        const QByteArray vertexBlock = "VertexBuffer" + QByteArray::number(i);
        // Blocks the program lacks are skipped and keep the size 0 they started with.
        if (const GLuint index = glGetUniformBlockIndex(name, fragmentBlock.constData());
            index != GL_INVALID_INDEX) {
            glUniformBlockBinding(name, index, GLuint(i));
            glGetActiveUniformBlockiv(name, index, GL_UNIFORM_BLOCK_DATA_SIZE,
                                      &program->fragmentBlockSize[i]);
        }
        if (const GLuint index = glGetUniformBlockIndex(name, vertexBlock.constData());
            index != GL_INVALID_INDEX) {
            // Vertex blocks sit four places higher, so VertexBuffer1 goes to binding 5 and cannot
            // collide with FragmentBuffer1 at binding 1.
            glUniformBlockBinding(name, index, GLuint(4 + i));
            glGetActiveUniformBlockiv(name, index, GL_UNIFORM_BLOCK_DATA_SIZE, &program->vertexBlockSize[i]);
        }
    }
    glUseProgram(0);
    if (m_cacheEnabled)
        m_programs.insert(key, program);
    return program;
}

void GpuDevice::setProgramCacheEnabled(bool enabled)
{
    // Gives both the lock for the cache and a current context for the programs that clearing may
    // delete. A program still held by a pipeline state survives until that is released.
    Scope scope(*this);
    m_cacheEnabled = enabled;
    if (!enabled)
        m_programs.clear();
}

bool GpuDevice::programCacheEnabled() const
{
    // Takes the lock alone, since reading the flag needs no GL context.
    std::lock_guard lock(m_mutex);
    return m_cacheEnabled;
}

unsigned GpuDevice::zeroUniformBuffer(int minimumSize)
{
    // Called inside a scope.
    if (!m_zeroBuffer)
        glGenBuffers(1, &m_zeroBuffer);
    // The buffer is left bound to GL_UNIFORM_BUFFER on return, whether or not it had to grow.
    glBindBuffer(GL_UNIFORM_BUFFER, m_zeroBuffer);
    // The storage only grows: a request for 100 bytes allocates 256, a later one for 200 reuses
    // that, and one for 300 reallocates to 300 under the same buffer name.
    if (minimumSize > m_zeroBufferSize) {
        m_zeroBufferSize = std::max(minimumSize, 256);
        const QByteArray zeros(m_zeroBufferSize, '\0');
        glBufferData(GL_UNIFORM_BUFFER, m_zeroBufferSize, zeros.constData(), GL_STATIC_DRAW);
    }
    return m_zeroBuffer;
}

unsigned GpuDevice::linearSampler()
{
    // Called inside a scope.
    if (!m_linearSampler) {
        // Made on first use and then shared. While bound to a texture unit, a sampler object
        // overrides the texture's own filters, so the GL_NEAREST set in newTexture does not apply.
        glGenSamplers(1, &m_linearSampler);
        glSamplerParameteri(m_linearSampler, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glSamplerParameteri(m_linearSampler, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glSamplerParameteri(m_linearSampler, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glSamplerParameteri(m_linearSampler, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
    return m_linearSampler;
}

// Makes no GL calls and needs no scope; the buffer holds the device, so the device outlives it.
std::shared_ptr<GpuCommandBuffer> GpuDevice::newCommandBuffer()
{
    std::shared_ptr<GpuCommandBuffer> buffer(new GpuCommandBuffer);
    buffer->m_device = shared_from_this();
    return buffer;
}

QString GpuDevice::glErrorString(unsigned e)
{
    switch (e) {
    case GL_INVALID_ENUM:
        return QStringLiteral("GL_INVALID_ENUM");
    case GL_INVALID_VALUE:
        return QStringLiteral("GL_INVALID_VALUE");
    case GL_INVALID_OPERATION:
        return QStringLiteral("GL_INVALID_OPERATION");
    case GL_INVALID_FRAMEBUFFER_OPERATION:
        return QStringLiteral("GL_INVALID_FRAMEBUFFER_OPERATION");
    case GL_OUT_OF_MEMORY:
        return QStringLiteral("GL_OUT_OF_MEMORY");
    default:
        // Codes without a name here are shown in hex, so 7 becomes "GL error 0x0007".
        return QStringLiteral("GL error 0x%1").arg(e, 4, 16, QLatin1Char('0'));
    }
}
