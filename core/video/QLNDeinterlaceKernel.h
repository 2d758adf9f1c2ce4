#pragma once
// The colour kernel "Deinterlace" of the application's kernel library, run on the CPU. The
// library (resource "Deinterlace.ci.metallib") names the kernels it provides, one "kernel <name>"
// line each; a kernel is made only for a name the library declares.
//
// The kernel's one number chooses the method, on every plane of an 8-bit format:
//   0  field blend: each line becomes (line above + 2 × line + line below) / 4 (edges mirrored),
//      which removes combing at the cost of vertical detail;
//   1  line doubling of the first (top) field: lines 2k and 2k + 1 both take line 2k;
//   2  line doubling of the second field: both take line 2k + 1 (the last one at the bottom).
// Stateless once made; apply may run on several threads at once.
#include <memory>
#include <QByteArray>
#include <QString>

#include "platform/foundation/Error.h"
#include "platform/media/PixelBuffer.h"

inline constexpr double QLNDeinterlaceMethodBlend = 0.0;
inline constexpr double QLNDeinterlaceMethodTopField = 1.0;
inline constexpr double QLNDeinterlaceMethodBottomField = 2.0;

class QLNDeinterlaceKernel {
public:
    static std::shared_ptr<QLNDeinterlaceKernel> kernelWithFunctionName(const QString& name,
                                                                        const QByteArray& libraryData,
                                                                        Error* error = nullptr);
    const QString& functionName() const { return m_name; }

    // A new buffer of the input's size and format; null (reason in *error) for formats that are
    // not 8 bits per component or an unknown method.
    PixelBufferRef apply(const PixelBuffer& input, double method, Error* error = nullptr) const;

    // One plane of 8-bit samples: rowBytes bytes per line, height lines (source and destination
    // must not overlap).
    static void blendPlane(const uint8_t* src, size_t srcStride, uint8_t* dst, size_t dstStride, size_t rowBytes,
                           int height);
    static void doublePlane(const uint8_t* src, size_t srcStride, uint8_t* dst, size_t dstStride, size_t rowBytes,
                            int height, int field);

private:
    explicit QLNDeinterlaceKernel(QString name) : m_name(std::move(name)) {}
    QString m_name;
};
