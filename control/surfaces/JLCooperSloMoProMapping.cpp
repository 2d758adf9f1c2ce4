/*
 * Links the desk with the front window and the current session in both directions. Desk events
 * come in as delegate calls and become commands chosen by the focus and the shift latch; events
 * from another controller have no effect. The other way, key path observers on the sessions
 * controller repaint the lamps and the display. The shift latch ties the two halves together,
 * since it changes both what buttons 16 to 19 do and what their lamps show. Window and session are
 * looked up when needed, and either may be null.
 */
#include "control/surfaces/JLCooperSloMoProMapping.h"

#include <QVariant>

#include "app/commands/QLNOperatorCommandSet.h"
#include "core/text/KeyPathObservation.h"
#include "engines/clips/ClipMarkerInfo.h"
#include "engines/controller/QLNEngineController.h"
#include "session/controller/QLNVantrelSessionsController.h"
#include "session/model/QLNVantrelInputEngine.h"
#include "session/model/QLNVantrelOutputEngine.h"
#include "session/model/QLNVantrelSession.h"

namespace
{
// A rate that is not a number counts as 0.
double rateValue(const QVariant& v)
{
    bool ok = false;
    const double d = v.toDouble(&ok);
    return ok && v.isValid() ? d : 0.0;
}
} // namespace

// 59 rates, mirrored around the 0 at index 29: one for each shuttle position from -29 to 29. The
// length of the list and the clamp in jlCooperControllerShuttleMoved have to change together.
const QList<double>& JLCooperSloMoProMapping::jlCooperJogShuttlePlaybackRates()
{
    static const QList<double> rates = {
        -64,  -32,   -26,  -20,   -14,   -8,    -7,    -6,    -5,   -4,    -3.5,  -3,    -2.5,  -2,    -1.75,
        -1.5, -1.25, -1,   -0.92, -0.83, -0.75, -0.66, -0.58, -0.5, -0.41, -0.33, -0.25, -0.17, -0.08, 0,
        0.08, 0.17,  0.25, 0.33,  0.41,  0.5,   0.58,  0.66,  0.75, 0.83,  0.92,  1,     1.25,  1.5,   1.75,
        2,    2.5,   3,    3.5,   4,     5,     6,     7,     8,    14,    20,    26,    32,    64};
    return rates;
}

// observe() picks these paths by index, so a path inserted or moved here would tie the handlers
// after it to the wrong paths.
const QStringList& JLCooperSloMoProMapping::observedKeyPaths()
{
    static const QStringList paths = {
        QStringLiteral("currentSession.engineController.selectedOutputEngine"),
        QStringLiteral("currentSession.engineController.selectedOutputEngine.inputEngine"),
        QStringLiteral("currentSession.engineController.selectedOutputEngine.playlistPlaybackController"),
        QStringLiteral("currentSession.outputsArrayController.arrangedObjects.routing"),
        QStringLiteral("currentSession.engineController.isLive"),
        QStringLiteral("currentSession.windowController.focusLocation"),
        QStringLiteral("currentSession.engineController.playbackRate"),
        QStringLiteral("currentSession.defaultPlaylistPlaybackController.enginePlaybackStatus"),
        QStringLiteral("currentSession.engineController.clipInCreation.inOutValue"),
        QStringLiteral("currentSession.windowController.clipsMarkersViewController.selectedClipsMarkers"),
        QStringLiteral("currentSession.inputsArrayController.arrangedObjects.enabled"),
        QStringLiteral("currentSession.windowController.playlistsViewController.playlistViewController."
                       "selectedVantrelPlaylistItems"),
    };
    return paths;
}

JLCooperSloMoProMapping::JLCooperSloMoProMapping(JLCooperSloMoProController* controller,
                                                 QLNVantrelSessionsController& sessions,
                                                 FrontWindow frontWindow, QObject* parent)
    : QObject(parent), m_controller(controller), m_sessions(sessions), m_frontWindow(std::move(frontWindow))
{
    if (m_controller)
        m_controller->setDelegate(this);
    // Comes last, because a handler that runs on registration already uses the controller and the
    // front window function set above.
    observe();
}

// The observers go first, so that none of their handlers runs on a half-destroyed object. The
// delegate is cleared only while it is still this object, as another mapping may have taken the
// controller over.
JLCooperSloMoProMapping::~JLCooperSloMoProMapping()
{
    m_observers.clear();
    if (m_controller && m_controller->delegate() == this)
        m_controller->setDelegate(nullptr);
}

// Can be null, so the callers here test the result before using it.
QLNVantrelSession* JLCooperSloMoProMapping::currentSession() const
{
    return m_sessions.currentSession();
}

void JLCooperSloMoProMapping::observe()
{
    using O = KeyPathObserver;
    const QStringList& paths = observedKeyPaths();
    auto add = [&](int index, O::Options options, O::Handler handler) {
        m_observers.push_back(std::make_unique<O>(&m_sessions, paths[index], options, std::move(handler)));
    };
    auto nothing = [](const O::Change&) {};
    auto routing = [this](const O::Change&) {
        if (m_controller)
            jlCooperUpdateTopLeftButtonColors();
    };
    auto inOut = [this](const O::Change&) { jlCooperUpdateInOutPoints(); };
    add(0, O::Initial, nothing);
    add(1, O::New | O::Initial, routing);
    add(2, O::New | O::Initial, routing);
    add(3, O::Initial, nothing);
    add(4, O::New | O::Old | O::Initial, nothing);
    add(5, O::New | O::Initial, nothing);
    // The lamps are rewritten only when the rate changes. The test for a missing old value serves
    // the first report: a starting rate of 0 equals the 0 that rateValue gives for no value, and
    // lamp 13 would not be lit.
    add(6, O::New | O::Old | O::Initial, [this](const O::Change& c) {
        const double now = rateValue(c.newValue);
        if (now != rateValue(c.oldValue) || !c.oldValue.isValid())
            jlCooperUpdatePlaybackStatusButtonsWithRate(now);
    });
    add(7, O::New | O::Initial, [this](const O::Change& c) {
        bool ok = false;
        const int status = c.newValue.toInt(&ok);
        // A status that is not a number becomes 1, a value jlCooperSetPlaylistPlaybackStatus
        // leaves without effect.
        jlCooperSetPlaylistPlaybackStatus(ok && c.newValue.isValid() ? status : 1);
    });
    add(8, {}, inOut);
    add(9, O::New | O::Old, inOut);
    // Enabling or disabling an input can shift the places in the list of enabled inputs, so the
    // four lamps are worked out anew.
    add(10, {}, [this](const O::Change&) { jlCooperUpdateTopLeftButtonColors(); });
    add(11, O::New | O::Old, nothing);
}

// Shared by buttons 12, 13 and 14, which all do the same once the focus is on the browser or the
// playlist. The browser command takes shift as an argument, while the playlist has a separate
// command for it.
void JLCooperSloMoProMapping::playRule(QLNOperatorCommandSet* window, QLNFocusLocation focus)
{
    if (focus == QLNFocusLocation::Browser)
        window->browserPlayFirstSelectedClipWithShiftKeyDown(m_shift);
    else if (focus == QLNFocusLocation::Playlist)
        m_shift ? window->playlistPlayFirstSelectedClip() : window->playlistTogglePlayPause();
}

void JLCooperSloMoProMapping::jlCooperControllerButtonPushed(JLCooperSloMoProController* controller,
                                                             qint32 button)
{
    if (controller != m_controller)
        return;
    // Handled before the window is looked up, so shift also works with no window in front. It is a
    // latch: one push sets it and the next clears it.
    if (button == 5) {
        m_shift = !m_shift;
        if (m_controller)
            m_controller->setLEDStatus(m_shift, 5);
        jlCooperUpdateTopLeftButtonColors();
        return;
    }
    QLNOperatorCommandSet* window = m_frontWindow ? m_frontWindow() : nullptr;
    if (!window)
        return;
    const QLNFocusLocation focus = window->focusLocation();
    const bool viewers = focus == QLNFocusLocation::Viewers;
    const bool browserOrPlaylist = focus == QLNFocusLocation::Browser || focus == QLNFocusLocation::Playlist;
    QLNVantrelSession* session = currentSession();
    switch (button) {
    case 0:
        window->gotoLive();
        break;
    case 6:
        window->browserAppendSelectedClipsAtEnd();
        break;
    case 7:
        window->browserInsertSelectedClipsBeforeSelection();
        break;
    case 11:
        if (viewers) {
            // The first push jumps straight to -2 and further ones step on from there: at rate 1
            // the button sets -2, and at -2 or below the decrement takes over.
            if (window->engineControllerPlaybackRate() > -2)
                window->setEngineControllerPlaybackRate(-2);
            else
                window->playbackRateDecrement();
        }
        break;
    case 12:
        if (viewers)
            window->viewersReversePlay();
        else if (browserOrPlaylist)
            playRule(window, focus);
        break;
    case 13:
        if (viewers)
            window->viewersPause();
        else if (browserOrPlaylist)
            playRule(window, focus);
        break;
    case 14:
        if (viewers)
            window->viewersForwardPlay();
        else if (browserOrPlaylist)
            playRule(window, focus);
        break;
    case 15:
        if (viewers) {
            // The mirror of button 11: at 0.5 the rate is set to 2, and at 2 or above the
            // increment takes over.
            if (window->engineControllerPlaybackRate() < 2)
                window->setEngineControllerPlaybackRate(2);
            else
                window->playbackRateIncrement();
        }
        break;
    // Buttons 16 to 19 stand for places 0 to 3 in the enabled list. With shift they select an
    // output engine; without it they assign an input to the output already selected.
    case 16:
    case 17:
    case 18:
    case 19:
        if (session) {
            const int index = button - 16;
            ::QLNEngineController& ec = session->engineController();
            if (m_shift)
                ec.setSelectedOutputEngine(session->enabledOutputEngineAtIndex(index));
            else
                session->assignToOutputEngineEnabledInputEngineAtIndex(ec.selectedOutputEngine(), index);
            // Repainted here, so that the lamps follow the push even when no observer reports a
            // change.
            jlCooperUpdateTopLeftButtonColors();
        }
        break;
    // Shift turns marking the in point into going to it; button 26 does the same for the out
    // point.
    case 20:
        m_shift ? window->gotoIn() : window->markInAtLiveTime(false);
        break;
    case 21:
        window->previousArea();
        break;
    case 22:
        window->viewersGotoPreviousFrame();
        break;
    case 24:
        window->viewersGotoNextFrame();
        break;
    case 25:
        window->nextArea();
        break;
    case 26:
        m_shift ? window->gotoOut() : window->markOutAtLiveTime(false);
        break;
    case 27:
        window->timecodeNavigationNextEditionMode();
        break;
    case 28:
        m_shift ? window->showGotoTimecodeView() : window->addMarker();
        break;
    case 29:
        window->seekToLastCreatedMarker();
        break;
    case 30:
        m_shift ? window->seekToPreviousMarker() : window->seekToNextMarker();
        break;
    case 41:
        window->timecodeNavigationKeyDown(QString(), 53);
        break;
    case 42:
        window->timecodeNavigationKeyDown(QString(), 36);
        break;
    default:
        // Buttons 31 to 40 are the digits 0 to 9: button 38 sends the text 7.
        if (button >= 31 && button <= 40)
            window->timecodeNavigationKeyDown(QString::number(button - 31), 0);
        break;
    }
}

// No command hangs on a release, and shift changes on the push alone.
void JLCooperSloMoProMapping::jlCooperControllerButtonReleased(JLCooperSloMoProController*, qint32) {}

void JLCooperSloMoProMapping::jlCooperControllerWheelMoved(JLCooperSloMoProController* controller,
                                                           qint8 value)
{
    if (controller != m_controller)
        return;
    if (QLNOperatorCommandSet* window = m_frontWindow ? m_frontWindow() : nullptr)
        window->jogWheelValueChangedBy(value, m_shift);
}

void JLCooperSloMoProMapping::jlCooperControllerShuttleMoved(JLCooperSloMoProController* controller,
                                                             qint8 value)
{
    if (controller != m_controller)
        return;
    // The clamp keeps the position within the 29 rates on either side of 0: a value of 40 becomes
    // 29. The template argument is spelled out because the qint8 value and the int limits differ
    // in type.
    if (QLNOperatorCommandSet* window = m_frontWindow ? m_frontWindow() : nullptr)
        window->shuttleValueChangedTo(std::clamp<qint32>(value, -29, 29), jlCooperJogShuttlePlaybackRates());
}

void JLCooperSloMoProMapping::jlCooperControllerTBarMoved(JLCooperSloMoProController* controller,
                                                          quint8 value)
{
    // With shift on, the T-bar has no effect.
    if (controller != m_controller || m_shift)
        return;
    // Maps the 0 to 63 of the bar onto 0 to 1: 21 gives a third and 63 gives exactly 1.
    if (QLNOperatorCommandSet* window = m_frontWindow ? m_frontWindow() : nullptr)
        window->setPlaybackSpeed(double(value) / 63.0);
}

// Lamps 16 to 19 show where the wanted engine stands in the enabled list: with shift the selected
// output, without it the input feeding that output. This matches what a push of the same button
// would choose.
void JLCooperSloMoProMapping::jlCooperUpdateTopLeftButtonColors()
{
    if (!m_controller)
        return;
    QLNVantrelSession* session = currentSession();
    if (!session) {
        // Switched off explicitly, or the choice from the last session would stay lit.
        for (int i = 0; i < 4; ++i)
            m_controller->setLEDStatus(false, 16 + i);
        return;
    }
    QLNVantrelOutputEngine* selected = session->engineController().selectedOutputEngine();
    // Held as QObject pointers so that outputs and inputs can share one list and one comparison.
    QList<QObject*> engines;
    QObject* wanted = nullptr;
    if (m_shift) {
        for (QLNVantrelOutputEngine* e : session->enabledOutputEngines())
            engines << e;
        wanted = selected;
    } else {
        for (QLNVantrelInputEngine* e : session->enabledInputEngines())
            engines << e;
        wanted = selected ? selected->inputEngine() : nullptr;
    }
    // With three enabled inputs and the second one feeding the selected output, lamp 17 is lit.
    // With no wanted engine, or with one in fifth place or later, all four stay dark.
    for (int i = 0; i < 4; ++i)
        m_controller->setLEDStatus(wanted && i < engines.size() && engines[i] == wanted, 16 + i);
}

// The five conditions exclude one another, so at most one lamp is lit: -1.5 lights 11 and 1 lights
// 14, while a slow rate such as 0.5 leaves all of them dark.
void JLCooperSloMoProMapping::jlCooperUpdatePlaybackStatusButtonsWithRate(double rate)
{
    if (!m_controller)
        return;
    m_controller->setLEDStatus(rate < -1, 11);
    m_controller->setLEDStatus(rate == -1, 12);
    m_controller->setLEDStatus(rate == 0, 13);
    m_controller->setLEDStatus(rate == 1, 14);
    m_controller->setLEDStatus(rate > 1, 15);
}

// Uses the same lamps as the playback rate, so it writes to them only while the playlist has the
// focus.
void JLCooperSloMoProMapping::jlCooperSetPlaylistPlaybackStatus(int status)
{
    QLNOperatorCommandSet* window = m_frontWindow ? m_frontWindow() : nullptr;
    if (!m_controller || !window || window->focusLocation() != QLNFocusLocation::Playlist)
        return;
    // Other statuses leave the lamps as they are, which includes the 1 that stands in for a
    // missing value.
    if (status != 0 && status != 2)
        return;
    const int on = status == 2 ? 14 : 13;
    // All five are written, not just the one to light, because a rate report may have lit another
    // before.
    for (int lamp : {11, 12, 13, 14, 15})
        m_controller->setLEDStatus(lamp == on, lamp);
}

// Lays out 32 columns: the name in 0 to 7, the in point in 9 to 19 and the out point in 21 to 31.
// A longer name is cut, so Interview appears as Intervie.
QString JLCooperSloMoProMapping::displayTextForClip(const QString& name, const QString& inTimecode,
                                                    const QString& outTimecode)
{
    // A missing timecode still takes its 11 blanks, so the out point keeps its place when there is
    // no in point.
    const QString in = inTimecode.isEmpty() ? QString(11, QLatin1Char(' ')) : inTimecode.left(11);
    const QString out = outTimecode.isEmpty() ? QString(11, QLatin1Char(' ')) : outTimecode.left(11);
    // The name takes what the two timecodes leave: 32 - 2 × 11 - 2 separating spaces.
    return name.left(8).leftJustified(8, QLatin1Char(' ')) + QLatin1Char(' ') + in.leftJustified(11) +
           QLatin1Char(' ') + out.leftJustified(11);
}

void JLCooperSloMoProMapping::jlCooperUpdateInOutPoints()
{
    if (!m_controller)
        return;
    QLNVantrelSession* session = currentSession();
    // An engine controller of another type gives null here and counts as having no clip in
    // creation.
    auto* ec = session ? dynamic_cast<engines::QLNEngineController*>(&session->engineController()) : nullptr;
    const engines::ClipMarkerInfoRef inCreation = ec ? ec->clipInCreation() : nullptr;
    // These two lamps follow the clip in creation alone; a clip selected in the browser is shown
    // as text but lights neither.
    m_controller->setLEDStatus(inCreation && inCreation->hasInPoint(), 21);
    m_controller->setLEDStatus(inCreation && inCreation->hasOutPoint(), 25);
    // The clip in creation, else the browser's first selected clip or marker.
    const engines::ClipMarkerInfo* clip = inCreation.get();
    // Entries that are not clip markers fail the cast and are passed over. When none fits, clip is
    // null after the loop and the blank text goes out.
    if (!clip)
        if (QLNOperatorCommandSet* window = m_frontWindow ? m_frontWindow() : nullptr)
            for (const QVariant& v : window->browserCurrentlySelectedClipsMarkers())
                if ((clip = dynamic_cast<engines::ClipMarkerInfo*>(v.value<QObject*>())))
                    break;
    if (clip) {
        // The timecode can be missing even where the point is set; both cases end as an empty
        // string, shown as blanks.
        const auto inTC = clip->hasInPoint() ? clip->inPointSMPTETime() : std::nullopt;
        const auto outTC = clip->hasOutPoint() ? clip->outPointSMPTETime() : std::nullopt;
        // The fixed title for a clip in creation is 8 characters long and fills the name column
        // exactly.
        m_controller->writeStringToDisplay(
            displayTextForClip(inCreation ? QStringLiteral("New clip") : clip->name(),
                               inTC ? inTC->string() : QString(), outTC ? outTC->string() : QString()));
        return;
    }
    // A full line of blanks replaces the text of the clip shown before.
    m_controller->writeStringToDisplay(QString(32, QLatin1Char(' ')));
}

QString JLCooperSloMoProMapping::jlCooperTrimString(const QString& text)
{
    QString s = text;
    if (s.contains(QLatin1String("IN-"), Qt::CaseInsensitive))
        s = s.mid(3);
    if (s.contains(QLatin1String("OUT-"), Qt::CaseInsensitive))
        s = s.mid(3);
    return s;
}
