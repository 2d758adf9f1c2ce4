/*
 * Runs one pod: it builds the widgets, binds at most one input or output engine, and passes user
 * actions to that engine or to the delegate. setEngine is the centre, where the old engine is
 * released, the new one is taken from whichever pod held it, and borders, selection and menus are
 * brought up to date. The menus carry object pointers as item data, which the action methods read
 * back. Timecodes and frame notices are merged into single tasks on the main queue. Visibility is
 * derived state: changes emit overlaysChanged, and applyOverlays computes it afresh.
 */
#include "app/viewers/PodViewController.h"

#include <QDragEnterEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

#include "app/previews/QLNAVSampleBufferDisplayView.h"
#include "engines/controller/QLNEngineController.h"
#include "engines/input/QLNVantrelInputEngine.h"
#include "engines/output/QLNVantrelOutputEngine.h"
#include "platform/appkit/QLNWorkspace.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "session/model/QLNEngineController.h"
#include "session/model/QLNSessionExportTypes.h"
#include "session/model/QLNSessionObjectFactory.h"
#include "session/model/QLNVantrelSession.h"

namespace app
{

namespace
{
constexpr int kHeaderHeight = 26;
constexpr int kFooterHeight = 26;

// Objects are stored as plain QObject pointers whatever their class, so that findData and
// representedObject compare and read the same type.
QVariant represented(QObject* object)
{
    return QVariant::fromValue(object);
}
QObject* representedObject(const QComboBox* box, int index)
{
    // Headings and separators carry no data and give null, just like index -1; callers take null
    // as "no source chosen".
    return index >= 0 ? box->itemData(index).value<QObject*>() : nullptr;
}
} // namespace

void PodPopUpButton::showPopup()
{
    // Item 0 is a prompt while the menu is closed and the choice that clears the source while it
    // is open. Rebuilding the menu puts the prompt back.
    if (count() > 0)
        setItemText(0, QStringLiteral("<None>"));
    QComboBox::showPopup();
}

PodViewController::PodViewController(QObject* parent) : ::PodViewController(parent), m_view(new PodView)
{
    // The view keeps a bare pointer to this object, which the destructor has to clear.
    m_view->setDelegate(this);
    m_view->resize(minPodSize().toSize());
    m_view->setAutoFillBackground(true);
    QPalette palette = m_view->palette();
    palette.setColor(QPalette::Window, Qt::black);
    m_view->setPalette(palette);

    // The preview under everything; engines push into it from their threads.
    m_sampleBufferView = new QLNAVSampleBufferDisplayView(m_view);
    m_sampleBufferView->setPreviewDelegate(this);
    m_logo = new QLabel(QStringLiteral("Vantrel"), m_view);
    m_logo->setAlignment(Qt::AlignCenter);
    m_logo->setStyleSheet(QStringLiteral("color: rgba(255,255,255,51); font-size: 24px;"));

    // Sibling widgets stack in the order they are created, so the bars lie over the preview and
    // the logo. The buttons belong to the bars and disappear with them.
    m_top = new QWidget(m_view);
    m_bottom = new QWidget(m_view);
    for (QWidget* bar : {m_top, m_bottom}) {
        bar->setAutoFillBackground(true);
        QPalette p = bar->palette();
        p.setColor(QPalette::Window, QColor::fromRgbF(0, 0, 0, 0.5f));
        bar->setPalette(p);
    }
    m_enginesPopUp = new PodPopUpButton(m_top);
    m_inputsPopUp = new PodPopUpButton(m_bottom);
    m_timecode = new QLabel(m_bottom);
    m_timecode->setStyleSheet(QStringLiteral("color: white;"));
    m_recordingIssue = new QLabel(QStringLiteral("Recording stopped"), m_view);
    m_recordingIssue->hide();
    m_warning = new QToolButton(m_top);
    m_warning->setObjectName(QStringLiteral("engineWarningButton"));
    m_warning->setText(QStringLiteral("!"));
    m_warning->setAutoRaise(true);
    // Without focus, a click on the button leaves the keyboard with the widget that had it.
    m_warning->setFocusPolicy(Qt::NoFocus);
    m_warning->setStyleSheet(QStringLiteral("color: orange; font-weight: bold;"));
    m_warning->hide();
    connect(m_warning, &QToolButton::clicked, this, [this] { warningButtonPushed(); });
    m_syncFrame = new QToolButton(m_top);
    m_syncFrame->setObjectName(QStringLiteral("syncFrameButton"));
    m_syncFrame->setText(QStringLiteral("Sync"));
    m_syncFrame->setToolTip(QStringLiteral("Use the shown frame as this input's sync frame"));
    m_syncFrame->setCheckable(true);
    m_syncFrame->setAutoRaise(true);
    m_syncFrame->setFocusPolicy(Qt::NoFocus);
    m_syncFrame->setStyleSheet(
        QStringLiteral("QToolButton { color: white; } QToolButton:checked { color: #3d7fe0; }"));
    m_syncFrame->hide();
    connect(m_syncFrame, &QToolButton::clicked, this, [this] { angleSynchroButtonAction(); });
    m_pseudoFullScreen = new QToolButton(m_top);
    m_pseudoFullScreen->setObjectName(QStringLiteral("pseudoFullScreenButton"));
    m_pseudoFullScreen->setToolTip(QStringLiteral("Show this pod alone, or the layout again"));
    m_pseudoFullScreen->setAutoRaise(true);
    m_pseudoFullScreen->setFocusPolicy(Qt::NoFocus);
    m_pseudoFullScreen->setStyleSheet(QStringLiteral("QToolButton { color: white; }"));
    setPseudoFullScreenButtonShowsExit(false);
    connect(m_pseudoFullScreen, &QToolButton::clicked, this, [this] { pseudoFullScreenButtonPushed(); });
    // The pod view's context menu: the recording's file in the file manager.
    m_revealAction = m_view->contextMenu()->addAction(QStringLiteral("Reveal in File Manager"));
    m_revealAction->setObjectName(QStringLiteral("revealInFinder"));
    connect(m_revealAction, &QAction::triggered, this, [this] { revealInFinder(); });
    // Checked at each opening, because the bound engine and its file can change between two
    // openings.
    connect(m_view->contextMenu(), &QMenu::aboutToShow, this,
            [this] { m_revealAction->setEnabled(revealableFileURL().isValid()); });
    // activated fires only for a choice by the user, so rebuilding a menu or setting its index in
    // code never binds an engine.
    connect(m_enginesPopUp, qOverload<int>(&QComboBox::activated), this,
            [this] { enginesPopUpButtonPushed(); });
    connect(m_inputsPopUp, qOverload<int>(&QComboBox::activated), this,
            [this] { inputsPopUpButtonPushed(); });

    m_leftContainer = new QLNTestView(m_view);
    m_rightContainer = new QWidget(m_view);
    m_left = new VuMetersViewController(this);
    m_right = new VuMetersViewController(this);
    m_left->view()->setParent(m_leftContainer);
    m_right->view()->setParent(m_rightContainer);
    m_right->setAlignement(1);

    m_startLimit = new QLNMovieLimitView(QRect(0, 0, 12, 100), m_view);
    m_endLimit = new QLNMovieLimitView(QRect(0, 0, 12, 100), m_view);
    m_startLimit->hide();
    m_endLimit->hide();

    // Both borders over the picture, in a layer of their own on top.
    m_borders = new QWidget(m_view);
    // This widget covers the whole pod and is raised above the rest; without the attribute it
    // would swallow the clicks meant for the pod view and its buttons.
    m_borders->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_statusLayer = new CACustomLayer(m_borders);
    m_statusLayer->setCornerRadius(6);
    m_statusLayer->setBorderWidth(6);
    m_statusLayer->hide();
    m_selectionLayer = new CACustomLayer(m_borders);
    m_selectionLayer->setCornerRadius(6);
    m_selectionLayer->setBorderWidth(3);
    m_selectionLayer->hide();

    // The view is a separate object, so its resizes are caught here to lay the children out again.
    m_view->installEventFilter(this);
    const qint64 channels =
        UserDefaults::standardUserDefaults().integerForKey(QStringLiteral("numberOfChannelsToDisplay"));
    // Provisional values: setNumberOfChannelsToDisplay below replaces the group size with the one
    // the left meters report.
    m_channels = m_channelsPerGroup = channels;
    layoutViews();
    setNumberOfChannelsToDisplay(channels);
    connect(this, &PodViewController::overlaysChanged, this, &PodViewController::applyOverlays);
    // There is no session to read yet, so both menus start with their prompt, headings and the
    // lines for empty lists.
    updateEnginesPopupButtonForSession(nullptr);
    updateInputsPopupButtonForSession(nullptr);
    applyOverlays();
}

PodViewController::~PodViewController()
{
    // Order matters: first the view stops calling in, then the engine lets go of the preview, and
    // only then is the view, which owns the preview, deleted. Passing false leaves the session's
    // stored pod configuration as it is.
    m_view->setDelegate(nullptr);
    // Unbinding returns only when no engine thread pushes into the preview any more.
    setEngine(nullptr, false);
    m_sampleBufferView->setPreviewDelegate(nullptr);
    delete m_view;
}

void PodViewController::layoutViews()
{
    const QRect r = m_view->rect();
    m_sampleBufferView->setGeometry(r);
    m_logo->setGeometry(r);
    m_top->setGeometry(0, 0, r.width(), kHeaderHeight);
    m_bottom->setGeometry(0, r.height() - kFooterHeight, r.width(), kFooterHeight);
    m_enginesPopUp->setGeometry(4, 2, std::max(60, r.width() / 2), kHeaderHeight - 4);
    // The three buttons are placed from the right edge. In a pod 320 wide the full-screen button
    // spans 232 to 254, the sync button 256 to 296 and the warning 300 to 316.
    m_warning->setGeometry(r.width() - 20, 2, 16, kHeaderHeight - 4);
    m_syncFrame->setGeometry(r.width() - 64, 2, 40, kHeaderHeight - 4);
    m_pseudoFullScreen->setGeometry(r.width() - 88, 2, 22, kHeaderHeight - 4);
    m_inputsPopUp->setGeometry(4, 2, std::max(60, r.width() / 2), kFooterHeight - 4);
    m_timecode->setGeometry(r.width() / 2 + 8, 2, r.width() / 2 - 12, kFooterHeight - 4);
    m_recordingIssue->setGeometry(8, r.height() / 2 - 10, r.width() - 16, 20);
    // The meters get what the two bars and a 4-point gap at either end leave: a pod 180 high gives
    // 180 - 26 - 26 - 8 = 120. A very low pod gives 0 rather than a negative height.
    const int metersHeight = std::max(0, r.height() - kHeaderHeight - kFooterHeight - 8);
    m_leftContainer->setGeometry(4, kHeaderHeight + 4, r.width() / 2 - 4, metersHeight);
    m_rightContainer->setGeometry(r.width() / 2, kHeaderHeight + 4, r.width() / 2 - 4, metersHeight);
    m_left->view()->setGeometry(0, 0, m_leftContainer->width(), metersHeight);
    m_right->view()->setGeometry(0, 0, m_rightContainer->width(), metersHeight);
    m_left->layoutVuMeters();
    m_right->layoutVuMeters();
    m_startLimit->setGeometry(0, 0, 12, r.height());
    m_endLimit->setGeometry(r.width() - 12, 0, 12, r.height());
    m_borders->setGeometry(r);
    m_borders->raise();
}

bool PodViewController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_view && event->type() == QEvent::Resize)
        layoutViews();
    // The event is only observed; the base class's answer decides whether the view still receives
    // it.
    return ::PodViewController::eventFilter(watched, event);
}

// --- binding ---

engines::QLNInOutEngine* PodViewController::inOut() const
{
    // The engine is held as a QObject, so this cast reaches the interface shared by inputs and
    // outputs. It gives null for an empty pod too, which is why callers test the result.
    return dynamic_cast<engines::QLNInOutEngine*>(m_engine.data());
}

engines::QLNVantrelInputEngine* PodViewController::inputEngine() const
{
    return qobject_cast<engines::QLNVantrelInputEngine*>(m_engine.data());
}

engines::QLNVantrelOutputEngine* PodViewController::outputEngine() const
{
    return qobject_cast<engines::QLNVantrelOutputEngine*>(m_engine.data());
}

bool PodViewController::isInputEngine() const
{
    const engines::QLNInOutEngine* e = inOut();
    return e && e->isInput();
}

QLNVantrelSession* PodViewController::session() const
{
    ::QLNVantrelWindowController* window = m_delegate ? m_delegate->vantrelWindowController() : nullptr;
    // Null until a delegate with a window is set; callers must cope with a pod that has no
    // session.
    return window ? window->session() : nullptr;
}

void PodViewController::setDelegate(PodViewController_Delegate* delegate)
{
    m_delegate = delegate;
    // The overlay settings come from the delegate, so a new delegate can change what is visible.
    emit overlaysChanged();
}

void PodViewController::setEngine(QObject* newEngine, bool updatePodConfiguration)
{
    // Binding the engine already bound skips all of this and only rebuilds the menus at the end.
    // That also ends the recursion when another pod is told to let go.
    if (newEngine != m_engine.data()) {
        // Otherwise the old engine's last picture would stay until the new engine delivers one, or
        // for good in an emptied pod.
        m_sampleBufferView->setPixelBuffer(nullptr);
        if (engines::QLNInOutEngine* old = inOut()) {
            // Disconnected first, so that releasing the old engine cannot call back into a pod
            // that is halfway through the change.
            for (const QMetaObject::Connection& c : m_engineConnections)
                disconnect(c);
            m_engineConnections.clear();
            old->setPreviewAudioVolume(0);
            // Waits for any push into this pod's preview still running on an engine thread.
            if (old->pod() == this)
                old->setPod(nullptr);
        }
        m_engine = newEngine;
        // inOut() reads m_engine, so the assignment has to come first. An object that is not an
        // engine is dropped again just below and leaves the pod empty.
        engines::QLNInOutEngine* e = inOut();
        if (newEngine && !e)
            m_engine = nullptr;
        if (e) {
            m_isOutputEngine = e->isOutput();
            // An engine shows in one pod at a time. The previous pod runs its own
            // setEngine(nullptr), which silences the engine and clears its pod, so this must
            // happen before the volume and pod are set here; done later, it would undo them.
            if (auto* previous = dynamic_cast<PodViewController*>(e->pod()); previous && previous != this)
                previous->setEngine(nullptr, updatePodConfiguration);
            // Engine threads signal; the pod updates on the main queue.
            if (auto* input = inputEngine()) {
                m_engineConnections << connect(input, &::QLNVantrelInputEngine::statusChanged, this,
                                               &PodViewController::updateRecordingInterface,
                                               Qt::QueuedConnection);
                m_engineConnections << connect(
                    input, &engines::QLNVantrelInputEngine::oldestWrittenTimeStampChanged, this,
                    &PodViewController::updateStartEndLimitViewVisibility, Qt::QueuedConnection);
            }
            if (auto* output = outputEngine()) {
                m_engineConnections << connect(output, &engines::QLNVantrelOutputEngine::inputEngineChanged,
                                               this, &PodViewController::reflectSelectedInputInPopup);
                m_engineConnections << connect(
                    output, &engines::QLNVantrelOutputEngine::playlistPlaybackControllerChanged, this,
                    &PodViewController::reflectSelectedInputInPopup);
            }
            m_engineConnections << connect(newEngine, &QObject::destroyed, this,
                                           [this] { setEngine(nullptr, false); });
            // A muted pod leaves the engine silent; setMuted(false) applies the slider's value
            // later. Without a delegate the volume is 1.
            if (!m_muted)
                e->setPreviewAudioVolume(m_delegate ? m_delegate->volumeSliderValue() : 1);
            e->setPod(this);
            const QLNDisplayModeRef mode = e->displayMode();
            // One field for a field dominance of 3, two for any other, and also two when the
            // engine has no display mode.
            m_sampleBufferView->setNumberOfFields(mode && mode->fieldDominance() == 3 ? 1 : 2);
        } else {
            m_isOutputEngine = false;
        }
        updateRecordingInterface();
        updateBackwardForwardViewVisibility();
        if (QLNVantrelSession* s = session()) {
            // The session decides which output is selected, and the pod follows it. The test for
            // null matters: with nothing selected and no engine here, both pointers are null and
            // would otherwise count as a match.
            QObject* selected = s->engineController().selectedOutputEngineObject();
            if (selected && selected == m_engine.data() && !m_isSelected)
                setIsSelected(true);
            else if (selected != m_engine.data() && m_isSelected)
                setIsSelected(false);
        } else if (m_isSelected && !m_isOutputEngine) {
            setIsSelected(false);
        }
        NotificationCenter::defaultCenter().post(QLNPodEngineSelectionDidChange);
        emit engineChanged();
        emit overlaysChanged();
        // The choice is stored under the pod's index only in the normal layout, and only if the
        // caller asks for it. While one pod is shown alone, the stored configuration stays
        // untouched.
        if (updatePodConfiguration && !(m_delegate && m_delegate->isInPseudoFullScreenMode()))
            if (QLNVantrelSession* s = session())
                s->setPodsConfigurationEngineUniqueID(
                    e ? e->inputOrOutputUniqueIDPrefixedByDirection() : QString(), int64_t(m_podIndex));
    }
    updateEnginesPopupButtonForSession(session());
    updateInputsPopupButtonForSession(session());
}

// --- the engines' side ---

engines::QLNPreview* PodViewController::previewView() const
{
    return m_sampleBufferView;
}

void PodViewController::setFrameTimeCode(const std::optional<QLNTimeValue>& timecode)
{
    const QString text = timecode ? timecode->string() : QString();
    {
        // Only the newest text counts. If three timecodes arrive before the main queue gets to
        // run, the first queues a task, the other two just replace the text, and the label is set
        // once, to the third.
        std::lock_guard lock(m_timecodeLock);
        m_pendingTimecode = text;
        if (std::exchange(m_timecodeQueued, true))
            return;
    }
    QPointer<PodViewController> self(this);
    dispatch::main()->async([self] {
        // The pod may be deleted between queueing and running; the task then does nothing.
        if (!self)
            return;
        QString newest;
        {
            // Text and flag change under the same lock. A timecode that arrives after this block
            // finds the flag clear and queues a new task, so the last one is never lost.
            std::lock_guard lock(self->m_timecodeLock);
            newest = self->m_pendingTimecode;
            self->m_timecodeQueued = false;
        }
        self->m_timecode->setText(newest);
    });
}

void PodViewController::previewDidUpdatePixelBuffer(engines::QLNPreview*)
{
    // Frames can arrive faster than the main queue runs, so at most one update waits at a time.
    if (m_limitUpdateQueued.exchange(true))
        return;
    QPointer<PodViewController> self(this);
    dispatch::main()->async([self] {
        if (!self)
            return;
        // Cleared before the update, not after: a frame that arrives while the update runs then
        // queues another, and the limits cannot stay behind the last frame.
        self->m_limitUpdateQueued = false;
        self->updateStartEndLimitViewVisibility();
    });
}

void PodViewController::updateVuMetersWithValues(const std::vector<float>& values)
{
    std::vector<double> dB;
    dB.reserve(values.size());
    // Converts linear amplitude to decibels: 1.0 gives 0, 0.5 about -6. Zero, negative and NaN
    // values fail the comparison and give the floor of -120, so the logarithm never sees them.
    for (const float v : values)
        dB.push_back(v > 0 ? 20 * std::log10(double(v)) : -120.0);
    updateVuMetersWithDecibels(dB);
}

void PodViewController::updateVuMetersWithDecibels(const std::vector<double>& levels)
{
    if (m_channels <= 0)
        return;
    // No channels on the right means that the left meters take them all, in order.
    const bool leftOnly = m_right->numberOfChannelsToDisplay() == 0;
    // Groups of g channels alternate between left and right. At least 1, because it is a divisor.
    const qint64 g = std::max<qint64>(1, m_channelsPerGroup);
    for (qint64 i = 0; i < m_channels; ++i) {
        // Channels without a level, and NaN levels, are shown at the floor, so a meter does not
        // keep an old value when fewer levels arrive.
        double v = size_t(i) < levels.size() ? levels[size_t(i)] : -120;
        if (std::isnan(v))
            v = -120;
        if (leftOnly) {
            m_left->setDBValue(v, quint64(i));
            continue;
        }
        // The group number picks the side, and the groups already given to the other side are
        // subtracted. With 8 channels and g = 2, channels 0, 1, 4 and 5 become 0 to 3 on the left,
        // and 2, 3, 6 and 7 become 0 to 3 on the right.
        const qint64 q = i / g;
        if (q % 2 == 0)
            m_left->setDBValue(v, quint64(i - (q * g) / 2));
        else
            m_right->setDBValue(v, quint64(i - ((q + 1) / 2) * g));
    }
}

void PodViewController::setNumberOfChannelsToDisplay(qint64 n)
{
    m_channels = n;
    // More than two channels are split in halves, so 8 gives 4 and 4. One or two stay on the left,
    // and the 0 on the right is what updateVuMetersWithDecibels tests for. Negative counts become
    // 0.
    if (n > 2) {
        m_left->setNumberOfChannelsToDisplay(quint64(n / 2));
        m_right->setNumberOfChannelsToDisplay(quint64(n / 2));
    } else {
        m_left->setNumberOfChannelsToDisplay(quint64(std::max<qint64>(0, n)));
        m_right->setNumberOfChannelsToDisplay(0);
    }
    // Read back only after the left meters have their new count; the value sets how channels
    // alternate between the sides.
    m_channelsPerGroup = qint64(m_left->numberOfVuMeterViewByMarksView());
}

// --- the grid's side ---

void PodViewController::setPreviewVolume(double volume)
{
    // A muted pod ignores the slider; unmuting asks the delegate for the value it has by then.
    if (!m_muted)
        if (engines::QLNInOutEngine* e = inOut())
            e->setPreviewAudioVolume(volume);
}

void PodViewController::setMuted(bool muted)
{
    if (m_muted == muted)
        return;
    m_muted = muted;
    if (engines::QLNInOutEngine* e = inOut())
        e->setPreviewAudioVolume(muted ? 0 : (m_delegate ? m_delegate->volumeSliderValue() : 1));
}

void PodViewController::setIsSelected(bool selected)
{
    if (selected == m_isSelected)
        return;
    // The flag is set before the delegate is told, so that isSelected already holds if the
    // delegate looks at this pod.
    if (m_isOutputEngine && m_engine) {
        m_isSelected = selected;
        if (m_delegate)
            m_delegate->selectionDidChange();
        selected ? showBlueLights() : hideBlueLights();
    } else {
        // Only output pods can be selected.
        m_isSelected = false;
        hideBlueLights();
    }
}

void PodViewController::showRecordBorder(const QColor& colour)
{
    m_statusLayer->setBorderColor(colour);
    m_statusLayer->show();
    // When selected, the status border is 6 wide so that it shows inside the 3-wide blue one drawn
    // over it; alone, 3 is enough. showBlueLights and hideBlueLights keep the same widths when
    // only the selection changes.
    if (m_isSelected) {
        m_selectionLayer->setBorderColor(QColor(Qt::blue));
        m_selectionLayer->show();
        m_statusLayer->setBorderWidth(6);
    } else {
        m_statusLayer->setBorderWidth(3);
        m_selectionLayer->hide();
    }
}

void PodViewController::showBlueLights()
{
    m_selectionLayer->setBorderColor(QColor(Qt::blue));
    m_selectionLayer->show();
    if (auto* input = inputEngine(); input && input->status() != 0)
        m_statusLayer->setBorderWidth(6);
}

void PodViewController::hideBlueLights()
{
    m_selectionLayer->hide();
    if (auto* input = inputEngine(); input && input->status() != 0)
        m_statusLayer->setBorderWidth(3);
}

void PodViewController::showGreenLights()
{
    // Green borrows the selection's layer and so replaces the blue for the time being;
    // m_isSelected is not touched.
    m_selectionLayer->setBorderColor(QColor(Qt::green));
    m_selectionLayer->show();
}

void PodViewController::hideGreenLights()
{
    m_selectionLayer->hide();
    // The shared layer was just hidden, so a selected pod needs its blue border drawn again.
    if (m_isSelected)
        showBlueLights();
}

void PodViewController::hideDropSelection()
{
    if (m_isSelected)
        showBlueLights();
}

// --- overlays ---

void PodViewController::setMouseInside(bool inside)
{
    // Emits only on a real change, so repeated enter or leave events cause no needless layout of
    // the overlays.
    if (m_mouseInside == inside)
        return;
    m_mouseInside = inside;
    emit overlaysChanged();
}

bool PodViewController::showVuMeters() const
{
    return m_engine && m_delegate && shouldShowUsingOverlayVisibilty(m_delegate->vuMeterVisibility());
}

bool PodViewController::showHeaderAndFooterOverlays() const
{
    return m_engine && m_delegate &&
           shouldShowUsingOverlayVisibilty(m_delegate->headerAndFooterOverlayVisibility());
}

bool PodViewController::showEnginePopUpButton() const
{
    // An empty pod has no header of its own, so the menu appears under the mouse; that is how an
    // engine is chosen there.
    return showHeaderAndFooterOverlays() || (!m_engine && m_mouseInside);
}

bool PodViewController::showInputsPopupButton() const
{
    const engines::QLNInOutEngine* e = inOut();
    // An output with recording status 2 keeps its inputs menu even when the overlays are hidden.
    return e && e->isOutput() && (showHeaderAndFooterOverlays() || e->recordingStatus() == 2);
}

bool PodViewController::showSourceWarningMessage() const
{
    const engines::QLNInOutEngine* e = inOut();
    return e && e->hasWarnings();
}

bool PodViewController::showRecordingStatusImageView() const
{
    const engines::QLNInOutEngine* e = inOut();
    return e && e->isInput() && e->recordingStatus() == 2;
}

void PodViewController::applyOverlays()
{
    const bool headerFooter = showHeaderAndFooterOverlays();
    const bool enginesMenu = showEnginePopUpButton();
    // A bar must be visible whenever one of its children should be, as Qt hides children with
    // their parent. So the top bar also appears for the engines menu alone, and the bottom bar for
    // the inputs menu alone.
    m_top->setVisible(headerFooter || enginesMenu);
    m_enginesPopUp->setVisible(enginesMenu);
    m_bottom->setVisible(headerFooter || showInputsPopupButton());
    m_inputsPopUp->setVisible(showInputsPopupButton());
    m_timecode->setVisible(headerFooter);
    m_leftContainer->setVisible(showVuMeters());
    m_rightContainer->setVisible(showVuMeters());
    m_logo->setVisible(showQuillonLogo());
    m_warning->setVisible(showSourceWarningMessage());
    const engines::QLNInOutEngine* e = inOut();
    m_warning->setToolTip(e && e->hasWarnings() ? e->warningString() : QString());
}

// --- actions ---

void PodViewController::enginesPopUpButtonPushed()
{
    // The first item carries no object, so choosing it passes null and empties the pod. True
    // stores the choice in the session.
    setEngine(representedObject(m_enginesPopUp, m_enginesPopUp->currentIndex()), true);
}

void PodViewController::inputsPopUpButtonPushed()
{
    auto* output = outputEngine();
    if (!output)
        return;
    // The menu mixes inputs and playlist players, and the type of the object tells which setter
    // applies. The first item is neither: it clears both sources and the picture they left.
    QObject* chosen = representedObject(m_inputsPopUp, m_inputsPopUp->currentIndex());
    if (auto* input = qobject_cast<::QLNVantrelInputEngine*>(chosen)) {
        output->setInputEngine(input);
    } else if (auto* player = qobject_cast<::PlaylistPlaybackController*>(chosen)) {
        output->setPlaylistPlaybackController(player);
    } else {
        output->setInputEngine(nullptr);
        output->setPlaylistPlaybackController(nullptr);
        m_sampleBufferView->setPixelBuffer(nullptr);
    }
    // Puts back the prompt that showPopup replaced and selects the source the output really uses
    // now.
    updateInputsPopupButtonForSession(session());
}

void PodViewController::backwardButttonPushed()
{
    if (engines::QLNInOutEngine* e = inOut())
        e->gotoPreviousAvailableFrame();
}

void PodViewController::forwardButtonPushed()
{
    if (engines::QLNInOutEngine* e = inOut())
        e->gotoNextAvailableFrame();
}

void PodViewController::angleSynchroButtonAction()
{
    auto* input = inputEngine();
    // A toggle: an existing sync frame is cleared, otherwise the frame last rendered is taken. If
    // nothing has been rendered yet, there is none to take.
    if (input)
        input->setSyncFrame(input->syncFrame() ? nullptr : input->lastRenderedFrame());
    // The toggle shows whether the input holds a sync frame, not only that it was clicked.
    m_syncFrame->setChecked(input && input->syncFrame());
}

void PodViewController::outputButtonPushed(qint64 selectedNumber)
{
    auto* input = inputEngine();
    QLNVantrelSession* s = session();
    // The number counts from 1 and the session's index from 0, so button 3 addresses output 2.
    // Numbers below 1 are ignored.
    if (input && s && selectedNumber >= 1)
        s->setInputEngineToOuputEngineAtIndex(input, qsizetype(selectedNumber - 1));
}

void PodViewController::syncInputsMenuItemAction()
{
    if (QLNVantrelSession* s = session())
        if (auto* controller = dynamic_cast<engines::QLNEngineController*>(&s->engineController()))
            controller->setSyncingReplayInputEngines(true);
}

void PodViewController::setPseudoFullScreenButtonShowsExit(bool exit)
{
    // The symbols "arrow.down.right.and.arrow.up.left" (leave) and "arrow.up.left.and.arrow.down.right"
    // (enter), as arrows of the font.
    m_pseudoFullScreen->setText(exit ? QStringLiteral("\u2199\u2197") : QStringLiteral("\u2196\u2198"));
    m_pseudoFullScreen->setProperty("symbol", exit ? QStringLiteral("arrow.down.right.and.arrow.up.left")
                                                   : QStringLiteral("arrow.up.left.and.arrow.down.right"));
}

void PodViewController::pseudoFullScreenButtonPushed()
{
    // The engine may be null here: an empty pod passes null on, and the delegate decides what that
    // means.
    if (m_delegate)
        m_delegate->enterExitPseudoFullScreenForPodWithEngine(m_engine);
}

QUrl PodViewController::revealableFileURL() const
{
    // Gives a valid address only for an input that has a file reader with a non-empty local path.
    // Outputs, empty pods and other addresses give an invalid one, which both disables the menu
    // item and stops revealInFinder.
    engines::QLNVantrelInputEngine* input = inputEngine();
    QLNEngineFileReader* reader = input ? input->fileReader() : nullptr;
    const QUrl url = reader ? reader->fileURL() : QUrl();
    return url.isLocalFile() && !url.toLocalFile().isEmpty() ? url : QUrl();
}

void PodViewController::revealInFinder()
{
    const QUrl url = revealableFileURL();
    if (url.isValid())
        QLNWorkspace::activateFileViewerSelectingURLs({url});
}

void PodViewController::warningButtonPushed()
{
    QLNSessionObjectFactory::shared().appDelegate().showActivityWindowController(nullptr);
}

// --- menus ---

void PodViewController::updateEnginesPopupButtonForSession(QLNVantrelSession* s)
{
    PodPopUpButton* box = m_enginesPopUp;
    // Refilling changes the current index several times; blocked signals keep those passing states
    // from any listener.
    QSignalBlocker block(box);
    box->clear();
    box->addItem(QStringLiteral("Select a Source..."));
    box->insertSeparator(box->count());
    auto header = [box](const QString& title) {
        box->addItem(title);
        // The standard item model keeps an item's flags under this role, so 0 clears them all and
        // the heading cannot be chosen.
        box->setItemData(box->count() - 1, 0, Qt::UserRole - 1); // disabled
    };
    header(QStringLiteral("Inputs"));
    // Counts enabled engines only, since disabled ones are skipped; at 0 a line that cannot be
    // chosen fills the section.
    int added = 0;
    if (s)
        s->enumerateInputEnginesUsingBlock([&](::QLNVantrelInputEngine* input, bool&) {
            if (!input->isEnabled())
                return;
            box->addItem(input->displayName(), represented(input));
            ++added;
        });
    if (added == 0)
        header(QStringLiteral("No Inputs Enabled"));
    box->insertSeparator(box->count());
    header(QStringLiteral("Outputs"));
    added = 0;
    if (s)
        s->enumerateOutputEnginesUsingBlock([&](::QLNVantrelOutputEngine* output, bool&) {
            if (!output->isEnabled())
                return;
            box->addItem(output->displayName(), represented(output));
            ++added;
        });
    if (added == 0)
        header(QStringLiteral("No Outputs Enabled"));
    const engines::QLNInOutEngine* e = inOut();
    // A disabled engine is not in the list, so the menu shows the prompt although the pod still
    // holds the engine.
    const int index = e && e->isEnabled() ? box->findData(represented(m_engine)) : -1;
    box->setCurrentIndex(index >= 0 ? index : 0);
}

void PodViewController::updateInputsPopupButtonForSession(QLNVantrelSession* s)
{
    PodPopUpButton* box = m_inputsPopUp;
    // The same rebuild as for the engines menu, but with inputs and players as sources.
    QSignalBlocker block(box);
    box->clear();
    box->addItem(QStringLiteral("Select a Source..."));
    box->insertSeparator(box->count());
    box->addItem(QStringLiteral("Inputs"));
    box->setItemData(box->count() - 1, 0, Qt::UserRole - 1);
    int added = 0;
    if (s)
        s->enumerateInputEnginesUsingBlock([&](::QLNVantrelInputEngine* input, bool&) {
            if (!input->isEnabled())
                return;
            box->addItem(input->displayName(), represented(input));
            ++added;
        });
    if (added == 0) {
        box->addItem(QStringLiteral("No Inputs Enabled"));
        box->setItemData(box->count() - 1, 0, Qt::UserRole - 1);
    }
    box->insertSeparator(box->count());
    // Players are all listed, without a test for being enabled, and the section has no heading.
    if (s)
        s->enumeratePlaylistsPlaybackControllersUsingBlock(
            [&](::PlaylistPlaybackController* player, qsizetype, bool&) {
                box->addItem(player->displayName(), represented(player));
            });
    // clear() lost the current item, so it is looked up again among the new ones.
    reflectSelectedInputInPopup();
}

void PodViewController::reflectSelectedInputInPopup()
{
    PodPopUpButton* box = m_inputsPopUp;
    QSignalBlocker block(box);
    int index = -1;
    // Only an output has a source to show; for an input or an empty pod the menu rests on the
    // prompt.
    if (auto* output = m_isOutputEngine ? outputEngine() : nullptr) {
        QObject* input = output->inputEngine();
        QObject* player = output->playlistPlaybackController();
        for (int i = 0; i < box->count() && index < 0; ++i) {
            QObject* o = representedObject(box, i);
            // Items without an object are skipped, so a missing source cannot match a heading. The
            // search ends at the first match, and inputs come before players, so an input wins if
            // both are set.
            if (o && ((input && o == input) || (player && o == player)))
                index = i;
        }
    }
    box->setCurrentIndex(index >= 0 ? index : 0);
}

// --- state display ---

void PodViewController::updateRecordingInterface()
{
    auto* input = inputEngine();
    // Pods without an input count as status 0. Status 2 gives an orange border, 1 a red one, and
    // any other value hides it.
    const int status = input ? input->status() : 0;
    if (status == 2)
        showRecordBorder(QColor(255, 165, 0));
    else if (status == 1)
        showRecordBorder(QColor(Qt::red));
    else
        m_statusLayer->hide();
    const QLNVantrelSession* s = session();
    // The message needs a session in mode 0 as well as an input whose recording stopped on an
    // error.
    m_recordingIssue->setVisible(input && input->recordingStoppedBecauseOfError() && s && s->mode() == 0);
    // The recording status also decides about some overlays, so they are worked out again.
    emit overlaysChanged();
}

void PodViewController::updateBackwardForwardViewVisibility()
{
    auto* input = inputEngine();
    m_showBackwardForwardView = input && input->recordingWasPausedForLastRequestedFrame();
}

void PodViewController::updateStartEndLimitViewVisibility()
{
    ::QLNVantrelInputEngine* reference = inputEngine();
    // An output is judged by the input it plays; an output without one, or an empty pod, shows
    // neither limit.
    if (!reference)
        if (auto* output = outputEngine())
            reference = output->inputEngine();
    auto* input = qobject_cast<engines::QLNVantrelInputEngine*>(reference);
    bool start = false, end = false;
    const engines::QLNTimeStampedFrameRef frame = input ? input->lastRenderedFrame() : nullptr;
    if (frame && frame->videoSampleBuffer()) {
        const double t = frame->timeStamp();
        // The start shows when nothing older than the shown frame is written, the end when nothing
        // newer is. With stamps 10 to 20 written, a frame at 10 marks the start and one at 20 the
        // end. The end also needs status 0 and a requested stamp that is not negative. Without a
        // rendered frame that has a sample buffer, both stay off.
        start = input->oldestWrittenTimeStamp() >= t;
        end = input->status() == 0 && input->latestWrittenTimeStamp() <= t &&
              input->lastRequestedTimeStamp() >= 0;
    }
    // isHidden() tells the widget's own setting, whatever its parents do, so the comparison also
    // works in a closed window. setVisible is called only on a change, as this can run for each
    // frame.
    if (m_startLimit->isHidden() == start)
        m_startLimit->setVisible(start);
    if (m_endLimit->isHidden() == end)
        m_endLimit->setVisible(end);
}

// --- mouse and drag ---

QRect PodViewController::podResizeControlFrame() const
{
    // The bottom-right corner (Qt's y grows downwards).
    return {m_view->width() - 14, m_view->height() - 14, 14, 14};
}

void PodViewController::mouseDown(QMouseEvent* event)
{
    // An Alt-click goes to the delegate alone: it neither selects the pod nor starts a resize.
    if (event->modifiers() & Qt::AltModifier) {
        if (m_delegate)
            m_delegate->altClickOnPod(this);
        return;
    }
    // Only the pod at index 0 can be resized, by its 14-point corner. The decision is made at the
    // press and kept until release, so a drag begun elsewhere never turns into a resize.
    m_shouldResizePodsOnDrag =
        podResizeControlFrame().contains(event->position().toPoint()) && m_podIndex == 0;
    // Takes the keyboard from whichever widget in the window has it, such as a text field being
    // edited.
    if (QWidget* focus = m_view->window()->focusWidget())
        focus->clearFocus();
    if (m_shouldResizePodsOnDrag) {
        if (m_delegate)
            m_delegate->startResizing();
    } else if (m_delegate) {
        m_delegate->selectPod(this);
    }
}

void PodViewController::mouseDragged(QMouseEvent* event)
{
    if (!m_shouldResizePodsOnDrag || !m_delegate)
        return;
    // The pod's left edge is x = 0, so the mouse position is the wanted width, held at the
    // minimum. The height follows from the width, and the vertical movement is ignored.
    const double w = std::max(event->position().x(), minPodSize().width());
    m_delegate->setDesiredPodsSize(podSizeUsingWidth(w));
}

void PodViewController::mouseUp()
{
    m_shouldResizePodsOnDrag = false;
    // Called whether or not a resize was under way, so the delegate must accept a stop without a
    // start.
    if (m_delegate)
        m_delegate->stopResizing();
}

QStringList PodViewController::draggingTypesToRegister() const
{
    return {kInputPasteboardType, kOutputPasteboardType, kPodSwappingPasteboardDataType};
}

QByteArray PodViewController::podSwappingPasteboardData() const
{
    QString input, output;
    if (auto* o = outputEngine())
        output = o->outputUniqueID();
    else if (auto* i = inputEngine())
        input = i->inputUniqueID();
    // An engine without an identifier cannot be named to the drop target, so there is no data. An
    // empty pod still gives a form with both identifiers empty, which lets it take part in a swap.
    if (m_engine && input.isEmpty() && output.isEmpty())
        return {};
    QVariantMap form{{QStringLiteral("PodIndex"), QVariant::fromValue<quint64>(m_podIndex)},
                     {QStringLiteral("OutputUniqueID"), output},
                     {QStringLiteral("InputUniqueID"), input}};
    return PropertyList::toXml(form);
}

Qt::DropAction PodViewController::draggingEntered(QDragEnterEvent* event)
{
    // The pod makes no drop decision of its own; it adds itself to the call, so that one delegate
    // can serve many pods. Without a delegate, drags are refused.
    return m_delegate ? m_delegate->podViewControllerDraggingEntered(this, event) : Qt::IgnoreAction;
}

void PodViewController::draggingExited(QDragLeaveEvent* event)
{
    if (m_delegate)
        m_delegate->podViewControllerDraggingExited(this, event);
}

Qt::DropAction PodViewController::draggingUpdated(QDragMoveEvent* event)
{
    return m_delegate ? m_delegate->podViewControllerDraggingUpdated(this, event) : Qt::IgnoreAction;
}

void PodViewController::draggingEnded()
{
    if (m_delegate)
        m_delegate->podViewControllerDraggingEnded(this);
}

bool PodViewController::performDragOperation(QDropEvent* event)
{
    return m_delegate && m_delegate->podViewControllerPerformDragOperation(this, event);
}

} // namespace app
