#pragma once
// The framework's small dark controls that the operator interface calls: a button that can draw
// without an on state, a table header cell, the rounded and colour views, a field that sizes to its
// text and can align right, the output-number control, the jog/shuttle slider that tells when a
// drag starts and stops, and a button that opens its menu. They draw from the application's
// palette (the dark appearance), never from colours of their own. Main thread.
#include <QColor>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>
#include <QWidget>

// A push button; with the ignore-state flag a checkable button looks momentary (never "on").
class BlackButtonCell : public QPushButton
{
    Q_OBJECT

public:
    explicit BlackButtonCell(QWidget* parent = nullptr);
    explicit BlackButtonCell(const QString& title, QWidget* parent = nullptr);
    bool ignoreState() const { return m_ignoreState; }
    void setIgnoreState(bool ignore);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_ignoreState = false;
};

// One dark header cell: a title with the column's alignment.
class BlackTableHeaderCell : public QWidget
{
    Q_OBJECT

public:
    explicit BlackTableHeaderCell(QWidget* parent = nullptr);
    Qt::Alignment tablecolumnAlignment() const { return m_alignment; }
    void setTablecolumnAlignment(Qt::Alignment alignment);
    QString stringValue() const { return m_text; }
    void setStringValue(const QString& text);
    QSize sizeHint() const override;
    // Draws a header cell into rect (a header view's sections use it too).
    static void draw(QPainter& painter, const QRect& rect, const QPalette& palette, const QString& text,
                     Qt::Alignment alignment, const QFont& font);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Qt::Alignment m_alignment = Qt::AlignLeft | Qt::AlignVCenter;
    QString m_text;
};

// A header view whose sections are dark header cells.
class BlackTableHeaderView : public QHeaderView
{
    Q_OBJECT

public:
    explicit BlackTableHeaderView(Qt::Orientation orientation, QWidget* parent = nullptr);

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
};

// A panel with rounded corners; a pod ignores mouse-ups that land on one.
class QLNRoundedView : public QWidget
{
    Q_OBJECT

public:
    explicit QLNRoundedView(QWidget* parent = nullptr);
    double cornerRadius() const { return m_radius; }
    void setCornerRadius(double radius);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_radius = 6.0;
};

// A plain fill of a colour at an opacity.
class QLNColorView : public QWidget
{
    Q_OBJECT

public:
    explicit QLNColorView(QWidget* parent = nullptr);
    QColor color() const { return m_color; }
    void setColor(const QColor& color, double alpha);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_color = Qt::transparent;
};

// A label that takes the width of its text and can stick to its right edge when the text changes.
class ResizableField : public QLabel
{
    Q_OBJECT

public:
    explicit ResizableField(QWidget* parent = nullptr);
    // From now on the field grows and shrinks to the left, its right edge staying put.
    void alignToTheRight();
    bool isAlignedToTheRight() const { return m_right; }
    void setText(const QString& text);

private:
    bool m_right = false;
};

// The buttons 1 to n of the outputs an engine can go to; selectedNumber counts from 1 (0: none).
class QLNOutputNumberControl : public QWidget
{
    Q_OBJECT

public:
    explicit QLNOutputNumberControl(QWidget* parent = nullptr);
    int numberOfOutputs() const { return m_count; }
    void setNumberOfOutputs(int count);
    int selectedNumber() const { return m_selected; }
    void setSelectedNumber(int number);
    QAbstractButton* buttonForNumber(int number) const;

signals:
    void selectedNumberChanged(int number);

private:
    int m_count = 0;
    int m_selected = 0;
};

class BlackJogShuttleSlider;

class BlackJogShuttleSliderDelegate
{
public:
    virtual ~BlackJogShuttleSliderDelegate() = default;
    virtual void userStartedDraggingSlider(BlackJogShuttleSlider* slider) = 0;
    // The jog/shuttle panel springs the shuttle back here.
    virtual void userStoppedDraggingSlider(BlackJogShuttleSlider* slider) = 0;
};

class BlackJogShuttleSlider : public QSlider
{
    Q_OBJECT

public:
    explicit BlackJogShuttleSlider(QWidget* parent = nullptr);
    void setDelegate(BlackJogShuttleSliderDelegate* delegate) { m_delegate = delegate; }
    BlackJogShuttleSliderDelegate* delegate() const { return m_delegate; }

private:
    BlackJogShuttleSliderDelegate* m_delegate = nullptr;
};

// A button that opens its menu on a press, the menu in the application's palette.
class QLNMenuButton : public QToolButton
{
    Q_OBJECT

public:
    explicit QLNMenuButton(QWidget* parent = nullptr);
    // The menu of the interface files' outlet; a disabled button opens nothing.
    QMenu* contextualMenu() const { return menu(); }
    void setContextualMenu(QMenu* menu) { setMenu(menu); }
};
