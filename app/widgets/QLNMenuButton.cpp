/*
 * Pops the menu up at the press point without calling QPushButton's own press handling, so the
 * button never goes down.
 */
#include "app/widgets/QLNMenuButton.h"

#include <QMenu>
#include <QMouseEvent>

QLNMenuButton::QLNMenuButton(QWidget* parent) : QPushButton(parent) {}

void QLNMenuButton::mousePressEvent(QMouseEvent* event)
{
    if (!isEnabled())
        return;
    if (m_menu)
        m_menu->popup(mapToGlobal(event->position().toPoint()));
    event->accept();
}
