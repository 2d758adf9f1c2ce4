// Wipes between two stills on the GLES layer (render and read-back per frame) at 1080p and at
// the preview's 480x270, against ffmpeg's xfade wipeleft of the same stills in the same run.
// With --write-resources DIR it also writes the built-in transition list and its thumbnails.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>

#include "bench/BenchOptions.h"
#include "platform/foundation/PropertyList.h"
#include "platform/gpu/GpuDevice.h"
#include "platform/gpu/GpuTexture.h"
#include "platform/gpu/GpuTextureDescriptor.h"
#include "playout/transitions/QLNLayerTransition.h"
#include "playout/transitions/QLNShaderTransition.h"
#include "playout/transitions/QLNTransitionShaderRenderer.h"

namespace
{
using Clock = std::chrono::steady_clock;

// Frames per second of a full wipe, cut-off 0 to 1, over `frames` frames, repeated for `seconds`.
double wipeFps(QLNTransitionShaderRenderer& r, int width, int height, double seconds)
{
    GpuTextureDescriptor d;
    d.width = width;
    d.height = height;
    d.usage = MTLTextureUsageRenderTarget | MTLTextureUsageShaderRead;
    auto target = r.device()->newTexture(d);
    QImage out(width, height, QImage::Format_ARGB32);
    // Type and option stay set in the renderer for all the frames that follow, so the loop changes
    // nothing but the cut-off.
    r.uniforms().type = QLNShaderAnimationWipeSingleBox;
    r.uniforms().option = 8;
    int n = 0;
    const auto start = Clock::now();
    double elapsed = 0;
    // The second condition lets at least one frame through, so a request for 0 seconds still
    // divides a count of one by a measured duration.
    while (elapsed < seconds || n == 0) {
        // Frames 0 to 24 step the cut-off through 0, 1/24 and so on up to exactly 1, and frame 25
        // starts again at 0.
        r.uniforms().cutOff = float(n % 25) / 24.0f;
        // The pixels are read back straight into the image's memory, with its own bytes per line
        // handed over as the stride. One failed frame makes the whole rate 0.
        if (!r.renderInto(target, out.bits(), size_t(out.bytesPerLine())))
            return 0;
        ++n;
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    }
    return n / elapsed;
}

// Frames per second of ffmpeg's wipeleft over the same stills, output discarded.
double ffmpegFps(const QString& a, const QString& b, int frames)
{
    // Both stills are looped for this long at 25 frames a second: 75 frames give 3 s, and the wipe
    // then lasts 2.96 s, one frame interval less.
    const double seconds = frames / 25.0;
    QProcess p;
    QElapsedTimer t;
    // The clock starts before the process does, so launching ffmpeg and decoding the stills count
    // in its rate.
    t.start();
    p.start("ffmpeg", {"-v",
                       "error",
                       "-loop",
                       "1",
                       "-framerate",
                       "25",
                       "-t",
                       QString::number(seconds),
                       "-i",
                       a,
                       "-loop",
                       "1",
                       "-framerate",
                       "25",
                       "-t",
                       QString::number(seconds),
                       "-i",
                       b,
                       "-filter_complex",
                       QStringLiteral("[0][1]xfade=transition=wipeleft:duration=%1:offset=0,format=bgra")
                           .arg(seconds - 0.04),
                       "-f",
                       "null",
                       "-"});
    // The limit is ten minutes. A program that cannot be started, runs too long or exits with an
    // error gives 0, which main takes as nothing to compare with.
    if (!p.waitForFinished(600000) || p.exitCode() != 0)
        return 0;
    return frames / (t.elapsed() / 1000.0);
}

// Needs the pipeline set up and both textures assigned beforehand. The result becomes the
// program's exit status: 0 when everything was written, 1 after a failure.
int writeResources(QLNTransitionShaderRenderer& r, const QString& dir)
{
    QVariantList list;
    QList<QLNTransitionRef> all = QLNLayerTransition::availableTransitions();
    all += QLNShaderTransition::availableTransitions();
    for (const QLNTransitionRef& t : all)
        list << t->dictionaryRepresentation();
    if (!PropertyList::writeFile(QDir(dir).filePath("DefaultTransitions.plist"), list))
        return 1;
    // Thumbnails: each transition half way, the layer ones through their nearest shader form.
    const auto still = [&](const QString& id, int type, int option) {
        // All three uniforms are set on every call, so no thumbnail inherits a value from the one
        // before.
        r.uniforms().type = type;
        r.uniforms().option = option;
        r.uniforms().cutOff = 0.5f;
        // QImage::save does not create folders: DIR must already hold one named images, or the
        // first thumbnail fails.
        return r.render(160, 90).save(QDir(dir).filePath(QStringLiteral("images/TR_%1.png").arg(id)));
    };
    bool ok =
        still("CrossFade", QLNShaderAnimationCrossFade, 0) && still("Push", QLNShaderAnimationPush, 8) &&
        still("FadeOutFadeIn", QLNShaderAnimationFadeInFadeOut, 0) &&
        still("Cover", QLNShaderAnimationWipeSingleBox, 32) && still("Reveal", QLNShaderAnimationPush, 32);
    // The cast is unchecked and rests on this list holding nothing but QLNShaderTransition
    // objects. After a failure `ok &&` skips rendering the remaining ones.
    for (const QLNTransitionRef& t : QLNShaderTransition::availableTransitions()) {
        auto s = std::static_pointer_cast<QLNShaderTransition>(t);
        ok = ok && still(t->uniqueID(), s->shaderAnimationType(), s->shaderAnimationOption());
    }
    return ok ? 0 : 1;
}
} // namespace

int main(int argc, char** argv)
{
    std::string seconds = "3", resources;
    // A negative status means carry on; 0 or more is an exit status to return at once.
    if (const int status = bench::parseOptions(
            argc, argv,
            "Wipes of two 1920x1080 stills on the GLES layer (and at 480x270) against ffmpeg's xfade "
            "wipeleft.",
            {{"--seconds", "S", "seconds of rendering per size", &seconds},
             {"--write-resources", "DIR",
              "write DefaultTransitions.plist and the thumbnails there, then stop", &resources}});
        status >= 0)
        return status;
    QCoreApplication app(argc, argv);
    Error error;
    auto device = GpuDevice::createSystemDefaultDevice(&error);
    if (!device) {
        std::fprintf(stderr, "no GLES device: %s\n", qPrintable(error.description()));
        return 1;
    }
    QLNTransitionShaderRenderer r(device);
    if (!r.setupPipelineState(&error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error.description()));
        return 1;
    }
    const QImage a = QLNTransition::applicationImageNamed("TR_ItemA");
    const QImage b = QLNTransition::applicationImageNamed("TR_ItemB");
    if (!resources.empty()) {
        // Scaled to the same 160x90 that writeResources renders.
        r.setTextureA(QLNTransitionShaderRenderer::textureFromImage(device, a.scaled(160, 90), &error));
        r.setTextureB(QLNTransitionShaderRenderer::textureFromImage(device, b.scaled(160, 90), &error));
        return writeResources(r, QString::fromStdString(resources));
    }
    const double s = std::stod(seconds);
    const QImage a1080 = a.scaled(1920, 1080, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QImage b1080 = b.scaled(1920, 1080, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // wipeFps draws whatever textures the renderer holds, so both must be in place before the
    // call.
    r.setTextureA(QLNTransitionShaderRenderer::textureFromImage(device, a1080, &error));
    r.setTextureB(QLNTransitionShaderRenderer::textureFromImage(device, b1080, &error));
    const double fps1080 = wipeFps(r, 1920, 1080, s);
    std::printf("figure wipe_fps %.1f fps\n", fps1080);
    r.setTextureA(QLNTransitionShaderRenderer::textureFromImage(device, a, &error));
    r.setTextureB(QLNTransitionShaderRenderer::textureFromImage(device, b, &error));
    std::printf("figure wipe_fps_480x270 %.1f fps\n", wipeFps(r, 480, 270, s));
    QTemporaryDir dir;
    const QString aPath = dir.filePath("a.png"), bPath = dir.filePath("b.png");
    a1080.save(aPath);
    b1080.save(bPath);
    // ffmpeg gets about as many frames as the 1080p run drew: 400 fps over 3 s asks for 1200. The
    // floor of 25 keeps the clip at one second, so the wipe's duration stays positive (0.96 s)
    // even when the first rate was 0.
    const double peer = ffmpegFps(aPath, bPath, std::max(25, int(fps1080 * s)));
    std::printf("figure ffmpeg_xfade_wipeleft_fps %.1f fps\n", peer);
    // Above 1 the GLES layer was the faster one. Without a rate from ffmpeg there is no ratio to
    // print.
    if (peer > 0)
        std::printf("ratio wipe_fps_vs_ffmpeg_xfade %.3f\n", fps1080 / peer);
    std::fflush(stdout);
    return 0;
}
