#pragma once
// The colour kernel "Deinterlace" of the application's kernel library (the shader library
// folder resources/shaders/Deinterlace.ci), run on the GPU as one draw per plane. Its one
// number chooses the method, on every plane of an 8-bit format:
//   0  field blend: each line becomes (line above + 2 × line + line below) / 4 (edges mirrored),
//      which removes combing at the cost of vertical detail;
//   1  line doubling of the first (top) field: lines 2k and 2k + 1 both take line 2k;
//   2  line doubling of the second field: both take line 2k + 1 (the last one at the bottom).
// The methods work on each byte of a line alone, so a plane is drawn as RGBA8 texels of four
// bytes whatever its format. applyOnCPU is the same kernel on the CPU: the reference the GPU
// result is held to, and the path of the recorder, which runs per frame on the CPU.
// Stateless once made; apply may be called from several threads (GPU work is serialised by
// the device).
#include <QString>
#include <memory>

#include "platform/foundation/Error.h"
#include "platform/gpu/GpuDevice.h"
#include "platform/gpu/GpuLibrary.h"
#include "platform/gpu/GpuRenderPipelineState.h"
#include "platform/media/PixelBuffer.h"

inline constexpr double QLNDeinterlaceMethodBlend = 0.0;
inline constexpr double QLNDeinterlaceMethodTopField = 1.0;
inline constexpr double QLNDeinterlaceMethodBottomField = 2.0;

class QLNDeinterlaceKernel
{
public:
    // The fragment function `name` of `library` drawn with `vertexFunction` (the default
    // library's pass-through vertex function) on the library's device; null with the reason
    // when the library has no such function, it does not compile or the pipeline does not link.
    static std::shared_ptr<QLNDeinterlaceKernel>
    kernelWithFunctionName(const QString& name, const std::shared_ptr<GpuLibrary>& library,
                           const std::shared_ptr<GpuFunction>& vertexFunction, Error* error = nullptr);
    const QString& functionName() const { return m_name; }

    // A new buffer of the input's size and format, attachments propagated; null (reason in
    // *error) for formats that are not 8 bits per component, an unknown method, rows the GPU
    // textures cannot cover, or a failed draw.
    PixelBufferRef apply(const PixelBufferRef& input, double method, Error* error = nullptr) const;

    // The same kernel on the CPU, with the same refusals.
    static PixelBufferRef applyOnCPU(const PixelBuffer& input, double method, Error* error = nullptr);

    // One plane of 8-bit samples: rowBytes bytes per line, height lines (source and destination
    // must not overlap).
    static void blendPlane(const uint8_t* src, size_t srcStride, uint8_t* dst, size_t dstStride,
                           size_t rowBytes, int height);
    static void doublePlane(const uint8_t* src, size_t srcStride, uint8_t* dst, size_t dstStride,
                            size_t rowBytes, int height, int field);

private:
    QLNDeinterlaceKernel() = default;
    // The method as an integer 0..2, or -1 (with *error) when the input cannot be deinterlaced.
    static int checkInput(const PixelBuffer& input, double method, Error* error);

    QString m_name;
    std::shared_ptr<GpuDevice> m_device;
    std::shared_ptr<GpuRenderPipelineState> m_pipeline;
};
