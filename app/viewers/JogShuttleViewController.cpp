/*
 * Builds a row of jump buttons, slider, rate buttons, rate label and LIVE button, and turns their
 * input into calls on the engine controller. The controller's change signals come back queued and
 * refresh the rate buttons, the label and the LIVE button, but not the slider. Two flags,
 * m_settingSlider and m_sliderTag, keep slider moves made by code from being taken for the user's.
 * Without a controller the rate reads as 0 and commands reach no engine.
 */
#include "app/viewers/JogShuttleViewController.h"

#include <QHBoxLayout>
#include <QPropertyAnimation>
#include <cmath>

#include "app/viewers/JogShuttleView.h"
#include "app/viewers/PlaybackRateFormatter.h"
#include "app/windows/QLNVantrelWindow.h"
#include "engines/controller/QLNEngineController.h"

namespace
{

const char* const kJogShuttleTag = "tag";

// Rates in percent and jumps in seconds, as the panel's buttons carry them.
constexpr int kRateTags[] = {-100, 0, 25, 50, 100, 200};
constexpr int kJumpTags[] = {-10, -5, -2, 2, 5, 10};

// Zero gets two heavy bars as a pause sign; other tags become a factor first, so 50 is formatted
// as 0.5, and lose their spaces to stay narrow.
QString rateTitle(int percent)
{
    if (percent == 0)
        return QStringLiteral("\u275A\u275A");
    return PlaybackRateFormatter::stringForRate(percent / 100.0).remove(QLatin1Char(' '));
}

// As wide as its title: the style's minimum push-button width (80 in Fusion) would have the bar
// squeeze six of them into a sliver each and cut their titles.
void fitToTitle(QAbstractButton* button)
{
    button->setFixedWidth(button->fontMetrics().horizontalAdvance(button->text()) + 14);
}

} // namespace

JogShuttleViewController::JogShuttleViewController(QObject* parent) : QObject(parent)
{
    auto* view = new JogShuttleView;
    view->setObjectName(QStringLiteral("JogShuttleViewController"));
    m_view = view;
    auto* row = new QHBoxLayout(view);
    row->setContentsMargins(6, 2, 6, 2);
    row->setSpacing(6);

    m_jumpViewContainer = new QWidget(view);
    m_jumpViewContainer->setObjectName(QStringLiteral("jumpViewContainer"));
    auto* jumps = new QHBoxLayout(m_jumpViewContainer);
    jumps->setContentsMargins(0, 0, 0, 0);
    jumps->setSpacing(2);
    for (int tag : kJumpTags) {
        // A negative number brings its own sign, so the plus is added just for positive tags: 5
        // gives "+5s" and -5 gives "-5s".
        auto* b = new BlackButtonCell(
            QStringLiteral("%1%2s").arg(tag > 0 ? QStringLiteral("+") : QString()).arg(tag),
            m_jumpViewContainer);
        b->setObjectName(QStringLiteral("jumpButton%1").arg(tag));
        b->setProperty(kJogShuttleTag, tag);
        // The buttons and the slider refuse focus, so using them does not pull the keyboard away
        // from the window.
        b->setFocusPolicy(Qt::NoFocus);
        // Momentary look.
        b->setIgnoreState(true);
        fitToTitle(b);
        connect(b, &QAbstractButton::clicked, this, [this, b] { jumpButtonPushed(b); });
        jumps->addWidget(b);
    }
    row->addWidget(m_jumpViewContainer);

    m_slider = new BlackJogShuttleSlider(view);
    m_slider->setObjectName(QStringLiteral("jogShuttleSlider"));
    // QSlider holds whole numbers, so positions are stored multiplied by kSliderScale and divided
    // again in sliderValue.
    m_slider->setRange(-kSliderRange * kSliderScale, kSliderRange * kSliderScale);
    m_slider->setValue(0);
    m_slider->setMinimumWidth(60);
    m_slider->setFocusPolicy(Qt::NoFocus);
    m_slider->setDelegate(this);
    // Both guards must be down for a move to set a rate. Without them setPreviewRate, which moves
    // the slider itself, would come back in here, and the return animation would send rates to the
    // engine.
    connect(m_slider, &QSlider::valueChanged, this, [this] {
        if (!m_settingSlider && m_sliderTag == 0)
            jogShuttleSliderAction();
    });
    row->addWidget(m_slider, 1);

    m_playbackSpeedView = new QWidget(view);
    m_playbackSpeedView->setObjectName(QStringLiteral("playbackSpeedView"));
    auto* rates = new QHBoxLayout(m_playbackSpeedView);
    rates->setContentsMargins(0, 0, 0, 0);
    rates->setSpacing(2);
    for (int tag : kRateTags) {
        auto* b = new BlackButtonCell(rateTitle(tag), m_playbackSpeedView);
        b->setObjectName(QStringLiteral("rateButton%1").arg(tag));
        b->setProperty(kJogShuttleTag, tag);
        b->setCheckable(true);
        b->setFocusPolicy(Qt::NoFocus);
        b->setIgnoreState(false);
        fitToTitle(b);
        // The clicked signal is not sent by setChecked, so refreshing the checks in code sets no
        // rate.
        connect(b, &QAbstractButton::clicked, this, [this, b] { rateButtonPushed(b); });
        rates->addWidget(b);
        if (tag == 100)
            m_playButton = b;
    }
    row->addWidget(m_playbackSpeedView);

    m_currentRateField = new QLabel(view);
    m_currentRateField->setObjectName(QStringLiteral("currentRateField"));
    m_currentRateField->setMinimumWidth(48);
    m_currentRateField->setStyleSheet(QStringLiteral("color: #e0e0e0;"));
    row->addWidget(m_currentRateField);

    auto* live = new BlackButtonCell(QStringLiteral("LIVE"), view);
    live->setObjectName(QStringLiteral("liveButton"));
    live->setCheckable(true);
    live->setFocusPolicy(Qt::NoFocus);
    live->setIgnoreState(false);
    fitToTitle(live);
    m_liveButton = live;
    connect(m_liveButton, &QAbstractButton::clicked, this, [this] { liveButtonPushed(); });
    row->addWidget(m_liveButton);
    updateUIForPlaybackRate(0);
}

JogShuttleViewController::~JogShuttleViewController()
{
    setEngineController(nullptr);
    // The animation writes to the slider inside the view, so it is stopped before the view is
    // deleted.
    if (m_return)
        m_return->stop();
    delete m_view.data();
}

QList<QAbstractButton*> JogShuttleViewController::buttonsIn(QWidget* container)
{
    return container ? container->findChildren<QAbstractButton*>(QString(), Qt::FindDirectChildrenOnly)
                     : QList<QAbstractButton*>();
}

int JogShuttleViewController::tagOf(const QObject* button)
{
    // A missing property also reads as 0, which is the pause button's tag as well.
    return button ? button->property(kJogShuttleTag).toInt() : 0;
}

void JogShuttleViewController::setEngineController(engines::QLNEngineController* controller)
{
    // Setting the same controller again must not connect its signals twice.
    if (controller == m_engineController)
        return;
    // Otherwise the previous controller would go on refreshing this panel.
    for (const QMetaObject::Connection& c : std::as_const(m_controllerConnections))
        disconnect(c);
    m_controllerConnections.clear();
    m_engineController = controller;
    if (!controller)
        return;
    // Changes come from the render thread as often as from here: always on the main queue.
    m_controllerConnections << connect(
                                   controller, &engines::QLNEngineController::playbackRateChanged, this,
                                   [this] { updateUIForPlaybackRate(rate()); }, Qt::QueuedConnection)
                            << connect(
                                   controller, &engines::QLNEngineController::isLiveChanged, this,
                                   [this] { updateLive(); }, Qt::QueuedConnection);
    // The signals tell of later changes only, so the present state is read once here.
    updateUIForPlaybackRate(rate());
    updateLive();
}

// The queued updates call this when they run, so one delivered late still shows the rate of that
// moment.
double JogShuttleViewController::rate() const
{
    return m_engineController ? m_engineController->playbackRate() : 0;
}

void JogShuttleViewController::applyRate(double r)
{
    if (m_engineController)
        m_engineController->setPlaybackRate(r);
}

void JogShuttleViewController::updateLive()
{
    m_liveButton->setChecked(m_engineController && m_engineController->isLive());
}

void JogShuttleViewController::windowBecomesFirstResponder()
{
    if (!m_view)
        return;
    if (auto* window = qobject_cast<QLNVantrelWindow*>(m_view->window()))
        window->makeFirstResponder(nullptr);
}

double JogShuttleViewController::sliderValue() const
{
    return double(m_slider->value()) / kSliderScale;
}

void JogShuttleViewController::setSliderValue(double value)
{
    m_settingSlider = true;
    m_slider->setValue(int(std::lround(value * kSliderScale)));
    // This drops the flag even while the knob is on its way back; m_sliderTag still holds the
    // slider's handler off then.
    m_settingSlider = false;
}

void JogShuttleViewController::rateButtonPushed(QAbstractButton* button)
{
    if (!button)
        return;
    const double r = tagOf(button) / 100.0;
    for (QAbstractButton* b : buttonsIn(m_playbackSpeedView))
        b->setChecked(false);
    // A click toggles a checkable button, so pressing the one already checked would otherwise
    // leave it unchecked.
    button->setChecked(true);
    setPreviewRate(r);
    windowBecomesFirstResponder();
}

void JogShuttleViewController::setPreviewRate(double r)
{
    // Doubling the rate moves the knob by one unit: 1 gives 1, 2 gives 2, 4 gives 3, and -2 gives
    // -2. Zero is handled apart because its logarithm is minus infinity.
    setSliderValue(r == 0 ? 0 : std::copysign(std::log2(std::fabs(r)) + 1, r));
    applyRate(r);
}

void JogShuttleViewController::updateUIForPlaybackRate(double r)
{
    // A tolerance of under 5 percent points: 0.97 still lights the 100 button, 0.9 lights none.
    // The tags lie at least 25 apart, so two cannot light together.
    for (QAbstractButton* b : buttonsIn(m_playbackSpeedView))
        b->setChecked(std::fabs(tagOf(b) - 100 * r) < 5);
    m_currentRateField->setText(PlaybackRateFormatter::stringForRate(r));
}

void JogShuttleViewController::increaseRate()
{
    // A reverse rate counts as 0 here, so -2 goes straight to 0.25. From there the steps are 0.25
    // up to 1, then doublings up to 32, where the method stops.
    const double x = std::max(rate(), 0.0);
    if (x >= 32)
        return;
    const double r = x < 1 ? x + 0.25 : 2 * x;
    applyRate(r);
    // Shown at once, without waiting for the controller's queued signal.
    updateUIForPlaybackRate(r);
}

void JogShuttleViewController::decreaseRate()
{
    // The mirror of increaseRate: a forward rate counts as 0, so 2 goes to -0.25, then -0.5,
    // -0.75, -1, -2 and on to -32.
    const double x = std::min(rate(), 0.0);
    if (x <= -32)
        return;
    const double r = x > -1 ? x - 0.25 : 2 * x;
    applyRate(r);
    updateUIForPlaybackRate(r);
}

void JogShuttleViewController::playPreview()
{
    applyRate(1);
    updateUIForPlaybackRate(1);
}

void JogShuttleViewController::pausePreview()
{
    applyRate(0);
    updateUIForPlaybackRate(0);
}

void JogShuttleViewController::playPausePreview()
{
    // Any rate other than 0 counts as playing, reverse and slow ones included.
    if (rate() == 0)
        playPreview();
    else
        pausePreview();
}

void JogShuttleViewController::jogShuttleSliderAction()
{
    const double v = sliderValue();
    // The way from knob to rate: 1 gives 1, 2 gives 2, 3 gives 4, with the sign kept. At 0 the
    // formula would give 0.5, so the middle is made a stop explicitly.
    setPreviewRate(v == 0 ? 0 : std::copysign(std::exp2(std::fabs(v) - 1), v));
}

void JogShuttleViewController::userStoppedDraggingSlider(BlackJogShuttleSlider* slider)
{
    // A second release while the knob is still returning is ignored, so two animations never run
    // on the slider together.
    if (m_sliderTag != 0)
        return;
    m_sliderTag = 1;
    // The rate stops at once; the knob follows back to 0.
    const int from = slider ? slider->value() : m_slider->value();
    applyRate(0);
    auto* animation = new QPropertyAnimation(m_slider, "value", this);
    animation->setDuration(kReturnDurationMs);
    animation->setStartValue(from);
    animation->setEndValue(0);
    m_return = animation;
    m_settingSlider = true;
    connect(animation, &QPropertyAnimation::finished, this, [this] {
        m_settingSlider = false;
        m_slider->setValue(0);
        for (QAbstractButton* b : buttonsIn(m_playbackSpeedView))
            b->setChecked(false);
        // Reset last: the other flag is already down when setValue(0) runs, and this one keeps
        // that move from setting a rate.
        m_sliderTag = 0;
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void JogShuttleViewController::liveButtonPushed()
{
    if (m_engineController)
        m_engineController->gotoLive();
    // The click may have toggled the button off, so it is lit again; a later isLiveChanged puts it
    // to the controller's real state.
    m_liveButton->setChecked(true);
    windowBecomesFirstResponder();
}

void JogShuttleViewController::jumpButtonPushed(QAbstractButton* button)
{
    if (!button)
        return;
    jumpPreviewTimeWithOffset(tagOf(button));
    windowBecomesFirstResponder();
}

void JogShuttleViewController::jumpPreviewTimeWithOffset(qint64 seconds)
{
    if (m_engineController)
        m_engineController->movePlayHeadByOffset(double(seconds));
}

void JogShuttleViewController::jumpPreviewTimeAndReflectInterfaceWithOffset(qint64 seconds)
{
    // Goes through the button's click, so the panel reacts as to a mouse press and
    // jumpButtonPushed does the jump. An offset without a button, such as 3, does nothing.
    for (QAbstractButton* b : buttonsIn(m_jumpViewContainer))
        if (tagOf(b) == seconds)
            b->click();
}

void JogShuttleViewController::hideJumpViewContainer(bool hide)
{
    // Hidden buttons still answer click(), so jumps by offset keep working; the slider, which has
    // the row's stretch, can take the freed width.
    m_jumpViewContainer->setHidden(hide);
}
