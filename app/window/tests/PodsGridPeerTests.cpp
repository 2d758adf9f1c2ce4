// The viewer grid in the main window over a live session of two recording test-signal inputs and
// a virtual output,
// its pods area 1000 x 600: the pods at the layout's rectangles with moving pictures, fewer pods
// handing their engines on, more pods from the pool, a swap the session stores (read back by
// plistlib), the one-pod view and back, the window's minimum size following the layout, the narrow
// area's hidden views, the fixed-size mode's scrolling pods and its size kept per layout.
#include <QParallelAnimationGroup>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>

#include "app/testing/LiveSessionTest.h"
#include "app/viewers/PodLayoutItem.h"
#include "app/viewers/PodViewController.h"
#include "app/viewers/PodsController.h"
#include "app/viewers/PodsLayoutsViewController.h"
#include "app/window/tests/WindowTestSupport.h"
#include "engines/testing/ReplaySession.h"
#include "platform/testing/Screenshots.h"

using namespace windowtest;

namespace
{

class PodsGridTest : public apptesting::LiveSessionTest
{
protected:
    void SetUp() override
    {
        if (!peer::havePrograms({"/usr/bin/python3"}))
            GTEST_SKIP() << "peer programs missing";
        ASSERT_TRUE(dir.isValid());
        UserDefaults::standardUserDefaults().setStorePath(dir.filePath(q("defaults.plist")));
        ASSERT_NO_FATAL_FAILURE(openLive(e2e::recordingModeName()));
        ASSERT_NO_FATAL_FAILURE(recordToOutput());
        ASSERT_NO_FATAL_FAILURE(apptesting::showWindowOf(session(), &controller));
        grid = controller->podsController();
        ASSERT_NE(grid, nullptr);
        // Room for a pods area of 1000 x 600 beside the panes.
        controller->window()->resize(1900, 1000);
        controller->mainSplitView()->setSizes({300, 1100, 300});
        grid->podsView()->setFixedSize(1000, 600);
        ASSERT_TRUE(waitFor([&] { return grid->podsViewContainer()->size() == QSize(1000, 600); }, 10));
        ASSERT_TRUE(waitFor([&] { return shownEngines() == 3; }, 20));
    }
    void TearDown() override
    {
        LiveSessionTest::TearDown();
        QLNSessionObjectFactory::install(nullptr);
        UserDefaults::standardUserDefaults().setStorePath(QString());
    }

    int shownEngines() const
    {
        int n = 0;
        for (app::PodViewController* pod : grid->podViewControllers())
            n += pod->engine() != nullptr;
        return n;
    }
    QList<QObject*> engines() const
    {
        QList<QObject*> out;
        for (app::PodViewController* pod : grid->podViewControllers())
            out << pod->engine();
        return out;
    }
    QStringList storedPods() const
    {
        const peer::ToolRun py =
            peer::runTool(q("/usr/bin/python3"),
                          {q("-c"),
                           q("import plistlib, sys; d = plistlib.load(open(sys.argv[1], 'rb'));"
                             "print('\\n'.join(d['PodsConfiguration']['PodsEnginesUniqueIDs']))"),
                           QDir(replay->session->path()).filePath(QLNVantrelSession::kConfigFileName)});
        EXPECT_EQ(py.exitCode, 0) << py.err.constData();
        return QString::fromUtf8(py.out).split(u'\n', Qt::SkipEmptyParts);
    }

    app::PodsController* grid = nullptr;
};

TEST_F(PodsGridTest, PodsSitAtTheLayoutsRectanglesAndShowMovingPictures)
{
    // The default 2 x 2 layout in 1000 x 600: slots of 483 x 271 from (15, 27), spacings 4 and 2.5
    // (the second row at 300.5, on the pixel grid 301).
    const QList<QRect> expected{QRect(15, 27, 483, 271), QRect(502, 27, 483, 271), QRect(15, 301, 483, 271),
                                QRect(502, 301, 483, 271)};
    ASSERT_EQ(grid->podViewControllers().size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(grid->podViewControllers()[i]->view()->geometry(), expected[qsizetype(i)]) << i;
        EXPECT_TRUE(grid->podViewControllers()[i]->view()->isVisible()) << i;
    }
    QTest::qWait(500);
    const QImage first = Screenshots::grab(*grid->podsViewContainer());
    Screenshots::save(first, q("PodsGrid_2x2"));
    // Outside the pods the container's background shows: the margin, the gap between the columns.
    EXPECT_EQ(first.pixelColor(5, 5), first.pixelColor(500, 150));
    QTest::qWait(1000);
    const QImage second = Screenshots::grab(*grid->podsViewContainer());
    for (size_t i = 0; i < 4; ++i) {
        app::PodViewController* pod = grid->podViewControllers()[i];
        if (!pod->isInputEngine())
            continue;
        const QRect r = pod->view()->geometry();
        EXPECT_LT(Screenshots::psnr(first.copy(r), second.copy(r)), 60) << "pod " << i << " did not move";
    }
}

TEST_F(PodsGridTest, FewerPodsHandTheirEnginesOnAndMorePodsComeFromThePool)
{
    ASSERT_EQ(grid->podViewControllers().size(), 4u);
    // Pods 0 to 2 show the engines; empty pod 1 and move the third engine to pod 3.
    app::PodViewController* p1 = grid->podViewControllers()[1];
    app::PodViewController* p3 = grid->podViewControllers()[3];
    QObject* second = p1->engine();
    QObject* third = grid->podViewControllers()[2]->engine();
    ASSERT_TRUE(second && third);
    p1->setEngine(nullptr, false);
    p3->setEngine(third, false);
    ASSERT_EQ(grid->podViewControllers()[2]->engine(), nullptr);
    // A two-pod layout: the removed pods' engines (the third) go to the empty pod 1.
    const QVariant row = QVariantList{1, 1};
    grid->applyPodsLayout({{q("Layout"), QVariantList{row}}});
    ASSERT_EQ(grid->podViewControllers().size(), 2u);
    EXPECT_EQ(grid->podViewControllers()[1]->engine(), third);
    EXPECT_EQ(grid->unusedPodViewControllers().size(), 2u);
    const std::vector<app::PodViewController*> pooled = grid->unusedPodViewControllers();
    grid->applyPodsLayout(app::PodLayoutItem::defaultPodsLayoutDictionary());
    ASSERT_EQ(grid->podViewControllers().size(), 4u);
    EXPECT_EQ(grid->podViewControllers()[2], pooled[0]);
    EXPECT_EQ(grid->podViewControllers()[3], pooled[1]);
    EXPECT_TRUE(grid->unusedPodViewControllers().empty());
    // The second engine, shown by no pod, finds the first free one.
    grid->attachEnginesToPods();
    EXPECT_EQ(engines().count(second), 1);
    // A layout without pods keeps one pod, hidden.
    grid->applyPodsLayout({{q("Layout"), QVariantList{}}});
    ASSERT_EQ(grid->podViewControllers().size(), 1u);
    EXPECT_FALSE(grid->podViewControllers()[0]->view()->isVisible());
}

TEST_F(PodsGridTest, ASwapAnimatesAndTheSessionStoresTheExchange)
{
    const QStringList ids = grid->podsEnginesUniqueIDsPrefixedByDirection();
    const QRect f0 = grid->podViewControllers()[0]->view()->geometry();
    const QRect f1 = grid->podViewControllers()[1]->view()->geometry();
    EXPECT_FALSE(grid->swapPodAtIndexWithPodAtIndex(0, 4));
    bool finished = false;
    QObject::connect(grid, &app::PodsController::swapFinished, grid, [&] { finished = true; });
    ASSERT_TRUE(grid->swapPodAtIndexWithPodAtIndex(0, 1));
    EXPECT_TRUE(grid->isSwappingPods());
    ASSERT_TRUE(grid->swapAnimation());
    EXPECT_EQ(grid->swapAnimation()->duration(), 300);
    ASSERT_TRUE(waitFor([&] { return finished; }, 10));
    EXPECT_FALSE(grid->isSwappingPods());
    EXPECT_EQ(grid->podViewControllers()[0]->view()->geometry(), f0);
    EXPECT_EQ(grid->podViewControllers()[1]->view()->geometry(), f1);
    EXPECT_EQ(grid->podViewControllers()[0]->podIndex(), 0);
    const QStringList swapped = grid->podsEnginesUniqueIDsPrefixedByDirection();
    EXPECT_EQ(swapped[0], ids[1]);
    EXPECT_EQ(swapped[1], ids[0]);
    const QStringList stored = storedPods();
    ASSERT_GE(stored.size(), 2);
    EXPECT_EQ(stored[0], ids[1]);
    EXPECT_EQ(stored[1], ids[0]);
}

// A pod's full-screen button shows it alone; the lone pod's button, now the leaving symbol, brings
// the layout back with every engine where it was.
TEST_F(PodsGridTest, TheOnePodViewAndBackRestoresEveryEngine)
{
    const QList<QObject*> before = engines();
    QObject* shown = before[2];
    ASSERT_TRUE(shown);
    const auto symbol = [](app::PodViewController* pod) {
        return pod->pseudoFullScreenButton()->property("symbol").toString();
    };
    EXPECT_EQ(symbol(grid->podViewControllers()[2]), q("arrow.up.left.and.arrow.down.right"));
    QTest::mouseClick(grid->podViewControllers()[2]->pseudoFullScreenButton(), Qt::LeftButton);
    EXPECT_TRUE(grid->isInPseudoFullScreenMode());
    ASSERT_EQ(grid->podViewControllers().size(), 1u);
    EXPECT_EQ(grid->podViewControllers()[0]->engine(), shown);
    EXPECT_EQ(symbol(grid->podViewControllers()[0]), q("arrow.down.right.and.arrow.up.left"));
    const QRect whole = grid->podViewControllers()[0]->view()->geometry();
    EXPECT_GT(whole.width(), 900);
    Screenshots::save(Screenshots::grab(*grid->podsViewContainer()), q("PodsGrid_solo"));
    QTest::mouseClick(grid->podViewControllers()[0]->pseudoFullScreenButton(), Qt::LeftButton);
    EXPECT_FALSE(grid->isInPseudoFullScreenMode());
    EXPECT_EQ(engines(), before);
    EXPECT_EQ(symbol(grid->podViewControllers()[0]), q("arrow.up.left.and.arrow.down.right"));
}

TEST_F(PodsGridTest, ALayoutChosenIsAppliedAndRemembered)
{
    app::PodsLayoutsViewController* chooser = controller->podsLayoutsViewController();
    QString told;
    QObject::connect(controller, &::QLNVantrelWindowController::selectedPodsLayoutUniqueIDChanged, controller,
                     [&](const QString& id) { told = id; });
    const QString id = q("ViewerLayout-03");
    NotificationCenter::defaultCenter().post(PodsLayoutSelectionDidChangeNotification, &id);
    EXPECT_EQ(told, id);
    ASSERT_EQ(grid->podViewControllers().size(), 3u);
    // The worked example's rectangles: one pod of two slots and two of one.
    EXPECT_EQ(grid->podViewControllers()[0]->view()->geometry(), QRect(15, 118, 644, 363));
    EXPECT_EQ(grid->podViewControllers()[2]->view()->geometry(), QRect(663, 301, 320, 180));
    EXPECT_EQ(UserDefaults::standardUserDefaults().value(q("QLNPodsLayoutKey")).toMap().value(q("UniqueID")),
              id);
    EXPECT_EQ(shownEngines(), 3);
    EXPECT_EQ(chooser->selectedPodsLayout()->uniqueID(), id);
    // The grid holds 4 x 3 pods of the smallest size: counts above are disabled.
    EXPECT_EQ(grid->maxPodSlotsNumber(), 12u);
}

TEST_F(PodsGridTest, TheWindowsMinimumSizeFollowsTheLayoutAndTheMode)
{
    // The pods area's minimum width and the split view's minimum height, then the window's.
    const auto minimum = [&] {
        return QSize(controller->podsViewContainer()->minimumWidth(),
                     controller->mainSplitView()->minimumHeight());
    };
    EXPECT_EQ(minimum(), QSize(790, 550));
    const QString sixteen = q("ViewerLayout-16");
    NotificationCenter::defaultCenter().post(PodsLayoutSelectionDidChangeNotification, &sixteen);
    ASSERT_EQ(grid->podViewControllers().size(), 16u);
    // Four slot columns and rows: 220 x 4 + 30 + 34 wide, 185 x 4 + 150 + 30 high.
    EXPECT_EQ(minimum(), QSize(944, 920));
    EXPECT_GE(controller->window()->minimumSizeHint().height(), 920);
    EXPECT_GE(controller->window()->height(), 920);
    // The fixed-size mode scrolls: its minimum is the same whatever the layout.
    grid->sizeToFitButtonPushed(false);
    EXPECT_EQ(minimum(), QSize(790, 265));
    grid->sizeToFitButtonPushed(true);
    EXPECT_EQ(minimum(), QSize(944, 920));
    const QString four = q("ViewerLayout-04");
    NotificationCenter::defaultCenter().post(PodsLayoutSelectionDidChangeNotification, &four);
    EXPECT_EQ(minimum(), QSize(790, 550));
}

TEST_F(PodsGridTest, TheFixedSizeModeScrollsPodsOfTheFirstPodsSize)
{
    QScrollArea* scroll = grid->podsScrollView();
    grid->sizeToFitButtonPushed(false);
    // The 2 x 2 layout's minimum, in the scroll view that fills the pods area.
    EXPECT_EQ(scroll->parentWidget(), grid->podsView());
    EXPECT_EQ(scroll->widget(), grid->podsViewContainer());
    EXPECT_EQ(scroll->size(), QSize(1000, 600));
    EXPECT_EQ(grid->podsViewContainer()->size(), QSize(474, 403));
    const std::vector<app::PodViewController*>& pods = grid->podViewControllers();
    ASSERT_EQ(pods.size(), 4u);
    for (app::PodViewController* pod : pods)
        EXPECT_EQ(pod->view()->showResizableCursor(), pod->podIndex() == 0) << pod->podIndex();
    grid->setDesiredPodsSize(QSizeF(300, 220));
    EXPECT_EQ(grid->podsViewContainer()->size(), QSize(634, 473));
    // Pods larger than the area scroll.
    grid->setDesiredPodsSize(QSizeF(640, 400));
    const QSize big = grid->podsViewContainer()->size();
    EXPECT_GT(big.width(), 1000);
    EXPECT_GT(big.height(), 600);
    ASSERT_TRUE(waitFor([&] { return scroll->horizontalScrollBar()->maximum() > 0; }, 5));
    EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);
    for (app::PodViewController* pod : pods)
        EXPECT_TRUE(QRect(QPoint(0, 0), big).contains(pod->view()->geometry())) << pod->podIndex();
    // Back to fitting: the container fills the area again and no pod has the handle.
    grid->sizeToFitButtonPushed(true);
    EXPECT_EQ(grid->podsViewContainer()->parentWidget(), grid->podsView());
    EXPECT_EQ(grid->podsViewContainer()->size(), QSize(1000, 600));
    EXPECT_EQ(pods[0]->view()->geometry(), QRect(15, 27, 483, 271));
    for (app::PodViewController* pod : pods)
        EXPECT_FALSE(pod->view()->showResizableCursor());
}

TEST_F(PodsGridTest, ANarrowAreaHidesTheJumpButtonsThenTheVolume)
{
    QWidget* jumps = grid->jogShuttleViewController()->jumpViewContainer();
    QWidget* volume = grid->volumeRemainingSpaceViewContainer();
    ASSERT_NE(volume, nullptr);
    EXPECT_EQ(grid->volumeSlider()->parentWidget(), volume);
    struct Case {
        int width;
        bool jumpsHidden, volumeHidden;
    };
    for (const Case c : {Case{1100, false, false}, Case{950, true, false}, Case{850, true, true},
                         Case{1000, false, false}}) {
        // The grid's view narrowed inside its pane, as a narrower window does.
        grid->view()->setFixedWidth(c.width);
        ASSERT_TRUE(waitFor([&] { return grid->view()->width() == c.width; }, 5))
            << c.width << " got " << grid->view()->width();
        EXPECT_EQ(jumps->isHidden(), c.jumpsHidden) << c.width;
        EXPECT_EQ(volume->isHidden(), c.volumeHidden) << c.width;
    }
}

TEST_F(PodsGridTest, TheFixedSizeIsKeptPerLayoutInTheDefaults)
{
    const auto stored = [&] {
        UserDefaults::standardUserDefaults().synchronize();
        const peer::ToolRun py = peer::runTool(
            q("/usr/bin/python3"),
            {q("-c"),
             q("import plistlib, sys; d = plistlib.load(open(sys.argv[1], 'rb')).get("
               "'ConfigurationPodSize', {});"
               "print(' '.join('%s=%dx%d' % (k, v['width'], v['height']) for k, v in sorted(d.items())))"),
             dir.filePath(q("defaults.plist"))});
        EXPECT_EQ(py.exitCode, 0) << py.err.constData();
        return QString::fromUtf8(py.out).trimmed().toStdString();
    };
    const QString four = q("ViewerLayout-04");
    NotificationCenter::defaultCenter().post(PodsLayoutSelectionDidChangeNotification, &four);
    grid->sizeToFitButtonPushed(false);
    // The first pod's handle dragged to (300, 220), then let go.
    grid->setDesiredPodsSize(QSizeF(300, 220));
    grid->stopResizing();
    EXPECT_EQ(stored(), "ViewerLayout-04=634x473");
    // Another layout starts at its minimum and keeps its own entry.
    const QString sixteen = q("ViewerLayout-16");
    NotificationCenter::defaultCenter().post(PodsLayoutSelectionDidChangeNotification, &sixteen);
    EXPECT_EQ(grid->podsViewContainer()->size(), QSize(922, 778));
    grid->stopResizing();
    EXPECT_EQ(stored(), "ViewerLayout-04=634x473 ViewerLayout-16=922x778");
    // Back to the 2 x 2 layout through fitting and the fixed size again: the size left there.
    grid->sizeToFitButtonPushed(true);
    NotificationCenter::defaultCenter().post(PodsLayoutSelectionDidChangeNotification, &four);
    EXPECT_EQ(grid->podsViewContainer()->size(), QSize(1000, 600));
    grid->sizeToFitButtonPushed(false);
    EXPECT_EQ(grid->podsViewContainer()->size(), QSize(634, 473));
}

} // namespace
