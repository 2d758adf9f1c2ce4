#pragma once
// A button that opens its menu where it is pressed; a disabled one does nothing at all.
#include <QPointer>
#include <QPushButton>

#include <QMenu>

class QLNMenuButton : public QPushButton
{
    Q_OBJECT

public:
    explicit QLNMenuButton(QWidget* parent = nullptr);
    QMenu* contextualMenu() const { return m_menu; }
    void setContextualMenu(QMenu* menu) { m_menu = menu; }

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    QPointer<QMenu> m_menu;
};
