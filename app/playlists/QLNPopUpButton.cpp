/*
 * Entry states live in the combo box's QStandardItemModel; with another model or no such item,
 * setting does nothing and reading gives false.
 */
#include "app/playlists/QLNPopUpButton.h"

#include <QStandardItemModel>

void QLNPopUpButton::setItemEnabled(int index, bool enabled)
{
    if (auto* m = qobject_cast<QStandardItemModel*>(model()))
        if (QStandardItem* item = m->item(index))
            item->setEnabled(enabled);
}

bool QLNPopUpButton::isItemEnabled(int index) const
{
    if (auto* m = qobject_cast<QStandardItemModel*>(model()))
        if (QStandardItem* item = m->item(index))
            return item->isEnabled();
    return false;
}

void QLNPopUpButton::showPopup()
{
    // Emitted first, so directly connected slots finish changing entries before the list opens.
    emit willPopUp();
    QComboBox::showPopup();
}
