#pragma once
// A filter whose output is its input image run through the shared GPU "Deinterlace" kernel
// (QLNDeinterlaceKernel) with the number 0.0, the field blend. Images are pixel buffers. The
// kernel library (the shader library folder "Deinterlace.ci") is looked up in the application's
// resources on each call until it is found; the kernel made from it on the shared shader
// manager's device is kept for the rest of the process and shared by every filter. Without a
// GPU context there is no kernel and no output image (the technical log says so once).
// A filter is used by one thread at a time; the shared kernel may be reached from any thread.
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <memory>

#include "core/video/QLNDeinterlaceKernel.h"
#include "platform/media/PixelBuffer.h"

Q_DECLARE_METATYPE(PixelBufferRef)

inline const QString kCIAttributeFilterDisplayName = QStringLiteral("CIAttributeFilterDisplayName");
inline const QString kCIAttributeFilterCategories = QStringLiteral("CIAttributeFilterCategories");
inline const QString kCICategoryColorAdjustment = QStringLiteral("CICategoryColorAdjustment");
inline const QString kCICategoryVideo = QStringLiteral("CICategoryVideo");
inline const QString kCICategoryStillImage = QStringLiteral("CICategoryStillImage");
inline const QString kCICategoryInterlaced = QStringLiteral("CICategoryInterlaced");
inline const QString kCICategoryNonSquarePixels = QStringLiteral("CICategoryNonSquarePixels");

class QLNDeinterlaceCIFilter
{
public:
    static const QString& filterName();
    // Display name and categories under which the class is known.
    static QVariantMap classAttributes();
    // The constructor role: a new filter whatever the name.
    static std::shared_ptr<QLNDeinterlaceCIFilter> filterWithName(const QString& name);

    // Folders searched for the library folder "Deinterlace.ci" (also in their "shaders"
    // sub-folder): by default the application's shader resources; replaced for tests.
    static QStringList kernelLibrarySearchPaths();
    static void setKernelLibrarySearchPaths(const QStringList& paths);
    // Forgets the shared kernel (tests of the look-up only).
    static void resetSharedKernelForTesting();

    QString name() const { return filterName(); }
    // The shared kernel, or null while the library cannot be found or read.
    std::shared_ptr<QLNDeinterlaceKernel> kernel() const;

    PixelBufferRef inputImage() const { return m_inputImage; }
    void setInputImage(PixelBufferRef image) { m_inputImage = std::move(image); }
    // Null without an input image or a kernel.
    PixelBufferRef outputImage() const;

    // Key-value access as the platform's filters offer it ("inputImage", "outputImage").
    void setValue(const QVariant& value, const QString& key);
    QVariant valueForKey(const QString& key) const;
    void setNilValueForKey(const QString& key);
    // Runs the kernel over the image of arguments[0] with the number arguments[1].
    PixelBufferRef apply(const std::shared_ptr<QLNDeinterlaceKernel>& kernel, const QVariantList& arguments,
                         const QVariantMap& options = {}) const;

private:
    PixelBufferRef m_inputImage;
    QVariantMap m_values;
};
