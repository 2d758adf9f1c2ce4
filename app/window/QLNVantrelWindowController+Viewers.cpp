// The viewers' layout chooser, detail controls and VU meters: the toolbar buttons and popovers
// that set them, the menu items' actions, and the buttons that show the viewers' current values.
#include "app/window/QLNVantrelWindowController.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/viewers/PodViewController.h"
#include "app/viewers/PodsController.h"
#include "app/viewers/PodsLayoutsViewController.h"
#include "app/window/QLNControlStateButton.h"
#include "platform/appkit/QLNPopover.h"

namespace app
{
namespace
{

// The two names load no picture. updateVuMetersButtonStates compares them to see whether the icon
// must be drawn again, and publishes the current one as the button's "imageName" property.
const QString kVuMeterImage = QStringLiteral("VuMeterTemplate");
const QString kVuMeterOverlayImage = QStringLiteral("VuMeterOverlayTemplate");

// The channel counts the audio levels popover offers.
constexpr qint64 kVuMeterChannelCounts[] = {2, 4, 8, 16};

// The toolbar's VU-meter images: level bars, framed like a picture for the overlay.
QIcon vuMeterIcon(bool overlay)
{
    QPixmap pixmap(22, 18);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(220, 220, 220));
    const int heights[] = {8, 13, 10, 6};
    // The bars stand on y = 15, four units apart. Bar 1, for example, starts at x = 8 and, being
    // 13 high, reaches up to y = 2.
    for (int i = 0; i < 4; ++i)
        p.drawRect(QRectF(4 + i * 4, 15 - heights[i], 2.5, heights[i]));
    if (overlay) {
        // Without clearing the brush the rounded frame would be filled with the bars' own grey and
        // hide them.
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(QColor(220, 220, 220), 1.2));
        p.drawRoundedRect(QRectF(1, 1, 20, 16), 2, 2);
    }
    return QIcon(pixmap);
}

// The platform tells when a live resize of the window ends; here that is when its resizes have
// stopped for a moment.
class LiveResizeWatcher : public QObject
{
public:
    // The window is the watcher's parent, so the watcher needs no other owner and goes when the
    // window is deleted.
    LiveResizeWatcher(QWidget* window, std::function<void()> ended) : QObject(window)
    {
        // start() on a running timer begins the wait again, so a run of resizes ends in one call.
        // Resizes at 0, 100 and 200 ms call back once, at about 450 ms.
        m_settled.setSingleShot(true);
        m_settled.setInterval(250);
        connect(&m_settled, &QTimer::timeout, this, std::move(ended));
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Resize)
            m_settled.start();
        // The event is only watched; returning true would keep the window from laying itself out
        // at its new size.
        return false;
    }

private:
    QTimer m_settled;
};

} // namespace

// A null sender and a sender without a "tag" property both give 0, so a caller can't tell them
// from a real tag of 0.
qint64 QLNVantrelWindowController::tagOf(const QObject* sender)
{
    return sender ? sender->property("tag").toLongLong() : 0;
}

// Runs from buildToolbar and needs m_window and m_pods already built, because the popover is
// parented to the one and the signals below come from the other.
void QLNVantrelWindowController::buildViewerControls(QToolBar* toolbar)
{
    m_numberOfPodToDisplayButton = new QToolButton(toolbar);
    m_numberOfPodToDisplayButton->setObjectName(QStringLiteral("numberOfPodToDisplayButton"));
    m_numberOfPodToDisplayButton->setText(QStringLiteral("Viewers"));
    m_numberOfPodToDisplayButton->setToolTip(QStringLiteral("Viewer layout"));
    m_numberOfPodToDisplayButton->setFocusPolicy(Qt::NoFocus);
    toolbar->addWidget(m_numberOfPodToDisplayButton);
    connect(m_numberOfPodToDisplayButton, &QToolButton::clicked, this,
            [this] { numberOfPodToDisplayButtonPushed(m_numberOfPodToDisplayButton); });

    m_detailControlsButton = new QLNControlStateButton(toolbar);
    m_detailControlsButton->setObjectName(QStringLiteral("detailControlsButton"));
    m_detailControlsButton->setText(QStringLiteral("Details"));
    m_detailControlsButton->setToolTip(QStringLiteral("Always show the viewers' headers and footers"));
    toolbar->addWidget(m_detailControlsButton);
    connect(m_detailControlsButton, &QLNControlStateButton::pushed, this,
            [this](QLNControlStateButton* b) { detailControlsButtonPushed(b); });

    m_vuMeterToolBarButton = new QLNControlStateButton(toolbar);
    m_vuMeterToolBarButton->setObjectName(QStringLiteral("vuMeterToolBarButton"));
    m_vuMeterToolBarButton->setToolTip(QStringLiteral("Audio levels"));
    m_vuMeterToolBarButton->setToolButtonStyle(Qt::ToolButtonIconOnly);
    toolbar->addWidget(m_vuMeterToolBarButton);
    connect(m_vuMeterToolBarButton, &QLNControlStateButton::pushed, this,
            [this](QLNControlStateButton* b) { vuMetersToolBarButtonAction(b); });

    m_audioLevelsPopover = new QLNPopover(m_window);
    m_audioLevelsPopover->setObjectName(QStringLiteral("audioLevelsPopover"));
    m_audioLevelsPopover->setWindowFlag(Qt::Popup);
    auto* popoverLayout = new QVBoxLayout(m_audioLevelsPopover);
    popoverLayout->addWidget(new QLabel(QStringLiteral("Audio Channels"), m_audioLevelsPopover));
    m_vuMetersButtonsContainerView = new QWidget(m_audioLevelsPopover);
    m_vuMetersButtonsContainerView->setObjectName(QStringLiteral("vuMetersButtonsContainerView"));
    auto* buttons = new QHBoxLayout(m_vuMetersButtonsContainerView);
    buttons->setContentsMargins(0, 0, 0, 0);
    for (qint64 count : kVuMeterChannelCounts) {
        auto* b = new QLNControlStateButton(m_vuMetersButtonsContainerView);
        b->setObjectName(QStringLiteral("vuMetersButton%1").arg(count));
        b->setText(QString::number(count));
        // The tag carries the channel count: a push sends it to the pods, and
        // updateVuMetersButtonStates compares it with the count in use. The text is for display
        // only.
        b->setTag(count);
        b->setMinimumWidth(40);
        buttons->addWidget(b);
        connect(b, &QLNControlStateButton::pushed, this,
                [this](QLNControlStateButton* sender) { vuMetersSelectionButtonAction(sender); });
    }
    popoverLayout->addWidget(m_vuMetersButtonsContainerView);

    connect(m_pods, &PodsController::vuMeterVisibilityChanged, this,
            &QLNVantrelWindowController::updateVuMetersButtonStates);
    connect(m_pods, &PodsController::numberOfVuMetersToDisplayChanged, this,
            &QLNVantrelWindowController::updateVuMetersButtonStates);
    // A hidden header comes back as an overlay a turn later; the button follows it.
    connect(m_pods, &PodsController::headerAndFooterOverlayVisibilityChanged, this,
            &QLNVantrelWindowController::updateDetailControlsButton);
    // The signals tell only of later changes, so the buttons are brought to the pods' present
    // values once by hand.
    updateDetailControlsButton();
    updateVuMetersButtonStates();
    new LiveResizeWatcher(m_window, [this] { windowDidEndLiveResize(); });
}

// The buttons are found by type inside their container, so any QLNControlStateButton put there is
// treated as a channel count button. Before the container is built the list is empty.
QList<QLNControlStateButton*> QLNVantrelWindowController::vuMetersButtons() const
{
    return m_vuMetersButtonsContainerView
               ? m_vuMetersButtonsContainerView->findChildren<QLNControlStateButton*>()
               : QList<QLNControlStateButton*>();
}

void QLNVantrelWindowController::numberOfPodToDisplayButtonPushed(QWidget* sender)
{
    // The chooser's selection is refreshed just before it shows, since the number of viewers can
    // also change from the menu while the popover is closed.
    m_podsLayouts->updateNumberOfPodPopUpButtonSelection();
    m_podsLayoutsPopover->showRelativeToWidget(sender ? sender : m_numberOfPodToDisplayButton);
}

// Sets no count, whatever its name: it only ends the pods' resizing, as windowDidEndLiveResize
// does. The menu's count arrives through numberOfPodsToShowChanged.
void QLNVantrelWindowController::setNumberOfPodViewsToDisplay(QObject*)
{
    m_pods->stopResizing();
}

void QLNVantrelWindowController::windowDidEndLiveResize()
{
    // The destructor deletes the pods before the window, and the watcher lives as long as the
    // window, so the pointer is checked here.
    if (m_pods)
        m_pods->stopResizing();
}

void QLNVantrelWindowController::numberOfPodsToShowChanged(QObject* sender)
{
    const qint64 count = tagOf(sender);
    // Drops a missing tag, which reads as 0, and negative ones, which the unsigned cast would turn
    // into huge counts: -1 would become 18446744073709551615.
    if (count > 0)
        m_pods->setNumberOfPodViewsToDisplay(quint64(count));
}

void QLNVantrelWindowController::otherOverlayVisibilityMenuItemAction(QObject* sender)
{
    // The tag is the visibility itself and is passed on unchecked, so an item without one asks for
    // 0.
    m_pods->setHeaderAndFooterOverlayVisibility(tagOf(sender));
    updateDetailControlsButton();
}

// The button has already stepped to its new state when this runs. On asks the pods for visibility
// 2 and off for 1; a mixed state changes nothing, and the refresh at the end puts the button back
// to what the pods report.
void QLNVantrelWindowController::detailControlsButtonPushed(QLNControlStateButton* sender)
{
    if (!sender)
        return;
    if (sender->controlState() == QLNControlStateButton::OnState)
        m_pods->setHeaderAndFooterOverlayVisibility(2);
    else if (sender->controlState() == QLNControlStateButton::OffState)
        m_pods->setHeaderAndFooterOverlayVisibility(1);
    updateDetailControlsButton();
}

// Only visibility 2 shows as on. Every other value, 0 as well as 1, shows as off, so the button
// alone doesn't tell those apart.
void QLNVantrelWindowController::updateDetailControlsButton()
{
    if (!m_detailControlsButton || !m_pods)
        return;
    m_detailControlsButton->setControlState(m_pods->headerAndFooterOverlayVisibility() == 2
                                                ? QLNControlStateButton::OnState
                                                : QLNControlStateButton::OffState);
}

void QLNVantrelWindowController::vuMetersVisibilityMenuItemAction(QObject* sender)
{
    m_pods->setVuMeterVisibility(tagOf(sender));
}

void QLNVantrelWindowController::numberOfVuMetersToShowChanged(QObject* sender)
{
    m_pods->setNumberOfVuMetersToDisplay(tagOf(sender));
}

void QLNVantrelWindowController::vuMetersToolBarButtonAction(QWidget* sender)
{
    // The click stepped the button; it shows the visibility, which only the popover changes.
    m_vuMeterToolBarButton->setControlState(
        PodViewController::controlStateValueForOverlayVisibility(m_pods->vuMeterVisibility()));
    m_audioLevelsPopover->showRelativeToWidget(sender ? sender : m_vuMeterToolBarButton);
}

// Picks both the channel count and the visibility from one push. With visibility 1 at 4 channels,
// pushing 8 differs from the current count, so the button is set back to mixed and only the count
// moves to 8. Pushing 4 again keeps the state the click stepped it to, and so changes the
// visibility. While the meters are hidden, any button uses its stepped state.
void QLNVantrelWindowController::vuMetersSelectionButtonAction(QLNControlStateButton* sender)
{
    if (!sender)
        return;
    const int visibility = m_pods->vuMeterVisibility();
    // Another channel count while the meters show keeps them shown as they are.
    if (visibility != 0 && sender->tag() != m_pods->numberOfChannelsToDisplay())
        sender->setControlState(visibility == 1 ? QLNControlStateButton::MixedState
                                                : QLNControlStateButton::OnState);
    // Read before the count changes: the buttons then show the old visibility at the new count.
    const int chosen = PodViewController::overlayVisibilityForControlState(sender->controlState());
    m_pods->setNumberOfVuMetersToDisplay(sender->tag());
    m_pods->setVuMeterVisibility(chosen);
}

// Shows the pods' values on the toolbar button and in the popover, and changes nothing in the
// pods. It runs after either value changes, so setting count and visibility one after the other
// can pass through here twice.
void QLNVantrelWindowController::updateVuMetersButtonStates()
{
    if (!m_pods || !m_vuMeterToolBarButton)
        return;
    const int visibility = m_pods->vuMeterVisibility();
    const int state = PodViewController::controlStateValueForOverlayVisibility(visibility);
    const bool overlay = visibility == 1;
    const QString image = overlay ? kVuMeterOverlayImage : kVuMeterImage;
    // The icon is painted anew only when the picture changes; a change of channel count alone
    // leaves it as it is.
    if (image != m_vuMeterImageName) {
        m_vuMeterImageName = image;
        m_vuMeterToolBarButton->setIcon(vuMeterIcon(overlay));
        m_vuMeterToolBarButton->setProperty("imageName", image);
    }
    // At most the button of the current count carries the state: at 8 channels, 2, 4 and 16 are
    // set off. A count that no button offers leaves them all off, while the toolbar button still
    // shows the visibility.
    for (QLNControlStateButton* b : vuMetersButtons())
        b->setControlState(b->tag() == m_pods->numberOfChannelsToDisplay() ? state
                                                                           : QLNControlStateButton::OffState);
    m_vuMeterToolBarButton->setControlState(state);
}

} // namespace app
