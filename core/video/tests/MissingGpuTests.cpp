// A machine without a GPU context: every GPU request fails cleanly, the technical log says so in
// one line however often the GPU is asked for, and the CPU conversions go on.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "core/log/QLNLogController.h"
#include "core/video/QLNDeinterlaceCIFilter.h"
#include "core/video/QLNDeinterlaceKernel.h"
#include "core/video/QLNFrameTextureWrapper.h"
#include "core/video/QLNGpuAvailability.h"
#include "core/video/QLNMetalShaderManager.h"
#include "platform/gpu/GpuTextureCache.h"
#include "platform/media/PixelTransfer.h"

namespace
{

// No GPU for the test's lifetime (VANTREL_NO_GPU, as on a machine where EGL fails), the
// technical log in a folder of its own; everything shared is put back afterwards.
class MissingGpu : public ::testing::Test
{
protected:
    void SetUp() override
    {
        hadVariable = qEnvironmentVariableIsSet("VANTREL_NO_GPU");
        oldVariable = qgetenv("VANTREL_NO_GPU");
        qputenv("VANTREL_NO_GPU", "1");
        QLNLogController& log = QLNLogController::sharedLogController();
        log.flush();
        oldFolder = log.technicalLogFolderPath();
        // Lines wait for a delegate (the application's, at launch); what earlier tests left
        // waiting is written elsewhere before the test's own folder is set.
        QTemporaryDir earlier;
        log.setTechnicalLogFolderPath(earlier.path());
        static QLNLogControllerDelegate writesLines;
        log.setLogDelegate(&writesLines);
        log.flush();
        log.setTechnicalLogFolderPath(folder.path());
        resetShared();
    }
    void TearDown() override
    {
        QLNLogController& log = QLNLogController::sharedLogController();
        log.flush();
        log.setTechnicalLogFolderPath(oldFolder);
        if (hadVariable)
            qputenv("VANTREL_NO_GPU", oldVariable);
        else
            qunsetenv("VANTREL_NO_GPU");
        resetShared();
    }
    static void resetShared()
    {
        QLNMetalShaderManager::resetShaderManager();
        QLNDeinterlaceCIFilter::resetSharedKernelForTesting();
        QLNGpuAvailability::resetReportForTesting();
    }
    // Every line written to the folder's log files.
    QStringList logLines() const
    {
        QStringList lines;
        for (const QString& name : QDir(folder.path()).entryList(QDir::Files)) {
            QFile f(QDir(folder.path()).filePath(name));
            if (f.open(QIODevice::ReadOnly))
                lines += QString::fromUtf8(f.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        }
        return lines;
    }

    QTemporaryDir folder;
    QString oldFolder;
    bool hadVariable = false;
    QByteArray oldVariable;
};

} // namespace

TEST_F(MissingGpu, GpuCallsFailCleanlyAndTheLogSaysSoOnce)
{
    for (int round = 0; round < 3; ++round) {
        auto manager = QLNMetalShaderManager::sharedShaderManager();
        ASSERT_TRUE(manager);
        EXPECT_EQ(manager->metalDevice(), nullptr);
        std::shared_ptr<GpuFunction> vertex, fragment;
        EXPECT_FALSE(manager->vertexShader(&vertex, &fragment, QLNFragmentShaderOperationConvert,
                                           MTLPixelFormatBGRA8Unorm, kCVPixelFormatType_422YpCbCr8,
                                           kPixelFormatSentinel_Unknown));
        EXPECT_EQ(manager->functionWithName(passThroughVertexShader), nullptr);
        Error error;
        EXPECT_EQ(manager->firstPassPipelineStateWithLabel(QStringLiteral("first pass"),
                                                           passThroughVertexShader,
                                                           passThrough2DTextureFragmentShader, 80, 1, &error),
                  nullptr);
        EXPECT_FALSE(error.isNull());
        // Textures over frames: none, with an error, and nothing touched.
        auto frame = PixelBuffer::create(16, 8, kCVPixelFormatType_32BGRA);
        GpuTextureCache cache(manager->metalDevice());
        error = Error();
        EXPECT_EQ(cache.createTextureFromImage(frame, MTLPixelFormatBGRA8Unorm, 16, 8, 0, &error), nullptr);
        EXPECT_FALSE(error.isNull());
        QLNFrameTextureWrapper wrapper(frame);
        wrapper.addCVMetalTexture(nullptr, nullptr);
        EXPECT_EQ(wrapper.textureForPlaneAtIndex(0), nullptr);
        // The filter has no kernel, so no output image.
        auto filter = QLNDeinterlaceCIFilter::filterWithName({});
        filter->setInputImage(frame);
        EXPECT_EQ(filter->outputImage(), nullptr);
        // A new manager each round, as after a device change.
        QLNMetalShaderManager::resetShaderManager();
        EXPECT_EQ(QLNMetalShaderManager().metalDevice(), nullptr);
    }
    EXPECT_TRUE(QLNGpuAvailability::wasReported());

    // The CPU paths: conversion and the CPU deinterlacer.
    auto bgra = PixelBuffer::create(16, 8, kCVPixelFormatType_32BGRA);
    bgra->fillBlack(true);
    auto yuv = PixelBuffer::create(16, 8, kCVPixelFormatType_422YpCbCr8);
    PixelTransfer transfer;
    ASSERT_EQ(transfer.transferImage(*bgra, *yuv), kCVReturnSuccess);
    EXPECT_EQ(yuv->baseAddress()[0], 128); // Cb of black
    EXPECT_EQ(yuv->baseAddress()[1], 16);  // Y of black
    EXPECT_TRUE(QLNDeinterlaceKernel::applyOnCPU(*yuv, QLNDeinterlaceMethodBlend));

    // A different line after them, so a folded repeat of the GPU line would show.
    QLNLogController& log = QLNLogController::sharedLogController();
    log.logMessage(QStringLiteral("missing GPU test: end"), 0, false);
    log.flush();
    const QStringList lines = logLines();
    EXPECT_EQ(lines.filter(QStringLiteral("No GPU context")).size(), 1) << lines.join('\n').toStdString();
    EXPECT_EQ(lines.filter(QStringLiteral("GPU use is disabled")).size(), 1) << "the reason is given";
    EXPECT_EQ(lines.filter(QStringLiteral("last message repeated")).size(), 0)
        << lines.join('\n').toStdString();
    EXPECT_EQ(lines.filter(QStringLiteral("missing GPU test: end")).size(), 1);
}
