#pragma once
// The viewer grid of a session's main window: owns the pods, decides how many there are and which
// engine each shows, and places them after the chosen viewer layout, either sized to fit the area
// or at a fixed pod size in a scroll area. It swaps two pods with an animation and shows one pod
// alone and back. Its operator half (+Transport, +Interaction) follows the session's play head in
// the transport panel below the pods, marks from the in and out indicators, carries out the
// timecode panel's requests, selects and routes output pods, takes engines and pods dropped on a
// pod and answers the keys the main window leaves. Main thread only; the session's changes may be
// told on any thread and are handled on the main queue.
#include <QParallelAnimationGroup>
#include <QPointer>
#include <QScrollArea>
#include <QStringList>
#include <QTimer>
#include <QVariant>
#include <QWidget>
#include <memory>
#include <vector>

#include "app/viewers/JogShuttleViewController.h"
#include "app/viewers/PodViewController.h"
#include "app/viewers/PodsLayoutUtility.h"
#include "app/viewers/PodsLayoutsViewController.h"
#include "app/viewers/TimeCodeNavigationViewController.h"
#include "app/widgets/MouseEventForwardingView.h"
#include "app/widgets/QLNInOutStatusView.h"
#include "session/model/QLNVantrelSession.h"

class KeyPathObserver;
class LiveFieldCell;
class QKeyEvent;
class QMenu;
class QMimeData;
class QPushButton;
class QSlider;

namespace engines
{
class QLNEngineController;
}

namespace app
{

class PodViewsControllerView;

class PodViewsControllerView_Protocol
{
public:
    virtual ~PodViewsControllerView_Protocol() = default;
    // Answers whether it took the press; otherwise the platform handles it.
    virtual bool podViewsControllerViewMouseDown(QMouseEvent*) { return false; }
};

// The view whose children are the pods' views; flipped (top-left origin) like every widget. A frame
// set on it keeps only its size.
class PodViewsControllerView : public QWidget
{
    Q_OBJECT

public:
    using QWidget::QWidget;
    void setFrame(const QRectF& frame);
    PodViewsControllerView_Protocol* delegate() const { return m_delegate; }
    void setDelegate(PodViewsControllerView_Protocol* delegate) { m_delegate = delegate; }

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    PodViewsControllerView_Protocol* m_delegate = nullptr;
};

class PodsController : public QObject,
                       public PodViewController_Delegate,
                       public PodsLayoutsViewController_Delegate,
                       public PodViewsControllerView_Protocol,
                       public TimecodeNavigationViewController_Protocol,
                       public QLNInOutStatusView_Delegate,
                       public MouseEventForwardingViewController
{
    Q_OBJECT

public:
    explicit PodsController(QObject* parent = nullptr);
    ~PodsController() override;

    QWidget* view() const { return m_view; }
    QWidget* podsView() const { return m_podsView; }
    QScrollArea* podsScrollView() const { return m_podsScrollView; }
    PodViewsControllerView* podsViewContainer() const { return m_podsViewContainer; }

    // Wiring.
    void setVantrelWindowController(::QLNVantrelWindowController* controller);
    ::QLNVantrelWindowController* vantrelWindowController() const override { return m_windowController; }
    void setSession(QLNVantrelSession* session);
    // Every pod lets go of its engine and the grid stops following the session (it is closing).
    void releaseEngines();
    QLNVantrelSession* session() const { return m_session; }
    // The window controller's chooser (set by the window controller before it applies a layout).
    PodsLayoutsViewController* podsLayoutsViewController() const { return m_chooser; }
    void setPodsLayoutsViewController(PodsLayoutsViewController* chooser) { m_chooser = chooser; }

    // Pods and engines.
    const std::vector<PodViewController*>& podViewControllers() const { return m_podViewControllers; }
    const std::vector<PodViewController*>& unusedPodViewControllers() const
    {
        return m_unusedPodViewControllers;
    }
    quint64 numberOfPodViewToDisplay() const { return m_numberOfPodViewToDisplay; }
    void setNumberOfPodViewToDisplay(quint64 n);
    // A menu's choice: the count is its tag; remembered in "numberOfPodsToDisplay".
    void setNumberOfPodViewsToDisplay(quint64 tag);
    void addPodViewController(PodViewController* pod);
    void removePodViewControllerAtIndexes(quint64 first, quint64 last);
    void attachEnginesToPods();
    PodViewController* firstAvailablePod() const;
    PodViewController* nextPodAfterPod(PodViewController* pod) const;
    PodViewController* nextFreePodAfterPod(PodViewController* pod) const;
    QObject* inputEngineForPodIndex(quint64 i) const;
    QStringList podsEnginesUniqueIDsPrefixedByDirection() const;
    void setPodsEnginesUniqueIDsPrefixedByDirection(const QStringList& ids);
    QVariantMap sourcesPositionsForCurrentLayout() const;
    bool inputEnginesEnabled() const { return m_inputEnginesEnabled; }

    // Arrangement.
    void applyPodsLayout(const QVariantMap& d);
    QVariantMap currentPodLayoutDictionary() const { return m_currentPodLayoutDictionary; }
    quint64 numberOfSlotRows() const { return m_numberOfSlotRows; }
    quint64 numberOfSlotColumns() const { return m_numberOfSlotColumns; }
    void selectedPodsLayoutDidChange() override;
    quint64 maxPodSlotsNumber() const override;
    static quint64 maxPodSlotsNumberWithFrame(const QRectF& r)
    {
        return PodsLayoutUtility::maxPodSlotsNumberWithFrame(r);
    }
    bool shouldSizeToFit() const { return m_sizeToFit; }
    void sizeToFitButtonPushed(bool on);
    void adaptViewHierarchy();
    void fitPodsViewInContainer();
    void setDesiredPodsSize(QSizeF size) override;
    void positionPodsWithPodSize(QSizeF size);
    QSizeF sizeThatFitsPodsSize(QSizeF size) const;
    QSizeF podsLayoutMinimumSize() const;
    // Also hides the jog's jump buttons below 1000 points of width and the volume below 900.
    QSizeF minimumPodsContainerSize() const;
    void startResizing() override {}
    void stopResizing() override;
    bool sizeToFitCanChanged() const { return true; }

    // Swap and the one-pod view.
    // NO when either index is past the pods; YES as the animation starts.
    bool swapPodAtIndexWithPodAtIndex(quint64 i, quint64 j);
    void swapPodAtIndex(quint64 i, quint64 j) override { swapPodAtIndexWithPodAtIndex(i, j); }
    bool isSwappingPods() const override { return m_isSwappingPods; }
    // The running swap (none when no swap runs).
    QParallelAnimationGroup* swapAnimation() const { return m_swapAnimation; }
    void enterExitPseudoFullScreenForPodWithEngine(QObject* engine) override;
    bool isInPseudoFullScreenMode() const override { return m_inPseudoFullScreen; }

    // PodViewController_Delegate.
    int vuMeterVisibility() const override { return int(m_vuMeterVisibility); }
    int headerAndFooterOverlayVisibility() const override { return int(m_headerAndFooterOverlayVisibility); }
    void setVuMeterVisibility(qint64 v);
    void setHeaderAndFooterOverlayVisibility(qint64 v);
    void selectPod(PodViewController* pod) override;

    // --- +Transport ---
    // The key paths of the session the grid follows, in the order their changes are tested.
    static const QStringList& observedKeyPaths();
    TimeCodeNavigationViewController* timeCodeNavigationViewController() const { return m_navigation; }
    JogShuttleViewController* jogShuttleViewController() const { return m_jogShuttle; }
    QLNInOutStatusView* inPointStatusView() const { return m_inPointStatusView; }
    QLNInOutStatusView* outPointStatusView() const { return m_outPointStatusView; }
    QLabel* delayTextField() const { return m_delayTextField; }
    QLabel* delayLabel() const { return m_delayLabel; }
    QLabel* liveField() const;
    QLabel* remainingTimeTextField() const { return m_remainingTimeTextField; }
    QWidget* delayViewContainer() const { return m_delayViewContainer; }
    QWidget* remainingTimeViewContainer() const { return m_remainingTimeViewContainer; }
    QLabel* playbackRateTextField() const { return m_playbackRateTextField; }
    QSlider* volumeSlider() const { return m_volumeSlider; }
    QWidget* volumeRemainingSpaceViewContainer() const { return m_volumeRemainingSpaceViewContainer; }
    QWidget* podsAndTimingView() const { return m_podsAndTimingView; }
    QWidget* debugView() const { return m_debugView; }
    QWidget* inputsSynchronisationView() const { return m_syncView; }
    QWidget* selectionLine() const { return m_selectionLine; }
    // The debug bar's fields, in order: the engine controller's now as a frame time and as a
    // timecode, its render loop's time as a timecode and as a frame time, its play head as a
    // timecode. They follow the clock while the bar shows.
    const QList<QLabel*>& debugFields() const { return m_debugFields; }
    void updateDebugFields();

    void setPlayHeadTimecode(const QVariant& value);
    void setDelayTimecode(const QVariant& value);
    void setRemainingTimeTimecode(const QVariant& value);
    void updateUIForPlaybackRate(double rate);
    void updateUIEngineMode(quint64 mode);
    void updateUIForInPoint();
    void updateUIForOutPoint();
    void setInPointState(qint64 state);
    void setOutPointState(qint64 state);
    void inOutStatusViewClicked(QLNInOutStatusView* view) override;

    // TimecodeNavigationViewController_Protocol.
    bool gotoTimecode(const QString& text) override;
    void movePlayheadByOffset(double seconds) override;
    void setShouldUseUserTimecode(bool use) override;
    bool setUserTimecode(const QLNTimeValue& value) override;

    void showHideInputSynchronisationView();
    void inputsSyncApplyButtonAction();
    void inputsSyncCancelButtonAction();
    bool showDebugView() const { return m_showDebugView; }
    void setShowDebugView(bool show);
    void updateSubviewsFrameAndVisibility();

    void volumeSliderAction();
    double volumeSliderValue() const override;
    void setNumberOfVuMetersToDisplay(qint64 n);
    qint64 numberOfChannelsToDisplay() const { return m_numberOfChannelsToDisplay; }

    // --- +Interaction ---
    void updateSelectedPod();
    void selectionDidChange() override;
    void altClickOnPod(PodViewController* pod) override;
    QList<PodViewController*> selectedPods() const;
    void toggleSelectPodViewAtIndex(quint64 i);
    void selectAllPodViews();
    void deselectAllPodViews();
    bool canSelectMultiplePods() const { return false; }
    bool allowEmptySelection() const { return false; }
    void setIsSelected(bool selected);
    // The menu the grid fills (the application's pods selection menu, else one of its own).
    QMenu* podsSelectionMenu() const;
    void updatePodSelectionMenu();
    void viewerSelectionMenuItemAction(QObject* sender);
    void inputSelectionMenuItemAction(QObject*) {}
    void popoverDidClose() {}
    bool mouseDown(QMouseEvent* event) override;
    void titleBarMouseDownPerformed();

    Qt::DropAction podViewControllerDraggingEntered(PodViewController* pod, QDragEnterEvent* event) override;
    Qt::DropAction podViewControllerDraggingUpdated(PodViewController*, QDragMoveEvent*) override
    {
        return Qt::MoveAction;
    }
    void podViewControllerDraggingExited(PodViewController*, QDragLeaveEvent*) override
    {
        hideDropSelectionForAllPods();
    }
    void podViewControllerDraggingEnded(PodViewController*) override {}
    bool podViewControllerPerformDragOperation(PodViewController* pod, QDropEvent* event) override;
    // What the drag events carry, for the events and the tests.
    Qt::DropAction draggingEnteredWithData(PodViewController* target, const QMimeData* data);
    bool performDragOperationWithData(PodViewController* target, const QMimeData* data);
    void hideDropSelectionForAllPods();

    bool handleKeyDown(QKeyEvent* event);

signals:
    void numberOfPodViewToDisplayChanged(quint64 n);
    void swapFinished();
    // The two visibility values the pods follow.
    void vuMeterVisibilityChanged();
    void headerAndFooterOverlayVisibilityChanged();
    void numberOfVuMetersToDisplayChanged();
    // After every pod count, layout or mode change: the window's controller sizes the pods area
    // from minimumPodsContainerSize (its updateMinimumPodsViewContainerSize).
    // Also after the grid's view is resized: the narrow area's hidden views follow its width.
    void minimumPodsContainerSizeMayHaveChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QVariantMap selectedLayoutDictionary() const;
    void placePods(const QVariantList& infos, bool show);
    // +Transport
    void buildTransport();
    void observeSession(QLNVantrelSession* session);
    void keyPathChanged(int index, const QVariant& newValue);
    engines::QLNEngineController* engineController() const;
    // The session that requests go to: the window controller's, else the grid's own.
    QLNVantrelSession* windowSession() const;
    static void log(const QString& text, qint64 level);
    // +Interaction
    // The type's items that are dictionaries; the others are skipped (logged unless quiet).
    QList<QVariantMap> pasteboardDictionaries(const QMimeData* data, const QString& type,
                                              bool quiet = false) const;

    QPointer<QWidget> m_view;
    QWidget* m_podsView = nullptr;
    QPointer<QScrollArea> m_podsScrollView;
    PodViewsControllerView* m_podsViewContainer = nullptr;
    QPointer<::QLNVantrelWindowController> m_windowController;
    QPointer<QLNVantrelSession> m_session;
    QPointer<PodsLayoutsViewController> m_chooser;
    QList<QMetaObject::Connection> m_sessionConnections;
    std::vector<PodViewController*> m_unusedPodViewControllers;
    std::vector<PodViewController*> m_podViewControllers;
    quint64 m_numberOfPodViewToDisplay = 0;
    quint64 m_numberOfSlotRows = 1;
    quint64 m_numberOfSlotColumns = 1;
    bool m_sizeToFit = true;
    bool m_inputEnginesEnabled = false;
    bool m_isSwappingPods = false;
    bool m_inPseudoFullScreen = false;
    bool m_applyingLayout = false;
    qint64 m_vuMeterVisibility = 0;
    qint64 m_headerAndFooterOverlayVisibility = 1;
    QStringList m_sourcesPositionsBeforeEnteringFullScreen;
    QVariantMap m_currentPodLayoutDictionary;
    QPointer<QParallelAnimationGroup> m_swapAnimation;

    // Transport panel and bars.
    QWidget* m_podsAndTimingView = nullptr;
    MouseEventForwardingView* m_transportView = nullptr;
    QWidget* m_debugView = nullptr;
    QWidget* m_syncView = nullptr;
    QWidget* m_selectionLine = nullptr;
    QList<QLabel*> m_debugFields;
    QTimer* m_debugTimer = nullptr;
    TimeCodeNavigationViewController* m_navigation = nullptr;
    JogShuttleViewController* m_jogShuttle = nullptr;
    QLNInOutStatusView* m_inPointStatusView = nullptr;
    QLNInOutStatusView* m_outPointStatusView = nullptr;
    QLabel* m_delayTextField = nullptr;
    QLabel* m_delayLabel = nullptr;
    LiveFieldCell* m_liveField = nullptr;
    QLabel* m_remainingTimeTextField = nullptr;
    QWidget* m_delayViewContainer = nullptr;
    QWidget* m_remainingTimeViewContainer = nullptr;
    QLabel* m_playbackRateTextField = nullptr;
    QSlider* m_volumeSlider = nullptr;
    QWidget* m_volumeRemainingSpaceViewContainer = nullptr;
    QPointer<QMenu> m_ownPodsSelectionMenu;
    std::vector<std::unique_ptr<KeyPathObserver>> m_observers;
    bool m_showDebugView = false;
    qint64 m_numberOfChannelsToDisplay = 4;
};

} // namespace app
