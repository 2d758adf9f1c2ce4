#pragma once
// A player view that previews one media file from a URL through our own player (the
// decompression-session view, its child, which decodes and shows the pictures and plays the
// sound), behind the same player-view calls as that view. The picture sits on a coloured
// rectangle of the movie's aspect ratio (4:3 until a video track says otherwise), centred in the
// view on the view's background colour.
//
// Main thread: every call, and every message to the delegate. The child reports on the main
// queue; while the view is in a window a 1/60 s timer tells the delegate the position.
#include <QColor>
#include <QPointer>
#include <QSizeF>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <functional>

#include "media/ui/QLNPlayerView.h"
#include "media/ui/QLNPlayerViewDelegate.h"
#include "platform/media/MediaTime.h"

class QLNDecompressionSessionPlayerView;

class QLNAVPlayerView : public QWidget, public QLNPlayerView, private QLNPlayerViewDelegate
{
public:
    explicit QLNAVPlayerView(QWidget* parent = nullptr);
    ~QLNAVPlayerView() override;

    // --- QLNPlayerView ---
    void setPlayerViewDelegate(QLNPlayerViewDelegate* delegate) override { m_playerViewDelegate = delegate; }
    // The start position is not used: the item starts at its beginning.
    void setItemURL(const QUrl& url, double startPosition, std::function<void()> completionHandler) override;
    void setVolume(double volume) override;
    bool isPlayable() const override;
    QUrl itemURL() const override { return m_assetURL; }
    double itemDuration() const override;
    void setItemDuration(double) override {}
    MediaTime itemFrameDuration() const override { return m_assetFrameDuration; }
    void setItemFrameDuration(const MediaTime& duration) { m_assetFrameDuration = duration; }
    bool itemIsDropFrame() const override { return false; }
    void togglePlayPause() override;
    MediaTime currentTime() const override;
    // Pauses, then seeks to the time exactly; the two flags are not used.
    void seekToTime(const MediaTime& time, bool precisely, bool backwards) override;
    void setRate(float rate) override;
    float rate() const override;

    bool isFinished() const;
    QLNPlayerViewDelegate* playerViewDelegate() const { return m_playerViewDelegate; }
    QColor backgroundColor() const { return m_backgroundColor; }
    void setBackgroundColor(const QColor& colour);
    QColor frameBackgroundColor() const { return m_frameBackgroundColor; }
    void setFrameBackgroundColor(const QColor& colour);
    QSizeF movieAspectRatio() const { return m_movieAspectRatio; }
    // The rectangle behind the picture, in the view's coordinates.
    QRect frameBackgroundRect() const { return m_frameRect; }
    bool didAddFrameBackgroundLayer() const { return m_didAddFrameBackgroundLayer; }
    // The player: the view that decodes and shows the item.
    QLNDecompressionSessionPlayerView* avPlayer() const { return m_avPlayer; }
    // The window the position timer was set up for (none while the view is in no window).
    QWidget* windowTriggeringObserver() const { return m_windowTriggeringObserver; }
    int observationSetups() const { return m_observationSetups; }
    void setAllowsMagnification(bool) {}

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;

private:
    // QLNPlayerViewDelegate, for the player's reports.
    void playerViewPositionChanged(QLNPlayerView* playerView, const MediaTime& position) override;
    void playerViewStatusChanged(QLNPlayerView* playerView, bool paused) override;

    void itemDidLoad(quint64 generation);
    void resizeColoredBackgroundLayer();
    void installFrameBackgroundIfReady();
    void updateObservations();

    QLNPlayerViewDelegate* m_playerViewDelegate = nullptr; // not owned
    QColor m_backgroundColor{Qt::black};
    QColor m_frameBackgroundColor{Qt::white};
    bool m_frameBackgroundColorSet = false;
    QLNDecompressionSessionPlayerView* m_avPlayer = nullptr; // a child
    QUrl m_assetURL;
    bool m_hasItem = false;
    bool m_itemStatusKnown = false;
    quint64 m_generation = 0; // of the item being loaded, so a replaced load's end is ignored
    MediaTime m_assetFrameDuration = MediaTime::invalid();
    QSizeF m_movieAspectRatio{4, 3};
    QRect m_frameRect;
    bool m_didAddFrameBackgroundLayer = false;
    float m_rate = 0;
    QTimer m_timeObserver;
    QPointer<QWidget> m_windowTriggeringObserver;
    int m_observationSetups = 0;
};
