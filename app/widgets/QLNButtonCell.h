#pragma once
// A button's drawing and state apart from its widget, as the interface files pair custom cells
// with plain buttons; QLNCellButton is the widget that draws through one.
#include <QAbstractButton>
#include <QPainter>
#include <memory>

class QLNButtonCell
{
public:
    virtual ~QLNButtonCell() = default;
    int state() const { return m_state; }
    void setState(int state) { m_state = state; }
    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled) { m_enabled = enabled; }
    virtual void drawWithFrame(QPainter& painter, const QRectF& frame, QWidget* view) = 0;

private:
    int m_state = 0;
    bool m_enabled = true;
};

class QLNCellButton : public QAbstractButton
{
    Q_OBJECT

public:
    explicit QLNCellButton(std::unique_ptr<QLNButtonCell> cell, QWidget* parent = nullptr);
    QLNButtonCell* cell() const { return m_cell.get(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::unique_ptr<QLNButtonCell> m_cell;
};
