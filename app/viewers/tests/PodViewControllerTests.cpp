// The pod without a session: its sizes, binding, overlays, meters' dealing, borders and mouse,
// and its teardown while engine threads push pictures into it.
#include <QApplication>
#include <QMenu>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>
#include <random>
#include <thread>

#include "app/previews/QLNAVSampleBufferDisplayView.h"
#include "app/viewers/tests/PodTestSupport.h"
#include "platform/media/PixelFormat.h"
#include "platform/testing/PeerTools.h"
#include "session/model/QLNSessionObjectFactory.h"

using Pod = app::PodViewController;
using podtest::CountingGrid;
using podtest::FakeEngine;

TEST(Pod, SizesAndOverlayVisibilityConversions)
{
    // The height is the 16:9 picture plus 52 points: 160 wide gives 90 + 52 = 142, and 320 wide
    // gives 180 + 52 = 232. Going from the height, (142 - 52) x 16 / 9 leads back to 160.
    EXPECT_EQ(Pod::podSizeUsingWidth(160), QSizeF(160, 142));
    EXPECT_EQ(Pod::podSizeUsingHeight(142), QSizeF(160, 142));
    EXPECT_EQ(Pod::minPodSize(), QSizeF(160, 142));
    EXPECT_EQ(Pod::podSizeUsingWidth(320), QSizeF(320, 232));
    // Each pair is visibility, then control state: 0 is off, 2 is on, and 1 is the mixed state -1.
    // The unlisted visibility 7 falls to mixed as well.
    const int states[][2] = {{0, 0}, {1, -1}, {2, 1}, {7, -1}};
    for (const auto& s : states)
        EXPECT_EQ(Pod::controlStateValueForOverlayVisibility(s[0]), s[1]) << s[0];
    const int back[][2] = {{1, 2}, {-1, 1}, {0, 0}};
    for (const auto& b : back)
        EXPECT_EQ(Pod::overlayVisibilityForControlState(b[0]), b[1]) << b[0];
}

TEST(Pod, AnEngineIsShownByOnePodAndTheOverlaysFollowVisibilityAndTheMouse)
{
    // Declared before the pods, so the delegate they point to is destroyed after them.
    CountingGrid grid;
    Pod a, b;
    a.setDelegate(&grid);
    b.setDelegate(&grid);
    b.setPodIndex(1);
    FakeEngine engine(QStringLiteral("A"));
    EXPECT_TRUE(a.showQuillonLogo());
    EXPECT_FALSE(a.showVuMeters());

    a.setEngine(&engine, false);
    EXPECT_EQ(engine.pod(), &a);
    EXPECT_EQ(engine.volume.load(), -1) << "a muted pod leaves the volume alone";
    // No call empties pod a by hand: binding the engine to b does it. The move also brings the
    // volume to 0, where the first binding had left the -1 it started with.
    b.setEngine(&engine, false);
    EXPECT_EQ(engine.pod(), &b);
    EXPECT_EQ(a.engine(), nullptr) << "the pod that showed it is emptied first";
    EXPECT_EQ(engine.volume.load(), 0);

    // The pod has to be on screen, because isVisible() is false for any child of a window that is
    // not shown, whatever the pod decided for its overlays.
    a.view()->resize(320, 232);
    a.view()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(a.view()));
    a.setEngine(&engine, false);
    // visibility 0 never, 1 with the pointer over the pod, 2 always
    const struct {
        int visibility;
        bool inside, shown;
    } cases[] = {{0, false, false}, {0, true, false}, {1, false, false},
                 {1, true, true},   {2, false, true}, {2, true, true}};
    for (const auto& c : cases) {
        grid.vuVisibility = grid.headerVisibility = c.visibility;
        // The grid's fields are plain integers that notify nobody, so the pod must be told that
        // the visibility has changed.
        a.overlayVisibilityChanged();
        // Enter and leave are sent straight to the view, so the result does not hang on where the
        // machine's real pointer is.
        if (c.inside) {
            QEnterEvent enter(QPointF(50, 50), QPointF(50, 50), a.view()->mapToGlobal(QPointF(50, 50)));
            QApplication::sendEvent(a.view(), &enter);
        } else {
            QEvent leave(QEvent::Leave);
            QApplication::sendEvent(a.view(), &leave);
        }
        // Names the failing case in one number: visibility 1 with the pointer inside reads 11,
        // visibility 2 outside reads 20.
        SCOPED_TRACE(c.visibility * 10 + c.inside);
        EXPECT_EQ(a.mouseInside(), c.inside);
        EXPECT_EQ(a.showVuMeters(), c.shown);
        EXPECT_EQ(a.leftVuMetersViewContainer()->isVisible(), c.shown);
        EXPECT_EQ(a.blackTopView()->isVisible(), c.shown);
        EXPECT_EQ(a.blackBottomView()->isVisible(), c.shown);
    }
    // Unbinding clears both sides, the pod's engine and the engine's pod. The engine is declared
    // after the pods and so is destroyed before them; by then neither pod shows it.
    a.setEngine(nullptr, false);
    EXPECT_TRUE(a.showQuillonLogo());
    EXPECT_EQ(engine.pod(), nullptr);
}

TEST(Pod, ChannelsAreDealtToTheStripsInBlocks)
{
    Pod pod;
    const auto valueOf = [](double dB) { return VuMeterColorLevelView::valueForDB(dB); };
    // Channel i gets −i dB, so each bar tells where its channel went.
    const auto levels = [](int n) {
        std::vector<double> l;
        for (int i = 0; i < n; ++i)
            l.push_back(-double(i));
        return l;
    };
    // Blocks of perGroup channels go to the left and right strips in turn. With block = channel /
    // perGroup, the strip is block % 2 and the bar is (block / 2) x perGroup + channel % perGroup.
    // Channel 12 of 16, in groups of 4, is in block 3: right strip, bar 1 x 4 + 0 = 4.
    const struct {
        int channels, perGroup, leftBars, rightBars;
        std::vector<std::pair<int, std::pair<int, int>>> places; // channel → (strip, bar)
    } cases[] = {
        {16,
         4,
         8,
         8,
         {{0, {0, 0}}, {3, {0, 3}}, {4, {1, 0}}, {7, {1, 3}}, {8, {0, 4}}, {12, {1, 4}}, {15, {1, 7}}}},
        {64, 8, 32, 32, {{0, {0, 0}}, {7, {0, 7}}, {8, {1, 0}}, {16, {0, 8}}, {24, {1, 8}}, {63, {1, 31}}}},
        {3, 2, 2, 2, {{0, {0, 0}}, {1, {0, 1}}, {2, {1, 0}}}},
        {2, 2, 2, 0, {{0, {0, 0}}, {1, {0, 1}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.channels);
        pod.setNumberOfChannelsToDisplay(c.channels);
        EXPECT_EQ(pod.channelsPerGroup(), c.perGroup);
        const auto& left = pod.leftVuMetersViewController()->vuMeterColorLevelViews();
        const auto& right = pod.rightVuMetersViewController()->vuMeterColorLevelViews();
        if (c.channels != 3) {
            EXPECT_EQ(left.size(), c.leftBars);
            EXPECT_EQ(right.size(), c.rightBars);
        }
        pod.updateVuMetersWithDecibels(levels(c.channels));
        for (const auto& [channel, place] : c.places) {
            const auto& strip = place.first == 0 ? left : right;
            // Has to be an ASSERT: it leaves the test before the next line could index past the
            // end of the strip.
            ASSERT_LT(place.second, strip.size());
            // Both sides go through the same scale, so this proves where a channel went, not that
            // the scale is right; a fixed number further down pins that.
            EXPECT_DOUBLE_EQ(strip[place.second]->doubleValue(), valueOf(-channel)) << channel;
        }
    }
    // Fewer levels than channels, NaN or none: −120 dB, no lit bar.
    pod.setNumberOfChannelsToDisplay(16);
    // Fills every bar to 0 dB first, so the zeros expected below show that the bars were reset and
    // not merely never set.
    pod.updateVuMetersWithDecibels(std::vector<double>(16, 0.0));
    // Two levels for 16 channels: channel 0 is NaN, channel 1 is -6 dB and the other 14 are
    // missing.
    pod.updateVuMetersWithDecibels({std::numeric_limits<double>::quiet_NaN(), -6});
    const auto& left = pod.leftVuMetersViewController()->vuMeterColorLevelViews();
    EXPECT_EQ(left[0]->doubleValue(), 0);
    // The scale is 2^(dB x 0.05), so -6 dB gives 2^-0.3 = 0.812252.
    EXPECT_NEAR(left[1]->doubleValue(), 0.812252, 1e-6);
    EXPECT_EQ(left[2]->doubleValue(), 0);
    // Bar 3 of the right strip is channel 7, which had no level in the short list.
    EXPECT_EQ(pod.rightVuMetersViewController()->vuMeterColorLevelViews()[3]->doubleValue(), 0);
    // The engines' 0…1 form goes through the same scale: half amplitude is −6.02 dB.
    pod.updateVuMetersWithValues({0.5f, 0.0f});
    EXPECT_NEAR(left[0]->doubleValue(), valueOf(20 * std::log10(0.5)), 1e-6);
    // An amplitude of 0 has no finite level in decibels, yet it must bring this bar down from the
    // 0.812 it held.
    EXPECT_EQ(left[1]->doubleValue(), 0);
    // With no channels there is no bar for the level to go to. No expectation follows: the check
    // is that the call gets through.
    pod.setNumberOfChannelsToDisplay(0);
    pod.updateVuMetersWithDecibels({0});
}

TEST(Pod, OnlyOutputPodsAreSelectedAndTheDropTargetIsGreen)
{
    CountingGrid grid;
    Pod pod;
    pod.setDelegate(&grid);
    // The second argument makes an engine an output, which is what decides whether its pod can be
    // selected.
    FakeEngine input(QStringLiteral("in")), output(QStringLiteral("out"), true);
    pod.setEngine(&input, false);
    pod.setIsSelected(true);
    EXPECT_FALSE(pod.isSelected());
    EXPECT_TRUE(pod.selectionAndHighlightBorderColorLayer()->isHidden());
    pod.setEngine(&output, false);
    pod.setIsSelected(true);
    EXPECT_TRUE(pod.isSelected());
    // Exactly one: the selection refused for the input pod above was not reported to the grid
    // either.
    EXPECT_EQ(grid.selections, 1);
    EXPECT_FALSE(pod.selectionAndHighlightBorderColorLayer()->isHidden());
    EXPECT_EQ(pod.selectionAndHighlightBorderColorLayer()->borderColor(), QColor(Qt::blue));
    // Selection and drop target share one border. Green covers the blue while a drop hovers, and
    // the selection itself must survive so that hiding the green can bring the blue back.
    pod.showGreenLights();
    EXPECT_EQ(pod.selectionAndHighlightBorderColorLayer()->borderColor(), QColor(Qt::green));
    pod.hideGreenLights();
    EXPECT_EQ(pod.selectionAndHighlightBorderColorLayer()->borderColor(), QColor(Qt::blue))
        << "back to selected";
    EXPECT_EQ(pod.selectionAndHighlightBorderColorLayer()->borderWidth(), 3);
}

// The window frees pods while engine threads push pictures into them: unbinding (and so the pod's
// teardown) returns only once no push into its preview runs.
TEST(Pod, PodsBoundUnboundAndDestroyedWhileEightThreadsPush)
{
    // Declared before the threads and the pods, so the engines outlive all that use them.
    std::vector<std::unique_ptr<FakeEngine>> engines;
    for (int i = 0; i < 8; ++i)
        engines.push_back(std::make_unique<FakeEngine>(QStringLiteral("E%1").arg(i)));
    const PixelBufferRef picture = PixelBuffer::create(64, 36, kCVPixelFormatType_32BGRA);
    // Must stay ahead of the threads: an ASSERT returns from the test, and destroying a
    // std::thread that was not joined ends the process.
    ASSERT_TRUE(picture);
    picture->fillBlack();
    const PixelBufferRef other = PixelBuffer::create(64, 36, kCVPixelFormatType_32BGRA);
    other->fillBlack();
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> pushes{0};
    std::vector<std::thread> threads;
    // Each thread pushes into one engine of its own, while the main thread moves the engines
    // between pods. Contention is therefore between a push and a rebinding, not between two pushes
    // into one engine.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            FakeEngine& e = *engines[size_t(t)];
            for (uint64_t n = 0; !stop.load(); ++n) {
                // The pod reference is used inside the callback and not kept, since the pod may be
                // destroyed as soon as the push has ended. Pushes that return false are not
                // counted.
                if (e.slot.push([&](engines::QLNEnginePod& pod) {
                        // Odd and even turns alternate between two buffers, so successive pushes
                        // hand over a different picture.
                        pod.previewView()->setPixelBuffer(n % 2 ? picture : other);
                        (void)pod.podIndex();
                    }))
                    pushes.fetch_add(1);
            }
        });
    CountingGrid grid;
    // The fixed seed repeats the same sequence of choices in each run; the timing against the
    // threads still varies.
    std::mt19937 random(7);
    std::vector<std::unique_ptr<Pod>> pods;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    int destroyed = 0;
    // Runs for at least three seconds and until 30 pods were destroyed, so a slow machine takes
    // longer but does not test less.
    while (std::chrono::steady_clock::now() < deadline || destroyed < 30) {
        // Adding a pod whenever there are fewer than four also keeps the list from being empty,
        // which the remainder by pods.size() below relies on.
        if (pods.size() < 4) {
            pods.push_back(std::make_unique<Pod>());
            pods.back()->setDelegate(&grid);
        }
        Pod& pod = *pods[random() % pods.size()];
        // The chosen engine may be showing in another pod, so this also takes engines away from
        // pods in the middle of a push.
        pod.setEngine(engines[random() % engines.size()].get(), false);
        if (random() % 3 == 0)
            pod.setEngine(nullptr, false);
        if (random() % 4 == 0) {
            // The pod is destroyed without being unbound first, as its own teardown has to wait
            // for a running push.
            pods.erase(pods.begin() + qsizetype(random() % pods.size()));
            ++destroyed;
        }
        QCoreApplication::processEvents();
    }
    // The last pods go while the threads still push; stopping the threads first would leave their
    // teardown untested under load.
    pods.clear();
    stop = true;
    for (std::thread& t : threads)
        t.join();
    // Guards against an empty success: had hardly any push met a bound pod, the loop above would
    // have proved nothing.
    EXPECT_GT(pushes.load(), 100u);
    for (const auto& e : engines)
        EXPECT_EQ(e->pod(), nullptr);
    QCoreApplication::processEvents();
}

TEST(PodView, SwapDragAfterMoreThanFourPointsCarriesThePlistOfThePod)
{
    CountingGrid grid;
    Pod pod;
    pod.setDelegate(&grid);
    pod.setPodIndex(3);
    // The braces matter: with round ones, this line would declare a function instead of an engine.
    FakeEngine empty{QString()};
    app::PodView* view = pod.view();
    view->resize(320, 232);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
    QList<QByteArray> dragged;
    // Takes the place of the platform's drag and copies the bytes out during the call, so the mime
    // data is not needed afterwards.
    view->setDragRunner([&](QMimeData* data) { dragged << data->data(app::kPodSwappingPasteboardDataType); });
    const auto drag = [&](QPoint from, QPoint to) {
        QTest::mousePress(view, Qt::LeftButton, {}, from);
        // The move is built by hand so that it states the left button as held down.
        QMouseEvent move(QEvent::MouseMove, QPointF(to), view->mapToGlobal(QPointF(to)), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view, &move);
        QTest::mouseRelease(view, Qt::LeftButton, {}, to);
    };
    // Moves 4 points along each axis, about 5.7 in a straight line. That this starts no drag shows
    // the threshold is held against each axis, not the distance.
    drag({100, 100}, {104, 96});
    EXPECT_TRUE(dragged.isEmpty()) << "4 points start no drag";
    drag({100, 100}, {105, 100});
    ASSERT_EQ(dragged.size(), 1);
    // The started flag is down again once the drag has run, so the next press begins afresh.
    EXPECT_FALSE(view->podSwapDraggingSessionStarted());

    // Without Python only the reading of the plist is skipped; the checks before and after it
    // still run.
    if (peer::havePrograms({"/usr/bin/python3"})) {
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("pod.plist")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(dragged[0]);
        // Closing writes out what is buffered, so Python reads the whole plist.
        file.close();
        const peer::ToolRun run =
            peer::runTool(QStringLiteral("/usr/bin/python3"),
                          {QStringLiteral("-c"),
                           QStringLiteral("import plistlib,sys; d=plistlib.load(open(sys.argv[1],'rb')); "
                                          "print(sorted(d.items()), type(d['PodIndex']).__name__)"),
                           file.fileName()});
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
        // A pod without an engine still gives a plist, with both identifiers empty. The printed
        // type shows that the index is stored as an integer and not as text.
        EXPECT_EQ(run.out.trimmed().toStdString(),
                  "[('InputUniqueID', ''), ('OutputUniqueID', ''), ('PodIndex', 3)] int");
    }

    // An engine without an identifier gives no data.
    pod.setEngine(&empty, false);
    // This differs from the pod with no engine above, which did give data.
    EXPECT_TRUE(pod.podSwappingPasteboardData().isEmpty());
}

TEST(PodView, CornerResizeAltClickAndMetaClick)
{
    CountingGrid grid;
    Pod first, second;
    first.setDelegate(&grid);
    second.setDelegate(&grid);
    second.setPodIndex(1);
    for (Pod* p : {&first, &second}) {
        p->view()->resize(320, 232);
        p->view()->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(p->view()));
    }
    QList<QByteArray> dragged;
    // The content is of no interest here: each drag adds an empty entry, so the list serves as a
    // counter.
    first.view()->setDragRunner([&](QMimeData*) { dragged << QByteArray(); });
    // Pod 0's corner: a resize, never a swap, never below 160 wide.
    QTest::mousePress(first.view(), Qt::LeftButton, {}, QPoint(315, 228));
    EXPECT_EQ(grid.startResizes, 1);
    EXPECT_EQ(grid.selectPods, 0);
    // One move past the old width and one below the smallest. The pointer's x is taken as the new
    // width, and its y of 240 plays no part.
    for (const int x : {400, 100}) {
        QMouseEvent move(QEvent::MouseMove, QPointF(x, 240), first.view()->mapToGlobal(QPointF(x, 240)),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(first.view(), &move);
    }
    QTest::mouseRelease(first.view(), Qt::LeftButton, {}, QPoint(100, 240));
    // One size for each of the two moves; the press and the release ask for none.
    ASSERT_EQ(grid.desiredSizes.size(), 2);
    // 400 wide gives 225 + 52 = 277 high, while the move to 100 is held at the smallest size.
    EXPECT_EQ(grid.desiredSizes[0], QSizeF(400, 9 * 400 / 16.0 + 52));
    EXPECT_EQ(grid.desiredSizes[1], QSizeF(160, 142));
    EXPECT_TRUE(dragged.isEmpty());
    EXPECT_EQ(grid.stopResizes, 1);
    // Another pod's corner selects it.
    QTest::mousePress(second.view(), Qt::LeftButton, {}, QPoint(315, 228));
    QTest::mouseRelease(second.view(), Qt::LeftButton, {}, QPoint(315, 228));
    EXPECT_EQ(grid.selectPods, 1);
    // Still the one resize of pod 0: the same corner on the pod with index 1 started none.
    EXPECT_EQ(grid.startResizes, 1);
    // Alt-click goes to the grid and nothing else; Meta-click (the platform's Control) opens the
    // menu instead of selecting.
    QTest::mousePress(second.view(), Qt::LeftButton, Qt::AltModifier, QPoint(50, 50));
    QTest::mouseRelease(second.view(), Qt::LeftButton, Qt::AltModifier, QPoint(50, 50));
    EXPECT_EQ(grid.altClicks, 1);
    EXPECT_EQ(grid.selectPods, 1);
    QTest::mousePress(second.view(), Qt::LeftButton, Qt::MetaModifier, QPoint(50, 50));
    QTest::mouseRelease(second.view(), Qt::LeftButton, Qt::MetaModifier, QPoint(50, 50));
    EXPECT_EQ(second.view()->contextMenuRequests(), 1);
    EXPECT_EQ(grid.selectPods, 1);
}

TEST(PodView, APodDroppedOnItselfAnswersNoAndOthersGoToTheGrid)
{
    CountingGrid grid;
    Pod pod;
    pod.setDelegate(&grid);
    app::PodView* view = pod.view();
    QMimeData data;
    // The data names the pod's own index, as a real drag from it would.
    data.setData(app::kPodSwappingPasteboardDataType, pod.podSwappingPasteboardData());
    QDropEvent drop(QPointF(10, 10), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QDragMoveEvent move(QPoint(10, 10), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    EXPECT_FALSE(view->performDragOperation(&drop, view)) << "dropped on itself";
    // Hovering over itself still answers with a move; the refusal comes with the drop.
    EXPECT_EQ(view->draggingUpdated(&move, view), Qt::MoveAction);
    EXPECT_EQ(grid.drops, 0);
    app::PodView other;
    // The same drop event that was refused above is now accepted, so the source view decides and
    // not the index in the data.
    EXPECT_TRUE(view->performDragOperation(&drop, &other)) << "a drop from another pod is the grid's";
    EXPECT_EQ(grid.drops, 1);
    // A drop whose data is no plist reaches the grid, which decides; nothing breaks here.
    QMimeData junk;
    junk.setData(app::kPodSwappingPasteboardDataType, "not a plist");
    QDropEvent bad(QPointF(10, 10), Qt::MoveAction, &junk, Qt::LeftButton, Qt::NoModifier);
    // True is the grid's answer: the view passes the drop on without reading the data.
    EXPECT_TRUE(view->performDragOperation(&bad, &other));
    EXPECT_EQ(grid.drops, 2);
}

namespace
{

class RecordingAppDelegate : public QLNVantrelAppDelegate
{
public:
    QList<QObject*> activityWindowSenders;
    void showActivityWindowController(QObject* sender) override { activityWindowSenders << sender; }
};

class DelegateFactory : public QLNSessionObjectFactory
{
public:
    explicit DelegateFactory(RecordingAppDelegate& d) : m_delegate(d) {}
    QLNVantrelAppDelegate& appDelegate() override { return m_delegate; }

private:
    // A reference, so the delegate must outlive the installed factory.
    RecordingAppDelegate& m_delegate;
};

} // namespace

TEST(Pod, TheWarningButtonShowsWithWarningsAndOpensTheActivityWindow)
{
    RecordingAppDelegate delegate;
    QLNSessionObjectFactory::install(std::make_unique<DelegateFactory>(delegate));
    CountingGrid grid;
    Pod pod;
    pod.setDelegate(&grid);
    pod.view()->resize(320, 232);
    pod.view()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(pod.view()));
    FakeEngine quiet(QStringLiteral("A")), warned(QStringLiteral("B"));
    // Set before the engine is bound, as this engine announces no later change of its warning.
    warned.warning = QStringLiteral("B: no signal");
    pod.setEngine(&quiet, false);
    EXPECT_TRUE(pod.engineWarningButton()->isHidden());
    pod.setEngine(&warned, false);
    // An ASSERT, because the click below needs a button that is shown.
    ASSERT_FALSE(pod.engineWarningButton()->isHidden());
    EXPECT_EQ(pod.engineWarningButton()->toolTip(), QStringLiteral("B: no signal"));
    QTest::mouseClick(pod.engineWarningButton(), Qt::LeftButton);
    // One call, with a null sender: the pod does not pass itself or the button.
    EXPECT_EQ(delegate.activityWindowSenders, QList<QObject*>{nullptr});
    // A pod with an engine that is no input has no file to reveal.
    emit pod.view()->contextMenu()->aboutToShow();
    EXPECT_FALSE(pod.revealInFinderAction()->isEnabled());
    // Unbinds first, because the engines are declared after the pod and are destroyed before it.
    pod.setEngine(nullptr, false);
    // Takes the factory out while the delegate it refers to still exists, so later tests do not
    // find it installed.
    QLNSessionObjectFactory::install(nullptr);
}
