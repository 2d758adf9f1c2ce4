#pragma once
// The stand-in for the platform's GPU device: one OpenGL ES 3 context on a surfaceless EGL
// display (Mesa's software renderer where the machine has no GPU), and the factory of the
// textures, libraries, pipeline states and command buffers that work in it.
//
// Thread contract: an EGL context is current on one thread at a time, so every device is
// guarded by its own recursive lock. Each GL step of this layer (an upload, a read-back, a
// pipeline build, and a render encoder from creation to endEncoding) runs inside a Scope,
// which takes the lock and makes the context current on the calling thread, then restores
// whatever context that thread had before. Objects may thus be used and released from any
// thread; GPU work of one device is serialised. Never wait for another thread that uses the
// same device while holding an encoder.
#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <memory>
#include <mutex>

#include "platform/foundation/Error.h"
#include "platform/gpu/GpuPixelFormat.h"

class GpuLibrary;
class GpuTexture;
class GpuRenderPipelineState;
class GpuCommandBuffer;
struct GpuTextureDescriptor;
struct GpuRenderPipelineDescriptor;

class GpuDevice : public std::enable_shared_from_this<GpuDevice>
{
public:
    // A new context on the process's EGL display: the surfaceless platform first, then the
    // device platform, then the default display. Null with a GpuErrorNoDevice error when none
    // gives an ES 3 context, or when VANTREL_NO_GPU is set in the environment.
    static std::shared_ptr<GpuDevice> createSystemDefaultDevice(Error* error = nullptr);
    ~GpuDevice();
    GpuDevice(const GpuDevice&) = delete;
    GpuDevice& operator=(const GpuDevice&) = delete;

    // GL_RENDERER, e.g. "llvmpipe (LLVM 15.0.6, 256 bits)".
    QString name() const { return m_name; }
    QString glVersion() const { return m_version; }
    bool supportsExtension(const char* extension) const;
    bool supportsPixelFormat(MTLPixelFormat format) const;
    int maxTextureDimension() const { return m_maxTextureSize; }

    // The application's shader library: resources/shaders.
    std::shared_ptr<GpuLibrary> newDefaultLibrary(Error* error = nullptr);
    // A library folder resources/shaders/<name> ("Deinterlace.ci").
    std::shared_ptr<GpuLibrary> newLibraryWithName(const QString& name, Error* error = nullptr);
    std::shared_ptr<GpuLibrary> newLibraryWithDirectory(const QString& path, Error* error = nullptr);
    std::shared_ptr<GpuTexture> newTexture(const GpuTextureDescriptor& descriptor, Error* error = nullptr);
    std::shared_ptr<GpuRenderPipelineState>
    newRenderPipelineState(const GpuRenderPipelineDescriptor& descriptor, Error* error = nullptr);
    std::shared_ptr<GpuCommandBuffer> newCommandBuffer();

    // Linking a program costs tens of milliseconds on the software renderer, so linked programs
    // are kept per pair of shader sources; pipeline states are still new objects each time.
    void setProgramCacheEnabled(bool enabled);
    bool programCacheEnabled() const;

    // Where the folder `relative` of the application's resources is: $VANTREL_RESOURCES_DIR, the
    // installed share/vantrel beside the program, resources/ beside it, then the source tree.
    static QString resourcePath(const QString& relative);

    class Scope
    {
    public:
        explicit Scope(const GpuDevice& device);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
        // False when the context could not be made current (the GL calls must be skipped).
        bool isCurrent() const { return m_current; }

    private:
        const GpuDevice& m_device;
        bool m_current = false;
    };

    // Internal to the layer: the program for two compiled shaders (cached or owned by the caller
    // through the returned handle), a zero-filled uniform buffer, and the GL error text.
    struct Program;
    std::shared_ptr<Program> linkProgram(unsigned vertexShader, const QByteArray& vertexKey,
                                         unsigned fragmentShader, const QByteArray& fragmentKey,
                                         Error* error);
    unsigned zeroUniformBuffer(int minimumSize);
    // A sampler object filtering linearly with clamped edges, for bindings that ask for it.
    unsigned linearSampler();
    static QString glErrorString(unsigned glError);

private:
    GpuDevice() = default;
    bool initialize(Error* error);

    void* m_display = nullptr; // EGLDisplay
    void* m_context = nullptr; // EGLContext
    QString m_name;
    QString m_version;
    QByteArray m_extensions;
    int m_maxTextureSize = 0;

    mutable std::recursive_mutex m_mutex;
    // Guarded by m_mutex: the nesting depth of scopes and what the thread had current before.
    mutable int m_depth = 0;
    mutable void* m_previousDisplay = nullptr;
    mutable void* m_previousContext = nullptr;
    mutable void* m_previousDraw = nullptr;
    mutable void* m_previousRead = nullptr;

    bool m_cacheEnabled = true;
    QHash<QByteArray, std::shared_ptr<Program>> m_programs;
    unsigned m_zeroBuffer = 0;
    int m_zeroBufferSize = 0;
    unsigned m_linearSampler = 0;
};

struct GpuDevice::Program {
    std::weak_ptr<GpuDevice> device;
    unsigned name = 0;
    int targetSizeLocation = -1;   // uniform ivec2 vt_targetSize
    int targetFormatLocation = -1; // uniform int vt_targetFormat
    // Data sizes of the blocks VertexBuffer0..3 (bindings 4..7) and FragmentBuffer0..3
    // (bindings 0..3); 0 where the program has none.
    int fragmentBlockSize[4] = {};
    int vertexBlockSize[4] = {};
    ~Program();
};
