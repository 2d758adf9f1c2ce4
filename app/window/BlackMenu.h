#pragma once
// A menu of the interface files that is dark from the start (and so are its submenus).
#include <QMenu>

class BlackMenu : public QMenu
{
    Q_OBJECT

public:
    explicit BlackMenu(QWidget* parent = nullptr);
    BlackMenu(const QString& title, QWidget* parent = nullptr);
};
