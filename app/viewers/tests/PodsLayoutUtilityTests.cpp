// Layout arithmetic: placements on the slot grid, rectangles in a container, the grid's sizes, and
// what malformed layouts (from files anyone can write) do.
#include <QStringList>
#include <gtest/gtest.h>

#include "app/viewers/PodLayoutItem.h"
#include "app/viewers/PodsLayoutUtility.h"

using app::PodsLayoutUtility;

namespace
{

// Null whenever no LogCapture is alive. A Qt message handler is a plain function and cannot carry
// an object, so the target list is reached through this pointer.
QStringList* g_logged = nullptr;

void collect(QtMsgType, const QMessageLogContext&, const QString& text)
{
    // Type and context are dropped, so the tests compare the bare message text. With no list set,
    // the message is swallowed.
    if (g_logged)
        g_logged->append(text);
}

// The messages written while it lives.
struct LogCapture {
    QStringList lines;
    // Declared after the list, so the list already exists when the handler is installed.
    QtMessageHandler previous;
    LogCapture() : previous(qInstallMessageHandler(collect)) { g_logged = &lines; }
    ~LogCapture()
    {
        // The pointer is cleared before the old handler returns, so nothing can be appended to a
        // list that is being destroyed. It goes to null and not to an earlier list, so use one
        // capture at a time.
        g_logged = nullptr;
        qInstallMessageHandler(previous);
    }
};

// Each element of the argument stands for one row of pod sizes. Tests pass other values as rows to
// provoke the log messages.
QVariantMap layoutOf(const QVariantList& rows)
{
    return {{QStringLiteral("Layout"), rows}};
}

struct Result {
    QList<QRectF> rects;
    QList<quint64> sizes;
    // No test expects 7, so a count that the call leaves unwritten shows up as a mismatch.
    quint64 rows = 7, columns = 7, minSlot = 7;
};

// The pods grid's arguments: minimum pod (160, 142), spacings 4, 2.5, 15, 15, 0.
Result gridInfos(const QVariantMap& d, QSizeF container = QSizeF(1000, 600))
{
    // The container starts at (40, 70), yet the expected rectangles begin at x = 15: results are
    // relative to the container, not to its parent. The final null means that no minimum size is
    // requested.
    Result r;
    const QVariantList infos =
        PodsLayoutUtility::podInfosWithDictionary(d, QSizeF(160, 142), QRectF(QPointF(40, 70), container), 4,
                                                  2.5, 15, 15, 0, r.rows, r.columns, r.minSlot, nullptr);
    for (const QVariant& info : infos) {
        r.rects.append(info.toMap().value(app::podRectKey).toRectF());
        r.sizes.append(info.toMap().value(app::podSlotSizeKey).toULongLong());
    }
    return r;
}

// One row of the table test. The three counts are checked for each case, the rectangles only where
// some are given.
struct Case {
    const char* what;
    QVariantList rows;
    quint64 rowCount, columnCount, minSlot;
    QList<QRectF> rects; // empty: not checked unless noPods
    bool noPods = false;
};

TEST(PodsLayoutUtility, placementsCountsAndRectangles)
{
    const QVariantList r1{1}, r11{1, 1}, r21{2, 1}, r2{2};
    // Worked example: three columns leave (1000 - 30 - 2 * 4) / 3 = 320.67, cut to 320, and 16:9
    // gives a height of 180. The size-2 pod spans two slots plus the gap: 2 * 320 + 4 = 644 by 2 *
    // 180 + 2.5 = 362.5. The next pod starts at 15 + 644 + 4 = 663. The declared row count is the
    // rows before the last plus the last row's first entry, so [1, 1], [2] gives 1 + 2 = 3.
    const Case cases[] = {
        {"worked example: rows [2, 1] and [1] in 1000 x 600",
         {r21, r1},
         2,
         3,
         1,
         {QRectF(15, 118, 644, 362.5), QRectF(663, 118, 320, 180), QRectF(663, 300.5, 320, 180)}},
        {"[1], [1, 1]: column count is the first row's width, the geometry uses two columns",
         {r1, r11},
         2,
         1,
         1,
         {QRectF(15, 27, 483, 271), QRectF(15, 300.5, 483, 271), QRectF(502, 300.5, 483, 271)}},
        {"[1, 1], [2]: the last row counts its first entry", {r11, r2}, 3, 2, 1, {}},
        {"[2], []: an empty last row adds nothing", {r2, QVariantList{}}, 1, 2, 2, {}},
        {"empty rows", {QVariantList{}, QVariantList{}}, 1, 0, 100, {}, true},
        {"only zeros", {QVariantList{0, 0}, QVariantList{0}}, 1, 0, 100, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Result r = gridInfos(layoutOf(c.rows));
        EXPECT_EQ(r.rows, c.rowCount);
        EXPECT_EQ(r.columns, c.columnCount);
        // 100 is what remains when no pod lowers the minimum, as in the empty and all-zero cases.
        EXPECT_EQ(r.minSlot, c.minSlot);
        if (c.noPods) {
            EXPECT_TRUE(r.rects.isEmpty());
        }
        if (!c.rects.isEmpty()) {
            EXPECT_EQ(r.rects, c.rects);
        }
    }
    // The third pod of the worked example sits right of the size-2 pod, on slot row 1.
    EXPECT_EQ(gridInfos(layoutOf({r21, r1})).sizes, (QList<quint64>{2, 1, 1}));
    // Rows [2] and []: two slot rows in the geometry even though one is declared.
    const Result tall = gridInfos(layoutOf({r2, QVariantList{}}));
    // Two slots of 483 plus the gap of 4 make 970, and two of 271 plus 2.5 make 544.5. The
    // declared count stays 1 because the empty last row contributes 0.
    EXPECT_EQ(tall.rects, (QList<QRectF>{QRectF(15, 27, 970, 544.5)}));
}

TEST(PodsLayoutUtility, layoutThatIsNoArrayHasNoPods)
{
    LogCapture log;
    const Result r = gridInfos({{QStringLiteral("Layout"), QStringLiteral("2x2")}});
    EXPECT_TRUE(r.rects.isEmpty());
    EXPECT_EQ(r.rows, 0u);
    EXPECT_EQ(r.columns, 0u);
    EXPECT_EQ(r.minSlot, 100u);
    EXPECT_EQ(PodsLayoutUtility::numberOfPodWithDictionary({}), 0u);
    // One line comes from gridInfos, where the value is a string, and one from the empty
    // dictionary: a missing key is reported like a wrong type.
    EXPECT_EQ(log.lines, (QStringList{"Layout is not NSArray", "Layout is not NSArray"}));
}

TEST(PodsLayoutUtility, thumbnailOfTheDefaultLayout)
{
    quint64 rows = 0, columns = 0, minSlot = 0;
    const QVariantMap d = layoutOf({QVariantList{1, 1}, QVariantList{1, 1}});
    const QVariantList infos = PodsLayoutUtility::podInfosWithDictionary(
        d, QSizeF(1, 1), QRectF(0, 0, 40, 30), 16.0 / 9.0, 1, 0, 0, 0, rows, columns, minSlot, nullptr);
    ASSERT_EQ(infos.size(), 4);
    // The second column starts after a 19 wide pod and the horizontal gap of 16/9. The width is
    // (40 - 16/9) / 2 = 19.1 cut to 19, and only the gap keeps its fraction.
    const double x2 = 19 + 16.0 / 9.0;
    const QRectF expected[] = {QRectF(0, 3, 19, 10), QRectF(x2, 3, 19, 10), QRectF(0, 14, 19, 10),
                               QRectF(x2, 14, 19, 10)};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(infos[i].toMap().value(app::podRectKey).toRectF(), expected[i]) << i;
}

TEST(PodsLayoutUtility, malformedEntriesAreLoggedAndTheRestUsed)
{
    LogCapture log;
    const QVariantMap d =
        layoutOf({QStringLiteral("row"), QVariantList{1, QStringLiteral("x"), 0, 1}, QVariantList{1}});
    // Three pods remain: two from the mixed row and one from the last. The string row, the string
    // entry and the zero are skipped.
    EXPECT_EQ(PodsLayoutUtility::numberOfPodWithDictionary(d), 3u);
    const Result r = gridInfos(d);
    EXPECT_EQ(r.rects.size(), 3);
    // Counting and placing each walk the layout, so the pair of messages appears twice. The zero
    // is dropped without a message.
    EXPECT_EQ(log.lines, (QStringList{"Row is not NSArray", "Size is not NSNumber", "Row is not NSArray",
                                      "Size is not NSNumber"}));
}

// A size from a file is bounded: 2^31 would create 2^31 slot rows before the first pod is placed.
TEST(PodsLayoutUtility, sizesAboveThirtyTwoAreSkipped)
{
    LogCapture log;
    // 32 is the largest size accepted and 33 the first one refused. A negative entry is refused as
    // out of range too, unlike 0.
    const QVariantMap d = layoutOf({QVariantList{1, qint64(1) << 31, 33, -1}, QVariantList{32}});
    EXPECT_EQ(PodsLayoutUtility::numberOfPodWithDictionary(d), 2u);
    const Result r = gridInfos(d);
    EXPECT_EQ(r.sizes, (QList<quint64>{1, 32}));
    // One row before the last plus the last row's first entry: 1 + 32.
    EXPECT_EQ(r.rows, 33u);
    // Three refused entries, logged once by the count and once by the placement.
    EXPECT_EQ(log.lines.count("Size out of range"), 6);
    // A huge first entry of the last row does not make the grid huge either.
    const Result last = gridInfos(layoutOf({QVariantList{1}, QVariantList{1e12, 1}}));
    // The refused 1e12 counts as 0 in the row total, so only the row before it is left: 1 + 0.
    EXPECT_EQ(last.rows, 1u);
    EXPECT_EQ(last.sizes, (QList<quint64>{1, 1}));
}

TEST(PodsLayoutUtility, gridSizes)
{
    // One row [2, 2]: counted in units of the smallest pod.
    const Result r = gridInfos(layoutOf({QVariant(QVariantList{2, 2})}));
    EXPECT_EQ(r.rows, 2u);
    EXPECT_EQ(r.columns, 4u);
    EXPECT_EQ(r.minSlot, 2u);
    // Dividing by the smallest pod turns 2 x 4 slots into 1 row of 2 pods.
    const PodsLayoutUtility::SlotCounts counts = PodsLayoutUtility::slotCounts(r.rows, r.columns, r.minSlot);
    EXPECT_EQ(counts.rows, 1u);
    EXPECT_EQ(counts.columns, 2u);
    EXPECT_EQ(PodsLayoutUtility::podsLayoutMinimumSize(counts.columns, counts.rows), QSizeF(474, 310));
    // Without pods the division gives 0, and both counts are raised to 1.
    const PodsLayoutUtility::SlotCounts none = PodsLayoutUtility::slotCounts(0, 0, 100);
    EXPECT_EQ(none.rows, 1u);
    EXPECT_EQ(none.columns, 1u);

    // Fixed size with the 2 x 2 layout; a request below 220 x 185 per slot is raised to it.
    EXPECT_EQ(
        PodsLayoutUtility::sizeThatFitsPodsSize(PodsLayoutUtility::fixedSlotSize(QSizeF(300, 220), 1), 2, 2),
        QSizeF(634, 472.5));
    EXPECT_EQ(
        PodsLayoutUtility::sizeThatFitsPodsSize(PodsLayoutUtility::fixedSlotSize(QSizeF(160, 142), 1), 2, 2),
        QSizeF(474, 402.5));
    // The requested size is for a pod of slot size 2, so it is halved to get one slot.
    EXPECT_EQ(PodsLayoutUtility::fixedSlotSize(QSizeF(900, 500), 2), QSizeF(450, 250));

    EXPECT_EQ(PodsLayoutUtility::minimumPodsContainerSize(true, 2, 2), QSizeF(790, 550));
    EXPECT_EQ(PodsLayoutUtility::minimumPodsContainerSize(false, 4, 4), QSizeF(790, 265));
    EXPECT_EQ(PodsLayoutUtility::maxPodSlotsNumberWithFrame(QRectF(0, 0, 1000, 600)), 12u);
}

TEST(PodsLayoutUtility, minimumContainerSize)
{
    quint64 rows = 0, columns = 0, minSlot = 0;
    QSizeF minimum;
    PodsLayoutUtility::podInfosWithDictionary(layoutOf({QVariantList{2, 1}, QVariantList{1}}),
                                              QSizeF(160, 142), QRectF(0, 0, 1000, 600), 4, 2.5, 15, 15, 0,
                                              rows, columns, minSlot, &minimum);
    // Three columns and two rows of minimum pods. The 38 is two side margins of 15 plus two gaps
    // of 4, and the 32.5 is 30 of margin plus one gap of 2.5.
    EXPECT_EQ(minimum, QSizeF(160 * 3 + 38, 142 * 2 + 32.5));
}

TEST(PodLayoutItem, dictionaryFormAndDefaults)
{
    const app::PodLayoutItem empty{QVariantMap{}};
    // An empty dictionary still reports one pod although its layout has no rows, so the number
    // here is a default and not a count.
    EXPECT_EQ(empty.numberOfPod(), 1);
    EXPECT_TRUE(empty.layout().isEmpty());
    EXPECT_EQ(empty.uniqueID(), QString());
    EXPECT_FALSE(empty.isSelected());

    // The inner list is wrapped in a QVariant because a list braced around a single list may be
    // read as a copy of it, which would lose the row level.
    const QVariantMap d{{"Layout", QVariantList{QVariant(QVariantList{2, 1})}},
                        {"Name", "Two"},
                        {"NumberOfPod", 2},
                        {"UniqueID", "L2"},
                        {"isSelected", true}};
    const QVariantMap back = app::PodLayoutItem(d).dictionaryRepresentation();
    EXPECT_EQ(back.value("Layout"), d.value("Layout"));
    EXPECT_EQ(back.value("Name").toString(), "Two");
    EXPECT_EQ(back.value("NumberOfPod").toLongLong(), 2);
    EXPECT_EQ(back.value("UniqueID").toString(), "L2");
    // The type is checked as well as the value, since toBool would also accept a number or a
    // string.
    EXPECT_EQ(back.value("isSelected").typeId(), QMetaType::Bool);
    EXPECT_TRUE(back.value("isSelected").toBool());

    const auto solo = app::PodLayoutItem::soloPodLayout();
    EXPECT_EQ(solo->uniqueID(), "Solo");
    EXPECT_EQ(PodsLayoutUtility::numberOfPodWithDictionary(solo->dictionaryRepresentation()), 1u);
}

} // namespace
