#pragma once
// The row view of the playlist table: its selected and emphasized states go on to every column
// view of the row that takes the same state (a widget with a setSelected(bool) or
// setEmphasized(bool) method).
#include <QWidget>

class PlaylistItemRowView : public QWidget
{
    Q_OBJECT

public:
    using QWidget::QWidget;
    bool isSelected() const { return m_selected; }
    bool isEmphasized() const { return m_emphasized; }
    // The column views are the row's direct child widgets.
    void addColumnView(QWidget* view);
    QList<QWidget*> columnViews() const { return m_columns; }

public slots:
    void setSelected(bool selected);
    void setEmphasized(bool emphasized);

private:
    void passOn(const char* method, bool value);

    QList<QWidget*> m_columns;
    bool m_selected = false;
    bool m_emphasized = false;
};
