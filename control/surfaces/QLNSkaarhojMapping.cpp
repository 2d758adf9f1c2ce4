/*
 * Joins a hardware panel to the application's front window and current session, in both
 * directions. Button, jog, shuttle and T-bar events come in as delegate calls and become window
 * commands or routing changes, whose meaning depends on the window's focus and on the shift state
 * held by button 34. In the other direction, key path observers and selection signals call the
 * update methods, which read the session and window afresh and send lamp colours and display
 * texts. A push therefore rarely paints its own result: the lamp follows once the observed state
 * changes. After a connection completes, a delayed refresh sends the current state again.
 */
#include "control/surfaces/QLNSkaarhojMapping.h"

#include <QPointer>
#include <QTimer>
#include <QVariant>
#include <cmath>
#include <optional>

#include "app/commands/QLNOperatorCommandSet.h"
#include "control/surfaces/JLCooperSloMoProMapping.h"
#include "core/text/KeyPathObservation.h"
#include "engines/clips/ClipMarkerInfo.h"
#include "engines/controller/QLNEngineController.h"
#include "engines/output/QLNVantrelOutputEngine.h"
#include "engines/playlists/PlaylistPlaybackController.h"
#include "engines/playlists/VantrelPlaylistItem.h"
#include "session/controller/QLNVantrelSessionsController.h"
#include "session/model/QLNVantrelInputEngine.h"
#include "session/model/QLNVantrelOutputEngine.h"
#include "session/model/QLNVantrelSession.h"

namespace
{
using Color = QLNSkaarhojController::Color;

// An observed path may deliver an empty or non-numeric variant, and the fallback then decides the
// outcome. For the focus path the fallback is 5, which lights none of the three focus lamps.
double numberOr(const QVariant& v, double fallback)
{
    bool ok = false;
    const double d = v.toDouble(&ok);
    return ok && v.isValid() ? d : fallback;
}

// Returns 1 when there is no session or its default player is of another type. The status lamp
// code paints 1 black, so a missing player leaves the play lamp off.
int playerStatus(QLNVantrelSession* session)
{
    auto* player =
        session
            ? dynamic_cast<engines::PlaylistPlaybackController*>(session->defaultPlaylistPlaybackController())
            : nullptr;
    return player ? player->enginePlaybackStatus() : 1;
}

// The session returns a reference to the base class, so its address is cast: a mismatch then gives
// null instead of throwing. Callers must handle null, which also stands for no session.
engines::QLNEngineController* engineControllerOf(QLNVantrelSession* session)
{
    return session ? dynamic_cast<engines::QLNEngineController*>(&session->engineController()) : nullptr;
}

// The pointers are borrowed, not owned, so the list is meant for immediate use and not for
// keeping. Entries that are not clips or markers are skipped, and a null window gives an empty
// list.
QList<engines::ClipMarkerInfo*> selectedClipsMarkersOf(const QLNOperatorCommandSet* window)
{
    QList<engines::ClipMarkerInfo*> out;
    if (window)
        for (const QVariant& v : window->browserCurrentlySelectedClipsMarkers())
            if (auto* clip = dynamic_cast<engines::ClipMarkerInfo*>(v.value<QObject*>()))
                out << clip;
    return out;
}

// Unlike the clip list, this one shares ownership, so the items stay alive while a caller loops
// over them.
QList<std::shared_ptr<engines::VantrelPlaylistItem>>
selectedPlaylistItemsOf(const QLNOperatorCommandSet* window)
{
    QList<std::shared_ptr<engines::VantrelPlaylistItem>> out;
    if (window)
        for (const QVariant& v : window->playlistSelectedVantrelClips())
            if (auto item = std::dynamic_pointer_cast<engines::VantrelPlaylistItem>(
                    v.value<engines::PlaylistItemRef>()))
                out << item;
    return out;
}

engines::PlaylistPlaybackController* shownPlayerOf(const QLNOperatorCommandSet* window)
{
    return window ? dynamic_cast<engines::PlaylistPlaybackController*>(
                        window->currentPlaylistPlaybackController())
                  : nullptr;
}
} // namespace

// The 21 rates run symmetrically around 0 at index 10, matching in number the positions -10 to 10
// that shuttlePosition can return. Adding or removing a rate on one side only would break that
// match.
const QList<double>& QLNSkaarhojMapping::skaarhojJogShuttlePlaybackRates()
{
    static const QList<double> rates = {-64,  -32, -16,  -8, -4, -2, -1, -0.75, -0.5, -0.25, 0,
                                        0.25, 0.5, 0.75, 1,  2,  4,  8,  16,    32,   64};
    return rates;
}

// The eight routing buttons are not contiguous, because 20 sits between them and has a job of its
// own. So 16 to 19 give 0 to 3, and 21 to 24 give 4 to 7: component 22 becomes 22 - 17 = 5.
int QLNSkaarhojMapping::inOutIndexForSKButtonID(int component)
{
    if (component >= 16 && component <= 19)
        return component - 16;
    if (component >= 21 && component <= 24)
        return component - 17;
    return -1;
}

// The inverse of inOutIndexForSKButtonID, and the two must change together. Index 5 gives button
// 22, and button 20 is never returned.
int QLNSkaarhojMapping::skButtonIDForInputIndex(int index)
{
    if (index >= 0 && index <= 3)
        return 16 + index;
    if (index >= 4 && index <= 7)
        return 17 + index;
    return -1;
}

// Outputs 0 to 7 use displays 7 to 14; display 6, just below, carries the in and out points. The
// -1 for a higher index is what ends the output loop in the routing update.
int QLNSkaarhojMapping::skDisplayIDForOutputIndex(int index)
{
    return index >= 0 && index <= 7 ? 7 + index : -1;
}

QString QLNSkaarhojMapping::skaarhojTrimString(const QString& text)
{
    return JLCooperSloMoProMapping::jlCooperTrimString(text);
}

// Turns a shuttle deflection into a whole step: 0.34 becomes 3.4 and then 3, 0.25 becomes 2.5 and
// then 3, and 1.7 becomes 17, which is held at 10. Clamping comes before the conversion to int, so
// a very large value cannot overflow it.
int QLNSkaarhojMapping::shuttlePosition(float value)
{
    const double scaled = std::round(double(value) * 10.0); // halves away from zero
    return int(std::clamp(scaled, -10.0, 10.0));
}

QString QLNSkaarhojMapping::inOutDisplayText(const QString& name, const QString& inTimecode,
                                             const QString& outTimecode)
{
    // Eleven spaces are as wide as a timecode written like 10:00:00:00, so a missing point keeps
    // its place in the text.
    const QString blank(11, QLatin1Char(' '));
    // The three values go in through one arg call, which substitutes them in a single pass, so a
    // clip name that itself contains %2 stays as it is. A clip Goal with only an in point of
    // 10:00:00:00 gives "|||Goal|1| In:10:00:00:00|Out:" followed by the eleven spaces.
    return QStringLiteral("|||%1|1| In:%2|Out:%3")
        .arg(name, inTimecode.isEmpty() ? blank : inTimecode, outTimecode.isEmpty() ? blank : outTimecode);
}

QLNSkaarhojMapping::QLNSkaarhojMapping(QLNSkaarhojController* controller,
                                       QLNVantrelSessionsController& sessions, FrontWindow frontWindow,
                                       QObject* parent)
    : QObject(parent), m_controller(controller), m_sessions(sessions), m_frontWindow(std::move(frontWindow))
{
    if (m_controller)
        m_controller->setDelegate(this);
    // Comes last because the handlers use the controller, the sessions and the front window
    // getter, all of which must be set before an observer with the Initial option can report.
    observe();
}

QLNSkaarhojMapping::~QLNSkaarhojMapping()
{
    // The observers go first, since their handlers capture this object. The delegate is reset only
    // if it is still this mapping, so a successor that has already registered itself is not cut
    // off.
    m_observers.clear();
    if (m_controller && m_controller->delegate() == this)
        m_controller->setDelegate(nullptr);
}

QLNVantrelSession* QLNSkaarhojMapping::currentSession() const
{
    return m_sessions.currentSession();
}

// The numbers used throughout are those of the window's focus location: 2 for the viewers, 3 for
// the browser and 4 for the playlist. Without a window the result is 5, which matches none of
// them.
int QLNSkaarhojMapping::focus() const
{
    QLNOperatorCommandSet* window = m_frontWindow ? m_frontWindow() : nullptr;
    return window ? int(window->focusLocation()) : 5;
}

void QLNSkaarhojMapping::observe()
{
    using O = KeyPathObserver;
    // The paths are picked by position from a list shared with the JLCooper mapping. Reordering
    // that list would silently attach the handlers below to the wrong values.
    const QStringList& paths = JLCooperSloMoProMapping::observedKeyPaths();
    auto add = [&](int index, O::Options options, O::Handler handler) {
        m_observers.push_back(std::make_unique<O>(&m_sessions, paths[index], options, std::move(handler)));
    };
    auto displays = [this](const O::Change&) { skaarhojRoutingDidChangeOrSelectedOutputDidChange(); };
    auto routing = [this](const O::Change&) {
        if (m_controller)
            skaarhojUpdateTopLeftButtonColors();
    };
    add(0, O::Initial, displays);
    add(1, O::New | O::Initial, routing);
    add(2, O::New | O::Initial, routing);
    add(3, O::Initial, displays);
    add(4, O::New | O::Old | O::Initial, [this](const O::Change& c) {
        skaarhojSessionIsPlayingLive(c.newValue.isValid() && c.newValue.toBool());
    });
    add(5, O::New | O::Initial,
        [this](const O::Change& c) { skaarhojFocusChangedTo(int(numberOr(c.newValue, 5))); });
    add(6, O::New | O::Old | O::Initial, [this](const O::Change& c) {
        // Skips a report that leaves the rate unchanged, such as 1 to 1. An empty old value reads
        // as 0 too, so its validity is tested as well: otherwise a first report of rate 0 would be
        // dropped and the lamp not painted.
        const double now = numberOr(c.newValue, 0);
        if (now == numberOr(c.oldValue, 0) && c.oldValue.isValid())
            return;
        // The lamp is updated by a queued call, after this handler has returned. The rate is
        // captured by value because the change object belongs to the handler's call, and the
        // guarded pointer covers a mapping destroyed in the meantime.
        QPointer<QLNSkaarhojMapping> self(this);
        QMetaObject::invokeMethod(
            this,
            [self, now] {
                if (self)
                    self->skaarhojSetEngineControllerPlaybackRate(now);
            },
            Qt::QueuedConnection);
    });
    add(7, O::New | O::Initial,
        [this](const O::Change& c) { skaarhojSetPlaylistPlaybackStatus(int(numberOr(c.newValue, 1))); });
    add(8, {}, [this](const O::Change&) { skaarhojUpdateInOutPoints(); });
    // A new selection needs new signal connections as well as a repaint, because the old ones
    // still point at the clips selected before.
    add(9, O::New | O::Old, [this](const O::Change&) {
        observeSelectedClipsMarkers();
        skaarhojUpdateInOutPoints();
        skaarhojUpdateTopLeftButtonColors();
    });
    add(10, {}, routing);
    add(11, O::New | O::Old, [this](const O::Change&) {
        observeSelectedPlaylistItems();
        skaarhojUpdateTopLeftButtonColors();
    });
}

void QLNSkaarhojMapping::observeSelectedClipsMarkers()
{
    // Dropping the earlier connections first keeps one connection per selected clip. Without this,
    // a clip that stays selected would gain another at each call and repaint the buttons several
    // times per change.
    for (const QMetaObject::Connection& c : m_selectionConnections)
        disconnect(c);
    m_selectionConnections.clear();
    for (engines::ClipMarkerInfo* clip : selectedClipsMarkersOf(m_frontWindow ? m_frontWindow() : nullptr))
        m_selectionConnections << connect(clip, &engines::ClipMarkerInfo::defaultInputUniqueIDChanged, this,
                                          [this] { skaarhojUpdateTopLeftButtonColors(); });
}

void QLNSkaarhojMapping::observeSelectedPlaylistItems()
{
    for (const QMetaObject::Connection& c : m_playlistItemConnections)
        disconnect(c);
    m_playlistItemConnections.clear();
    // The connection does not keep the item alive; Qt removes it when the item is destroyed. Items
    // report every changed value through the same signal, so the handler filters on the "input"
    // key to avoid needless repaints.
    for (const auto& item : selectedPlaylistItemsOf(m_frontWindow ? m_frontWindow() : nullptr))
        m_playlistItemConnections << connect(item.get(), &engines::PlaylistItem::valueChanged, this,
                                             [this](const QString& key, const QVariant&) {
                                                 if (key == QLatin1String("input"))
                                                     skaarhojUpdateTopLeftButtonColors();
                                             });
}

// Carries out a routing button according to focus and shift. The window must not be null, which
// the caller has checked; the index counts enabled inputs or enabled outputs, depending on the
// branch.
void QLNSkaarhojMapping::routingButton(QLNOperatorCommandSet* window, int index)
{
    QLNVantrelSession* session = currentSession();
    if (!session || index < 0)
        return;
    ::QLNEngineController& ec = session->engineController();
    const auto where = window->focusLocation();
    if (where == QLNFocusLocation::Browser) {
        // Either shift: the selected clips and markers take the input's unique ID as their own.
        const QList<engines::ClipMarkerInfo*> clips = selectedClipsMarkersOf(window);
        // The input is looked up only when something is selected. An index past the enabled
        // inputs, or an input with an empty ID, leaves the clips' present default untouched.
        QLNVantrelInputEngine* input = clips.isEmpty() ? nullptr : session->enabledInputEngineAtIndex(index);
        const QString id = input ? input->inputUniqueID() : QString();
        if (!id.isEmpty())
            for (engines::ClipMarkerInfo* clip : clips)
                clip->setDefaultInputUniqueID(id);
        return;
    }
    if (where == QLNFocusLocation::Playlist) {
        // With shift the index picks an output, which then plays the playlist on show. Without
        // shift it picks an input, which is given to the selected playlist items.
        if (m_shift) {
            auto* output =
                dynamic_cast<engines::QLNVantrelOutputEngine*>(session->enabledOutputEngineAtIndex(index));
            if (output)
                if (engines::PlaylistPlaybackController* player = shownPlayerOf(window))
                    output->setPlaylistPlaybackController(player);
        } else {
            const auto items = selectedPlaylistItemsOf(window);
            if (QLNVantrelInputEngine* input =
                    items.isEmpty() ? nullptr : session->enabledInputEngineAtIndex(index))
                for (const auto& item : items)
                    item->setInput(input);
        }
        return;
    }
    // Outside the browser and the playlist, shift chooses which output is selected, and a plain
    // push feeds the chosen input to that output. Index 2 with shift thus selects the third
    // enabled output, and then index 0 without shift gives it the first enabled input.
    if (m_shift) {
        if (QLNVantrelOutputEngine* output = session->enabledOutputEngineAtIndex(index))
            ec.setSelectedOutputEngine(output);
    } else {
        session->assignToOutputEngineEnabledInputEngineAtIndex(ec.selectedOutputEngine(), index);
    }
}

void QLNSkaarhojMapping::skaarhojControllerButtonWasPushed(QLNSkaarhojController* controller,
                                                           qint32 component)
{
    // Events from any other controller are ignored, as are components outside 16 to 34, the range
    // this mapping gives a meaning to.
    if (controller != m_controller || component < 16 || component > 34)
        return;
    // Shift is handled before the window is fetched, so it is tracked even when there is no front
    // window. The flag is set before the repaint because the button colours depend on it.
    if (component == 34) {
        m_shift = true;
        if (m_controller)
            m_controller->setButtonState(34, Color::Grey);
        skaarhojUpdateTopLeftButtonColors();
        return;
    }
    QLNOperatorCommandSet* window = m_frontWindow ? m_frontWindow() : nullptr;
    if (!window)
        return;
    const QLNFocusLocation where = window->focusLocation();
    switch (component) {
    case 20:
        // Hands the selected output to the session's default playlist player, whatever the focus
        // or shift state. Nothing happens without a session or a suitable selected output.
        if (QLNVantrelSession* session = currentSession())
            if (auto* output = dynamic_cast<engines::QLNVantrelOutputEngine*>(
                    session->engineController().selectedOutputEngine()))
                output->setPlaylistPlaybackController(session->defaultPlaylistPlaybackController());
        break;
    case 25:
        m_shift ? window->gotoIn() : window->markInAtLiveTime(false);
        break;
    case 26:
        m_shift ? window->gotoOut() : window->markOutAtLiveTime(false);
        break;
    case 27:
        m_shift ? window->showGotoTimecodeView() : window->addMarker();
        break;
    case 28:
        // This lamp shows only that the button is held: it is lit here and put out on release,
        // since no observer paints it.
        m_shift ? window->playlistSkipToPrevious() : window->playlistSkipToNext();
        if (m_controller)
            m_controller->setButtonState(28, Color::White);
        break;
    case 29:
        // Play follows the focus, and only these three locations react. In the browser shift is
        // passed on as an argument, while in the playlist it picks a different command.
        if (where == QLNFocusLocation::Viewers)
            window->viewersTogglePlayPause();
        else if (where == QLNFocusLocation::Browser)
            window->browserPlayFirstSelectedClipWithShiftKeyDown(m_shift);
        else if (where == QLNFocusLocation::Playlist)
            m_shift ? window->playlistPlayFirstSelectedClip() : window->playlistTogglePlayPause();
        break;
    case 30:
        window->gotoLive();
        break;
    case 31:
        if (!m_shift)
            window->focusViewers();
        break;
    case 32:
        m_shift ? window->browserAppendSelectedClipsAtEnd() : window->focusBrowser();
        break;
    case 33:
        m_shift ? window->browserInsertSelectedClipsBeforeSelection() : window->focusPlaylist();
        break;
    default:
        // Only 16 to 19 and 21 to 24 can arrive here, as the other numbers in range are handled
        // above, so the index is always 0 to 7.
        routingButton(window, inOutIndexForSKButtonID(component));
        break;
    }
}

void QLNSkaarhojMapping::skaarhojControllerButtonWasReleased(QLNSkaarhojController* controller,
                                                             qint32 component)
{
    // Only shift and button 28 act on release. The other lamps follow the application's state and
    // must not be cleared when a finger is lifted.
    if (controller != m_controller || !m_controller)
        return;
    if (component == 34) {
        m_shift = false;
        m_controller->setButtonState(34, Color::Black);
        skaarhojUpdateTopLeftButtonColors();
    } else if (component == 28) {
        m_controller->setButtonState(28, Color::Black);
    }
}

void QLNSkaarhojMapping::skaarhojControllerJogDidChangePositionOf(QLNSkaarhojController* controller,
                                                                  qint32 value)
{
    if (controller != m_controller)
        return;
    // The jog value is passed on unscaled along with the shift state, and the window decides what
    // it moves.
    if (QLNOperatorCommandSet* window = m_frontWindow ? m_frontWindow() : nullptr)
        window->jogWheelValueChangedBy(value, m_shift);
}

void QLNSkaarhojMapping::skaarhojControllerShuttleDidChangeValueTo(QLNSkaarhojController* controller,
                                                                   float value)
{
    if (controller != m_controller)
        return;
    // The window receives both the step and the rate table, so the choice of rates stays here
    // while the playback is left to the window.
    if (QLNOperatorCommandSet* window = m_frontWindow ? m_frontWindow() : nullptr)
        window->shuttleValueChangedTo(shuttlePosition(value), skaarhojJogShuttlePlaybackRates());
}

void QLNSkaarhojMapping::skaarhojControllerTBarDidChangePositionTo(QLNSkaarhojController* controller,
                                                                   float value)
{
    // While shift is held the T-bar does nothing, so moving it cannot change a speed by accident.
    if (controller != m_controller || m_shift)
        return;
    QLNOperatorCommandSet* window = m_frontWindow ? m_frontWindow() : nullptr;
    if (!window)
        return;
    // Outside the playlist the value becomes the window's playback speed. In the playlist it goes
    // to the selected items only, and with none selected it is ignored.
    if (window->focusLocation() != QLNFocusLocation::Playlist) {
        window->setPlaybackSpeed(double(value));
        return;
    }
    // The selected items of the shown playlist take the rate through its player.
    QList<engines::PlaylistItemRef> items;
    for (const auto& item : selectedPlaylistItemsOf(window))
        items << item;
    if (!items.isEmpty())
        if (engines::PlaylistPlaybackController* player = shownPlayerOf(window))
            player->updatePlaybackRateForPlaylistItems(items, double(value));
}

void QLNSkaarhojMapping::skaarhojControllerConnectionCompleted(QLNSkaarhojController*)
{
    // On the connection's thread: the refresh runs on the main thread a moment later.
    QPointer<QLNSkaarhojMapping> self(this);
    const int delay = m_refreshDelayMs;
    // The mapping may be destroyed before the hand-off runs or while the timer waits, so the
    // guarded pointer is tested at both points. The timer is started inside the hand-off because
    // it needs the event loop of the thread it is started on.
    m_handOff.queue([self, delay] {
        if (self)
            QTimer::singleShot(delay, self.data(), [self] {
                if (self)
                    self->refreshAll();
            });
    });
}

// Reads the current state instead of waiting for changes, because observers stay silent about
// values that did not change while the panel was away.
void QLNSkaarhojMapping::refreshAll()
{
    skaarhojRoutingDidChangeOrSelectedOutputDidChange();
    skaarhojFocusChangedTo(focus());
    QLNVantrelSession* session = currentSession();
    auto* ec = engineControllerOf(session);
    // This call and the next both drive lamp 29, but each returns unless the focus is its own, 2
    // for the rate and 4 for the status, so they cannot overwrite each other.
    skaarhojSetEngineControllerPlaybackRate(ec ? ec->playbackRate() : 0.0);
    skaarhojSetPlaylistPlaybackStatus(playerStatus(session));
    skaarhojSessionIsPlayingLive(ec && ec->isLive());
    skaarhojUpdateTopLeftButtonColors();
    skaarhojUpdateInOutPoints();
}

void QLNSkaarhojMapping::skaarhojSessionIsPlayingLive(bool live)
{
    if (m_controller)
        m_controller->setButtonState(30, live ? Color::Red : Color::Black);
}

void QLNSkaarhojMapping::skaarhojFocusChangedTo(int where)
{
    if (!m_controller)
        return;
    // The playlist's selection has no key path of its own: its items are bound as it gets the
    // focus; the browser's are bound again too, for a window whose selection is not observed.
    if (where == 4)
        observeSelectedPlaylistItems();
    else if (where == 3)
        observeSelectedClipsMarkers();
    // These three lamps work as a group: at most one is white, and a focus other than 2, 3 or 4
    // turns them all off.
    m_controller->setButtonState(31, where == 2 ? Color::White : Color::Black);
    m_controller->setButtonState(32, where == 3 ? Color::White : Color::Black);
    m_controller->setButtonState(33, where == 4 ? Color::White : Color::Black);
    QLNVantrelSession* session = currentSession();
    // Lamp 29 changes its source with the focus, so it is repainted here at once. Otherwise it
    // would show the previous source until the new one next changed.
    if (where == 4) {
        skaarhojSetPlaylistPlaybackStatus(playerStatus(session));
    } else if (where == 2) {
        auto* ec = engineControllerOf(session);
        skaarhojSetEngineControllerPlaybackRate(ec ? ec->playbackRate() : 0.0);
    } else {
        // With any other focus the rate and status methods return early, so the lamp has to be
        // cleared here or it would keep its last colour.
        m_controller->setButtonState(29, Color::Black);
    }
    skaarhojUpdateTopLeftButtonColors();
}

void QLNSkaarhojMapping::skaarhojSetEngineControllerPlaybackRate(double rate)
{
    if (!m_controller || focus() != 2)
        return;
    // Stopped is orange, normal speed is full green and any other speed is dimmed green. Rates of
    // 0.5 and -1 are thus both dimmed, while exactly 1 is not.
    m_controller->setButtonState(29, rate == 0 ? Color::Orange : Color::Green, rate != 0 && rate != 1);
}

void QLNSkaarhojMapping::skaarhojSetPlaylistPlaybackStatus(int status)
{
    if (!m_controller || focus() != 4)
        return;
    // Status 2 is green, 3 to 5 are orange, and everything else is black, including the 1 used
    // when there is no player.
    const int color = status == 2                    ? Color::Green
                      : (status >= 3 && status <= 5) ? Color::Orange
                                                     : Color::Black;
    m_controller->setButtonState(29, color);
}

void QLNSkaarhojMapping::skaarhojUpdateInOutPoints()
{
    if (!m_controller)
        return;
    auto* ec = engineControllerOf(currentSession());
    const engines::ClipMarkerInfoRef inCreation = ec ? ec->clipInCreation() : nullptr;
    // The two lamps follow only the clip being created. A selected clip with both points can
    // therefore fill the display below while both lamps stay black.
    m_controller->setButtonState(25, inCreation && inCreation->hasInPoint() ? Color::White : Color::Black);
    m_controller->setButtonState(26, inCreation && inCreation->hasOutPoint() ? Color::White : Color::Black);
    // The clip in creation, else the browser's first selected clip or marker.
    const engines::ClipMarkerInfo* clip = inCreation.get();
    if (!clip) {
        const QList<engines::ClipMarkerInfo*> selected =
            selectedClipsMarkersOf(m_frontWindow ? m_frontWindow() : nullptr);
        clip = selected.isEmpty() ? nullptr : selected.first();
    }
    if (!clip) {
        // Empty text clears the display, so it does not keep showing a clip that is no longer
        // selected.
        m_controller->setDisplayText(6, QString());
        return;
    }
    // A missing point, or one without a timecode, becomes an empty string, which inOutDisplayText
    // then replaces with spaces.
    const auto inTC = clip->hasInPoint() ? clip->inPointSMPTETime() : std::nullopt;
    const auto outTC = clip->hasOutPoint() ? clip->outPointSMPTETime() : std::nullopt;
    m_controller->setDisplayText(6, inOutDisplayText(inCreation ? QStringLiteral("New clip") : clip->name(),
                                                     inTC ? inTC->string() : QString(),
                                                     outTC ? outTC->string() : QString()));
}

void QLNSkaarhojMapping::skaarhojRoutingDidChangeOrSelectedOutputDidChange()
{
    if (!m_controller)
        return;
    QLNVantrelSession* session = currentSession();
    const QList<QLNVantrelOutputEngine*> outputs =
        session ? session->enabledOutputEngines() : QList<QLNVantrelOutputEngine*>();
    QLNVantrelOutputEngine* selected = session ? session->engineController().selectedOutputEngine() : nullptr;
    for (qsizetype i = 0; i < outputs.size(); ++i) {
        // Only eight displays exist for outputs: a ninth has index 8, gets -1 and ends the loop.
        const int display = skDisplayIDForOutputIndex(int(i));
        if (display < 0)
            break;
        QLNVantrelOutputEngine* output = outputs[i];
        QString name = skaarhojTrimString(output->displayName());
        // The test follows the trimming, because trimming may leave nothing of a name. The first
        // output is then called "Output 1", counted from one.
        if (name.isEmpty())
            name = QStringLiteral("Output %1").arg(i + 1);
        // The selected output is marked 0 and the others 1; with none selected, all are marked 1.
        const int marker = output == selected ? 0 : 1;
        QString text;
        // A live input takes precedence over a playlist. A selected output PGM fed by Cam, if
        // trimming leaves both names alone, reads "|||PGM| 0|Cam||0".
        if (QLNVantrelInputEngine* input = output->inputEngine())
            text = QStringLiteral("|||%1| %2|%3||0")
                       .arg(name)
                       .arg(marker)
                       .arg(skaarhojTrimString(input->displayName()));
        else if (output->playlistPlaybackController())
            text = QStringLiteral("|||%1| %2|Playlist||0").arg(name).arg(marker);
        else
            text = QStringLiteral("|||%1| %2|Empty||0").arg(name).arg(marker);
        m_controller->setDisplayText(display, text);
    }
    // Clears the displays left over from outputs that no longer exist. With three outputs,
    // displays 7 to 9 were written above and 10 to 14 are emptied here; with eight or more the
    // loop does not run.
    for (qsizetype i = outputs.size(); i <= 7; ++i)
        m_controller->setDisplayText(skDisplayIDForOutputIndex(int(i)), QString());
}

// Shows on the routing buttons what a push would currently act on, so its branches by focus and
// shift must stay in step with routingButton.
void QLNSkaarhojMapping::skaarhojUpdateTopLeftButtonColors()
{
    if (!m_controller)
        return;
    QLNVantrelSession* session = currentSession();
    if (!session) {
        // Without a session there is nothing to route, so the eight buttons and button 20 go dark
        // instead of keeping old colours.
        for (int i = 0; i < 8; ++i)
            m_controller->setButtonState(skButtonIDForInputIndex(i), Color::Black);
        m_controller->setButtonState(20, Color::Black);
        return;
    }
    const int where = focus();
    QLNVantrelOutputEngine* selected = session->engineController().selectedOutputEngine();
    // Paints all eight buttons: the chosen one in its colour, other usable ones in dimmed white,
    // the rest black. With chosen 1 and count 3, button 17 is coloured, 16 and 18 are dimmed, and
    // 19 and 21 to 24 are black. A chosen of -1 highlights none.
    auto paint = [&](qsizetype chosen, qsizetype count, int chosenColor) {
        for (int i = 0; i < 8; ++i) {
            const int button = skButtonIDForInputIndex(i);
            if (i == chosen)
                m_controller->setButtonState(button, chosenColor);
            else if (i < count)
                m_controller->setButtonState(button, Color::White, true);
            else
                m_controller->setButtonState(button, Color::Black);
        }
    };
    const QList<QLNVantrelInputEngine*> inputs = session->enabledInputEngines();
    QLNOperatorCommandSet* window = m_frontWindow ? m_frontWindow() : nullptr;
    if (where == 3) {
        // The one default input all the selected clips and markers share, if any.
        std::optional<QString> shared;
        bool agree = true;
        for (const engines::ClipMarkerInfo* clip : selectedClipsMarkersOf(window)) {
            // Comparing each clip with the one before is enough, since one difference leaves agree
            // false for good. The optional tells "no clip yet" from a clip whose ID is empty.
            if (shared && *shared != clip->defaultInputUniqueID())
                agree = false;
            shared = clip->defaultInputUniqueID();
        }
        QLNVantrelInputEngine* input =
            agree && shared && !shared->isEmpty() ? session->inputEngineWithDeviceUniqueID(*shared) : nullptr;
        // An input that exists but is not enabled is not in the list, so indexOf gives -1 and no
        // button is highlighted.
        paint(input ? inputs.indexOf(input) : -1, inputs.size(), Color::Red);
        m_controller->setButtonState(20, Color::Black);
    } else if (!m_shift && where == 4) {
        // The one input all the selected playlist items share, if any.
        QLNVantrelInputEngine* input = nullptr;
        // The first flag is needed because null is a real value here, an item without an input.
        // Without it, the first item that has an input would be compared with the initial null and
        // count as a disagreement.
        bool agree = true, first = true;
        for (const auto& item : selectedPlaylistItemsOf(window)) {
            if (!first && item->input() != input)
                agree = false;
            input = item->input();
            first = false;
        }
        paint(agree && input ? inputs.indexOf(input) : -1, inputs.size(), Color::Red);
        m_controller->setButtonState(20, Color::White, true);
    } else if (!m_shift) {
        paint(selected ? inputs.indexOf(selected->inputEngine()) : -1, inputs.size(), Color::Red);
        // Button 20 is red while a playlist player feeds the selected output, and dimmed white
        // when a push could assign one.
        if (selected && selected->playlistPlaybackController())
            m_controller->setButtonState(20, Color::Red);
        else
            m_controller->setButtonState(20, Color::White, true);
    } else {
        // With shift held, outside the browser, the same buttons stand for outputs, and blue
        // instead of red shows the difference.
        const QList<QLNVantrelOutputEngine*> outputs = session->enabledOutputEngines();
        QLNVantrelOutputEngine* output = selected;
        // In the playlist the highlighted output is the one the shown player plays to, not the
        // selected one, because a shifted push there assigns that player.
        if (where == 4) {
            engines::PlaylistPlaybackController* player = shownPlayerOf(window);
            output = player ? player->outputEngine() : nullptr;
        }
        paint(output ? outputs.indexOf(output) : -1, outputs.size(), Color::Blue);
        m_controller->setButtonState(20, Color::Black);
    }
}
