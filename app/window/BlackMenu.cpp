/*
 * Both constructors hand the new menu to setDark, so no caller has to.
 */
#include "app/window/BlackMenu.h"

#include "app/windows/MenuDarkAdditions.h"

BlackMenu::BlackMenu(QWidget* parent) : QMenu(parent)
{
    setDark(this, true);
}

BlackMenu::BlackMenu(const QString& title, QWidget* parent) : QMenu(title, parent)
{
    setDark(this, true);
}
