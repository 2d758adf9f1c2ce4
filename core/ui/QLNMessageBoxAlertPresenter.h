#pragma once
// The interface's alert presenter: each panel is a modal QMessageBox, its buttons in the order
// given, the first the default and "Cancel" the escape button.
#include "core/log/QLNAlertUtilities.h"

class QLNMessageBoxAlertPresenter : public QLNAlertPresenter
{
public:
    qint64 runAlertPanel(QLNAlertUtilities::AlertStyle style, const QString& title, const QString& message,
                         const QStringList& buttonTitles) override;
    // Makes message boxes the panels of QLNAlertUtilities (called once the application exists).
    static void install();
};
