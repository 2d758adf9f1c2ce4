#pragma once
// The jog/shuttle panel below the viewers: rate buttons (their rate in percent as their tag), a
// spring-loaded shuttle that always returns to 0 and stops playback when let go, rate steps for
// the keys and control surfaces, jumps by whole seconds (their tag) and the way back to live. It
// drives the session's engine controller directly and follows its rate and live state. Main
// thread; the controller's changes come from its render thread and are handled on the main queue.
#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QPushButton>

#include "engines/controller/QLNEngineController.h"
#include "platform/appkit/BlackControls.h"

class QPropertyAnimation;

class JogShuttleViewController : public QObject, public BlackJogShuttleSliderDelegate
{
    Q_OBJECT

public:
    // The shuttle's positions in hundredths (the slider is integer): ±6 reaches 32 times.
    static constexpr int kSliderScale = 100;
    static constexpr int kSliderRange = 6;
    // How long the released shuttle takes back to 0.
    static constexpr int kReturnDurationMs = 250;

    explicit JogShuttleViewController(QObject* parent = nullptr);
    ~JogShuttleViewController() override;

    QWidget* view() const { return m_view; }
    BlackJogShuttleSlider* jogShuttleSlider() const { return m_slider; }
    QWidget* jumpViewContainer() const { return m_jumpViewContainer; }
    QWidget* playbackSpeedView() const { return m_playbackSpeedView; }
    QLabel* currentRateField() const { return m_currentRateField; }
    QPushButton* liveButton() const { return m_liveButton; }
    QPushButton* playButton() const { return m_playButton; }
    // The buttons of a container, in their order, and a button's tag.
    static QList<QAbstractButton*> buttonsIn(QWidget* container);
    static int tagOf(const QObject* button);

    engines::QLNEngineController* engineController() const { return m_engineController; }
    void setEngineController(engines::QLNEngineController* controller);

    // The shuttle's value (its position divided by the scale).
    double sliderValue() const;
    void setSliderValue(double value);
    // The slider's own tag: 1 while it springs back.
    int sliderTag() const { return m_sliderTag; }

    // Actions.
    void rateButtonPushed(QAbstractButton* button);
    void jogShuttleSliderAction();
    void liveButtonPushed();
    void jumpButtonPushed(QAbstractButton* button);

    // Commands for keys and control surfaces.
    void increaseRate();
    void decreaseRate();
    void playPreview();
    void pausePreview();
    void playPausePreview();
    void setPreviewRate(double rate);
    void jumpPreviewTimeWithOffset(qint64 seconds);
    void jumpPreviewTimeAndReflectInterfaceWithOffset(qint64 seconds);
    void hideJumpViewContainer(bool hide);
    void updateUIForPlaybackRate(double rate);
    void gotoPreviousPlaybackRate() {}

    // BlackJogShuttleSliderDelegate.
    void userStartedDraggingSlider(BlackJogShuttleSlider*) override {}
    void userStoppedDraggingSlider(BlackJogShuttleSlider* slider) override;

private:
    double rate() const;
    void applyRate(double rate);
    void windowBecomesFirstResponder();
    void updateLive();

    QPointer<QWidget> m_view;
    BlackJogShuttleSlider* m_slider = nullptr;
    QWidget* m_jumpViewContainer = nullptr;
    QWidget* m_playbackSpeedView = nullptr;
    QLabel* m_currentRateField = nullptr;
    QPushButton* m_liveButton = nullptr;
    QPushButton* m_playButton = nullptr;
    QPointer<engines::QLNEngineController> m_engineController;
    QList<QMetaObject::Connection> m_controllerConnections;
    QPointer<QPropertyAnimation> m_return;
    int m_sliderTag = 0;
    bool m_settingSlider = false;
};
