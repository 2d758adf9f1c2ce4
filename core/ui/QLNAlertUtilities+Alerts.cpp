// The modal alert panels of QLNAlertUtilities (declared in core/log with the error constructors).
#include "core/log/QLNAlertUtilities.h"

#include <QAbstractButton>
#include <QList>
#include <QMessageBox>
#include <QPushButton>

// Blocks in a nested event loop until the panel closes, then answers FirstButtonReturn plus the
// position of the clicked title: with {"Save", "Discard", "Cancel"}, a click on "Discard" gives
// FirstButtonReturn + 1.
qint64 QLNAlertUtilities::runAlertPanelWithStyle(AlertStyle style, const QString& title,
                                                 const QString& message, const QStringList& buttonTitles)
{
    QMessageBox box;
    switch (style) {
    case Critical:
        box.setIcon(QMessageBox::Critical);
        break;
    case Informational:
        box.setIcon(QMessageBox::Information);
        break;
    // A style value outside the enumeration is shown as a warning too.
    case Warning:
    default:
        box.setIcon(QMessageBox::Warning);
        break;
    }
    box.setText(title);
    box.setInformativeText(message);

    // At least one title is guaranteed from here on, which buttons.first() below relies on.
    const QStringList titles = buttonTitles.isEmpty() ? QStringList{QStringLiteral("OK")} : buttonTitles;
    QList<QAbstractButton*> buttons;
    for (const QString& t : titles) {
        // One role for all keeps the buttons in the order given.
        QPushButton* b = box.addButton(t, QMessageBox::ActionRole);
        buttons.append(b);
        // The match is exact and case-sensitive; if the title occurs twice, the later button
        // becomes the escape button.
        if (t == QStringLiteral("Cancel"))
            box.setEscapeButton(b);
    }
    // The downcast holds because the list is filled with nothing but the QPushButtons made above.
    // The box owns them, so the pointers must not outlive this call.
    box.setDefaultButton(static_cast<QPushButton*>(buttons.first()));
    box.exec();

    // When the clicked button is not in the list, indexOf gives -1 and the answer is that of the
    // first button.
    const qsizetype index = buttons.indexOf(box.clickedButton());
    return FirstButtonReturn + (index < 0 ? 0 : index);
}

qint64 QLNAlertUtilities::runCriticalAlertPanelWithTitle(const QString& title, const QString& message,
                                                         const QStringList& buttonTitles)
{
    return runAlertPanelWithStyle(Critical, title, message, buttonTitles);
}

qint64 QLNAlertUtilities::runWarningAlertPanelWithTitle(const QString& title, const QString& message,
                                                        const QStringList& buttonTitles)
{
    return runAlertPanelWithStyle(Warning, title, message, buttonTitles);
}

qint64 QLNAlertUtilities::runInformationalAlertPanelWithTitle(const QString& title, const QString& message,
                                                              const QStringList& buttonTitles)
{
    return runAlertPanelWithStyle(Informational, title, message, buttonTitles);
}
