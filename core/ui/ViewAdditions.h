#pragma once
// Layout helpers every view of the interface can use: pinning a widget into its parent (with a
// layout, standing in for edge constraints, or with an autoresizing mask), a column of widgets,
// single autoresizing bits, and a search for a descendant by class.
//
// Qt has no autoresizing masks, so a widget's mask is kept here (a dynamic property) and applied
// when its parent is resized, with the platform's springs-and-struts rule; it applies only while
// the widget's "translates autoresizing mask" flag is on (the default), as a mask stops mattering
// once a widget is placed by constraints. Main thread only.
#include <QList>
#include <QMetaObject>
#include <QWidget>
#include <cstdint>

// Autoresizing bits in the platform's non-flipped terms: "bottom" is the margin below the widget.
enum ViewAutoresizingMask : uint32_t {
    ViewNotSizable = 0,
    ViewMinXMargin = 1,     // flexible left margin
    ViewWidthSizable = 2,   // flexible width
    ViewMaxXMargin = 4,     // flexible right margin
    ViewMinYMargin = 8,     // flexible bottom margin
    ViewHeightSizable = 16, // flexible height
    ViewMaxYMargin = 32,    // flexible top margin
};

uint32_t autoresizingMask(const QWidget* view);
// Stores the mask and makes sure the widget follows its parent's resizes (also after a reparent).
void setAutoresizingMask(QWidget* view, uint32_t mask);
bool translatesAutoresizingMaskIntoConstraints(const QWidget* view);
void setTranslatesAutoresizingMaskIntoConstraints(QWidget* view, bool translates);

// The widget fills its parent edge to edge and follows its size: the parent gets a zero-margin
// grid layout holding it (several widgets filled into one parent overlap, as pinned views do);
// a parent that already has another layout simply gets the widget added to it. Turns the mask
// translation off. Nothing happens to the parent without one.
void fillInSuperView(QWidget* view);
void fillInSuperView2(QWidget* view);
// With a parent: geometry (0, 0, parent size) and mask width|height (18); nothing without one.
void fillInSuperViewWithAutoresizing(QWidget* view);
// Turns the translation off for every descendant, depth first, except scroll areas, text edits
// and table views (and everything inside them); the receiver itself is left alone.
void dontTranslateAutoresizingMaskToHierarchy(QWidget* view);

// Stacks the views in a column inside the receiver: top space above the first, spacing between
// neighbours, bottom space below the last, each row inset by leading and trailing space. The
// receiver's previous layout is removed first; an empty list leaves it with none.
void layoutRowConstraintWithViews(QWidget* receiver, const QList<QWidget*>& views, int64_t firstViewTopSpace,
                                  int64_t lastViewBottomSpace, int64_t intercellSpacing,
                                  uint64_t leadingSpace, uint64_t trailingSpace);

// Sets the given bits when value is true, clears them when false.
void setAutoresizingBit(QWidget* view, uint32_t bits, bool value);
void fixLeftEdge(QWidget* view, bool fix);   // true clears ViewMinXMargin
void fixRightEdge(QWidget* view, bool fix);  // true clears ViewMaxXMargin
void fixWidth(QWidget* view, bool fix);      // true clears ViewWidthSizable
void fixHeight(QWidget* view, bool fix);     // true clears ViewHeightSizable
void fixTopEdge(QWidget* view, bool fix);    // true sets ViewMinYMargin
void fixBottomEdge(QWidget* view, bool fix); // true sets ViewMaxYMargin

// The receiver when it is of that class (or a subclass); else the first match in each child
// widget in order, depth first; nullptr when nothing matches.
QWidget* firstSubviewWithClass(QWidget* view, const QMetaObject& metaObject);
template <class T> T* firstSubviewWithClass(QWidget* view)
{
    return static_cast<T*>(firstSubviewWithClass(view, T::staticMetaObject));
}
