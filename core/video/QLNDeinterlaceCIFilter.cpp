/*
 * Runs an input image through one GPU kernel that is built on first need and then shared by the
 * filters of the process. Reading the output, directly or through the key "outputImage", fetches
 * the kernel and renders again, so no result is cached. The search paths and the shared kernel are
 * file-level variables behind one mutex, held for the whole build but not while an image is
 * rendered. That mutex is taken before the shader manager's own lock, an order new code must keep.
 */
#include "core/video/QLNDeinterlaceCIFilter.h"

#include <QDir>
#include <QFileInfo>
#include <QtGlobal>
#include <mutex>

#include "core/video/QLNMetalShaderManager.h"

namespace
{

std::mutex kernelMutex;
std::shared_ptr<QLNDeinterlaceKernel> sharedKernel; // guarded by kernelMutex
QStringList searchPaths;                            // guarded by kernelMutex
// Tells an explicitly set empty list, which finds nothing, from paths that were not set, which
// fall back to the defaults.
bool searchPathsSet = false;                        // guarded by kernelMutex

QStringList defaultSearchPaths()
{
    const QString shaders = GpuDevice::resourcePath(QStringLiteral("shaders"));
    // An empty root would make QDir look in the current directory, so no resource path means no
    // roots at all.
    return shaders.isEmpty() ? QStringList() : QStringList{shaders};
}

} // namespace

const QString& QLNDeinterlaceCIFilter::filterName()
{
    static const QString name = QStringLiteral("QLNDeinterlaceCIFilter");
    return name;
}

QVariantMap QLNDeinterlaceCIFilter::classAttributes()
{
    return {{kCIAttributeFilterDisplayName, filterName()},
            {kCIAttributeFilterCategories,
             QStringList{kCICategoryColorAdjustment, kCICategoryVideo, kCICategoryStillImage,
                         kCICategoryInterlaced, kCICategoryNonSquarePixels}}};
}

std::shared_ptr<QLNDeinterlaceCIFilter> QLNDeinterlaceCIFilter::filterWithName(const QString&)
{
    return std::make_shared<QLNDeinterlaceCIFilter>();
}

QStringList QLNDeinterlaceCIFilter::kernelLibrarySearchPaths()
{
    std::lock_guard lock(kernelMutex);
    return searchPathsSet ? searchPaths : defaultSearchPaths();
}

// A kernel that is already shared stays in use: new paths take effect at the next build, so call
// resetSharedKernelForTesting() as well if one exists.
void QLNDeinterlaceCIFilter::setKernelLibrarySearchPaths(const QStringList& paths)
{
    std::lock_guard lock(kernelMutex);
    searchPaths = paths;
    searchPathsSet = true;
}

void QLNDeinterlaceCIFilter::resetSharedKernelForTesting()
{
    std::lock_guard lock(kernelMutex);
    sharedKernel.reset();
}

std::shared_ptr<QLNDeinterlaceKernel> QLNDeinterlaceCIFilter::kernel() const
{
    // Held until return, so threads arriving together build one kernel between them. The mutex is
    // not recursive: calling kernelLibrarySearchPaths() from here would deadlock, hence the choice
    // of paths is repeated below.
    std::lock_guard lock(kernelMutex);
    if (sharedKernel)
        return sharedKernel;
    const QString resource = QStringLiteral("Deinterlace.ci");
    QString library;
    for (const QString& root : searchPathsSet ? searchPaths : defaultSearchPaths()) {
        // For the root /a the candidates are /a/Deinterlace.ci, then /a/shaders/Deinterlace.ci;
        // the first that is a folder wins.
        for (const QString& path :
             {QDir(root).filePath(resource), QDir(root).filePath(QStringLiteral("shaders/") + resource)}) {
            if (QFileInfo(path).isDir()) {
                library = path;
                break;
            }
        }
        // The break above leaves only the inner loop; without this one a later root could replace
        // the match.
        if (!library.isEmpty())
            break;
    }
    // No library: none now, and the next call looks again.
    if (library.isEmpty())
        return nullptr;
    // No GPU context: none (the shader manager has logged why, once).
    const auto manager = QLNMetalShaderManager::sharedShaderManager();
    if (!manager->metalDevice())
        return nullptr;
    Error error;
    auto kernelLibrary = manager->metalDevice()->newLibraryWithDirectory(library, &error);
    if (!kernelLibrary)
        return nullptr; // unreadable: looked for again next time
    sharedKernel = QLNDeinterlaceKernel::kernelWithFunctionName(
        QStringLiteral("Deinterlace"), kernelLibrary, manager->functionWithName(passThroughVertexShader),
        &error);
    // A failed build leaves the shared pointer null, so the next call tries the whole look-up
    // again.
    if (!sharedKernel)
        qWarning("Failed to create deinterlace kernel with error: %s",
                 qPrintable(error.localizedDescription()));
    return sharedKernel;
}

PixelBufferRef QLNDeinterlaceCIFilter::outputImage() const
{
    if (!m_inputImage)
        return nullptr;
    const auto k = kernel();
    if (!k)
        return nullptr;
    return apply(k, {QVariant::fromValue(m_inputImage), 0.0});
}

void QLNDeinterlaceCIFilter::setValue(const QVariant& value, const QString& key)
{
    // The member is what outputImage() reads. A value that holds no PixelBufferRef clears it,
    // since QVariant then yields a null one.
    if (key == QStringLiteral("inputImage"))
        setInputImage(value.value<PixelBufferRef>());
    // The value's text where it has one, else its type (an image has no text form).
    const QString description = value.toString().isEmpty()
                                    ? QString::fromLatin1(value.isValid() ? value.typeName() : "(null)")
                                    : value.toString();
    qWarning("setting value %s forKey %s", qPrintable(description), qPrintable(key));
    m_values.insert(key, value);
}

QVariant QLNDeinterlaceCIFilter::valueForKey(const QString& key) const
{
    if (key == QStringLiteral("outputImage"))
        return QVariant::fromValue(outputImage());
    qWarning("asking for value for key %s", qPrintable(key));
    if (key == QStringLiteral("inputImage"))
        return QVariant::fromValue(m_inputImage);
    return m_values.value(key);
}

void QLNDeinterlaceCIFilter::setNilValueForKey(const QString& key)
{
    qWarning("setting nil value for key %s", qPrintable(key));
}

PixelBufferRef QLNDeinterlaceCIFilter::apply(const std::shared_ptr<QLNDeinterlaceKernel>& kernel,
                                             const QVariantList& arguments, const QVariantMap&) const
{
    if (!kernel || arguments.size() < 2)
        return nullptr;
    const PixelBufferRef image = arguments[0].value<PixelBufferRef>();
    if (!image)
        return nullptr;
    Error error;
    // A second argument that is not a number converts to 0.0 and so selects the blend.
    PixelBufferRef out = kernel->apply(image, arguments[1].toDouble(), &error);
    if (!out)
        qWarning("%s", qPrintable(error.localizedDescription()));
    return out;
}
