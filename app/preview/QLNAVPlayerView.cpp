#include "app/preview/QLNAVPlayerView.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <cmath>
#include <cstdio>

#include "media/readers/QLNAssetReader.h"
#include "media/sessions/QLNSessionBase.h"
#include "media/ui/QLNDecompressionSessionPlayerView.h"

namespace
{
constexpr float kRateEpsilon = 1.1920929e-7f; // the single-precision epsilon
constexpr int kTimeObserverIntervalMs = 1000 / 60;
} // namespace

// The platform's own player registered its professional format readers and decoders here; ours
// decodes through FFmpeg, which carries them already.
QLNAVPlayerView::QLNAVPlayerView(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("QLNAVPlayerView"));
    setFocusPolicy(Qt::ClickFocus);
    m_avPlayer = new QLNDecompressionSessionPlayerView(this);
    m_avPlayer->setObjectName(QStringLiteral("avPlayer"));
    m_avPlayer->setDrawsBackground(false);        // the rectangle behind the picture shows through
    m_avPlayer->setForceNewSessionCreation(true); // each load replaces the item, even the same file
    m_avPlayer->setPlayerViewDelegate(this);
    m_timeObserver.setInterval(kTimeObserverIntervalMs);
    connect(&m_timeObserver, &QTimer::timeout, this, [this] {
        if (m_playerViewDelegate)
            m_playerViewDelegate->playerViewPositionChanged(this, currentTime());
    });
    resizeColoredBackgroundLayer();
    updateObservations(); // made inside a window: no parent change follows
}

QLNAVPlayerView::~QLNAVPlayerView()
{
    m_timeObserver.stop();
    m_avPlayer->setPlayerViewDelegate(nullptr);
}

// --- loading ---

void QLNAVPlayerView::setItemURL(const QUrl& url, double, std::function<void()> completionHandler)
{
    const quint64 generation = ++m_generation;
    m_assetURL = url;
    m_itemStatusKnown = false;
    QPointer<QLNAVPlayerView> guard(this);
    auto finished = [guard, generation, completionHandler] {
        if (!guard)
            return;
        guard->itemDidLoad(generation);
        if (completionHandler)
            completionHandler();
    };
    m_avPlayer->setItemURL(url, 0, finished);
    // No session could even be made (no URL): the load ends here, on the main queue as always.
    if (!m_avPlayer->session())
        QTimer::singleShot(0, this, finished);
}

void QLNAVPlayerView::itemDidLoad(quint64 generation)
{
    if (generation != m_generation)
        return; // a later load replaced this one
    const bool playable = m_avPlayer->isPlayable();
    const QByteArray line =
        QStringLiteral("asset %1 is %2playable\n")
            .arg(m_assetURL.toString(QUrl::FullyEncoded), playable ? QString() : QStringLiteral(" NOT "))
            .toLocal8Bit();
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);

    const std::shared_ptr<QLNSessionBase> session = m_avPlayer->session();
    if (session && session->isValid() && session->asset() && session->asset()->hasVideo()) {
        const MediaTime frameDuration = m_avPlayer->itemFrameDuration();
        if (frameDuration.isNumeric() && frameDuration.value > 0)
            m_assetFrameDuration = frameDuration;
        QSizeF size = session->displaySize();
        if (size.width() <= 0 || size.height() <= 0)
            size = session->decodedFrameSize();
        if (size.width() > 0 && size.height() > 0) {
            m_movieAspectRatio = size;
            resizeColoredBackgroundLayer();
        }
    }
    m_hasItem = true; // an item is made even for a file that does not play
    m_itemStatusKnown = true;
    installFrameBackgroundIfReady();
    if (m_playerViewDelegate)
        m_playerViewDelegate->playerViewDurationDidChange(this, itemDuration());
}

// --- the player-view calls ---

void QLNAVPlayerView::setVolume(double volume)
{
    m_avPlayer->setVolume(volume);
}

bool QLNAVPlayerView::isPlayable() const
{
    return m_avPlayer->isPlayable();
}

double QLNAVPlayerView::itemDuration() const
{
    if (!m_hasItem || !m_avPlayer->session())
        return 0;
    const double seconds = m_avPlayer->itemDuration();
    return std::isfinite(seconds) && seconds > 0 ? seconds : 0;
}

void QLNAVPlayerView::togglePlayPause()
{
    setRate(std::fabs(rate()) > kRateEpsilon ? 0.0f : 1.0f);
}

MediaTime QLNAVPlayerView::currentTime() const
{
    return m_avPlayer->session() ? m_avPlayer->currentTime() : MediaTime::make(0, 1);
}

void QLNAVPlayerView::seekToTime(const MediaTime& time, bool, bool)
{
    setRate(0);
    m_avPlayer->seekToTime(MediaTime::makeWithSeconds(time.seconds(), 1000), true, false);
}

// The player plays forwards only: a rate of 0 or below pauses.
void QLNAVPlayerView::setRate(float rate)
{
    m_rate = rate;
    if (rate > 0)
        m_avPlayer->setPlaybackRate(rate);
    m_avPlayer->setRate(rate);
}

float QLNAVPlayerView::rate() const
{
    return m_avPlayer->isPlaying() ? m_rate : 0.0f;
}

bool QLNAVPlayerView::isFinished() const
{
    return m_hasItem && m_avPlayer->isFinishedPlaying();
}

// --- the player's reports (main queue) ---

void QLNAVPlayerView::playerViewPositionChanged(QLNPlayerView*, const MediaTime&)
{
    // The position goes to the delegate from the periodic time observer only.
}

void QLNAVPlayerView::playerViewStatusChanged(QLNPlayerView*, bool paused)
{
    if (m_playerViewDelegate)
        m_playerViewDelegate->playerViewStatusChanged(this, paused);
}

// --- the rectangle behind the picture ---

void QLNAVPlayerView::setBackgroundColor(const QColor& colour)
{
    m_backgroundColor = colour;
    update();
}

void QLNAVPlayerView::setFrameBackgroundColor(const QColor& colour)
{
    m_frameBackgroundColor = colour;
    m_frameBackgroundColorSet = true;
    installFrameBackgroundIfReady();
    update();
}

void QLNAVPlayerView::installFrameBackgroundIfReady()
{
    if (m_didAddFrameBackgroundLayer || !m_itemStatusKnown || !m_frameBackgroundColorSet)
        return;
    m_didAddFrameBackgroundLayer = true;
    resizeColoredBackgroundLayer();
    update();
}

// The largest rectangle of the movie's aspect ratio centred in the view; the picture fills it.
void QLNAVPlayerView::resizeColoredBackgroundLayer()
{
    const QSizeF fitted = m_movieAspectRatio.scaled(QSizeF(size()), Qt::KeepAspectRatio);
    const QRectF r(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
    m_frameRect = r.toRect();
    m_avPlayer->setGeometry(m_frameRect);
    update();
}

void QLNAVPlayerView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), m_backgroundColor);
    if (m_didAddFrameBackgroundLayer)
        painter.fillRect(m_frameRect, m_frameBackgroundColor);
}

void QLNAVPlayerView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    resizeColoredBackgroundLayer();
}

void QLNAVPlayerView::mousePressEvent(QMouseEvent* event)
{
    if (!hasFocus())
        setFocus(Qt::MouseFocusReason);
    QWidget::mousePressEvent(event);
}

// --- observation while in a window ---

bool QLNAVPlayerView::event(QEvent* event)
{
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show)
        updateObservations();
    return handled;
}

void QLNAVPlayerView::updateObservations()
{
    QWidget* now = window() != this ? window() : nullptr;
    if (now == m_windowTriggeringObserver)
        return;
    // Set up on entering a window from none, removed on leaving for none; a move from one window
    // straight into another keeps them.
    if (now && !m_windowTriggeringObserver) {
        m_timeObserver.start();
        ++m_observationSetups;
    } else if (!now) {
        m_timeObserver.stop();
    }
    m_windowTriggeringObserver = now;
}
