// The playlist view's commands: the transport buttons and the double click, the play rules, the
// extension of the selection, the removal of rows, the playlist steps and the table's keys.
#include <QGuiApplication>
#include <QKeyEvent>

#include "app/playlists/PlaylistTableModel.h"
#include "app/playlists/PlaylistViewController.h"
#include "app/widgets/QLNKeyEventAdapter.h"
#include "app/window/QLNVantrelWindowController.h"
#include "core/engine/QLNKeyboardUtility.h"
#include "core/log/QLNAlertUtilities.h"
#include "engines/playlists/VantrelPlaylistItem.h"
#include "session/model/QLNSessionExportTypes.h"
#include "session/model/QLNVantrelSession.h"

namespace app
{

namespace
{

// The modifiers of the key being handled, else the keyboard's now.
thread_local std::optional<Qt::KeyboardModifiers> t_eventModifiers;

// While handleKeyDown runs, the event's own modifiers decide, since the keys held by then may
// differ from those of the event. Calls from elsewhere, such as a button click, fall back to the
// keyboard's present state.
bool optionHeld()
{
    const Qt::KeyboardModifiers m =
        t_eventModifiers ? *t_eventModifiers : QGuiApplication::keyboardModifiers();
    return m & Qt::AltModifier;
}

// The characters performTransportKey matches. Those from 0xF700 upwards lie in Unicode's private
// use area, so ordinary typed text doesn't collide with them and lower-casing leaves them alone.
constexpr char16_t kBackTab = 25;
constexpr char16_t kDelete = 127;
constexpr char16_t kForwardDelete = 0xF728;
constexpr char16_t kDeleteCharFunctionKey = 0xF73E;
constexpr char16_t kLeftArrow = 0xF702;
constexpr char16_t kRightArrow = 0xF703;

} // namespace

// --- queries ---

QList<engines::PlaylistItemRef> PlaylistViewController::playlistItems() const
{
    return m_currentPlaylist ? m_currentPlaylist->items() : QList<engines::PlaylistItemRef>();
}

engines::PlaylistItemRef PlaylistViewController::playlistItemAtIndex(qsizetype index) const
{
    return m_currentPlaylist ? m_currentPlaylist->playlistItemAtIndex(index) : nullptr;
}

QList<engines::PlaylistItemRef>
PlaylistViewController::playlistItemsAtIndexes(const QLNIndexSet& indexes) const
{
    return m_currentPlaylist ? m_currentPlaylist->playlistItemsAtIndexes(indexes)
                             : QList<engines::PlaylistItemRef>();
}

// Takes a bare pointer, so it first finds the shared reference that holds it and then asks the
// playlist for that reference's index. Gives -1 without a playlist, for null and for an item the
// playlist doesn't hold.
qsizetype PlaylistViewController::indexOfPlaylistItem(const engines::PlaylistItem* item) const
{
    if (!m_currentPlaylist || !item)
        return -1;
    for (const engines::PlaylistItemRef& i : m_currentPlaylist->items())
        if (i.get() == item) {
            const QLNIndexSet at = m_currentPlaylist->indexesOfPlaylistItems({i});
            return at.isEmpty() ? -1 : qsizetype(at.firstIndex());
        }
    return -1;
}

QList<QLNVantrelInputEngine*> PlaylistViewController::engines() const
{
    return m_session ? m_session->inputEngines() : QList<QLNVantrelInputEngine*>();
}

QLNIndexSet PlaylistViewController::selectedRowIndexes() const
{
    return m_table->selectedRowIndexes();
}

// The topmost selected row stands for the whole selection: with rows 3, 5 and 6 selected the item
// of row 3 is returned, and null when nothing is selected.
engines::PlaylistItemRef PlaylistViewController::selectedPlaylistItem() const
{
    const QLNIndexSet rows = selectedRowIndexes();
    return rows.isEmpty() ? nullptr : m_model->itemAtRow(int(rows.firstIndex()));
}

// Reads the selection afresh and leaves out rows whose item fails the predicate.
// updateSelectionDependantStuff compares this list with the stored one to tell whether it has to
// send its signal.
QList<engines::PlaylistItemRef> PlaylistViewController::currentlySelectedVantrelPlaylistItems() const
{
    QList<engines::PlaylistItemRef> out;
    const QLNIndexSet rows = selectedRowIndexes();
    for (const QLNIndexSet::Range& r : rows.ranges())
        for (quint64 row = r.location; row < r.end(); ++row) {
            engines::PlaylistItemRef item = m_model->itemAtRow(int(row));
            if (item && engines::PlaylistItem::VantrelPlaylistItemsPredicate(item.get()))
                out << item;
        }
    return out;
}

QObject* PlaylistViewController::playlistPlaybackControllerObject() const
{
    return m_controller;
}

// Hands out the list stored by the last updateSelectionDependantStuff, not a fresh look at the
// table, so it agrees with the last selectedVantrelPlaylistItemsChanged.
QVariantList PlaylistViewController::selectedVantrelPlaylistItems() const
{
    QVariantList out;
    for (const engines::PlaylistItemRef& item : m_selectedVantrelItems)
        out << QVariant::fromValue(item);
    return out;
}

// Turns row ranges into a table selection. With extend the rows are added; without it they replace
// the selection, and an empty set clears it. The change comes back through selectionChanged to
// updateSelectionDependantStuff, which refreshes the label and the remove button.
void PlaylistViewController::selectRowIndexes(const QLNIndexSet& rows, bool extend)
{
    QItemSelection selection;
    for (const QLNIndexSet::Range& r : rows.ranges()) {
        // A range wholly past the last row is dropped, so rows just inserted can be selected only
        // once the model counts them.
        if (r.location >= quint64(m_model->rowCount()))
            continue;
        // The range's end is exclusive and may lie past the table: with 5 rows, a range from 3 to
        // an end of 7 gives min(7, 5) - 1 = 4, so rows 3 and 4 are selected.
        const int last = int(std::min<quint64>(r.end(), quint64(m_model->rowCount()))) - 1;
        selection.select(m_model->index(int(r.location), 0), m_model->index(last, 0));
    }
    m_table->selectionModel()->select(
        selection, (extend ? QItemSelectionModel::Select : QItemSelectionModel::ClearAndSelect) |
                       QItemSelectionModel::Rows);
    // The keyboard's own selection moves on from the row selected alone.
    if (!extend && !selection.isEmpty())
        m_table->selectionModel()->setCurrentIndex(selection.first().topLeft(),
                                                   QItemSelectionModel::NoUpdate);
}

void PlaylistViewController::selectRowsAlone(const QLNIndexSet& rows)
{
    selectRowIndexes(rows, false);
}

void PlaylistViewController::scrollRowToVisible(quint64 row)
{
    if (row < quint64(m_model->rowCount()))
        m_table->scrollTo(m_model->index(int(row), 0));
}

void PlaylistViewController::setFocusToTable()
{
    m_table->setFocus(Qt::OtherFocusReason);
}

// --- transport ---

void PlaylistViewController::playButtonPushed()
{
    // The target matters for its playback status, by which performPlay decides. The controller's
    // current item counts only when it belongs to the shown playlist; otherwise the first item
    // stands in, so the state of a clip in another playlist doesn't decide what Play does.
    engines::PlaylistItemRef target;
    if (m_controller) {
        const engines::PlaylistItemRef current = m_controller->currentPlaylistItem();
        if (current && m_currentPlaylist && current->playlist() == m_currentPlaylist.data())
            target = current;
    }
    if (!target && m_currentPlaylist)
        target = m_currentPlaylist->firstPlaylistItem();
    if (target)
        performPlay(false, target);
    setFocusToTable();
}

// Decides by the item's playback status, where a null item means the controller's current one.
// Paused or held on the first frame resumes, playing stays as it is, held on the last frame moves
// to the next clip, and the rest cues from the selection. Option skips the status and cues from
// the selection at once.
void PlaylistViewController::performPlay(bool togglePause, engines::PlaylistItemRef item)
{
    if (!m_controller)
        return;
    const bool option = optionHeld();
    const engines::PlaylistItemRef current = m_controller->currentPlaylistItem();
    if (!item)
        item = current;
    bool fromSelection = option;
    // The toggle looks at the controller's current item rather than the one passed in, so a
    // running clip pauses whatever is selected.
    if (togglePause && !option && current && current->playbackStatus() == 1) {
        m_controller->pause();
        return;
    }
    if (!fromSelection) {
        switch (item ? item->playbackStatus() : 0) {
        case 2: // Paused
        case 3: // Hold First Frame
            m_controller->resume();
            return;
        case 1: // Playing
            return;
        case 4: { // Hold Last Frame: what follows it, looping in a looping playlist
            // The item's own playlist is asked for the successor, as it may differ from the one
            // shown; the shown one serves when the item has none.
            auto* owner = qobject_cast<engines::Playlist*>(item->playlist());
            if (!owner)
                owner = m_currentPlaylist;
            if (owner)
                m_controller->cueClip(owner->nextValidPlaylistItemAfterItem(item.get(), true, true));
            return;
        }
        default:
            fromSelection = true;
            break;
        }
    }
    // Cue from the selection.
    if (!m_currentPlaylist)
        return;
    // The item passed in plays no part from here on: the topmost selected row is cued, or the
    // playlist's first item when nothing is selected. With neither, the call ends before the
    // controller's playlist is changed.
    engines::PlaylistItemRef target = selectedPlaylistItem();
    if (!target)
        target = m_currentPlaylist->firstPlaylistItem();
    if (!target)
        return;
    // Playlist first, then the clip: doubleClick and the skips to either end keep the same order.
    m_controller->setPlaylist(m_currentPlaylist);
    m_controller->cueClip(target);
}

void PlaylistViewController::playFirstSelectedClip()
{
    performPlay(false, selectedPlaylistItem());
}

// A false argument does nothing. With true, a playing current item is paused, and other states
// follow performPlay's rules.
void PlaylistViewController::performPlayOnPlaylistItem(bool play)
{
    if (play)
        performPlay(true, nullptr);
}

// Cues the row at once, without looking at what is playing. The table passes -1 for a click
// without a valid row, and without an output engine nothing is cued.
void PlaylistViewController::doubleClick(int row)
{
    if (!m_controller || !m_controller->outputEngine() || row < 0)
        return;
    const engines::PlaylistItemRef item = m_model->itemAtRow(row);
    if (!item)
        return;
    if (m_currentPlaylist && m_controller->playlist() != m_currentPlaylist)
        m_controller->setPlaylist(m_currentPlaylist);
    m_controller->cueClip(item);
}

void PlaylistViewController::pauseButtonPushed()
{
    if (m_controller)
        m_controller->pause();
    setFocusToTable();
}

void PlaylistViewController::stopButtonPushed()
{
    if (m_controller)
        m_controller->stopPlayback();
    setFocusToTable();
}

void PlaylistViewController::skipToNextButtonPushed()
{
    if (m_controller) {
        // Skipping ahead moves the controller to the shown playlist first, even when it held
        // another one.
        m_controller->setPlaylist(m_currentPlaylist);
        m_controller->skipToNext();
    }
    setFocusToTable();
}

void PlaylistViewController::skipToPreviousButtonPushed()
{
    if (m_controller)
        m_controller->skipToPrevious();
    setFocusToTable();
}

// Run by a long press on the back button. A playlist without a first item leaves the controller's
// playlist and clip as they are; the focus returns to the table in either case.
void PlaylistViewController::skipToFirst()
{
    if (m_controller && m_currentPlaylist)
        if (const engines::PlaylistItemRef first = m_currentPlaylist->firstPlaylistItem()) {
            m_controller->setPlaylist(m_currentPlaylist);
            m_controller->cueClip(first);
        }
    setFocusToTable();
}

void PlaylistViewController::skipToLast()
{
    if (m_controller && m_currentPlaylist)
        if (const engines::PlaylistItemRef last = m_currentPlaylist->lastPlaylistItem()) {
            m_controller->setPlaylist(m_currentPlaylist);
            m_controller->cueClip(last);
        }
    setFocusToTable();
}

// The setting itself is changed by the click handler in connectControls before it calls this, so
// only the focus is left to restore. The same holds for loopButtonAction.
void PlaylistViewController::chainButtonAction()
{
    setFocusToTable();
}

void PlaylistViewController::loopButtonAction()
{
    setFocusToTable();
}

// --- selection commands ---

void PlaylistViewController::selectPreviousClipByPreservingCurrentSelection(bool extend)
{
    // m_lastSingleIndex, kept by updateSelectionDependantStuff, is the row last selected alone and
    // serves as the fixed end of an extended selection. With it at 5 and rows 3 to 5 selected,
    // extending adds row 2. With it at 3 and the same rows selected, the selection was drawn
    // downwards, so row 5 is dropped instead.
    const int n = m_model->rowCount();
    if (n == 0)
        return;
    const QLNIndexSet rows = selectedRowIndexes();
    if (rows.isEmpty()) {
        selectRowsAlone(QLNIndexSet(0));
        return;
    }
    const quint64 first = rows.firstIndex(), last = rows.lastIndex();
    if (!extend) {
        // From several rows the step starts at the topmost one: from rows 4 to 6, row 3 alone is
        // selected. At row 0 the selection stays as it is.
        if (first == 0)
            return;
        selectRowsAlone(QLNIndexSet(first - 1));
        scrollRowToVisible(first - 1);
        return;
    }
    if (m_lastSingleIndex == last) {
        if (first == 0)
            return;
        // Adding a row leaves more than one selected, so m_lastSingleIndex keeps its place for the
        // next extension.
        selectRowIndexes(QLNIndexSet(first - 1), true);
        scrollRowToVisible(first - 1);
    } else {
        if (last == first)
            return;
        // Dropping rows one by one leads back to a single row, from which the next extending call
        // adds rows above.
        QLNIndexSet smaller = rows;
        smaller.removeIndex(last);
        selectRowsAlone(smaller);
        scrollRowToVisible(smaller.lastIndex());
    }
}

void PlaylistViewController::selectNextClipByPreservingCurrentSelection(bool extend)
{
    // Mirrors the previous method, comparing the fixed end with the first row. With it at 3 and
    // rows 3 to 5 selected, extending adds row 6; with it at 5, row 3 is dropped. Without extend
    // the step starts at the bottommost row.
    const int n = m_model->rowCount();
    if (n == 0)
        return;
    const QLNIndexSet rows = selectedRowIndexes();
    if (rows.isEmpty()) {
        selectRowsAlone(QLNIndexSet(0));
        return;
    }
    const quint64 first = rows.firstIndex(), last = rows.lastIndex();
    if (!extend) {
        // There is no wrap at the end: with 10 rows and row 9 the last selected, 9 + 1 >= 10 ends
        // the call.
        if (last + 1 >= quint64(n))
            return;
        selectRowsAlone(QLNIndexSet(last + 1));
        scrollRowToVisible(last + 1);
        return;
    }
    if (m_lastSingleIndex == first) {
        if (last + 1 >= quint64(n))
            return;
        selectRowIndexes(QLNIndexSet(last + 1), true);
        scrollRowToVisible(last + 1);
    } else {
        if (last == first)
            return;
        QLNIndexSet smaller = rows;
        smaller.removeIndex(first);
        selectRowsAlone(smaller);
        scrollRowToVisible(first);
    }
}

void PlaylistViewController::stepPlaylist(int step)
{
    if (!m_session)
        return;
    const QList<::Playlist*> all = m_session->playlists();
    const qsizetype at = all.indexOf(static_cast<::Playlist*>(m_currentPlaylist.data()));
    // A shown playlist that isn't in the session's list makes either step go to the first one.
    // Otherwise the ends hold: at index 0 a step of -1 gives -1, and nothing changes.
    const qsizetype to = at < 0 ? 0 : at + step;
    if (to < 0 || to >= all.size())
        return;
    if (auto* p = dynamic_cast<engines::Playlist*>(all.at(to)))
        setCurrentPlaylist(p);
}

// Also true without a session or a shown playlist and for an empty list; isShowingLastPlaylist
// answers the same way in those cases.
bool PlaylistViewController::isShowingFirstPlaylist() const
{
    if (!m_session || !m_currentPlaylist)
        return true;
    const QList<::Playlist*> all = m_session->playlists();
    return all.isEmpty() || all.first() == static_cast<::Playlist*>(m_currentPlaylist.data());
}

bool PlaylistViewController::isShowingLastPlaylist() const
{
    if (!m_session || !m_currentPlaylist)
        return true;
    const QList<::Playlist*> all = m_session->playlists();
    return all.isEmpty() || all.last() == static_cast<::Playlist*>(m_currentPlaylist.data());
}

// Called when another playlist is shown and when the session's list changes, since either can
// change what the two methods above answer.
void PlaylistViewController::shownPlaylistDidChange()
{
    if (m_windowController)
        m_windowController->updateStreamDeckButtons();
}

void PlaylistViewController::showNextPlaylist()
{
    stepPlaylist(1);
}

void PlaylistViewController::showPreviousPlaylist()
{
    stepPlaylist(-1);
}

void PlaylistViewController::addNewPlaylist()
{
    if (!m_session)
        return;
    if (auto* p = dynamic_cast<engines::Playlist*>(m_session->addNewPlaylist()))
        setCurrentPlaylist(p);
}

// Makes a new item from each clip, skipping null pointers, and inserts them as one run at the
// topmost selected row if that is asked for and a row is selected, else at the end. The new rows
// become the selection.
void PlaylistViewController::addClips(const QList<const ::ClipMarkerInfo*>& clips, bool atTopSelectedPosition)
{
    if (!m_currentPlaylist || clips.isEmpty())
        return;
    QList<engines::PlaylistItemRef> made;
    for (const ::ClipMarkerInfo* clip : clips)
        if (clip)
            made << std::make_shared<engines::VantrelPlaylistItem>(*clip);
    if (made.isEmpty())
        return;
    const QLNIndexSet selected = selectedRowIndexes();
    const quint64 at = atTopSelectedPosition && !selected.isEmpty()
                           ? selected.firstIndex()
                           : quint64(m_currentPlaylist->playlistItemsCount());
    QLNIndexSet range;
    // The run is sized by the items made, not by the clips passed: 5 clips, one of them null,
    // inserted at row 2 take rows 2 to 5.
    range.addIndexesInRange({at, quint64(made.size())});
    m_currentPlaylist->insertPlaylistItems(made, range, false);
    selectRowsAlone(range);
}

// --- editing ---

void PlaylistViewController::removeSelectedPlaylistItems()
{
    if (!m_currentPlaylist)
        return;
    const QLNIndexSet rows = selectedRowIndexes();
    if (rows.isEmpty())
        return;
    // Whether the current clip goes with the rows has to be settled before the removal, because
    // afterwards the same indexes no longer lead to the same items.
    const engines::PlaylistItemRef current = m_controller ? m_controller->currentPlaylistItem() : nullptr;
    bool removesCurrent = false;
    for (const engines::PlaylistItemRef& item : playlistItemsAtIndexes(rows))
        removesCurrent |= item == current;
    m_currentPlaylist->removePlaylistItemsAtIndexes(rows, false);
    // Losing the current clip cues the first item that remains; when none remains, nothing is
    // cued.
    if (removesCurrent && m_controller)
        if (const engines::PlaylistItemRef first = m_currentPlaylist->firstPlaylistItem())
            m_controller->cueClip(first);
}

bool PlaylistViewController::areYouSureToDeleteSelection()
{
    return QLNAlertUtilities::runWarningAlertPanelWithTitle(
               QStringLiteral("Warning!"),
               QStringLiteral("Are you sure you want to delete the selected clip?"),
               {QStringLiteral("OK"), QStringLiteral("Cancel")}) != 1001;
}

// Steps through whole rates: of playbackRates, just -1, 0 and 1 pass the test. From 0.5 the next
// is 1, from -0.25 it is 0, and at 1 none is greater, so the last entry, 1, comes back. Without a
// selected item the answer is 0.
double PlaylistViewController::nextPlaybackRate() const
{
    const engines::PlaylistItemRef item = selectedPlaylistItem();
    if (!item)
        return 0;
    for (double r : playbackRates())
        if ((std::fabs(r) >= 1 || r == 0) && r > item->definedRate())
            return r;
    return playbackRates().last();
}

// Walks the same list backwards to the nearest whole rate below: from 0.5 it is 0, from -0.25 it
// is -1, and at -1 the first entry, -1, comes back.
double PlaylistViewController::previousPlaybackRate() const
{
    const engines::PlaylistItemRef item = selectedPlaylistItem();
    if (!item)
        return 0;
    const QList<double>& rates = playbackRates();
    for (auto it = rates.crbegin(); it != rates.crend(); ++it)
        if ((std::fabs(*it) >= 1 || *it == 0) && *it < item->definedRate())
            return *it;
    return rates.first();
}

// --- keyboard ---

bool PlaylistViewController::tableViewDidBecomeFirstResponder(KeyDownTableViewVantrel*)
{
    // handleKeyDown refuses every key while this is false, so it has to follow the table's focus.
    m_isFirstResponder = true;
    if (m_delegate)
        m_delegate->playlistViewControllerDidBecomeFirstResponder(this);
    m_table->viewport()->update();
    return true;
}

bool PlaylistViewController::tableViewDidResignFirstResponder(KeyDownTableViewVantrel*)
{
    m_isFirstResponder = false;
    if (m_delegate)
        m_delegate->playlistViewControllerDidResignFirstResponder(this);
    m_table->viewport()->update();
    return true;
}

// True means that the event was used here, false that it was not. A digit is tried first, then
// each character in turn; one used character makes the whole event count as used.
std::optional<bool> PlaylistViewController::handleKeyDown(QKeyEvent* event)
{
    if (!event || !m_isFirstResponder)
        return false;
    const QLNKeyEventAdapter key(*event);
    const uint64_t flags = key.modifierFlags();
    const bool command = flags & QLNKeyEventAdapter::Command;
    const bool option = flags & QLNKeyEventAdapter::Option;
    const bool shift = flags & QLNKeyEventAdapter::Shift;
    // Means no Command, Option or Shift; another modifier doesn't count against it.
    const bool none = !command && !option && !shift;
    t_eventModifiers = event->modifiers();
    // Clears the stored modifiers on every way out, so that a later button click asks the keyboard
    // instead of finding the state of a past key.
    struct Reset {
        ~Reset() { t_eventModifiers.reset(); }
    } reset;

    // A digit gives the selected recorded clips the input of that place.
    const int digit = QLNKeyboardUtility::numericKeyboardValueForKeyCode(key.keyCode());
    // Digit 1 stands for input index 0. The digit counts as used even when there is no such input
    // or no fitting selection; with a modifier held it goes on to performKey.
    if (digit >= 1 && none) {
        assignInputOfPlace(digit - 1);
        return true;
    }

    bool handled = false;
    const KeyModifiers modifiers{command, option, shift, none};
    // Lower case lets one label match with and without Shift or Caps Lock; whether Shift is held
    // is judged from the modifiers.
    for (const QChar ch : key.charactersIgnoringModifiers().toLower())
        handled |= performKey(ch.unicode(), modifiers);
    return handled;
}

void PlaylistViewController::assignInputOfPlace(int index)
{
    QLNVantrelInputEngine* engine = m_session ? m_session->inputEngineAtIndex(index) : nullptr;
    if (!engine)
        return;
    for (const engines::PlaylistItemRef& item : currentlySelectedVantrelPlaylistItems()) {
        // The unchecked cast rests on the predicate that has already filtered these items.
        auto* clip = static_cast<engines::VantrelPlaylistItem*>(item.get());
        if (clip->input() != engine)
            clip->setInput(engine);
    }
}

// The letters: areas, playlist settings and commands.
bool PlaylistViewController::performKey(char16_t ch, const KeyModifiers& m)
{
    // Each case either acts or clears performed, which reports the key as unused. Characters
    // without a case here go on to performTransportKey.
    const bool command = m.command, option = m.option, shift = m.shift, none = m.none;
    QLNVantrelWindowController* window = m_windowController;
    bool performed = true;
    switch (ch) {
    case u'b':
        if (none && window)
            window->showAndActiveClipsMarkersArea();
        else
            performed = false;
        break;
    case u'c':
        if (option && m_currentPlaylist)
            m_currentPlaylist->setChain(!m_currentPlaylist->chain());
        else
            performed = false;
        break;
    case u'e':
        if (command && !option && !shift && m_exportPlaylist)
            m_exportPlaylist();
        else
            performed = false;
        break;
    case u'k':
        // Pauses whatever modifiers are held, and counts as used even without a controller.
        if (m_controller)
            m_controller->pause();
        break;
    case u'l':
        if (option && m_currentPlaylist)
            m_currentPlaylist->setLoop(!m_currentPlaylist->loop());
        else
            performed = false;
        break;
    // Without a window or its playlists list, Command-Shift-N still makes and shows a playlist,
    // through addNewPlaylist.
    case u'n':
        // The window's playlists list makes it and opens its name for editing.
        if (command && shift && window && window->playlistTarget())
            window->playlistTarget()->addNewPlaylistAndStartEditingName(true);
        else if (command && shift)
            addNewPlaylist();
        else
            performed = false;
        break;
    case u'r':
        if (command && m_rateEditor)
            m_rateEditor();
        else
            performed = false;
        break;
    case u's':
        if (none && window)
            window->showAndActiveInputsArea();
        else
            performed = false;
        break;
    case u'u':
        if (none && window)
            window->showAndActiveOutputsArea();
        else
            performed = false;
        break;
    case u'v':
        if (none && window)
            window->activePodsZone();
        else
            performed = false;
        break;
    default:
        return performTransportKey(ch, m);
    }
    return performed;
}

// Play, playlists, areas by tab, removal and the arrows.
bool PlaylistViewController::performTransportKey(char16_t ch, const KeyModifiers& m)
{
    const bool command = m.command, option = m.option, shift = m.shift, none = m.none;
    QLNVantrelWindowController* window = m_windowController;
    bool performed = true;
    switch (ch) {
    case u' ':
        // Option plays from the selection, since performPlay sees the same modifiers through
        // optionHeld; without it a playing clip pauses and a paused one resumes. The key is used
        // up even when there is no output.
        if (m_controller && m_controller->outputEngine())
            performPlay(true, option ? selectedPlaylistItem() : m_controller->currentPlaylistItem());
        break;
    case u'(':
        // Shift isn't tested, because many keyboard layouts need it to type the bracket.
        if (command)
            showPreviousPlaylist();
        else
            performed = false;
        break;
    case u')':
        if (command)
            showNextPlaylist();
        else
            performed = false;
        break;
    case u'\t':
        if (none && window)
            window->nextArea();
        else
            performed = false;
        break;
    case kBackTab:
        if (shift && !command && !option && window)
            window->previousArea();
        else
            performed = false;
        break;
    // The rows go at once, with no question asked, whatever modifiers are held.
    case kDelete:
    case kForwardDelete:
    case kDeleteCharFunctionKey:
        removeSelectedPlaylistItems();
        break;
    case kLeftArrow:
        if (none) {
            // Swallowed: the arrows move nothing here.
        } else if (option && !command && !shift) {
            if (m_controller)
                m_controller->skipToPrevious();
        } else if (command && option && !shift) {
            if (m_controller)
                m_controller->gotoXSecondsOfPreviousClipEnd(5);
        } else {
            performed = false;
        }
        break;
    case kRightArrow:
        // performed stays true, so the plain right arrow is used up just like the left one.
        if (none) {
        } else if (option && !command && !shift) {
            if (m_controller)
                m_controller->skipToNext();
        } else if (command && option && !shift) {
            if (m_controller)
                m_controller->gotoXSecondsBeforeEndOfCurrentClip(5);
        } else {
            performed = false;
        }
        break;
    default:
        performed = false;
        break;
    }
    return performed;
}

} // namespace app
