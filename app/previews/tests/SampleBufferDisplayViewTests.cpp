/*
 * Hands buffers to the sample buffer view and follows them through its rate limit, its serial
 * queue and its display layer to the painted window. The window tests compare screen grabs with
 * ffmpeg's conversions or count red lines; the others read the view's counters, layers, debug text
 * and console lines. A manual clock decides what the rate limit lets through, so most tests move
 * it between buffers. Because drawing happens on the queue, checks of its results come after
 * waitUntilDrawn(), and those that depend on the main thread also run its events. The last test
 * pushes from eight threads while the main thread changes the view's settings.
 */
#include "app/previews/QLNAVSampleBufferDisplayView.h"
#include "app/previews/tests/PreviewsTestSupport.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/media/MediaTypes.h"
#include "platform/testing/Screenshots.h"

#include <QTransform>
#include <atomic>
#include <mutex>
#include <thread>

using namespace previews_testing;
using app::QLNAVSampleBufferDisplayView;

namespace
{

// The counter is atomic because the threads test has buffers pushed from eight threads at once.
struct CountingDelegate : engines::QLNPreviewDelegate {
    std::atomic<int> calls{0};
    void previewDidUpdatePixelBuffer(engines::QLNPreview*) override { calls.fetch_add(1); }
};

// A view in a window of its own at the screen's top left, without a frame.
struct ShownView {
    QLNAVSampleBufferDisplayView view;
    // The view reads the time through a function that holds this member's address, so a ShownView
    // has to stay where it was made.
    ManualClock clock; // each shown picture comes a second after the one before
    ShownView(int width, int height)
    {
        // Set before the window is shown, so the view is already on the test's time when it
        // appears.
        view.setMediaClock(clock.function());
        showAtCorner(view, width, height);
    }
    // Hands the buffer over and grabs the screen once the picture it drew is painted.
    QImage show(const PixelBufferRef& buffer)
    {
        // Read before the hand-over: a paint that came in between would otherwise be counted as
        // old, and the wait would run out.
        const uint64_t painted = view.paintedCount();
        clock.now += 1;
        view.setPixelBuffer(buffer);
        return grabAfter(painted);
    }
    QImage grabAfter(uint64_t painted)
    {
        // Two waits in order: first for the serial queue to finish drawing, then for the main
        // thread to paint, which waitFor makes possible by running events. If no paint comes
        // within ten seconds, the failure is recorded and the screen is grabbed all the same.
        view.waitUntilDrawn();
        EXPECT_TRUE(waitFor([&] { return view.paintedCount() > painted; }));
        return Screenshots::grab(view);
    }
};

// Null if ffmpeg's output is shorter than the rows need, so callers check it first.
PixelBufferRef testFrame(const RawFormat& f)
{
    const QByteArray raw = ffmpegFrame(rawSource(f), f.encode);
    return bufferFromRaw(raw, 1920, 1080, f.code, f.rowBytes(1920));
}

// ffmpeg's own conversion of the same frame to BGRA at the size, with the scaler flags our
// transfer uses (nearest at the same size, bilinear otherwise, both with accurate rounding and
// full chroma), video range BT.709 in.
QImage ffmpegReference(const RawFormat& f, int width, int height)
{
    // A YCbCr picture shrunk to half or less takes the fast filter, as a preview, and to a quarter
    // of its height or less its first field.
    const bool yuv = f.code != kCVPixelFormatType_32BGRA;
    // One flag stands for both rules above, which holds for the sizes in use: 480x270 is a quarter
    // both ways and 1920x1080 is not shrunk at all. A size between half and a quarter would need
    // the field decided by its height.
    const bool shrunk = width * 2 <= 1920;
    const QString flags = shrunk && yuv ? QStringLiteral("fast_bilinear")
                          : shrunk      ? QStringLiteral("bilinear+accurate_rnd")
                                        : QStringLiteral("neighbor+accurate_rnd");
    // The single arg() calls fill %1 and %2, then the three-string call fills %3 to %5 in one go.
    // The field filter stands first, so the scaler sees 540 lines. For 'v210' at 480x270 the text
    // added is
    // ",field=type=top,scale=w=480:h=270:flags=fast_bilinear:in_color_matrix=bt709:in_range=tv,format=bgra".
    const QString graph =
        rawSource(f) + QStringLiteral("%5,scale=w=%1:h=%2:flags=%3%4,format=bgra")
                           .arg(width)
                           .arg(height)
                           .arg(flags,
                                yuv ? QStringLiteral("%1:in_color_matrix=bt709:in_range=tv")
                                          .arg(shrunk ? QString() : QStringLiteral("+full_chroma_int"))
                                    : QString(),
                                // shrunk to a quarter of the height, from the first field
                                shrunk && yuv ? QStringLiteral(",field=type=top") : QString());
    return imageFromBGRA(ffmpegFrame(graph, {}), width, height);
}

class SampleBufferViewPeer : public ::testing::TestWithParam<RawFormat>
{
};

TEST_P(SampleBufferViewPeer, TheWindowShowsFFmpegsConversionAtFullSizeAndScaledDown)
{
    if (!peer::havePrograms({"ffmpeg"}))
        GTEST_SKIP() << "ffmpeg missing";
    const RawFormat f = GetParam();
    const PixelBufferRef frame = testFrame(f);
    ASSERT_TRUE(frame);
    for (const QSize size : {QSize(1920, 1080), QSize(480, 270)}) {
        // A new window for each size, so the small picture is not a resize of the large one.
        ShownView shown(size.width(), size.height());
        const QImage grab = shown.show(frame);
        const QString shot = QStringLiteral("SampleBufferView_%1_%2x%3")
                                 .arg(QLatin1String(f.name))
                                 .arg(size.width())
                                 .arg(size.height());
        Screenshots::save(grab, shot);
        const double psnr = Screenshots::psnr(grab, ffmpegReference(f, size.width(), size.height()));
        EXPECT_GE(psnr, 40.0) << shot.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, SampleBufferViewPeer, ::testing::ValuesIn(kRawFormats),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SampleBufferView, DeinterlacingShowsTheFirstFieldOnlyWithTwoFields)
{
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    ShownView shown(640, 360);
    // Rests on the registered default, so a test that sets this preference has to remove it again.
    ASSERT_TRUE(shown.view.deinterlacingRequested()); // registered YES
    struct Case {
        bool deinterlace;
        int fields;
        bool redShown;
    };
    // The field is dropped only when both conditions hold; the second and third cases each take
    // one of them away.
    for (const Case c : {Case{true, 2, false}, Case{true, 1, true}, Case{false, 2, true}}) {
        defaults.setValue(QStringLiteral("PreviewDeinterlace"), c.deinterlace);
        // Lets a queued notice of the preference arrive before the view is asked.
        QCoreApplication::processEvents();
        shown.view.setNumberOfFields(c.fields);
        EXPECT_EQ(shown.view.shouldDeinterlace(), c.deinterlace && c.fields == 2);
        // A new buffer in each case: the view does not enqueue the same buffer again, and no new
        // picture would be painted.
        const QImage grab = shown.show(fieldPattern(640, 360));
        Screenshots::save(grab,
                          QStringLiteral("SampleBufferView_fields_%1_%2").arg(c.deinterlace).arg(c.fields));
        // Shown whole, the red lines are half of the 230400 pixels; more than a quarter, 57600, is
        // asked for. With the second field dropped not one may be left.
        if (c.redShown)
            EXPECT_GT(redPixels(grab), 640 * 360 / 4) << c.deinterlace << " " << c.fields;
        else
            EXPECT_EQ(redPixels(grab), 0) << c.deinterlace << " " << c.fields;
    }
    defaults.remove(QStringLiteral("PreviewDeinterlace"));
}

TEST(SampleBufferView, RotationTurnsTheUnrotatedPicture)
{
    if (!peer::havePrograms({"ffmpeg"}))
        GTEST_SKIP() << "ffmpeg missing";
    const QByteArray raw = ffmpegFrame(QStringLiteral("testsrc2=size=640x360,format=bgra"), {});
    const PixelBufferRef frame = bufferFromRaw(raw, 640, 360, kCVPixelFormatType_32BGRA, 640 * 4);
    // The square view can be compared at both angles; the wide one has the picture's own shape and
    // is compared at 180 degrees.
    for (const QSize size : {QSize(400, 400), QSize(640, 360)}) {
        ShownView shown(size.width(), size.height());
        const QImage upright = shown.show(frame);
        for (const int degrees : {90, 180}) {
            if (degrees == 90 && size.width() != size.height())
                continue; // a quarter turn of a wide view is a tall picture
            // Taken before the angle changes: no buffer is handed over here, so the new paint has
            // to come from the rotation alone.
            const uint64_t painted = shown.view.paintedCount();
            shown.view.setPreviewRotationInDegrees(degrees);
            const QImage turned = shown.grabAfter(painted);
            Screenshots::save(
                turned, QStringLiteral("SampleBufferView_rotated_%1_%2").arg(degrees).arg(size.width()));
            // Both angles are compared with the upright grab. The 180 after the 90 therefore has
            // to be an absolute angle; added to the one before, it would show 270.
            EXPECT_GE(Screenshots::psnr(turned, upright.transformed(QTransform().rotate(degrees))), 40.0)
                << degrees << " in " << size.width() << "x" << size.height();
        }
    }
}

TEST(SampleBufferView, RefreshPreferenceLimitsTheAcceptedRate)
{
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    // Never shown: the test is about which buffers are accepted, and that is counted without a
    // window.
    QLNAVSampleBufferDisplayView view;
    ManualClock clock;
    view.setMediaClock(clock.function());
    EXPECT_DOUBLE_EQ(view.refreshInterval(), 0.016); // "PreviewRefresh" registered 0
    struct Case {
        int fps;
        double interval;
        double tooSoon, late;
    };
    // The interval is 1 / fps, but not below 0.016 s. 25 gives 0.04; 100 would give 0.01 and is
    // raised to 0.016; 0 sets no rate and leaves the floor.
    for (const Case c :
         {Case{25, 0.04, 0.02, 0.04}, Case{100, 0.016, 0.010, 0.016}, Case{0, 0.016, 0.010, 0.016}}) {
        defaults.setValue(QStringLiteral("PreviewRefresh"), c.fps);
        QCoreApplication::processEvents();
        EXPECT_DOUBLE_EQ(view.refreshInterval(), c.interval) << c.fps;
        // Clears the interval left from the round before, so the first buffer of this round is
        // accepted.
        clock.now += 1;
        const uint64_t before = view.acceptedCount();
        view.setPixelBuffer(fieldPattern(64, 36));
        clock.now += c.tooSoon;
        view.setPixelBuffer(fieldPattern(64, 36));
        EXPECT_EQ(view.acceptedCount(), before + 1) << c.fps;
        // Brings the time since the accepted buffer to exactly one interval, which is enough. For
        // 25 fps the refused buffer came only 0.02 s earlier, so a limit that also counted from
        // refused buffers would turn this one away.
        clock.now += c.late - c.tooSoon;
        view.setPixelBuffer(fieldPattern(64, 36));
        EXPECT_EQ(view.acceptedCount(), before + 2) << c.fps;
    }
    // Values of another type change nothing.
    defaults.setValue(QStringLiteral("PreviewRefresh"), QStringLiteral("50"));
    QCoreApplication::processEvents();
    EXPECT_DOUBLE_EQ(view.refreshInterval(), 0.016);
    defaults.remove(QStringLiteral("PreviewRefresh"));
}

// The compositing preference goes to the display layer's video sublayer, which answers it, and
// stays with a replacement layer; unset, the video layer keeps its own.
TEST(SampleBufferView, TheCompositingPreferenceReachesTheVideoSublayer)
{
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    defaults.remove(QStringLiteral("PreviewAllowsDisplayCompositing"));
    QLNAVSampleBufferDisplayView view;
    // Looks the sublayer up on every call, because the display layer is replaced further down and
    // a kept pointer would go on naming the old one.
    auto videoLayer = [&view] {
        return view.sampleBufferDisplayLayer()->sublayerWithName(QStringLiteral("internal-videolayer"));
    };
    ASSERT_TRUE(videoLayer());
    // An invalid QVariant means that no value was set, which is different from false.
    EXPECT_FALSE(videoLayer()->value(QStringLiteral("allowsDisplayCompositing")).isValid());
    // Ends on true, the value that the string and the replacement layer are checked against below.
    for (const bool allows : {true, false, true}) {
        defaults.setValue(QStringLiteral("PreviewAllowsDisplayCompositing"), allows);
        QCoreApplication::processEvents();
        EXPECT_EQ(videoLayer()->value(QStringLiteral("allowsDisplayCompositing")), QVariant(allows));
        EXPECT_EQ(view.allowDisplayCompositing(), allows);
    }
    // Another type changes nothing.
    defaults.setValue(QStringLiteral("PreviewAllowsDisplayCompositing"), QStringLiteral("NO"));
    QCoreApplication::processEvents();
    EXPECT_TRUE(view.allowDisplayCompositing());
    // The preference does not change here, so the new layer has to be given the value the view
    // already holds.
    view.recreateSampleBufferDisplayLayer();
    EXPECT_EQ(videoLayer()->value(QStringLiteral("allowsDisplayCompositing")), QVariant(true));
    defaults.remove(QStringLiteral("PreviewAllowsDisplayCompositing"));
}

TEST(SampleBufferView, TheSameBufferIsEnqueuedOnceAndNoneClearsAtOnce)
{
    ShownView shown(64, 36); // a hidden view draws nothing
    QLNAVSampleBufferDisplayView& view = shown.view;
    ManualClock& clock = shown.clock;
    CountingDelegate delegate;
    view.setPreviewDelegate(&delegate);
    const PixelBufferRef frame = fieldPattern(64, 36);
    view.setPixelBuffer(frame);
    // A second is well past the rate limit, so the next hand-over is dropped for being the same
    // buffer and not for coming too early.
    clock.now += 1;
    view.setPixelBuffer(frame);
    view.waitUntilDrawn();
    EXPECT_EQ(view.sampleBufferDisplayLayer()->enqueuedCount(), 1u);
    EXPECT_EQ(delegate.calls.load(), 1);
    EXPECT_EQ(view.copyPixelBuffer(), frame);
    EXPECT_TRUE(view.drawnImage());
    // None right after is not held back by the rate limit, and takes the picture away.
    clock.now += 0.001;
    view.setPixelBuffer(nullptr);
    view.waitUntilDrawn();
    EXPECT_FALSE(view.sampleBufferDisplayLayer()->hasImage());
    EXPECT_FALSE(view.drawnImage());
    EXPECT_FALSE(view.copyPixelBuffer());
    // Stopped updates take nothing.
    view.viewDidDisappear();
    clock.now += 1;
    view.setPixelBuffer(frame);
    // The copy was emptied by the null buffer above, so it stays null if the hand-over was
    // ignored.
    EXPECT_FALSE(view.copyPixelBuffer());
    view.viewDidAppear();
    // The same buffer as at the start, yet it is taken: the null in between made it new again.
    view.setPixelBuffer(frame);
    EXPECT_EQ(view.copyPixelBuffer(), frame);
    // The delegate was declared after the view and is destroyed before it, so the view has to let
    // go of it first.
    view.setPreviewDelegate(nullptr);
}

// A queue held up (here by a block of the test's) finds the buffers in the order accepted; past
// eight waiting, the oldest gives way, and the engine's call never waits for the queue.
TEST(SampleBufferView, BuffersWaitingForABusyQueueAreTakenInOrderAndTheOldestGiveWay)
{
    ShownView shown(64, 36);
    QLNAVSampleBufferDisplayView& view = shown.view;
    ManualClock& clock = shown.clock;
    std::vector<PixelBufferRef> frames;
    // Three more than the eight that may wait, so exactly three have to give way.
    for (int i = 0; i < 11; ++i) {
        frames.push_back(fieldPattern(64, 36));
        // A number on each buffer, as the pictures are all alike and the order could not be told
        // from them.
        frames.back()->setAttachment(QStringLiteral("Index"), i, AttachmentMode::ShouldNotPropagate);
    }
    std::mutex gate;
    // Locked before the block is queued; the other way round the block could take the free gate
    // and leave the queue running.
    std::unique_lock held(gate);
    view.sampleBufferSerialQueue()->async([&gate] { std::lock_guard wait(gate); });
    for (const auto& f : frames) {
        clock.now += 1;
        view.setPixelBuffer(f); // returns although the queue is held
    }
    std::vector<int> order;
    // Installed while the queue is still held, so it sees the first buffer taken. It writes to the
    // vector without a lock, which is why the vector is read only after waitUntilDrawn().
    view.sampleBufferDisplayLayer()->setPictureChangedHandler([&order](const SampleBufferRef& sample) {
        if (sample)
            order.push_back(sample->imageBuffer()->attachment(QStringLiteral("Index")).toInt());
    });
    held.unlock();
    view.waitUntilDrawn();
    // The handler refers to a local vector and is removed before that goes out of scope.
    view.sampleBufferDisplayLayer()->setPictureChangedHandler({});
    EXPECT_EQ(view.acceptedCount(), 11u);
    EXPECT_EQ(view.supersededCount(), 3u);
    // 0, 1 and 2 were pushed out by 8, 9 and 10. The order is that of acceptance, and the copy
    // handed out is the last one accepted.
    EXPECT_EQ(order, (std::vector<int>{3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(view.copyPixelBuffer(), frames.back());
}

TEST(SampleBufferView, TheRootLayerHoldsTheDisplayLayerAndBothFollowTheViewsBounds)
{
    QLNAVSampleBufferDisplayView view;
    view.resize(64, 36);
    const app::QLNTestLayerRef root = view.rootLayer();
    ASSERT_TRUE(root);
    EXPECT_EQ(root->sublayers(),
              (std::vector<app::QLNAVSampleBufferDisplayLayerRef>{view.sampleBufferDisplayLayer()}));
    EXPECT_TRUE(root->masksToBounds());
    EXPECT_EQ(root->backgroundColor(), SampleBufferDisplayLayer::kBlackBackground);
    EXPECT_EQ(root->anchorPoint(), QPointF(0.5, 0.5));
    view.show(); // a hidden widget hears of its new size only when shown
    view.resize(80, 30);
    EXPECT_EQ(root->frame(), QRectF(0, 0, 80, 30));
    EXPECT_EQ(root->firstSublayer()->frame(), QRectF(0, 0, 80, 30));
    // A rotated picture of another shape keeps to the root's bounds.
    view.setPreviewRotationInDegrees(90);
    // A quarter turn swaps the sides: bounds of 30x80 turned by 90 degrees cover the root's 80x30.
    EXPECT_EQ(root->firstSublayer()->bounds(), QSizeF(30, 80));
    EXPECT_EQ(root->frame(), QRectF(0, 0, 80, 30));
}

TEST(SampleBufferView, AnAspectRatioChangeReplacesTheLayerOnce)
{
    ConsoleCapture console;
    QLNAVSampleBufferDisplayView view;
    view.resize(64, 36);
    ManualClock clock;
    view.setMediaClock(clock.function());
    // Makes a new buffer with the pixel aspect ratio h:v, or with no attachment at all when h is
    // 0.
    auto frame = [](int h, int v) {
        PixelBufferRef b = fieldPattern(64, 36);
        if (h)
            b->setAttachment(kCVImageBufferPixelAspectRatioKey,
                             QVariantMap{{kCMFormatDescriptionKey_PixelAspectRatioHorizontalSpacing, h},
                                         {kCMFormatDescriptionKey_PixelAspectRatioVerticalSpacing, v}},
                             AttachmentMode::ShouldPropagate);
        return b;
    };
    // Kept so that the layer can still be compared, and asked for its parent, after the view has
    // replaced it.
    const auto first = view.sampleBufferDisplayLayer();
    // No ratio and 1:1 both mean square pixels, so going from one to the other and back must not
    // cost a new layer.
    for (const auto& [h, v] : {std::pair{0, 0}, {1, 1}, {1, 1}, {0, 0}}) {
        clock.now += 1;
        view.setPixelBuffer(frame(h, v));
    }
    view.waitUntilDrawn();
    // Gives a replacement queued for the main thread its chance to happen, so that a count of zero
    // means something.
    QCoreApplication::processEvents();
    EXPECT_EQ(view.layerReplacementCount(), 0u);
    EXPECT_EQ(view.sampleBufferDisplayLayer(), first);
    // The first 4:3 buffer changes the ratio and the second repeats it, so one replacement is
    // expected and not two.
    for (const auto& [h, v] : {std::pair{4, 3}, {4, 3}}) {
        clock.now += 1;
        view.setPixelBuffer(frame(h, v));
    }
    view.waitUntilDrawn();
    // The count alone is not enough: the view also has to accept enqueueing again before the
    // checks and the next buffer.
    ASSERT_TRUE(waitFor([&] { return view.canEnqueuePixelBuffer() && view.layerReplacementCount() == 1; }));
    EXPECT_NE(view.sampleBufferDisplayLayer(), first);
    // The new layer takes the old one's place in the view's root layer, which holds it alone.
    EXPECT_EQ(view.rootLayer()->sublayers(),
              (std::vector<app::QLNAVSampleBufferDisplayLayerRef>{view.sampleBufferDisplayLayer()}));
    EXPECT_EQ(view.sampleBufferDisplayLayer()->superlayer(), view.rootLayer());
    EXPECT_FALSE(first->superlayer());
    EXPECT_TRUE(view.sampleBufferDisplayLayer()->masksToBounds());
    EXPECT_EQ(
        console.count(QStringLiteral("[QLNAVSampleBufferDisplayLayer] recreateSampleBufferDisplayLayer")), 1);
    // Enqueueing goes on on the new layer.
    clock.now += 1;
    view.setPixelBuffer(frame(4, 3));
    view.waitUntilDrawn();
    EXPECT_TRUE(view.sampleBufferDisplayLayer()->hasImage());
}

// A video description that carries this one extension, so the functions read its bytes and nothing
// else.
FormatDescriptionRef withExtension(const QString& key, const QByteArray& value)
{
    return FormatDescription::createVideo(kCVPixelFormatType_422YpCbCr8, 64, 36, {{key, value}});
}

// Writes the 16-bit values first and then the 32-bit ones, highest byte first, whatever the
// machine's own order: 1000 becomes 03 E8.
QByteArray bigEndian(std::initializer_list<uint32_t> values16, std::initializer_list<uint32_t> values32 = {})
{
    QByteArray d;
    for (uint32_t v : values16)
        d.append(char(v >> 8)).append(char(v));
    for (uint32_t v : values32)
        d.append(char(v >> 24)).append(char(v >> 16)).append(char(v >> 8)).append(char(v));
    return d;
}

TEST(SampleBufferView, LightLevelAndMasteringVolumeNeedTheirSizes)
{
    // Starting from 7 shows that a failed call sets both values to zero and does not leave them as
    // they were.
    uint32_t cll = 7, fall = 7;
    // The light level is two 16-bit values, four bytes; three are one too few.
    EXPECT_FALSE(QLNAVSampleBufferDisplayView::getMaxCLL(
        &cll, &fall,
        withExtension(kCMFormatDescriptionExtension_ContentLightLevelInfo, QByteArray(3, '\1'))));
    EXPECT_EQ(cll, 0u);
    EXPECT_EQ(fall, 0u);
    EXPECT_TRUE(QLNAVSampleBufferDisplayView::getMaxCLL(
        &cll, &fall,
        withExtension(kCMFormatDescriptionExtension_ContentLightLevelInfo, bigEndian({1000, 400}))));
    EXPECT_EQ(cll, 1000u);
    EXPECT_EQ(fall, 400u);

    // Eight 16-bit values and two 32-bit ones make 24 bytes. The colours come as green, blue, red,
    // white in steps of 0.00002, and the text puts red first: 34000 gives 0.680 and 16000 gives
    // 0.320. The luminances come as maximum, then minimum, in steps of 0.0001: 10000000 is 1000
    // and 50 is 0.005.
    const QByteArray mastering =
        bigEndian({13250, 34500, 7500, 3000, 34000, 16000, 15635, 16450}, {10000000, 50});
    // 23 bytes are one short and make the value invalid; a description without the extension,
    // tested next, is told apart as not available.
    EXPECT_EQ(
        QLNAVSampleBufferDisplayView::masteringDisplayColorVolumeDescriptonFromVideoFormatDescription(
            withExtension(kCMFormatDescriptionExtension_MasteringDisplayColorVolume, mastering.left(23))),
        QStringLiteral("Invalid"));
    EXPECT_EQ(QLNAVSampleBufferDisplayView::masteringDisplayColorVolumeDescriptonFromVideoFormatDescription(
                  FormatDescription::createVideo(kCVPixelFormatType_422YpCbCr8, 64, 36)),
              QStringLiteral("Not available"));
    EXPECT_EQ(
        QLNAVSampleBufferDisplayView::masteringDisplayColorVolumeDescriptonFromVideoFormatDescription(
            withExtension(kCMFormatDescriptionExtension_MasteringDisplayColorVolume, mastering)),
        QStringLiteral("R:[0.680;0.320], G:[0.265;0.690], B:[0.150;0.060], W:[0.313;0.329] min:0.005000 "
                       "max:1000.000000"));

    // The same through the debug text of a frame.
    QLNAVSampleBufferDisplayView view;
    // Switched on before the buffer arrives, so that the text is made for this frame.
    view.setEnableDebugInfoString(true);
    PixelBufferRef b = fieldPattern(64, 36);
    b->setAttachment(app::kCVImageBufferContentLightLevelInfoKey, QByteArray(3, '\1'),
                     AttachmentMode::ShouldPropagate);
    b->setAttachment(app::kCVImageBufferMasteringDisplayColorVolumeKey, mastering.left(23),
                     AttachmentMode::ShouldPropagate);
    view.setPixelBuffer(b);
    view.waitUntilDrawn();
    ASSERT_TRUE(waitFor([&] { return !view.debugInfoString().isEmpty(); }));
    const QStringList lines = view.debugInfoString().split(QLatin1Char('\n'));
    // An assertion, because the checks below index into the lines.
    ASSERT_EQ(lines.size(), 17);
    // A light level of the wrong size reads like a missing one here, while a bad mastering volume
    // is named invalid.
    EXPECT_EQ(lines[5], QStringLiteral("Content Light Level        : Not Available"));
    EXPECT_EQ(lines[6], QStringLiteral("Mastering Display Color    : Invalid"));
    EXPECT_EQ(lines[10], QStringLiteral("Output Pixel Format        : BGRA"));
}

TEST(SampleBufferView, FramesThatCannotBeShownAreDroppedWithTheirConsoleText)
{
    ConsoleCapture console;
    ShownView shown(64, 36);
    QLNAVSampleBufferDisplayView& view = shown.view;
    ManualClock& clock = shown.clock;
    // Sizes and formats change between frames: each is drawn.
    for (const auto& [w, h, format] : {std::tuple{64, 36, kCVPixelFormatType_32BGRA},
                                       {1280, 720, kCVPixelFormatType_422YpCbCr8},
                                       {96, 54, kCVPixelFormatType_422YpCbCr10}}) {
        PixelBufferRef b = PixelBuffer::create(w, h, format);
        b->fillBlack(true);
        clock.now += 1;
        const uint64_t drawn = view.drawnCount();
        view.setPixelBuffer(b);
        view.waitUntilDrawn();
        EXPECT_GT(view.drawnCount(), drawn) << w;
        // The sample holds the very buffer handed over, so with no deinterlacing asked for it
        // reaches the layer without a copy.
        EXPECT_EQ(view.sampleBufferDisplayLayer()->currentSampleBuffer()->imageBuffer(), b);
    }
    // A one-line picture has no field to show when deinterlacing.
    view.setDeinterlacingRequested(true);
    view.setNumberOfFields(2);
    // Taken after the good frames; neither of the two buffers below may raise it.
    const uint64_t enqueued = view.sampleBufferDisplayLayer()->enqueuedCount();
    clock.now += 1;
    // Half of one line is no line, so the picture for the first field cannot be made.
    view.setPixelBuffer(PixelBuffer::create(64, 1, kCVPixelFormatType_32BGRA));
    view.waitUntilDrawn();
    EXPECT_EQ(view.sampleBufferDisplayLayer()->enqueuedCount(), enqueued);
    EXPECT_EQ(
        console.count(QStringLiteral(
            "[QLNAVSampleBufferDisplayLayer] Failed to create pixelBuffer from avsampleBufferDisplayLayer")),
        1);
    // A buffer of a format with no known layout has no description.
    static uint8_t oddBytes[64];
    PixelBufferRef odd = PixelBuffer::createWithBytes(8, 8, fourCC("zzzz"), oddBytes, 8, [] {}, {});
    // Making such a buffer may itself be refused, and then there is nothing to hand over.
    if (odd) {
        clock.now += 1;
        view.setPixelBuffer(odd);
        view.waitUntilDrawn();
        EXPECT_EQ(view.sampleBufferDisplayLayer()->enqueuedCount(), enqueued);
        EXPECT_EQ(console.count(QStringLiteral(
                      "[QLNAVSampleBufferDisplayLayer] Failed to create video format description")),
                  1);
    }
}

// Engines push from their threads while the main thread flips every flag the queue and the
// engines read, and replaces the layer.
TEST(SampleBufferViewThreads, EightEnginesPushWhileTheMainThreadTogglesAndReplacesTheLayer)
{
    QLNAVSampleBufferDisplayView view;
    view.resize(160, 90);
    // With no interval the rate limit does not thin out the pushes, and the queue gets as much as
    // the threads can send.
    view.setRefreshInterval(0);
    CountingDelegate delegate;
    view.setPreviewDelegate(&delegate);
    std::atomic<bool> stop{false};
    std::vector<std::thread> engines;
    for (int t = 0; t < 8; ++t)
        engines.emplace_back([&, t] {
            // Each thread has buffers of its own, and widths from 64 to 176 in two formats, so
            // what reaches the queue keeps changing size and layout.
            std::vector<PixelBufferRef> frames;
            for (int i = 0; i < 3; ++i) {
                PixelBufferRef b = PixelBuffer::create(
                    64 + 16 * t, 36, t % 2 ? kCVPixelFormatType_32BGRA : kCVPixelFormatType_422YpCbCr8);
                b->fillBlack(true);
                // Ratios of 1:1, 2:1 and 3:1 in turn, so successive frames also ask for a new
                // layer while the main thread is replacing it.
                b->setAttachment(
                    kCVImageBufferPixelAspectRatioKey,
                    QVariantMap{{kCMFormatDescriptionKey_PixelAspectRatioHorizontalSpacing, 1 + i},
                                {kCMFormatDescriptionKey_PixelAspectRatioVerticalSpacing, 1}},
                    AttachmentMode::ShouldPropagate);
                frames.push_back(b);
            }
            for (int i = 0; !stop.load(); ++i) {
                // The 17th push, and every 17th after it, is null, which clears the picture in the
                // middle of the stream.
                view.setPixelBuffer(i % 17 == 16 ? nullptr : frames[size_t(i) % frames.size()]);
                view.copyPixelBuffer();
                std::this_thread::yield();
            }
        });
    const double end = dispatch::hostTimeSeconds() + 2;
    // The flags change at different periods (5, 7, 2, 3 and 4 rounds), so over two seconds many
    // combinations meet the pushes.
    for (int i = 0; dispatch::hostTimeSeconds() < end; ++i) {
        view.setStopUpdates(i % 5 == 4);
        view.setCanEnqueuePixelBuffer(i % 7 != 3);
        view.setDeinterlacingRequested(i % 2);
        // Division binds before the sum: i % 3 / 2 is 0, 0, 1, so the fields go 1, 1, 2.
        view.setNumberOfFields(1 + i % 3 / 2);
        view.setEnableDebugInfoString(i % 3 == 0);
        view.setPreviewRotationInDegrees(90 * (i % 4));
        if (i % 10 == 0)
            view.recreateSampleBufferDisplayLayer();
        // Work that the queue or the engines post to the main thread runs here, between the
        // changes.
        QCoreApplication::processEvents();
    }
    // Stopped and joined before anything is compared, so no push can move the counters any more.
    stop.store(true);
    for (auto& e : engines)
        e.join();
    // The loop may have ended with updates stopped or enqueueing off; both are put back before the
    // queue is waited for.
    view.setStopUpdates(false);
    view.setCanEnqueuePixelBuffer(true);
    view.waitUntilDrawn();
    QCoreApplication::processEvents();
    EXPECT_GT(view.acceptedCount(), 0u);
    // Holds under any interleaving: one call to the delegate for each accepted buffer, with none
    // lost and none doubled.
    EXPECT_EQ(uint64_t(delegate.calls.load()), view.acceptedCount());
    view.setPreviewDelegate(nullptr);
}

} // namespace
