// Pinning, autoresizing, the column layout and the subview search on real widgets.
#include "core/ui/QLNColumnLayout.h"
#include "core/ui/ViewAdditions.h"

#include <QFrame>
#include <QLabel>
#include <QScrollArea>
#include <QTableView>
#include <QTextEdit>
#include <functional>
#include <gtest/gtest.h>

QT_BEGIN_NAMESPACE
void PrintTo(const QRect& r, std::ostream* os)
{
    *os << "(" << r.x() << ", " << r.y() << ") " << r.width() << "x" << r.height();
}
void PrintTo(const QSize& s, std::ostream* os)
{
    *os << s.width() << "x" << s.height();
}
QT_END_NAMESPACE

namespace
{

// A visible top-level parent, so resizes reach its children at once; child() makes a shown child.
struct Shown {
    QWidget parent;
    Shown(int w, int h)
    {
        parent.resize(w, h);
        parent.show();
    }
    template <class W = QWidget> W* child()
    {
        auto* w = new W(&parent);
        w->show();
        return w;
    }
};

// A widget of one fixed height, to make column positions predictable.
QWidget* row(QWidget* parent, int height)
{
    auto* w = new QWidget(parent);
    w->setFixedHeight(height);
    w->show();
    return w;
}

} // namespace

TEST(ViewAdditions, FillInSuperViewFollowsEveryResize)
{
    Shown s(300, 200);
    auto* first = s.child();
    auto* second = s.child();
    fillInSuperView(first);
    fillInSuperView2(second);
    EXPECT_FALSE(translatesAutoresizingMaskIntoConstraints(first));
    for (QSize size : {QSize(300, 200), QSize(420, 260), QSize(90, 50)}) {
        s.parent.resize(size);
        EXPECT_EQ(first->geometry(), QRect(QPoint(0, 0), size));
        // Two views pinned into the same parent overlap, as pinned views do.
        EXPECT_EQ(second->geometry(), QRect(QPoint(0, 0), size));
    }
    fillInSuperView(first); // a second call adds nothing
    EXPECT_EQ(s.parent.layout()->count(), 2);
}

TEST(ViewAdditions, FillInSuperViewWithAutoresizing)
{
    QWidget orphan;
    orphan.setGeometry(5, 6, 70, 80);
    fillInSuperViewWithAutoresizing(&orphan);
    EXPECT_EQ(orphan.geometry(), QRect(5, 6, 70, 80));
    EXPECT_EQ(autoresizingMask(&orphan), 0u);

    Shown s(200, 100);
    auto* child = s.child();
    child->setGeometry(5, 6, 70, 80);
    fillInSuperViewWithAutoresizing(child);
    EXPECT_EQ(child->geometry(), QRect(0, 0, 200, 100));
    EXPECT_EQ(autoresizingMask(child), 18u);
    s.parent.resize(350, 120);
    EXPECT_EQ(child->geometry(), QRect(0, 0, 350, 120));
}

TEST(ViewAdditions, AutoresizingMaskRules)
{
    // Parent 200x100 grows to 300x160; the child starts at (20, 10) 50x30, so its margin below is
    // 60. Vertical bits are the platform's non-flipped ones: 8 is the margin below.
    struct Case {
        uint32_t mask;
        QRect expected;
    } cases[] = {
        {ViewNotSizable, {20, 70, 50, 30}}, // keeps its distance from the bottom edge
        {ViewMinXMargin, {120, 70, 50, 30}},
        {ViewMaxXMargin | ViewMinYMargin, {20, 10, 50, 30}},
        {ViewWidthSizable | ViewHeightSizable, {20, 10, 150, 90}},
        {ViewMaxYMargin, {20, 70, 50, 30}},
        {ViewMinXMargin | ViewMaxXMargin, {33, 70, 50, 30}},    // shared 20:130
        {ViewMinYMargin | ViewHeightSizable, {20, 10, 50, 50}}, // shared 60:30: +40 below, +20 tall
    };
    for (const Case& c : cases) {
        Shown s(200, 100);
        auto* child = s.child();
        child->setGeometry(20, 10, 50, 30);
        setAutoresizingMask(child, c.mask);
        s.parent.resize(300, 160);
        EXPECT_EQ(child->geometry(), c.expected) << "mask " << c.mask;
    }

    // A widget placed by constraints ignores its mask.
    Shown s(200, 100);
    auto* child = s.child();
    child->setGeometry(20, 10, 50, 30);
    setAutoresizingMask(child, ViewWidthSizable);
    setTranslatesAutoresizingMaskIntoConstraints(child, false);
    s.parent.resize(300, 160);
    EXPECT_EQ(child->geometry(), QRect(20, 70, 50, 30).translated(0, -60));
}

TEST(ViewAdditions, MaskFollowsTheWidgetToANewParent)
{
    Shown a(200, 100), b(200, 100);
    auto* child = a.child();
    child->setGeometry(0, 0, 200, 100);
    setAutoresizingMask(child, ViewWidthSizable | ViewHeightSizable);
    child->setParent(&b.parent);
    child->setGeometry(0, 0, 200, 100);
    b.parent.resize(260, 130);
    EXPECT_EQ(child->geometry(), QRect(0, 0, 260, 130));
}

TEST(ViewAdditions, SingleBits)
{
    struct Case {
        std::function<void(QWidget*, bool)> edit;
        bool value;
        uint32_t before, after;
    } cases[] = {
        {[](QWidget* w, bool v) { setAutoresizingBit(w, ViewMinXMargin | ViewMaxYMargin, v); }, true, 2, 35},
        {[](QWidget* w, bool v) { setAutoresizingBit(w, ViewMinXMargin | ViewMaxYMargin, v); }, false, 63,
         30},
        {fixLeftEdge, true, 63, 62},
        {fixLeftEdge, false, 0, 1},
        {fixRightEdge, true, 63, 59},
        {fixRightEdge, false, 0, 4},
        {fixWidth, true, 63, 61},
        {fixWidth, false, 0, 2},
        {fixHeight, true, 63, 47},
        {fixHeight, false, 0, 16},
        {fixTopEdge, true, 0, 8},
        {fixTopEdge, false, 63, 55},
        {fixBottomEdge, true, 0, 32},
        {fixBottomEdge, false, 63, 31},
    };
    int i = 0;
    for (const Case& c : cases) {
        QWidget w;
        setAutoresizingMask(&w, c.before);
        c.edit(&w, c.value);
        EXPECT_EQ(autoresizingMask(&w), c.after) << "case " << i++;
    }
}

TEST(ViewAdditions, DontTranslateSkipsScrollTextAndTableViews)
{
    QWidget root;
    auto* box = new QWidget(&root);
    auto* inner = new QLabel(box);
    auto* scroll = new QScrollArea(box);
    auto* content = new QWidget;
    scroll->setWidget(content);
    auto* table = new QTableView(content); // a table view inside a scroll view
    auto* text = new QTextEdit(box);
    auto* table2 = new QTableView(box);

    dontTranslateAutoresizingMaskToHierarchy(&root);
    EXPECT_TRUE(translatesAutoresizingMaskIntoConstraints(&root));
    EXPECT_FALSE(translatesAutoresizingMaskIntoConstraints(box));
    EXPECT_FALSE(translatesAutoresizingMaskIntoConstraints(inner));
    for (QWidget* untouched : {static_cast<QWidget*>(scroll), content, static_cast<QWidget*>(table),
                               static_cast<QWidget*>(text), static_cast<QWidget*>(table2)})
        EXPECT_TRUE(translatesAutoresizingMaskIntoConstraints(untouched))
            << untouched->metaObject()->className();

    // The table keeps its own autoresizing inside the scroll view.
    root.show();
    content->resize(100, 100);
    table->setGeometry(0, 0, 100, 100);
    setAutoresizingMask(table, ViewWidthSizable | ViewHeightSizable);
    content->resize(180, 140);
    EXPECT_EQ(table->geometry(), QRect(0, 0, 180, 140));
}

TEST(ViewAdditions, FirstSubviewWithClass)
{
    QFrame root;
    auto* a = new QWidget(&root);
    auto* deep = new QLabel(a);
    auto* later = new QLabel(&root);
    (void)later;
    // The receiver itself answers first, even with matching subviews.
    EXPECT_EQ(firstSubviewWithClass<QFrame>(&root), &root);
    // Depth first: the label inside the first child comes before the later sibling.
    EXPECT_EQ(firstSubviewWithClass<QLabel>(&root), deep);
    EXPECT_EQ(firstSubviewWithClass(a, QFrame::staticMetaObject), deep); // a subclass matches
    EXPECT_EQ(firstSubviewWithClass<QTableView>(&root), nullptr);
}

TEST(ViewAdditions, ColumnLayout)
{
    Shown s(200, 100);
    QWidget* v1 = row(&s.parent, 20);
    QWidget* v2 = row(&s.parent, 30);
    QWidget* v3 = row(&s.parent, 40);
    s.parent.setLayout(new QHBoxLayout); // constraints the receiver had before
    layoutRowConstraintWithViews(&s.parent, {v1, v2, v3}, 10, 10, 4, 8, 8);
    ASSERT_NE(dynamic_cast<QLNColumnLayout*>(s.parent.layout()), nullptr);
    EXPECT_EQ(s.parent.layout()->sizeHint().height(), 10 + 20 + 4 + 30 + 4 + 40 + 10);
    s.parent.resize(200, 118);
    EXPECT_EQ(v1->geometry(), QRect(8, 10, 184, 20)); // top space, leading and trailing
    EXPECT_EQ(v2->geometry(), QRect(8, 34, 184, 30)); // spacing
    EXPECT_EQ(v3->geometry(), QRect(8, 68, 184, 40)); // 68 + 40 + 10 = 118: bottom space

    // Negative spacing overlaps neighbours; the last row that may grow takes the spare height.
    auto* last = s.child();
    last->setMinimumHeight(10);
    layoutRowConstraintWithViews(&s.parent, {v1, last}, 0, 5, -5, 0, 0);
    s.parent.resize(100, 100);
    EXPECT_EQ(v1->geometry(), QRect(0, 0, 100, 20));
    EXPECT_EQ(last->geometry(), QRect(0, 15, 100, 80));

    layoutRowConstraintWithViews(&s.parent, {}, 10, 10, 4, 8, 8);
    EXPECT_EQ(s.parent.layout(), nullptr);
    EXPECT_EQ(v1->parentWidget(), &s.parent);
}
