// The log view as the operator sees it: lines queued from the log's threads, shown by the
// once-a-second flush, folded, capped, filtered and copied.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>

#include "app/log/QLNLogViewController.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/testing/Screenshots.h"

namespace
{

const QString kMarker = QStringLiteral("--- older logs are not displayed, check log files for more ---");

// Each test gets its own view, while the standard defaults and the clipboard are shared by the
// whole process. That is why the setting is cleared on both sides of a test and the view is built
// anew.
class LogViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // An empty QVariant takes a stored choice away, so the value registered for the key
        // applies again.
        UserDefaults::standardUserDefaults().setValue(QStringLiteral("ShowLogWindowOnError"), QVariant());
        view = std::make_unique<QLNLogViewController>();
        view->stopTimer(); // the tests flush when they choose
        view->resize(800, 400);
    }
    void TearDown() override
    {
        view.reset();
        UserDefaults::standardUserDefaults().setValue(QStringLiteral("ShowLogWindowOnError"), QVariant());
    }

    // The message column of the arranged rows.
    QStringList shownMessages() const
    {
        // Reads the filtered model, column 1, so a test sees the rows in the order and number the
        // table shows, the marker row included.
        QStringList out;
        QAbstractItemModel* m = view->logsArrayController();
        for (int r = 0; r < m->rowCount(); ++r)
            out << m->index(r, 1).data().toString();
        return out;
    }

    // Owns the view even while a test has it parented in a window, so a test must take it out of
    // that window before the window is destroyed.
    std::unique_ptr<QLNLogViewController> view;
};

TEST_F(LogViewTest, RepeatsFoldIntoOneLineBeforeTheNextDifferentMessage)
{
    struct Case {
        const char* name;
        QList<std::pair<QString, qint64>> logged;
        QStringList shown;
    };
    const QString a = QStringLiteral("input 1 lost its signal");
    const QString b = QStringLiteral("input 1 signal back");
    // The first of a run is queued at once and its repeats are only counted; the next different
    // message queues the count ahead of itself. So a, a, a, b makes three entries from four calls,
    // and a run that has not ended shows no count yet. In the last case the same text comes at
    // levels 0, 2 and 1: neighbours differ in their "!" mark, so nothing folds.
    const QList<Case> cases{
        {"three repeats",
         {{a, 2}, {a, 2}, {a, 2}, {b, 2}},
         {a, QStringLiteral("--- last message repeated 2 times ---"), b}},
        {"one repeat",
         {{a, 2}, {a, 2}, {b, 2}},
         {a, QStringLiteral("--- last message repeated 1 time ---"), b}},
        {"repeats going on", {{a, 2}, {a, 2}, {a, 2}}, {a}},
        {"error and detail",
         {{a, 0}, {a, 2}, {a, 1}},
         {QStringLiteral("!\t") + a, a, QStringLiteral("!\t") + a}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The last message and its count are members of the view. With one view for all cases, the
        // third would leave two repeats pending and the fourth would begin with their count line.
        // SetUp stopped just the first view's timer, so each new one is stopped too.
        view = std::make_unique<QLNLogViewController>();
        view->stopTimer();
        for (const auto& [text, level] : c.logged)
            view->displayLogMessage(text, level);
        // Checked before the flush, which shows that folding is done while lines are queued: a
        // count line takes a place in the queue like a message.
        EXPECT_EQ(view->queuedLogCount(), c.shown.size());
        EXPECT_TRUE(shownMessages().isEmpty()); // nothing reaches the table before the flush
        view->timerAction();
        EXPECT_EQ(shownMessages(), c.shown);
        EXPECT_EQ(view->queuedLogCount(), 0);
    }
}

TEST_F(LogViewTest, AtMost4000LinesShowBehindOneMarker)
{
    for (int i = 0; i < 4100; ++i)
        view->displayLogMessage(QStringLiteral("line %1").arg(i), 2);
    EXPECT_EQ(view->queuedLogCount(), 4000); // the queue holds no more than the table shows
    view->timerAction();
    QStringList shown = shownMessages();
    ASSERT_EQ(shown.size(), 4001);
    EXPECT_EQ(shown.first(), kMarker);
    EXPECT_EQ(view->logsAll().first().date, QString(QLatin1String("")));
    EXPECT_EQ(shown.at(1), QStringLiteral("line 100"));
    EXPECT_EQ(shown.last(), QStringLiteral("line 4099"));

    // The next flushes keep one marker and the 4000 newest, whether they fill part of the list
    // or more than all of it.
    for (const int more : {7, 4500}) {
        // Seven lines push out the seven oldest rows and leave the rest. 4500 overflow the queue
        // itself, which keeps 500 to 4499, and these replace all the rows.
        for (int i = 0; i < more; ++i)
            view->displayLogMessage(QStringLiteral("more %1 %2").arg(more).arg(i), 2);
        view->timerAction();
        shown = shownMessages();
        ASSERT_EQ(shown.size(), 4001) << more;
        EXPECT_EQ(shown.count(kMarker), 1);
        EXPECT_EQ(shown.first(), kMarker);
        EXPECT_EQ(shown.last(), QStringLiteral("more %1 %2").arg(more).arg(more - 1));
    }
    EXPECT_EQ(shown.at(1), QStringLiteral("more 4500 500"));
}

TEST_F(LogViewTest, FilterKeepsLinesHoldingItInAnyCase)
{
    for (const char* text : {"disk error on volume A", "ERRORS: 3", "Terror", "all fine", "eRrOr"})
        view->displayLogMessage(QString::fromLatin1(text), 2);
    view->timerAction();
    view->searchField()->setText(QStringLiteral("ERROR")); // each change filters at once
    EXPECT_EQ(shownMessages(), (QStringList{"disk error on volume A", "ERRORS: 3", "Terror", "eRrOr"}));

    // The filter reads "date message": a filter across the two parts matches too.
    const QString date = view->logsAll().at(3).date;
    // The end of the date, a space and the start of the message in another case: the match has to
    // run over the joined text, not over each column by itself.
    view->setFilterString(date.right(2) + QStringLiteral(" ALL f"));
    EXPECT_EQ(shownMessages(), QStringList{"all fine"});

    view->setFilterString(QString());
    EXPECT_EQ(shownMessages().size(), 5);
    // Lines arriving while a filter is set are filtered as they come.
    view->setFilterString(QStringLiteral("volume"));
    view->displayLogMessage(QStringLiteral("volume B full"), 2);
    view->displayLogMessage(QStringLiteral("nothing"), 2);
    view->timerAction();
    EXPECT_EQ(shownMessages(), (QStringList{"disk error on volume A", "volume B full"}));
}

TEST_F(LogViewTest, CopyPutsTheSelectedArrangedLinesOnTheClipboard)
{
    for (const char* text : {"first", "second", "third", "fourth"})
        view->displayLogMessage(QString::fromLatin1(text), 2);
    view->timerAction();
    QApplication::clipboard()->setText(QStringLiteral("before"));
    view->copy(); // nothing selected: the clipboard stays
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("before"));

    view->setFilterString(QStringLiteral("t")); // first, third, fourth
    QTableView* table = view->logsTableView();
    // Row 2 is selected before row 0, yet the copy must follow the table's order. The rows are
    // those of the filtered list: its row 2 is "fourth", entry 3 of all lines.
    table->selectionModel()->select(table->model()->index(2, 0),
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
    table->selectionModel()->select(table->model()->index(0, 0),
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
    view->copy();
    const QList<QLNLogEntry>& all = view->logsAll();
    EXPECT_EQ(QApplication::clipboard()->text(),
              all.at(0).date + QStringLiteral(" first\n") + all.at(3).date + QStringLiteral(" fourth"));
}

TEST_F(LogViewTest, OddMessagesShowAndCopyWhole)
{
    // A megabyte in one line, and a line with NUL, escape, DEL, bytes that are not UTF-8 and a
    // lone surrogate.
    const QString big = QString(1 << 20, QLatin1Char('x')) + QStringLiteral("END");
    static const char bytes[] = "nul\0esc\x1b del\x7f bad\xff\xfe tab\tend";
    // The explicit length keeps the NUL inside the text, where a plain C string would end at
    // "nul"; the -1 leaves out the literal's own terminator.
    const QByteArray raw(bytes, sizeof bytes - 1);
    // Decoding turns each of the two bad bytes into U+FFFD, which then shows as it is. The
    // surrogate is appended afterwards, since UTF-8 decoding does not yield one.
    const QString odd = QString::fromUtf8(raw) + QChar(0xd800);
    view->displayLogMessage(big, 2);
    view->displayLogMessage(odd, 2);
    view->timerAction();
    const QStringList shown = shownMessages();
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(shown.at(0), big);
    EXPECT_EQ(shown.at(1), QStringLiteral("nul\\x00esc\\x1b del\\x7f bad\uFFFD\uFFFD tab\tend\\ud800"));
    // The column grows to the widest line a column can hold; the rest of the line goes on in
    // the row's next lines (11 of 100,000 characters).
    EXPECT_GE(view->logsTableView()->columnWidth(1), view->neededLogsMessageTableColumnWidth());
    EXPECT_GT(view->neededLogsMessageTableColumnWidth(), 500000);
    // 1,048,579 characters at 100,000 a line need 11 lines. The 2 taken off each height is the
    // part that does not grow with the lines, and the tolerance of 11 allows one pixel of rounding
    // a line.
    EXPECT_NEAR(view->heightOfRow(0) - 2, 11 * (view->heightOfRow(1) - 2), 11);

    // Drawn at its start and scrolled to its end.
    QTableView* table = view->logsTableView();
    const QImage start = Screenshots::grab(*view);
    ASSERT_FALSE(start.isNull());
    table->horizontalScrollBar()->setValue(table->horizontalScrollBar()->maximum());
    table->verticalScrollBar()->setValue(table->verticalScrollBar()->maximum());
    const QImage end = Screenshots::grab(*view);
    Screenshots::save(end, QStringLiteral("LogView_MegabyteLineAtItsEnd"));
    // A higher ratio means more alike pictures, so staying under 40 shows that scrolling changed
    // what is drawn.
    EXPECT_LT(Screenshots::psnr(start, end), 40.0);

    table->selectAll();
    view->copy();
    const QString copied = QApplication::clipboard()->text();
    // The single characters added are the space after each date and the line feed between the two
    // lines; none follows the last. The odd line counts at its escaped length.
    EXPECT_EQ(copied.size(), view->logsAll().at(0).date.size() + 1 + big.size() + 1 +
                                 view->logsAll().at(1).date.size() + 1 + shown.at(1).size());
    EXPECT_TRUE(copied.contains(big));
}

TEST_F(LogViewTest, AnErrorShowsTheHiddenWindowOnlyWhenTheSettingSaysSo)
{
    struct Case {
        const char* name;
        std::optional<bool> setting; // none: the registered YES
        qint64 level;
        bool shown;
    };
    const QList<Case> cases{
        {"error, registered default", std::nullopt, 1, true},
        {"error, setting off", false, 0, false},
        {"detail, setting on", true, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UserDefaults& defaults = UserDefaults::standardUserDefaults();
        if (c.setting)
            defaults.setValue(QStringLiteral("ShowLogWindowOnError"), *c.setting);
        else
            defaults.setValue(QStringLiteral("ShowLogWindowOnError"), QVariant());
        QWidget window;
        auto* container = new QWidget(&window);
        window.resize(640, 300);
        container->resize(640, 300);
        view->setupForViewContainer(container);
        // The case's name keeps the texts different. One view serves all cases, and an equal line
        // would be folded as a repeat instead of queued.
        view->displayLogMessage(QStringLiteral("recording failed: %1").arg(QLatin1String(c.name)), c.level);
        // Levels 0 and 1 raise the flag whatever the setting says; the setting decides just
        // whether the flush shows the window.
        EXPECT_EQ(view->logsStackContainsError(), c.level <= 1);
        view->timerAction();
        EXPECT_EQ(window.isVisible(), c.shown);
        EXPECT_FALSE(view->logsStackContainsError());
        if (c.shown) {
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 5000));
            EXPECT_FALSE(window.isActiveWindow()); // behind the operator's work, not in front
        }
        // The window is destroyed at the end of this pass and deletes its children with it, so the
        // view has to leave first or it would be deleted twice.
        view->setParent(nullptr);
    }
}

TEST_F(LogViewTest, ResetEmptiesTheTableAndTellsTheWindow)
{
    int cleared = 0;
    NotificationCenter& center = NotificationCenter::defaultCenter();
    ScopedObserver observer(center, center.addObserver(QStringLiteral("logsCleared"), nullptr,
                                                       [&](const Notification&) { ++cleared; }));
    view->displayLogMessage(QStringLiteral("one"), 2);
    view->timerAction();
    ASSERT_EQ(shownMessages().size(), 1);
    // A real click, so the button's connection is tested along with the reset itself.
    QTest::mouseClick(view->resetWarningsButton(), Qt::LeftButton);
    EXPECT_TRUE(view->logsAll().isEmpty());
    EXPECT_TRUE(shownMessages().isEmpty());
    EXPECT_EQ(cleared, 1);
}

TEST_F(LogViewTest, MultiLineMessagesGetTallerRows)
{
    view->displayLogMessage(QStringLiteral("one line"), 2);
    view->displayLogMessage(QStringLiteral("three\nline\nmessage"), 2);
    view->timerAction();
    QHeaderView* rows = view->logsTableView()->verticalHeader();
    EXPECT_EQ(rows->sectionSize(0), view->heightOfRow(0));
    // With a text line of height h and 2 pixels more a row, three lines give 3h + 2 against 2h + 4
    // for two single rows.
    EXPECT_GT(rows->sectionSize(1), 2 * rows->sectionSize(0));
    EXPECT_EQ(rows->sectionSize(1), view->heightOfRow(1));
    view->setFilterString(QStringLiteral("message")); // the tall row is now the first
    // Heights belong to positions in the table, so a filter that moves a line to another row has
    // to set them again.
    EXPECT_EQ(rows->sectionSize(0), view->heightOfRow(0));
    EXPECT_GT(rows->sectionSize(0), 2 * view->heightOfRow(-1) - 4);
}

} // namespace
