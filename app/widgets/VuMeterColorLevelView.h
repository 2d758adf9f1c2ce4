#pragma once
// One column of level bars: a value 0…1 (or a level in dB) drawn as stacked bars lit from the
// bottom, green, orange near the top and red at the top. A value change smaller than one bar step
// is stored but not redrawn, since levels arrive every frame for every channel of every pod.
#include <QColor>
#include <QRectF>
#include <QWidget>

class VuMeterColorLevelView;

class VuMeterColorLevelViewDelegate
{
public:
    virtual ~VuMeterColorLevelViewDelegate() = default;
    virtual void vuMeterColorLevelViewDidReceivedMouseEvent(VuMeterColorLevelView* view,
                                                            QMouseEvent* event) = 0;
};

class VuMeterColorLevelView : public QWidget
{
    Q_OBJECT

public:
    explicit VuMeterColorLevelView(QWidget* parent = nullptr);

    // dB to bar value: 2^(d × 0.05) above −120 dB, 0 at or below (and for NaN).
    static double valueForDB(double dB);

    void setDoubleValue(double value);
    void setDBValue(double dB) { setDoubleValue(valueForDB(dB)); }
    double doubleValue() const { return m_value; }
    double valueStep() const { return m_valueStep; }

    // The frame in points (Qt's top-down coordinates); the widget's geometry is its rounding.
    void setFrame(const QRectF& frame);
    QRectF frame() const { return m_frame; }

    bool enabled() const { return m_enabled; }
    void setEnabled(bool enabled);
    VuMeterColorLevelViewDelegate* delegate() const { return m_delegate; }
    void setDelegate(VuMeterColorLevelViewDelegate* delegate) { m_delegate = delegate; }

    // How many bars are lit for the current value over a height h (the drawing's rule).
    int litBarCount(double height) const;
    int barCount(double height) const;
    // Redraws asked for and paints done, for the tests and the benchmark.
    quint64 redrawRequests() const { return m_redrawRequests; }
    quint64 paintCount() const { return m_paints; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QColor colourFor(int hue, bool lit) const;

    QColor m_on[3];
    double m_value = 0;
    double m_previousValue = 0;
    double m_valueStep = 0;
    int m_barHeight = 2;
    int m_spaceHeight = 1;
    bool m_enabled = true;
    VuMeterColorLevelViewDelegate* m_delegate = nullptr;
    QRectF m_frame;
    quint64 m_redrawRequests = 0;
    quint64 m_paints = 0;
};
