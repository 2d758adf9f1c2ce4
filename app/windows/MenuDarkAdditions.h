#pragma once
// Dark menus: a menu made dark takes the application's dark palette each time it opens, and so do
// its submenus, also those added after it was made dark (a menu built by another part of the
// interface, a style sheet of a widget it belongs to or the platform theme cannot leave one light).
// NSMenuDarkMaker is the helper a dark menu keeps; at most one per menu. Main thread.
#include <QMenu>
#include <QObject>
#include <QPointer>

class NSMenuDarkMaker : public QObject
{
    Q_OBJECT

public:
    explicit NSMenuDarkMaker(QMenu* menu);
    ~NSMenuDarkMaker() override;
    QMenu* menu() const { return m_menu; }

private:
    void beginTracking();
    QPointer<QMenu> m_menu;
};

void setDark(QMenu* menu, bool dark);
bool isDark(const QMenu* menu);
// Gives the menu and every submenu below it the dark palette now.
void makeDark(QMenu* menu);
