#pragma once
// A cell of the panes' tables with one name field; it draws as a plain widget.
#include <QLineEdit>
#include <QPointer>
#include <QWidget>

class BlackTableCellView : public QWidget
{
    Q_OBJECT

public:
    using QWidget::QWidget;
    QLineEdit* nameField() const { return m_nameField; }
    void setNameField(QLineEdit* field) { m_nameField = field; }

private:
    QPointer<QLineEdit> m_nameField;
};
