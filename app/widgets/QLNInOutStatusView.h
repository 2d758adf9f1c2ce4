#pragma once
// The round in or out point indicator of the transport panel: a bright disc, covered by a dark
// one at rest; marking shrinks and fades the dark disc away, clearing grows it back. A click tells
// the delegate.
#include <QParallelAnimationGroup>
#include <QPointer>
#include <QWidget>

class QLNInOutStatusView;

class QLNInOutStatusView_Delegate
{
public:
    virtual ~QLNInOutStatusView_Delegate() = default;
    virtual void inOutStatusViewClicked(QLNInOutStatusView*) {}
};

class QLNInOutStatusView : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(double pulseScale READ pulseScale WRITE setPulseScale)
    Q_PROPERTY(double pulseOpacity READ pulseOpacity WRITE setPulseOpacity)

public:
    explicit QLNInOutStatusView(QWidget* parent = nullptr);
    explicit QLNInOutStatusView(const QRect& frame, QWidget* parent = nullptr);

    qint64 state() const { return m_state; }
    // 0 rests, any other value is marked; the same state again does nothing.
    void setState(qint64 state);
    // The indicator's own enabled look; clicks reach the delegate either way.
    bool enabled() const { return m_enabled; }
    void setEnabled(bool enabled);
    QLNInOutStatusView_Delegate* delegate() const { return m_delegate; }
    void setDelegate(QLNInOutStatusView_Delegate* delegate) { m_delegate = delegate; }

    // The dark disc's scale about the centre and its opacity, which the pulse animates.
    double pulseScale() const { return m_pulseScale; }
    void setPulseScale(double s);
    double pulseOpacity() const { return m_pulseOpacity; }
    void setPulseOpacity(double o);
    // The pulse last started under the key "group" (none before the first change), and how many.
    QParallelAnimationGroup* pulseAnimation() const { return m_group; }
    int pulsesStarted() const { return m_pulsesStarted; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    qint64 m_state = 0;
    bool m_enabled = true;
    QLNInOutStatusView_Delegate* m_delegate = nullptr;
    double m_pulseScale = 1;
    double m_pulseOpacity = 1;
    QPointer<QParallelAnimationGroup> m_group;
    int m_pulsesStarted = 0;
};
