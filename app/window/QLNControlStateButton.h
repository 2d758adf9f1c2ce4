#pragma once
// A tool button with the platform's three control states (off 0, mixed -1, on 1), as the
// window's VU-meter and detail buttons show a visibility: on for shown, mixed for shown as an
// overlay. A click steps on to off and off or mixed to on, as a two-state button does.
#include <QToolButton>

class QLNControlStateButton : public QToolButton
{
    Q_OBJECT
    Q_PROPERTY(int controlState READ controlState WRITE setControlState)
    Q_PROPERTY(qint64 tag READ tag WRITE setTag)

public:
    static constexpr int OffState = 0;
    static constexpr int MixedState = -1;
    static constexpr int OnState = 1;

    explicit QLNControlStateButton(QWidget* parent = nullptr);

    int controlState() const { return m_state; }
    void setControlState(int state);
    // The button's tag (a channel count, a visibility).
    qint64 tag() const { return m_tag; }
    void setTag(qint64 tag) { m_tag = tag; }

signals:
    // After a click has stepped the state.
    void pushed(QLNControlStateButton* sender);

protected:
    void nextCheckState() override;
    void paintEvent(QPaintEvent* event) override;

private:
    int m_state = OffState;
    qint64 m_tag = 0;
};
