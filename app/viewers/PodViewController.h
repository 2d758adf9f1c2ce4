#pragma once
// One viewer of the main window: the picture, name, timecode, meters, recording state and limits
// of one input or output engine, with the source and routing menus. The pods grid creates it,
// gives it its index and is its delegate. Engines push pictures into previewView from their own
// threads; everything else happens on the main thread.
#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QSizeF>
#include <QUrl>
#include <atomic>
#include <mutex>

#include "app/viewers/CACustomLayer.h"
#include "app/viewers/PodView.h"
#include "app/widgets/QLNMovieLimitView.h"
#include "app/widgets/QLNTestView.h"
#include "app/widgets/VuMetersViewController.h"
#include "engines/shared/QLNEnginePod.h"
#include "engines/shared/QLNInOutEngine.h"
#include "session/model/QLNSessionNeighbours.h"

class QDragEnterEvent;
class QDragMoveEvent;
class QDragLeaveEvent;
class QDropEvent;
class QAction;
class QToolButton;

namespace engines
{
class QLNVantrelInputEngine;
class QLNVantrelOutputEngine;
} // namespace engines

namespace app
{

class QLNAVSampleBufferDisplayView;
class PodViewController;

inline const QString QLNPodEngineSelectionDidChange = QStringLiteral("QLNPodEngineSelectionDidChange");

// The pods grid's side.
class PodViewController_Delegate
{
public:
    virtual ~PodViewController_Delegate() = default;
    virtual void selectionDidChange() {}
    virtual void selectPod(PodViewController*) {}
    virtual void altClickOnPod(PodViewController*) {}
    virtual double volumeSliderValue() const { return 1; }
    virtual void setDesiredPodsSize(QSizeF) {}
    virtual void startResizing() {}
    virtual void stopResizing() {}
    virtual Qt::DropAction podViewControllerDraggingEntered(PodViewController*, QDragEnterEvent*)
    {
        return Qt::IgnoreAction;
    }
    virtual void podViewControllerDraggingExited(PodViewController*, QDragLeaveEvent*) {}
    virtual Qt::DropAction podViewControllerDraggingUpdated(PodViewController*, QDragMoveEvent*)
    {
        return Qt::IgnoreAction;
    }
    virtual void podViewControllerDraggingEnded(PodViewController*) {}
    virtual bool podViewControllerPerformDragOperation(PodViewController*, QDropEvent*) { return false; }
    virtual ::QLNVantrelWindowController* vantrelWindowController() const { return nullptr; }
    virtual int vuMeterVisibility() const { return 2; }
    virtual int headerAndFooterOverlayVisibility() const { return 2; }
    virtual void swapPodAtIndex(quint64, quint64) {}
    virtual bool isSwappingPods() const { return false; }
    virtual void enterExitPseudoFullScreenForPodWithEngine(QObject*) {}
    virtual bool isInPseudoFullScreenMode() const { return false; }
};

// A pop-up button: item 0 reads "<None>" whenever the menu opens.
class PodPopUpButton : public QComboBox
{
    Q_OBJECT

public:
    using QComboBox::QComboBox;
    void showPopup() override;
};

class PodViewController : public ::PodViewController,
                          public engines::QLNEnginePod,
                          public engines::QLNPreviewDelegate,
                          public PodViewDelegate
{
    Q_OBJECT
    Q_PROPERTY(bool showVuMeters READ showVuMeters NOTIFY overlaysChanged)
    Q_PROPERTY(bool showHeaderAndFooterOverlays READ showHeaderAndFooterOverlays NOTIFY overlaysChanged)

public:
    explicit PodViewController(QObject* parent = nullptr);
    ~PodViewController() override;

    static QSizeF podSizeUsingWidth(double w) { return {w, 9 * w * 0.0625 + 52}; }
    static QSizeF podSizeUsingHeight(double h) { return {(h - 52) * 16 / 9, h}; }
    static QSizeF minPodSize() { return podSizeUsingWidth(160); }
    static QSizeF minimumSize() { return {100, 100}; }
    static int controlStateValueForOverlayVisibility(int v) { return v == 2 ? 1 : (v == 0 ? 0 : -1); }
    static int overlayVisibilityForControlState(int s) { return s == 1 ? 2 : (s != 0 ? 1 : 0); }

    PodView* view() const { return m_view; }

    // Binding.
    void setEngine(QObject* engine, bool updatePodConfiguration) override;
    QObject* engine() const { return m_engine; }
    bool isOutputEngine() const { return m_isOutputEngine; }
    bool isInputEngine() const;
    bool hasSelectedSource() const override { return m_engine != nullptr; }

    // The engines' side.
    engines::QLNPreview* previewView() const override;
    void setFrameTimeCode(const std::optional<QLNTimeValue>& timecode) override;
    // Levels 0 to 1 per channel (the engines' form); shown on the dB scale.
    void updateVuMetersWithValues(const std::vector<float>& values) override;
    // Levels in dB per channel; missing or NaN channels show −120 dB.
    void updateVuMetersWithDecibels(const std::vector<double>& levels);
    int podIndex() const override { return int(m_podIndex); }
    void previewDidUpdatePixelBuffer(engines::QLNPreview* preview) override;

    // The grid's side.
    void setPodIndex(quint64 index) { m_podIndex = index; }
    void setDelegate(PodViewController_Delegate* delegate);
    PodViewController_Delegate* delegate() const { return m_delegate; }
    bool isSelected() const { return m_isSelected; }
    void setIsSelected(bool selected);
    void setNumberOfChannelsToDisplay(qint64 n);
    qint64 numberOfChannelsToDisplay() const { return m_channels; }
    qint64 channelsPerGroup() const { return m_channelsPerGroup; }
    void setPreviewVolume(double volume);
    bool muted() const { return m_muted; }
    void setMuted(bool muted);
    void showGreenLights();
    void hideGreenLights();
    void hideDropSelection();
    // The grid tells the pod when its overlay visibilities changed.
    void overlayVisibilityChanged() { emit overlaysChanged(); }

    // Derived state of the overlays.
    bool mouseInside() const { return m_mouseInside; }
    void setMouseInside(bool inside);
    bool showVuMeters() const;
    bool showHeaderAndFooterOverlays() const;
    bool showEnginePopUpButton() const;
    bool showInputsPopupButton() const;
    bool showSourceWarningMessage() const;
    bool showRecordingStatusImageView() const;
    bool showQuillonLogo() const { return !m_engine; }
    bool showBackwardForwardView() const { return m_showBackwardForwardView; }
    bool shouldShowUsingOverlayVisibilty(int v) const { return v == 1 ? m_mouseInside : v == 2; }

    // Actions.
    void enginesPopUpButtonPushed();
    void inputsPopUpButtonPushed();
    void backwardButttonPushed();
    void forwardButtonPushed();
    void angleSynchroButtonAction();
    void pseudoFullScreenButtonPushed();
    // Input pods: routes this input to the output with the 1-based number.
    void outputButtonPushed(qint64 selectedNumber);
    void syncInputsMenuItemAction();
    // Input pods: the recording's file, selected in its folder by the desktop's file manager;
    // nothing for an output pod or before the input has a file.
    void revealInFinder();
    // The activity window, where the engines' warnings are listed.
    void warningButtonPushed();

    // Menus and state display.
    void updateEnginesPopupButtonForSession(QLNVantrelSession* session);
    void updateInputsPopupButtonForSession(QLNVantrelSession* session);
    void reflectSelectedInputInPopup();
    void updateRecordingInterface();
    void updateBackwardForwardViewVisibility();
    void updateStartEndLimitViewVisibility();

    // The views, for the grid and the tests.
    PodPopUpButton* selectedEnginePopUpButton() const { return m_enginesPopUp; }
    PodPopUpButton* selectedInputPopUpButton() const { return m_inputsPopUp; }
    CACustomLayer* statusBorderColorLayer() const { return m_statusLayer; }
    CACustomLayer* selectionAndHighlightBorderColorLayer() const { return m_selectionLayer; }
    VuMetersViewController* leftVuMetersViewController() const { return m_left; }
    VuMetersViewController* rightVuMetersViewController() const { return m_right; }
    QLNMovieLimitView* movieStartLimitView() const { return m_startLimit; }
    QLNMovieLimitView* movieEndLimitView() const { return m_endLimit; }
    QLabel* timeCodeTextField() const { return m_timecode; }
    QWidget* blackTopView() const { return m_top; }
    QWidget* blackBottomView() const { return m_bottom; }
    QWidget* leftVuMetersViewContainer() const { return m_leftContainer; }
    QToolButton* engineWarningButton() const { return m_warning; }
    // Shown by the grid while the inputs are synchronised, on input pods only.
    QToolButton* syncFrameButton() const { return m_syncFrame; }
    // Shows the pod alone and back; its symbol says which the next press does.
    QToolButton* pseudoFullScreenButton() const { return m_pseudoFullScreen; }
    void setPseudoFullScreenButtonShowsExit(bool exit);
    // The input engine shown, none for an output or an empty pod.
    engines::QLNVantrelInputEngine* inputEngine() const;
    QAction* revealInFinderAction() const { return m_revealAction; }
    QLNAVSampleBufferDisplayView* sampleBufferDisplayView() const { return m_sampleBufferView; }

    // PodViewDelegate.
    void mouseDown(QMouseEvent* event) override;
    void mouseDragged(QMouseEvent* event) override;
    void mouseUp() override;
    void mouseEntered() override { setMouseInside(true); }
    void mouseExited() override { setMouseInside(false); }
    QStringList draggingTypesToRegister() const override;
    QByteArray podSwappingPasteboardData() const override;
    bool shouldStartPodSwappingDraggingSource() const override { return !m_shouldResizePodsOnDrag; }
    Qt::DropAction draggingEntered(QDragEnterEvent* event) override;
    void draggingExited(QDragLeaveEvent* event) override;
    Qt::DropAction draggingUpdated(QDragMoveEvent* event) override;
    void draggingEnded() override;
    bool performDragOperation(QDropEvent* event) override;
    QRect podResizeControlFrame() const;

signals:
    void overlaysChanged();
    void engineChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLNVantrelSession* session() const;
    engines::QLNInOutEngine* inOut() const;
    engines::QLNVantrelOutputEngine* outputEngine() const;
    void applyOverlays();
    void showRecordBorder(const QColor& colour);
    void showBlueLights();
    void hideBlueLights();
    void layoutViews();
    QUrl revealableFileURL() const;

    PodView* m_view = nullptr;
    QLNAVSampleBufferDisplayView* m_sampleBufferView = nullptr;
    QLabel* m_logo = nullptr;
    QWidget* m_top = nullptr;
    QWidget* m_bottom = nullptr;
    PodPopUpButton* m_enginesPopUp = nullptr;
    PodPopUpButton* m_inputsPopUp = nullptr;
    QLabel* m_timecode = nullptr;
    // Engine threads report every frame; the main thread takes the newest when it gets to it, so
    // one hop at a time is queued for each and a busy main thread gathers no backlog.
    std::atomic<bool> m_limitUpdateQueued{false};
    std::mutex m_timecodeLock;
    QString m_pendingTimecode;     // under m_timecodeLock
    bool m_timecodeQueued = false; // under m_timecodeLock
    QLabel* m_recordingIssue = nullptr;
    QToolButton* m_warning = nullptr;
    QToolButton* m_syncFrame = nullptr;
    QToolButton* m_pseudoFullScreen = nullptr;
    QAction* m_revealAction = nullptr;
    QLNTestView* m_leftContainer = nullptr;
    QWidget* m_rightContainer = nullptr;
    VuMetersViewController* m_left = nullptr;
    VuMetersViewController* m_right = nullptr;
    QLNMovieLimitView* m_startLimit = nullptr;
    QLNMovieLimitView* m_endLimit = nullptr;
    QWidget* m_borders = nullptr;
    CACustomLayer* m_statusLayer = nullptr;
    CACustomLayer* m_selectionLayer = nullptr;

    QPointer<QObject> m_engine;
    QList<QMetaObject::Connection> m_engineConnections;
    PodViewController_Delegate* m_delegate = nullptr;
    qint64 m_channels = 0;
    qint64 m_channelsPerGroup = 0;
    quint64 m_podIndex = 0;
    bool m_isSelected = false;
    bool m_shouldResizePodsOnDrag = false;
    bool m_muted = true;
    bool m_isOutputEngine = false;
    bool m_mouseInside = false;
    bool m_showBackwardForwardView = false;
};

} // namespace app
