// The transport half of the viewer grid: the session's key paths it follows, the play-head,
// delay, remaining-time and rate texts, the in and out indicators, the timecode panel's requests,
// the synchronisation and debug bars, and the settings every pod shares.
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include "app/viewers/PodsController.h"
#include "app/widgets/LiveFieldCell.h"
#include "app/window/QLNVantrelWindowController.h"
#include "core/text/KeyPathObservation.h"
#include "engines/clips/ClipMarkerInfo.h"
#include "engines/controller/QLNEngineController.h"
#include "platform/foundation/UserDefaults.h"

namespace app
{

namespace
{

constexpr int kTransportMargin = 15;
const QString kNoTimecode = QStringLiteral("--:--:--:--");

// Each value is the position of its path in observedKeyPaths, and observeSession passes that
// position on to keyPathChanged. The two lists must keep the same order: PlayHeadTimecode is 7 and
// paths[7] is the play-head path. A path inserted in one list alone would send every later change
// to the wrong case.
enum GridKeyPath {
    ClipToUpdateHasIn,
    ClipToUpdateHasOut,
    ClipInCreationHasIn,
    ClipInCreationHasOut,
    SelectedOutputEngine,
    InputsEnabled,
    Playlists,
    PlayHeadTimecode,
    DelayTimecode,
    RemainingTimeTimecode,
    PlaybackRate,
    Mode,
    EngineController,
    SyncingReplayInputEngines,
    OutputsEnabled,
};

// A key path may deliver an empty value, for instance while there is no timecode yet. Only an
// exact QLNTimeValue is accepted, without conversion, and callers decide what its absence means.
std::optional<QLNTimeValue> transportTimeValue(const QVariant& v)
{
    if (v.isValid() && v.metaType() == QMetaType::fromType<QLNTimeValue>())
        return v.value<QLNTimeValue>();
    return std::nullopt;
}

// Both a missing value and one that formats to nothing show as dashes, so a field written through
// here is never blank.
QString transportTextOf(const std::optional<QLNTimeValue>& v)
{
    const QString s = v ? v->string() : QString();
    return s.isEmpty() ? kNoTimecode : s;
}

QLabel* transportLabel(const QString& name, const QString& text, QWidget* parent, const QString& style)
{
    auto* l = new QLabel(text, parent);
    l->setObjectName(name);
    l->setStyleSheet(style);
    return l;
}

} // namespace

// Built on the first call and kept for the life of the program, so the returned reference stays
// valid. The order is tied to GridKeyPath.
const QStringList& PodsController::observedKeyPaths()
{
    static const QStringList paths{
        QStringLiteral("engineController.clipToUpdate.hasInPoint"),
        QStringLiteral("engineController.clipToUpdate.hasOutPoint"),
        QStringLiteral("engineController.clipInCreation.hasInPoint"),
        QStringLiteral("engineController.clipInCreation.hasOutPoint"),
        QStringLiteral("engineController.selectedOutputEngine"),
        QStringLiteral("inputsArrayController.arrangedObjects.enabled"),
        QStringLiteral("playlists"),
        QStringLiteral("engineController.playHeadTimecode"),
        QStringLiteral("engineController.delayTimecode"),
        QStringLiteral("engineController.remainingTimeTimecode"),
        QStringLiteral("engineController.playbackRate"),
        QStringLiteral("mode"),
        QStringLiteral("engineController"),
        QStringLiteral("engineController.syncingReplayInputEngines"),
        QStringLiteral("outputsArrayController.arrangedObjects.enabled"),
    };
    return paths;
}

void PodsController::log(const QString& text, qint64 level)
{
    QLNVantrelWindowController::log(text, level);
}

// Needs m_view and m_podsAndTimingView with its layout to exist already. It must run before
// observeSession, which uses the navigation panel, the jog shuttle and the bars without checking
// them. The widgets belong to their Qt parents, and the members are plain references to them.
void PodsController::buildTransport()
{
    const QString small = QStringLiteral("color: #a0a0a0; font-size: 10px;");
    const QString big = QStringLiteral("color: #f0f0f0; font: bold 16px monospace;");
    m_transportView = new MouseEventForwardingView(m_podsAndTimingView);
    m_transportView->setObjectName(QStringLiteral("transportView"));
    m_transportView->setViewController(this);
    m_transportView->setFixedHeight(56);
    auto* row = new QHBoxLayout(m_transportView);
    row->setContentsMargins(kTransportMargin, 2, kTransportMargin, 2);
    row->setSpacing(10);

    m_inPointStatusView = new QLNInOutStatusView(m_transportView);
    m_inPointStatusView->setObjectName(QStringLiteral("inPointStatusView"));
    m_inPointStatusView->setFixedSize(28, 28);
    m_inPointStatusView->setDelegate(this);
    m_outPointStatusView = new QLNInOutStatusView(m_transportView);
    m_outPointStatusView->setObjectName(QStringLiteral("outPointStatusView"));
    m_outPointStatusView->setFixedSize(28, 28);
    m_outPointStatusView->setDelegate(this);
    auto* inOut = new QVBoxLayout;
    inOut->setSpacing(0);
    auto* marks = new QHBoxLayout;
    marks->addWidget(m_inPointStatusView);
    marks->addWidget(m_outPointStatusView);
    inOut->addLayout(marks);
    auto* inOutTitles = new QHBoxLayout;
    inOutTitles->addWidget(
        transportLabel(QStringLiteral("inLabel"), QStringLiteral("IN"), m_transportView, small));
    inOutTitles->addWidget(
        transportLabel(QStringLiteral("outLabel"), QStringLiteral("OUT"), m_transportView, small));
    inOut->addLayout(inOutTitles);
    row->addLayout(inOut);

    m_navigation = new TimeCodeNavigationViewController(this);
    m_navigation->setDelegate(this);
    m_navigation->view()->setParent(m_transportView);
    m_navigation->view()->setFixedWidth(200);
    row->addWidget(m_navigation->view());

    m_delayViewContainer = new QWidget(m_transportView);
    m_delayViewContainer->setObjectName(QStringLiteral("delayViewContainer"));
    auto* delay = new QVBoxLayout(m_delayViewContainer);
    delay->setContentsMargins(0, 0, 0, 0);
    delay->setSpacing(0);
    m_delayLabel =
        transportLabel(QStringLiteral("delayLabel"), QStringLiteral("Delay"), m_delayViewContainer, small);
    delay->addWidget(m_delayLabel);
    auto* delayRow = new QHBoxLayout;
    m_delayTextField = transportLabel(QStringLiteral("delayTextField"), QString(), m_delayViewContainer, big);
    delayRow->addWidget(m_delayTextField);
    // The LIVE tag shares the row with the delay text. setDelayTimecode fills one and hides or
    // empties the other, so they don't appear together.
    m_liveField = new LiveFieldCell(QStringLiteral("LIVE"), m_delayViewContainer);
    m_liveField->setObjectName(QStringLiteral("liveField"));
    m_liveField->setFixedSize(48, 20);
    m_liveField->setAlignment(Qt::AlignCenter);
    m_liveField->hide();
    delayRow->addWidget(m_liveField);
    delay->addLayout(delayRow);
    row->addWidget(m_delayViewContainer);

    m_remainingTimeViewContainer = new QWidget(m_transportView);
    m_remainingTimeViewContainer->setObjectName(QStringLiteral("remainingTimeViewContainer"));
    auto* remaining = new QVBoxLayout(m_remainingTimeViewContainer);
    remaining->setContentsMargins(0, 0, 0, 0);
    remaining->setSpacing(0);
    remaining->addWidget(transportLabel(QStringLiteral("remainingTimeLabel"), QStringLiteral("Remaining"),
                                        m_remainingTimeViewContainer, small));
    m_remainingTimeTextField = transportLabel(QStringLiteral("remainingTimeTextField"), QString(),
                                              m_remainingTimeViewContainer, big);
    remaining->addWidget(m_remainingTimeTextField);
    // Hidden until updateUIEngineMode reports the archive mode, in which it takes the place of the
    // delay.
    m_remainingTimeViewContainer->hide();
    row->addWidget(m_remainingTimeViewContainer);

    m_playbackRateTextField =
        transportLabel(QStringLiteral("playbackRateTextField"), QString(), m_transportView, big);
    m_playbackRateTextField->setMinimumWidth(40);
    row->addWidget(m_playbackRateTextField);

    m_jogShuttle = new JogShuttleViewController(this);
    m_jogShuttle->view()->setParent(m_transportView);
    // The stretch of 1 gives the jog shuttle the width the other parts of the row leave over.
    row->addWidget(m_jogShuttle->view(), 1);

    m_volumeSlider = new QSlider(Qt::Horizontal, m_transportView);
    m_volumeSlider->setObjectName(QStringLiteral("volumeSlider"));
    m_volumeSlider->setRange(0, 100);
    m_volumeSlider->setFixedWidth(80);
    m_volumeSlider->setFocusPolicy(Qt::NoFocus);
    const QVariant volume =
        UserDefaults::standardUserDefaults().value(QStringLiteral("podsVolumeSliderValue"));
    // The setting holds 0 to 1 and the slider 0 to 100, and a missing setting means full volume.
    // Rounding matters: 0.29 times 100 comes out just under 29 in floating point, and plain
    // truncation would lower the volume by one step at each start.
    m_volumeSlider->setValue(int(std::lround((volume.isValid() ? volume.toDouble() : 1.0) * 100)));
    // Connected after the stored value has been set, so that restoring it doesn't run
    // volumeSliderAction and write the settings again.
    connect(m_volumeSlider, &QSlider::valueChanged, this, [this] { volumeSliderAction(); });
    // The first to go when the area narrows (minimumPodsContainerSize).
    m_volumeRemainingSpaceViewContainer = new QWidget(m_transportView);
    m_volumeRemainingSpaceViewContainer->setObjectName(QStringLiteral("volume_remainingSpaceViewContainer"));
    auto* volumeRow = new QHBoxLayout(m_volumeRemainingSpaceViewContainer);
    volumeRow->setContentsMargins(0, 0, 0, 0);
    // The slider moves into the container so that hiding the container hides it as well.
    m_volumeSlider->setParent(m_volumeRemainingSpaceViewContainer);
    volumeRow->addWidget(m_volumeSlider);
    row->addWidget(m_volumeRemainingSpaceViewContainer);
    m_podsAndTimingView->layout()->addWidget(m_transportView);

    // The bars above the pods.
    m_syncView = new QWidget(m_view);
    m_syncView->setObjectName(QStringLiteral("inputsSynchronisationView"));
    m_syncView->setFixedHeight(32);
    auto* sync = new QHBoxLayout(m_syncView);
    sync->addWidget(transportLabel(QStringLiteral("syncLabel"),
                                   QStringLiteral("Pick the sync frame of each input, then apply."),
                                   m_syncView, small));
    sync->addStretch(1);
    auto* apply = new QPushButton(QStringLiteral("Apply"), m_syncView);
    apply->setObjectName(QStringLiteral("inputsSyncApplyButton"));
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), m_syncView);
    cancel->setObjectName(QStringLiteral("inputsSyncCancelButton"));
    // Without a focus policy a click on a button leaves the keyboard focus where it was, and the
    // viewers' keys go on working.
    for (QPushButton* b : {apply, cancel})
        b->setFocusPolicy(Qt::NoFocus);
    connect(apply, &QPushButton::clicked, this, [this] { inputsSyncApplyButtonAction(); });
    connect(cancel, &QPushButton::clicked, this, [this] { inputsSyncCancelButtonAction(); });
    sync->addWidget(cancel);
    sync->addWidget(apply);
    m_syncView->hide();

    m_debugView = new QWidget(m_view);
    m_debugView->setObjectName(QStringLiteral("debugView"));
    m_debugView->setFixedHeight(24);
    auto* debug = new QHBoxLayout(m_debugView);
    debug->setContentsMargins(kTransportMargin, 0, kTransportMargin, 0);
    // The order of the names fixes the order of m_debugFields, which updateDebugFields fills by
    // index. A change here needs the same change there, including its count of five.
    for (const char* name :
         {"debugViewECNowAsFrameTextField", "debugViewECNowAsTC", "debugViewECRenderingAsTC",
          "debugViewECRenderingAsFrameTextField", "debugViewECPlayHeadAsTC"}) {
        QLabel* l = transportLabel(QString::fromLatin1(name), QString(), m_debugView, small);
        m_debugFields << l;
        debug->addWidget(l);
    }
    m_debugView->hide();
    m_debugTimer = new QTimer(this);
    // Forty milliseconds give 25 refreshes a second. The timer is only prepared here;
    // setShowDebugView starts and stops it.
    m_debugTimer->setInterval(40);
    connect(m_debugTimer, &QTimer::timeout, this, [this] { updateDebugFields(); });

    m_selectionLine = new QWidget(m_podsAndTimingView);
    m_selectionLine->setObjectName(QStringLiteral("selectionLine"));
    m_selectionLine->setStyleSheet(QStringLiteral("background: #3d7fe0;"));
    m_selectionLine->setFixedHeight(2);
    m_selectionLine->hide();
    m_view->installEventFilter(this);
}

QLabel* PodsController::liveField() const
{
    return m_liveField;
}

// Null without a session and also when the session's controller is of another class, so each
// caller has to test the result. It is looked up anew each time, which means a replaced controller
// is picked up without further work.
engines::QLNEngineController* PodsController::engineController() const
{
    QLNVantrelSession* s = windowSession();
    return s ? dynamic_cast<engines::QLNEngineController*>(&s->engineController()) : nullptr;
}

// The window's session comes first, and the grid's own is the fallback while there is no window
// controller or it has no session.
QLNVantrelSession* PodsController::windowSession() const
{
    if (m_windowController && m_windowController->session())
        return m_windowController->session();
    return m_session.data();
}

// Switches the grid to another session, or to none. The old observers go first, so that the
// previous session can't report into a grid already set up for the new one. Without a session the
// panel and the jog shuttle drop their pointers into the old one.
void PodsController::observeSession(QLNVantrelSession* session)
{
    m_observers.clear();
    if (!session) {
        m_navigation->setTimecodeFormatterWithOffset(nullptr);
        m_navigation->setTimecodeFormatterWithoutOffset(nullptr);
        m_jogShuttle->setEngineController(nullptr);
        return;
    }
    // The panel receives the addresses of formatters that belong to the session, which is why the
    // null branch above has to reset them when the session goes.
    m_navigation->setTimecodeFormatterWithOffset(&session->timeFormatterHHMMSSFFWithOffset());
    m_navigation->setTimecodeFormatterWithoutOffset(&session->timeFormatterHHMMSSFFWithoutOffset());
    const QStringList& paths = observedKeyPaths();
    for (int i = 0; i < paths.size(); ++i) {
        // The guarded pointer turns null when the grid is destroyed. It is tested twice, at the
        // notification and again at delivery, because the grid can disappear while the call waits
        // in the queue.
        QPointer<PodsController> self(this);
        auto handler = [self, i](const KeyPathObserver::Change& change) {
            if (!self)
                return;
            // The bar's flag only changes on the main thread: it follows at once.
            if (i == SyncingReplayInputEngines) {
                self->showHideInputSynchronisationView();
                return;
            }
            // The new value is copied, since the change object is only borrowed for the duration
            // of the callback and the queued call runs later.
            const QVariant value = change.newValue;
            QMetaObject::invokeMethod(
                self.data(),
                [self, i, value] {
                    if (self)
                        self->keyPathChanged(i, value);
                },
                Qt::QueuedConnection);
        };
        m_observers.push_back(std::make_unique<KeyPathObserver>(
            session, paths[i], KeyPathObserver::New | KeyPathObserver::Initial, std::move(handler)));
    }
}

// Runs on the grid's own thread, some time after the change. Only the three timecodes use the
// delivered value; the other cases read the current state again, so a late call still shows what
// holds now. A call that arrives after the session has gone is dropped.
void PodsController::keyPathChanged(int index, const QVariant& newValue)
{
    QLNVantrelSession* s = m_session.data();
    if (!s)
        return;
    switch (index) {
    // Both clips lead to the same method because the indicator depends on the two together: a clip
    // being updated disables it, and the clip in creation gives its state.
    case ClipToUpdateHasIn:
    case ClipInCreationHasIn:
        updateUIForInPoint();
        break;
    case ClipToUpdateHasOut:
    case ClipInCreationHasOut:
        updateUIForOutPoint();
        break;
    case SelectedOutputEngine:
        updateSelectedPod();
        break;
    case InputsEnabled:
    case OutputsEnabled:
        attachEnginesToPods();
        break;
    case Playlists:
        for (PodViewController* pod : m_podViewControllers)
            pod->updateInputsPopupButtonForSession(s);
        break;
    case PlayHeadTimecode:
        setPlayHeadTimecode(newValue);
        break;
    case DelayTimecode:
        setDelayTimecode(newValue);
        break;
    case RemainingTimeTimecode:
        setRemainingTimeTimecode(newValue);
        break;
    case PlaybackRate:
        if (engines::QLNEngineController* ec = engineController())
            updateUIForPlaybackRate(ec->playbackRate());
        break;
    case Mode:
        updateUIEngineMode(s->mode());
        break;
    case EngineController:
        // A replaced controller has to be passed on here, as the jog shuttle is given a pointer
        // and doesn't look it up through the grid.
        m_jogShuttle->setEngineController(engineController());
        break;
    // SyncingReplayInputEngines doesn't get this far: observeSession answers it directly.
    default:
        break;
    }
}

// Shows the play head, shifted by the user delay when the user timecode is switched on. At frame
// 100 with a delay of -30 the text is that of frame 70. An absent value shows as dashes, unlike
// the delay and remaining-time texts, which keep their last reading.
void PodsController::setPlayHeadTimecode(const QVariant& value)
{
    std::optional<QLNTimeValue> v = transportTimeValue(value);
    QLNVantrelSession* s = m_session.data();
    if (v && s && s->displayUserTimecode() && s->userTimecodeDelayInFrames() != 0) {
        // The sum is formed in unsigned numbers, where overflow wraps round; in signed ones it
        // would be undefined behaviour. A negative delay still comes out right after the
        // conversion back.
        const auto frame =
            int32_t(uint32_t(v->frameNumber()) + uint32_t(int32_t(s->userTimecodeDelayInFrames())));
        v = QLNTimeValue(frame, v->framesPerSecond(), v->isDropFrame(), v->timestamp(), v->hostTime());
    }
    m_navigation->playHeadTimecodeTextField()->setText(transportTextOf(v));
}

// Frame 0 means the play head is on live: the delay text is emptied, its title hidden and the LIVE
// tag shown, provided the inputs are enabled. Any other frame brings the title and the text back.
// A value that is no timecode changes nothing.
void PodsController::setDelayTimecode(const QVariant& value)
{
    const std::optional<QLNTimeValue> v = transportTimeValue(value);
    if (!v)
        return;
    if (v->frameNumber() != 0) {
        m_liveField->hide();
        m_delayLabel->show();
        m_delayTextField->setText(transportTextOf(v));
    } else {
        m_delayTextField->setText(QString());
        m_liveField->setVisible(m_inputEnginesEnabled);
        m_delayLabel->hide();
    }
}

void PodsController::setRemainingTimeTimecode(const QVariant& value)
{
    if (const std::optional<QLNTimeValue> v = transportTimeValue(value))
        m_remainingTimeTextField->setText(transportTextOf(v));
}

void PodsController::updateUIForPlaybackRate(double rate)
{
    m_playbackRateTextField->setText(QString::number(rate));
}

// The remaining time and the delay exclude each other: archive shows the first, and every other
// mode the second.
void PodsController::updateUIEngineMode(quint64 mode)
{
    const bool archive = mode == QLNVantrelSession::Archive;
    m_remainingTimeViewContainer->setVisible(archive);
    m_delayViewContainer->setVisible(!archive);
}

// While an existing clip is being updated the indicator is disabled and keeps its last state.
// Otherwise it follows the clip in creation, with 1 for a point that is set and 0 for none, which
// includes having no clip or no controller.
void PodsController::updateUIForInPoint()
{
    engines::QLNEngineController* ec = engineController();
    if (ec && ec->clipToUpdate()) {
        m_inPointStatusView->setEnabled(false);
        return;
    }
    m_inPointStatusView->setEnabled(true);
    const engines::ClipMarkerInfoRef clip = ec ? ec->clipInCreation() : nullptr;
    setInPointState(clip && clip->hasInPoint() ? 1 : 0);
}

// The same rules as for the in point, applied to the out point. A change to one normally belongs
// in both.
void PodsController::updateUIForOutPoint()
{
    engines::QLNEngineController* ec = engineController();
    if (ec && ec->clipToUpdate()) {
        m_outPointStatusView->setEnabled(false);
        return;
    }
    m_outPointStatusView->setEnabled(true);
    const engines::ClipMarkerInfoRef clip = ec ? ec->clipInCreation() : nullptr;
    setOutPointState(clip && clip->hasOutPoint() ? 1 : 0);
}

void PodsController::setInPointState(qint64 state)
{
    m_inPointStatusView->setState(state);
}

void PodsController::setOutPointState(qint64 state)
{
    m_outPointStatusView->setState(state);
}

// Works as a toggle: a click clears the point if the clip in creation has one and marks it
// otherwise. The indicator isn't touched here; it changes when the observed hasInPoint or
// hasOutPoint comes back through keyPathChanged.
void PodsController::inOutStatusViewClicked(QLNInOutStatusView* view)
{
    engines::QLNEngineController* ec = engineController();
    if (!ec || (view != m_inPointStatusView && view != m_outPointStatusView))
        return;
    const engines::ClipMarkerInfoRef clip = ec->clipInCreation();
    if (view == m_inPointStatusView) {
        if (clip && clip->hasInPoint())
            ec->clearIn();
        else
            ec->markInAtLiveTime(false, QString(), QString(), true, QString());
    } else {
        if (clip && clip->hasOutPoint())
            ec->clearOut();
        else
            ec->markOutAtLiveTime(false, QString(), QString(), true, QString());
    }
}

// Goes in two steps: the text becomes a frame number under the session's frame rate and drop-frame
// rule, then the timecode source looks up the timecode for that frame. Either step can fail, and
// then the log and a beep tell the operator while the play head stays put. The result is true in
// every case.
bool PodsController::gotoTimecode(const QString& text)
{
    QLNVantrelSession* s = windowSession();
    engines::QLNEngineController* ec = engineController();
    if (!s || !ec)
        return true;
    const QLNTimeFormatter& f = s->timeFormatterHHMMSSFFWithOffset();
    const std::optional<int32_t> n =
        QLNTimeValue::frameNumberFromString(text, f.framesPerSeconds(), f.dropFrame());
    if (!n || *n < 0) {
        log(QStringLiteral("Timecode navigation: \"%1\" is no timecode, nothing to go to").arg(text), 3);
        TimeCodeNavigationViewController::beep();
        return true;
    }
    const std::optional<QLNTimeValue> t = ec->timecodeSource().timecodeForTimecodeFrameNumber(uint32_t(*n));
    if (!t) {
        log(QStringLiteral("Timecode navigation: no recorded timecode to go to %1").arg(text), 3);
        TimeCodeNavigationViewController::beep();
        return true;
    }
    ec->gotoTimecode(*t);
    return true;
}

void PodsController::movePlayheadByOffset(double seconds)
{
    // The panel's dropped or already applied entry moves by nothing: the controller is left
    // alone, as its move would end the hold of a go-to just made and drop the play head on live.
    if (seconds == 0)
        return;
    if (engines::QLNEngineController* ec = engineController())
        ec->movePlayHeadByOffset(seconds);
}

void PodsController::setShouldUseUserTimecode(bool use)
{
    if (QLNVantrelSession* s = windowSession())
        s->setDisplayUserTimecode(use);
}

// Makes the current picture read as the typed timecode by storing the difference in frames. With
// the play head on frame 250 and frame 1000 typed, the delay is 750, and from then on frame 251
// shows as 1001.
bool PodsController::setUserTimecode(const QLNTimeValue& value)
{
    QLNVantrelSession* s = windowSession();
    engines::QLNEngineController* ec = engineController();
    const std::optional<QLNTimeValue> p = ec ? ec->playHeadTimecode() : std::nullopt;
    // Before the first frame there is no picture to give a timecode to: the difference would be
    // the typed frame number itself.
    if (!s || !p) {
        log(QStringLiteral("Timecode navigation: no play-head timecode yet, the user timecode is not set"),
            3);
        TimeCodeNavigationViewController::beep();
        return true;
    }
    s->setDisplayUserTimecode(true);
    s->setUserTimecodeDelayInFrames(
        int64_t(int32_t(uint32_t(value.frameNumber()) - uint32_t(p->frameNumber()))));
    // The plain play-head value is passed, as setPlayHeadTimecode adds the delay itself. The flag
    // and the delay must be set before this call. It refreshes the text at once, which matters
    // when the play head stands still and no change would arrive.
    setPlayHeadTimecode(QVariant::fromValue(*p));
    return true;
}

// Called straight from the observer when the syncing flag changes. A pod offers its sync-frame
// button only while syncing is on and it has an input; the layout is then redone, as the bar takes
// height from the pods.
void PodsController::showHideInputSynchronisationView()
{
    engines::QLNEngineController* ec = engineController();
    const bool syncing = ec && ec->syncingReplayInputEngines();
    for (PodViewController* pod : m_podViewControllers)
        pod->syncFrameButton()->setVisible(syncing && pod->inputEngine());
    updateSubviewsFrameAndVisibility();
}

// Neither this button nor Cancel hides the bar. It stays until the controller's
// syncingReplayInputEngines changes, so the bar can't disagree with the engine.
void PodsController::inputsSyncApplyButtonAction()
{
    if (engines::QLNEngineController* ec = engineController())
        ec->applyInputsSync();
}

void PodsController::inputsSyncCancelButtonAction()
{
    if (engines::QLNEngineController* ec = engineController())
        ec->cancelInputsSync();
}

void PodsController::setShowDebugView(bool show)
{
    if (show == m_showDebugView)
        return;
    m_showDebugView = show;
    if (show) {
        // Filled once before the timer starts, as the first tick comes a full interval later and
        // the bar would open with old or empty texts.
        updateDebugFields();
        m_debugTimer->start();
    } else {
        m_debugTimer->stop();
    }
    updateSubviewsFrameAndVisibility();
}

void PodsController::updateDebugFields()
{
    QLNVantrelSession* s = windowSession();
    engines::QLNEngineController* ec = engineController();
    // The five fields are addressed by fixed index below, so any other count is turned away here.
    // Without a session or controller the texts are cleared, so that no old times remain on
    // display.
    if (!s || !ec || m_debugFields.size() != 5) {
        for (QLabel* l : m_debugFields)
            l->clear();
        return;
    }
    const QLNTimeFormatter& timecode = s->timeFormatterHHMMSSFFWithoutOffset();
    const QLNTimeFormatter& frame = s->frameTimeFormatter();
    // The two clocks are read once and each is shown in both formats, so the timecode and the
    // frame number of a pair refer to the same instant.
    const double now = ec->liveTimeStamp(), rendering = ec->engineControllerCurrentRenderLoopTimestamp();
    m_debugFields[0]->setText(frame.stringForObjectValue(now));
    m_debugFields[1]->setText(timecode.stringForObjectValue(now));
    m_debugFields[2]->setText(timecode.stringForObjectValue(rendering));
    m_debugFields[3]->setText(frame.stringForObjectValue(rendering));
    m_debugFields[4]->setText(timecode.stringForObjectValue(ec->playHeadTimeStamp()));
}

// Places the bars and the pods by hand from the size of m_view, so it has to run again after a
// change in that size or in either bar. With both bars shown, 32 and 24 high, in a view 600 high,
// the pods start at 56 and are 544 high.
void PodsController::updateSubviewsFrameAndVisibility()
{
    if (!m_view || !m_podsAndTimingView)
        return;
    engines::QLNEngineController* ec = engineController();
    const bool syncing = ec && ec->syncingReplayInputEngines();
    const int w = m_view->width(), h = m_view->height();
    const int d = m_showDebugView ? m_debugView->height() : 0;
    const int y = syncing ? m_syncView->height() : 0;
    // Top-left origin: the synchronisation bar on top, the debug bar under it, then the pods.
    m_syncView->setVisible(syncing);
    m_syncView->setGeometry(0, 0, w, m_syncView->height());
    m_debugView->setVisible(m_showDebugView);
    m_debugView->setGeometry(0, y, w, m_debugView->height());
    // The lower limit of 0 keeps the height from going negative when the view is shorter than the
    // bars.
    m_podsAndTimingView->setGeometry(0, y + d, w, std::max(0, h - d - y));
}

// Applies the new volume to the pods at once and stores it under the key that buildTransport
// reads. Dragging the slider saves at each step it reports.
void PodsController::volumeSliderAction()
{
    const double v = volumeSliderValue();
    for (PodViewController* pod : m_podViewControllers)
        pod->setPreviewVolume(v);
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    defaults.setValue(QStringLiteral("podsVolumeSliderValue"), v);
    defaults.synchronize();
}

// Converts the slider's 0 to 100 back to 0 to 1, so 35 gives 0.35. Full volume is the answer
// before the slider exists.
double PodsController::volumeSliderValue() const
{
    return m_volumeSlider ? m_volumeSlider->value() / 100.0 : 1.0;
}

// The count is stored, passed to the pods and saved before the signal goes out, so a receiver that
// reads any of them finds the new number. The value is taken as given, without a range check, and
// the signal is sent even when it hasn't changed.
void PodsController::setNumberOfVuMetersToDisplay(qint64 n)
{
    m_numberOfChannelsToDisplay = n;
    for (PodViewController* pod : m_podViewControllers)
        pod->setNumberOfChannelsToDisplay(n);
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    defaults.setValue(QStringLiteral("numberOfChannelsToDisplay"), QVariant::fromValue(n));
    defaults.synchronize();
    emit numberOfVuMetersToDisplayChanged();
}

} // namespace app
