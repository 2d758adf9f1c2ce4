/*
 * Shows an alert as a modal QMessageBox and turns the clicked button into a return code. Once
 * install has registered an instance with QLNAlertUtilities, that class holds it through a shared
 * pointer.
 */
#include "core/ui/QLNMessageBoxAlertPresenter.h"

#include <QAbstractButton>
#include <QList>
#include <QMessageBox>
#include <QPushButton>

qint64 QLNMessageBoxAlertPresenter::runAlertPanel(QLNAlertUtilities::AlertStyle style, const QString& title,
                                                  const QString& message, const QStringList& buttonTitles)
{
    QMessageBox box;
    switch (style) {
    case QLNAlertUtilities::Critical:
        box.setIcon(QMessageBox::Critical);
        break;
    case QLNAlertUtilities::Informational:
        box.setIcon(QMessageBox::Information);
        break;
    case QLNAlertUtilities::Warning:
    default:
        box.setIcon(QMessageBox::Warning);
        break;
    }
    box.setText(title);
    box.setInformativeText(message);

    // An empty list would leave no button to make the default, so a single "OK" takes its place.
    const QStringList titles = buttonTitles.isEmpty() ? QStringList{QStringLiteral("OK")} : buttonTitles;
    QList<QAbstractButton*> buttons;
    for (const QString& t : titles) {
        // One role for all keeps the buttons in the order given.
        QPushButton* b = box.addButton(t, QMessageBox::ActionRole);
        buttons.append(b);
        if (t == QStringLiteral("Cancel"))
            box.setEscapeButton(b);
    }
    box.setDefaultButton(static_cast<QPushButton*>(buttons.first()));
    box.exec();

    // The code counts from FirstButtonReturn in title order, so the third title gives
    // FirstButtonReturn + 2; a button not found in the list counts as the first.
    const qsizetype index = buttons.indexOf(box.clickedButton());
    return QLNAlertUtilities::FirstButtonReturn + (index < 0 ? 0 : index);
}

void QLNMessageBoxAlertPresenter::install()
{
    QLNAlertUtilities::setPresenter(std::make_shared<QLNMessageBoxAlertPresenter>());
}
