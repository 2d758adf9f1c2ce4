/*
 * Gives widgets two ways of following their parent: autoresizing masks and layouts. Mask and
 * translate flag live in dynamic properties of the widget; setting a mask also puts one shared
 * event filter on the widget and its parent, and that filter recomputes child geometry when the
 * parent resizes. The fill and column functions use Qt layouts instead, and fillInSuperView turns
 * the translate flag off so that the filter leaves the widget to its layout. The edge and size
 * functions are shorthands that change single mask bits.
 */
#include "core/ui/ViewAdditions.h"

#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QEvent>
#include <QGridLayout>
#include <QPlainTextEdit>
#include <QPointer>
#include <QResizeEvent>
#include <QTableView>
#include <QTextEdit>
#include <algorithm>
#include <cmath>

#include "core/ui/QLNColumnLayout.h"

namespace
{

const char* const kMaskProperty = "vantrelAutoresizingMask";
const char* const kTranslatesProperty = "vantrelTranslatesAutoresizingMask";
const char* const kFillLayoutName = "vantrelFillInSuperView";

// One change of the parent's length along one axis shared among the flexible parts, in
// proportion to their current lengths (equally when they are all 0). `low` is the margin at the
// axis origin; with nothing flexible the frame keeps its distance from the origin.
void resizeAxis(double& low, double& length, double oldParent, double newParent, bool lowFlexible,
                bool lengthFlexible, bool highFlexible)
{
    const double delta = newParent - oldParent;
    const double high = oldParent - low - length;
    // A part that is already negative, such as the margin of a child sticking out of its parent,
    // counts as 0 and takes no proportional share.
    const double parts[3] = {std::max(0.0, low), std::max(0.0, length), std::max(0.0, high)};
    const bool flexible[3] = {lowFlexible, lengthFlexible, highFlexible};
    double total = 0;
    int count = 0;
    for (int i = 0; i < 3; ++i) {
        if (flexible[i]) {
            total += parts[i];
            ++count;
        }
    }
    if (count == 0)
        return;
    // Example: a parent growing from 100 to 140 with parts 20, 60, 20 and both margins flexible
    // has a total of 40, so each margin gains 40 * 20 / 40 = 20 and the length stays 60. The high
    // margin is never written back; it is whatever remains.
    const auto share = [&](int i) {
        if (!flexible[i])
            return 0.0;
        return total > 0 ? delta * parts[i] / total : delta / count;
    };
    low += share(0);
    length = std::max(0.0, length + share(1));
}

// Applies the masks of a parent's children when the parent is resized, and moves its watch to
// the new parent when a masked child is reparented.
class AutoresizingFilter : public QObject
{
public:
    using QObject::QObject;

    // The view is watched for a change of parent, the parent for its resizes. A view without a
    // parent can be watched already; the ParentChange event later brings in the parent.
    void watch(QWidget* view)
    {
        view->removeEventFilter(this);
        view->installEventFilter(this);
        if (QWidget* parent = view->parentWidget()) {
            parent->removeEventFilter(this);
            parent->installEventFilter(this);
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::ParentChange) {
            if (auto* view = qobject_cast<QWidget*>(watched); view && view->property(kMaskProperty).isValid())
                watch(view);
        } else if (event->type() == QEvent::Resize) {
            auto* parent = qobject_cast<QWidget*>(watched);
            const auto* resize = static_cast<QResizeEvent*>(event);
            // A first resize can carry an invalid old size, which gives no basis for sharing out a
            // difference.
            if (parent && resize->oldSize().isValid())
                resizeChildren(parent, resize->oldSize(), resize->size());
        }
        // The filter just observes; the widget must still receive its event.
        return false;
    }

private:
    static void resizeChildren(QWidget* parent, QSize oldSize, QSize newSize)
    {
        for (QObject* child : parent->children()) {
            auto* view = qobject_cast<QWidget*>(child);
            // Child windows are placed in screen coordinates, so the parent's size says nothing
            // about them. A mask explicitly set to 0 is valid and still handled, unlike one never
            // set.
            if (!view || view->isWindow() || !view->property(kMaskProperty).isValid() ||
                !translatesAutoresizingMaskIntoConstraints(view))
                continue;
            const uint32_t mask = autoresizingMask(view);
            const QRect g = view->geometry();
            double x = g.x(), width = g.width();
            resizeAxis(x, width, oldSize.width(), newSize.width(), mask & ViewMinXMargin,
                       mask & ViewWidthSizable, mask & ViewMaxXMargin);
            // Vertically the origin of the platform's non-flipped views is the bottom edge.
            double bottom = oldSize.height() - g.y() - g.height(), height = g.height();
            resizeAxis(bottom, height, oldSize.height(), newSize.height(), mask & ViewMinYMargin,
                       mask & ViewHeightSizable, mask & ViewMaxYMargin);
            // Back to Qt's top-based y. With mask 0, a child at y 10 and height 30 in a parent of
            // 100 has 60 below it; at a parent height of 120 it lands at 120 - 60 - 30 = 30,
            // keeping its distance from the bottom edge.
            const double y = newSize.height() - bottom - height;
            view->setGeometry(int(std::lround(x)), int(std::lround(y)), int(std::lround(width)),
                              int(std::lround(height)));
        }
    }
};

AutoresizingFilter* autoresizingFilter()
{
    // Parented to the application so it goes away with it; made again for a later application.
    static QPointer<AutoresizingFilter> filter;
    if (!filter)
        filter = new AutoresizingFilter(QCoreApplication::instance());
    return filter;
}

bool isExcludedFromTranslation(const QWidget* view)
{
    // Scroll areas cover the table and text views of the platform, which are scroll areas here.
    return qobject_cast<const QAbstractScrollArea*>(view) || qobject_cast<const QTextEdit*>(view) ||
           qobject_cast<const QPlainTextEdit*>(view) || qobject_cast<const QTableView*>(view);
}

} // namespace

// Reads as 0 when no mask was ever set.
uint32_t autoresizingMask(const QWidget* view)
{
    return view->property(kMaskProperty).toUInt();
}

void setAutoresizingMask(QWidget* view, uint32_t mask)
{
    view->setProperty(kMaskProperty, mask);
    autoresizingFilter()->watch(view);
}

bool translatesAutoresizingMaskIntoConstraints(const QWidget* view)
{
    // An unset flag means true, so a view takes part in autoresizing until it is opted out.
    const QVariant value = view->property(kTranslatesProperty);
    return !value.isValid() || value.toBool();
}

void setTranslatesAutoresizingMaskIntoConstraints(QWidget* view, bool translates)
{
    view->setProperty(kTranslatesProperty, translates);
}

// Safe to repeat for the same view, as one already in the layout is not added again. Without a
// parent, just the flag changes.
void fillInSuperView(QWidget* view)
{
    setTranslatesAutoresizingMaskIntoConstraints(view, false);
    QWidget* parent = view->parentWidget();
    if (!parent)
        return;
    QLayout* layout = parent->layout();
    if (!layout) {
        auto* grid = new QGridLayout(parent);
        // The name marks the grid as made here, so that later views share cell (0, 0) and overlap,
        // each filling the parent. A layout that came from elsewhere gets the view through its own
        // addWidget and decides the placement itself.
        grid->setObjectName(QString::fromLatin1(kFillLayoutName));
        grid->setContentsMargins(0, 0, 0, 0);
        grid->setSpacing(0);
        layout = grid;
    }
    if (layout->indexOf(view) < 0) {
        auto* grid = qobject_cast<QGridLayout*>(layout);
        if (grid && grid->objectName() == QLatin1String(kFillLayoutName))
            grid->addWidget(view, 0, 0);
        else
            layout->addWidget(view);
    }
    // Lays out now instead of at the next layout request event, so the caller can read the final
    // geometry.
    layout->activate();
}

void fillInSuperView2(QWidget* view)
{
    fillInSuperView(view);
}

void fillInSuperViewWithAutoresizing(QWidget* view)
{
    QWidget* parent = view->parentWidget();
    if (!parent)
        return;
    // With both margins at 0 and rigid, the whole change in the parent's size goes to width and
    // height, so the view keeps filling it as long as its translate flag is not false.
    view->setGeometry(0, 0, parent->width(), parent->height());
    setAutoresizingMask(view, ViewWidthSizable | ViewHeightSizable);
}

// Turns the flag off for the descendants; the view passed in keeps its own. An excluded view is
// skipped with its whole subtree, since the recursion comes after the check.
void dontTranslateAutoresizingMaskToHierarchy(QWidget* view)
{
    for (QObject* child : view->children()) {
        auto* subview = qobject_cast<QWidget*>(child);
        if (!subview || isExcludedFromTranslation(subview))
            continue;
        setTranslatesAutoresizingMaskIntoConstraints(subview, false);
        dontTranslateAutoresizingMaskToHierarchy(subview);
    }
}

// Stacks the views in list order, making them children of the receiver. Any earlier layout goes
// first, because a widget accepts no second one; an empty list therefore leaves the receiver
// without a layout.
void layoutRowConstraintWithViews(QWidget* receiver, const QList<QWidget*>& views, int64_t firstViewTopSpace,
                                  int64_t lastViewBottomSpace, int64_t intercellSpacing,
                                  uint64_t leadingSpace, uint64_t trailingSpace)
{
    // Deleting a layout leaves its widgets where they are, children of the receiver.
    delete receiver->layout();
    if (views.isEmpty())
        return;
    auto* column = new QLNColumnLayout(receiver, firstViewTopSpace, lastViewBottomSpace, intercellSpacing,
                                       leadingSpace, trailingSpace);
    for (QWidget* view : views)
        column->addWidget(view);
    column->activate();
}

// Going through setAutoresizingMask also puts the view under watch, and a view without a mask
// starts from 0. Other bits keep their value.
void setAutoresizingBit(QWidget* view, uint32_t bits, bool value)
{
    const uint32_t mask = autoresizingMask(view);
    setAutoresizingMask(view, value ? (mask | bits) : (mask & ~bits));
}

// Fixing an edge clears the flexible bit of its margin. With no flexible part at all, a view keeps
// its distance from the left, so fixing the right edge alone does not make it follow that edge.
void fixLeftEdge(QWidget* view, bool fix)
{
    setAutoresizingBit(view, ViewMinXMargin, !fix);
}

void fixRightEdge(QWidget* view, bool fix)
{
    setAutoresizingBit(view, ViewMaxXMargin, !fix);
}

void fixWidth(QWidget* view, bool fix)
{
    setAutoresizingBit(view, ViewWidthSizable, !fix);
}

void fixHeight(QWidget* view, bool fix)
{
    setAutoresizingBit(view, ViewHeightSizable, !fix);
}

// The flag is not negated here because the bit belongs to the opposite margin: ViewMinYMargin
// frees the space below the view. With 10 above, 30 high and 60 below, a parent growing by 20 puts
// it all below, and the top stays at 10.
void fixTopEdge(QWidget* view, bool fix)
{
    setAutoresizingBit(view, ViewMinYMargin, fix);
}

// The mirror case: ViewMaxYMargin lets the space above the view take the change, so its distance
// from the bottom holds.
void fixBottomEdge(QWidget* view, bool fix)
{
    setAutoresizingBit(view, ViewMaxYMargin, fix);
}

// Searches depth first in child order and tests the view itself before its children, so a match
// deep under the first child wins over the second child. Subclasses match too, and a null view
// gives null.
QWidget* firstSubviewWithClass(QWidget* view, const QMetaObject& metaObject)
{
    if (!view)
        return nullptr;
    if (view->metaObject()->inherits(&metaObject))
        return view;
    for (QObject* child : view->children()) {
        if (auto* subview = qobject_cast<QWidget*>(child)) {
            if (QWidget* found = firstSubviewWithClass(subview, metaObject))
                return found;
        }
    }
    return nullptr;
}
