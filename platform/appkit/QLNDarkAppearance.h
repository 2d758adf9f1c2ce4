#pragma once
// The application's one appearance: dark, on the Fusion style, with every text role legible on
// the background it is drawn on (4.5:1 or more). Windows, sheets, popovers, menus and lists take
// their colours from this palette rather than from colours of their own. Main thread.
#include <QPalette>

class QApplication;

class QLNDarkAppearance
{
public:
    // The dark palette: every colour group, the disabled one dimmed.
    static QPalette palette();
    // Fusion (check boxes and radio buttons with a rim that stands out) and the dark palette for
    // the whole application (tool tips included).
    static void apply(QApplication& application);
};
