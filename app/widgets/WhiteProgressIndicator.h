#pragma once
// A pie progress indicator: a white circle filled by a wedge that grows with the value.
#include <QWidget>
#include <optional>

class WhiteProgressIndicator : public QWidget
{
    Q_OBJECT

public:
    explicit WhiteProgressIndicator(QWidget* parent = nullptr);
    void setMinValue(double v) { m_min = v, update(); }
    void setMaxValue(double v) { m_max = v, update(); }
    void setDoubleValue(double v) { m_value = v, update(); }
    double minValue() const { return m_min; }
    double maxValue() const { return m_max; }
    double doubleValue() const { return m_value; }
    // The fraction of the circle the wedge covers; none when the range is empty or invalid.
    std::optional<double> fraction() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_min = 0, m_max = 100, m_value = 0;
};
