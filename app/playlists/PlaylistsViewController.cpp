/*
 * Keeps one selected playlist in step between the name field, the options menu, the table and the
 * first/last flags. Menu choices, stepping, new playlists and the table's own changes go through
 * setSelectedPlaylist(), and selectionChanged() then updates the table, follows the playlist's
 * name and recomputes the flags. The table reports back by signal, and comparisons on both sides
 * stop the echo. A rename makes the field writable, and the end of editing locks it again, stores
 * the name and queues the focus back to the table.
 */
#include "app/playlists/PlaylistsViewController.h"

#include <QAction>
#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QVBoxLayout>

#include "app/playlists/PlaylistsLog.h"
#include "app/playlists/QLNPopUpButton.h"
#include "app/window/QLNVantrelWindowController.h"
#include "engines/playlists/Playlist.h"
#include "platform/appkit/BlackBackgroundTitleBarView.h"
#include "platform/foundation/Dispatch.h"
#include "session/model/QLNVantrelSession.h"

namespace app
{

namespace
{

// One function-local static serves the whole process, since the setter and beep() are static too.
// It is built on first use and starts empty.
std::function<void()>& beepSink()
{
    static std::function<void()> sink;
    return sink;
}

} // namespace

void PlaylistsViewController::setBeepSink(std::function<void()> sink)
{
    beepSink() = std::move(sink);
}

void PlaylistsViewController::beep()
{
    if (beepSink())
        beepSink()();
    else
        QApplication::beep();
}

PlaylistsViewController::PlaylistsViewController(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("playlistsViewController"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_headerView = new BlackBackgroundTitleBarView(this);
    m_headerView->setTitle(QString());
    m_headerView->setShowResizeCursor(true);
    m_headerView->setIsBeforeSplitDivider(false);
    auto* headerLayout = new QHBoxLayout(m_headerView);
    headerLayout->setContentsMargins(8, 2, 8, 2);
    m_headerTitle = new QLabel(QStringLiteral("Playlist"), m_headerView);
    m_headerTitle->setObjectName(QStringLiteral("headerTitle"));
    m_playlistNameTextField = new ImprovedEditingTextField(m_headerView);
    m_playlistNameTextField->setObjectName(QStringLiteral("playlistNameTextField"));
    m_playlistNameTextField->setReadOnly(true);
    // Not a focus stop while it shows the name only.
    m_playlistNameTextField->setFocusPolicy(Qt::NoFocus);
    m_playlistNameTextField->setFrame(false);
    m_playlistNameTextField->setDelegate(this);
    headerLayout->addWidget(m_headerTitle);
    // The stretch of 1 gives the name field the width the title label leaves over.
    headerLayout->addWidget(m_playlistNameTextField, 1);
    layout->addWidget(m_headerView);
    m_selectionLine = new QFrame(this);
    m_selectionLine->setObjectName(QStringLiteral("selectionLine"));
    m_selectionLine->setFrameShape(QFrame::HLine);
    layout->addWidget(m_selectionLine);

    m_playlistViewContainer = new QWidget(this);
    auto* containerLayout = new QVBoxLayout(m_playlistViewContainer);
    containerLayout->setContentsMargins(0, 0, 0, 0);
    m_playlistViewController = new PlaylistViewController(m_playlistViewContainer);
    containerLayout->addWidget(m_playlistViewController);
    layout->addWidget(m_playlistViewContainer, 1);
    m_playlistViewController->setDelegate(this);
    m_playlistNameTextField->setNextResponder(m_playlistViewController->tableView());
    // The name field and the options menu are the pane's playlist selector.
    m_playlistViewController->playlistPopupButton()->hide();
    // Whatever else shows another playlist in the table (its keys, its own stepping) moves the
    // selection with it.
    m_shownConnection =
        connect(m_playlistViewController, &PlaylistViewController::currentPlaylistChanged, this, [this] {
            ::Playlist* shown = m_playlistViewController->currentPlaylist();
            // selectionChanged() stores the selection before it sets the table's playlist, so the
            // signal it causes compares equal here and goes no further. A table showing nothing
            // leaves the selection as it was.
            if (shown && shown != m_selection.data())
                setSelectedPlaylist(shown);
        });

    // The title follows the title bar's text colour, the name the pane's focus.
    const auto colour = [this] {
        // Each palette is copied, changed in one role and set back, so its other colours survive.
        QPalette p = m_headerTitle->palette();
        p.setColor(QPalette::WindowText, headerTextColor());
        m_headerTitle->setPalette(p);
        QPalette n = m_playlistNameTextField->palette();
        n.setColor(QPalette::Text, playlistNameTextColor());
        m_playlistNameTextField->setPalette(n);
    };
    connect(m_headerView, &BlackBackgroundTitleBarView::textColorChanged, this, colour);
    connect(m_headerView, &BlackBackgroundTitleBarView::isColoredChanged, this, colour);
    // The connections above report later changes only, so the first colours are applied by hand.
    colour();

    m_playlistsOptionsMenu = new QMenu(this);
    m_playlistsOptionsMenu->setObjectName(QStringLiteral("playlistsOptionsMenu"));
    m_playlistsOptionsMenu->addAction(QStringLiteral("New Playlist"), this,
                                      [this] { newPlaylistMenuItemAction(); });
    m_playlistsOptionsMenu->addAction(QStringLiteral("Rename Playlist"), this,
                                      [this] { renamePlaylistMenuItemAction(); });
    // The fixed commands stay above this line; menuNeedsUpdate() appends the playlists below it.
    m_playlistsOptionsMenu->addSeparator();
    // Rebuilding at each opening keeps names, check marks and the playing suffix current without
    // following every playlist.
    connect(m_playlistsOptionsMenu, &QMenu::aboutToShow, this, [this] { menuNeedsUpdate(); });
}

PlaylistsViewController::~PlaylistsViewController()
{
    // These lambdas use members of this class, and QObject would cut the connections only in its
    // own destructor, after those members are gone.
    for (const QMetaObject::Connection& c : m_sessionConnections)
        disconnect(c);
    disconnect(m_nameConnection);
    // The table outlives this part of the pane and tells of its last playlist when it goes.
    disconnect(m_shownConnection);
    // Field and table are child widgets that ~QWidget deletes later, so they must not keep a
    // delegate pointer to this part by then.
    m_playlistNameTextField->setDelegate(nullptr);
    m_playlistViewController->setDelegate(nullptr);
}

void PlaylistsViewController::setSession(QLNVantrelSession* session)
{
    // Without this, a previous session that is still alive would keep refreshing the flags.
    for (const QMetaObject::Connection& c : m_sessionConnections)
        disconnect(c);
    m_sessionConnections.clear();
    m_session = session;
    // The table needs the session first, because its current playlist is read below as the
    // selection.
    m_playlistViewController->setSession(session);
    if (session)
        m_sessionConnections << connect(session, &QLNVantrelSession::playlistsChanged, this,
                                        [this] { arrangedObjectsChanged(); });
    // The table shows a playlist of its own choosing first: that one is the selection.
    m_selection = m_playlistViewController->currentPlaylist();
    // If the table shows nothing, the session's first playlist is taken, and selectionChanged()
    // hands it to the table.
    if (!m_selection && session && session->playlistsCount() > 0)
        m_selection = session->playlistAtIndex(0);
    selectionChanged();
}

QColor PlaylistsViewController::headerTextColor() const
{
    return m_headerView->textColor();
}

// The fourth value is alpha: 217 of 255 is white at about 85 % opacity, 140 at about 55 %.
QColor PlaylistsViewController::playlistNameTextColor() const
{
    // Label colour while the pane is marked, the secondary label colour otherwise.
    return m_headerView->isColored() ? QColor(255, 255, 255, 217) : QColor(255, 255, 255, 140);
}

// Null is accepted: the name goes blank and both flags become true, while the table keeps the
// playlist it shows.
void PlaylistsViewController::setSelectedPlaylist(::Playlist* playlist)
{
    m_selection = playlist;
    selectionChanged();
}

void PlaylistsViewController::selectionChanged()
{
    // The table is set only for an engines::Playlist, and only when it shows a different one,
    // which also ends the round trip when the table started the change.
    if (auto* p = dynamic_cast<engines::Playlist*>(m_selection.data()))
        if (m_playlistViewController->currentPlaylist() != p)
            m_playlistViewController->setCurrentPlaylist(p);
    // The former playlist is dropped first, so that only renames of the selected one reach the
    // field. Disconnecting an empty connection does nothing.
    disconnect(m_nameConnection);
    if (auto* p = dynamic_cast<engines::Playlist*>(m_selection.data()))
        m_nameConnection =
            connect(p, &engines::Playlist::playlistDisplayNameChanged, this, [this] { updateNameField(); });
    updateNameField();
    arrangedObjectsChanged();
}

// Works out the flags from the selection's index. Of three playlists, index 0 gives first only,
// index 1 neither and index 2 last only (2 + 1 == 3); a single playlist gives both. No selection,
// or one not in the list, gives -1 and sets both, like the initial values.
void PlaylistsViewController::arrangedObjectsChanged()
{
    const QList<::Playlist*> all = m_session ? m_session->playlists() : QList<::Playlist*>();
    const qsizetype i = m_selection ? all.indexOf(m_selection.data()) : -1;
    const bool first = i < 0 || i == 0;
    const bool last = i < 0 || i + 1 == all.size();
    const bool firstChanged = first != m_isShowingFirstPlaylist,
               lastChanged = last != m_isShowingLastPlaylist;
    // Both flags are stored before either signal goes out, so a slot that reads the pair never
    // sees one old and one new value.
    m_isShowingFirstPlaylist = first;
    m_isShowingLastPlaylist = last;
    if (firstChanged)
        emit isShowingFirstPlaylistChanged();
    if (lastChanged)
        emit isShowingLastPlaylistChanged();
    // Runs even when neither flag changed. The window can be null, and then there are no keys to
    // update.
    if (QLNVantrelWindowController* window = m_playlistViewController->vantrelWindowController())
        window->updateStreamDeckButtons();
}

void PlaylistsViewController::updateNameField()
{
    // A change arriving during a rename must not overwrite what the user is typing.
    if (m_playlistNameTextField->isEditing())
        return;
    m_playlistNameTextField->setText(m_selection ? m_selection->playlistDisplayName() : QString());
}

// --- commands ---

void PlaylistsViewController::showPreviousPlaylist()
{
    // Steps back in the session's order without wrapping: index 2 goes to 1, index 0 stays.
    const QList<::Playlist*> all = m_session ? m_session->playlists() : QList<::Playlist*>();
    const qsizetype i = m_selection ? all.indexOf(m_selection.data()) : -1;
    // With no selection, or one no longer in the list, there is nothing to step from, so the first
    // playlist is taken.
    if (i < 0) {
        if (!all.isEmpty())
            setSelectedPlaylist(all.first());
        return;
    }
    if (i - 1 >= 0)
        setSelectedPlaylist(all.at(i - 1));
}

void PlaylistsViewController::showNextPlaylist()
{
    // Steps forward without wrapping: with three playlists, index 1 goes to 2, and at 2 the test 3
    // < 3 fails and the selection stays.
    const QList<::Playlist*> all = m_session ? m_session->playlists() : QList<::Playlist*>();
    const qsizetype i = m_selection ? all.indexOf(m_selection.data()) : -1;
    // As in showPreviousPlaylist(), a lost selection restarts at the first playlist, not the
    // second.
    if (i < 0) {
        if (!all.isEmpty())
            setSelectedPlaylist(all.first());
        return;
    }
    if (i + 1 < all.size())
        setSelectedPlaylist(all.at(i + 1));
}

void PlaylistsViewController::showPlaylistsOptionsMenu()
{
    makePlaylistFirstResponder();
    const QRect frame = m_playlistNameTextField->geometry();
    // The field's geometry is in its parent's coordinates, so the parent does the mapping to the
    // screen. A field at x 60 with its bottom at 21 opens the menu at (60, 26) of the header.
    QWidget* superview = m_playlistNameTextField->parentWidget();
    // Just under the name field (the platform's y − 5 in its upward coordinates).
    m_playlistsOptionsMenu->popup(superview->mapToGlobal(QPoint(frame.x(), frame.bottom() + 5)));
}

void PlaylistsViewController::menuNeedsUpdate()
{
    // actions() returns a copy of the list, so entries can be removed while looping. The fixed
    // entries have no tag, which reads as 0, and so they stay.
    for (QAction* a : m_playlistsOptionsMenu->actions())
        if (a->property("tag").toInt() == kPlaylistMenuItemTag) {
            m_playlistsOptionsMenu->removeAction(a);
            // removeAction() does not delete the action. Deletion waits for the event loop, in
            // case the action is still delivering its signal.
            a->deleteLater();
        }
    if (!m_session)
        return;
    for (::Playlist* p : m_session->playlists()) {
        QString title = p->playlistDisplayName();
        if (auto* e = dynamic_cast<engines::Playlist*>(p); e && e->isPlaying())
            title += QStringLiteral(" (Playing)");
        QAction* item = m_playlistsOptionsMenu->addAction(title);
        item->setProperty("tag", kPlaylistMenuItemTag);
        // Stored as QObject* because playlistMenuItemAction() asks for exactly that type before
        // casting back.
        item->setData(QVariant::fromValue(static_cast<QObject*>(p)));
        item->setCheckable(true);
        item->setChecked(p == m_selection.data());
        connect(item, &QAction::triggered, this, [this, item] { playlistMenuItemAction(item); });
    }
}

void PlaylistsViewController::playlistMenuItemAction(QAction* item)
{
    // A null item, missing data or an object of another type all end as null, and the selection is
    // left alone.
    auto* p = item ? qobject_cast<::Playlist*>(item->data().value<QObject*>()) : nullptr;
    if (!p)
        return;
    setSelectedPlaylist(p);
}

void PlaylistsViewController::addNewPlaylistAndStartEditingName(bool startEditing)
{
    if (!m_session)
        return;
    ::Playlist* p = m_session->addNewPlaylist();
    if (!p)
        return;
    // Selected before editing starts, so that the field holds the new playlist's name and the
    // finished rename goes to it.
    setSelectedPlaylist(p);
    if (startEditing)
        startEditingCurrentPlaylistName();
}

void PlaylistsViewController::startEditingCurrentPlaylistName()
{
    // Must come before the focus moves: when the table loses focus,
    // playlistViewControllerDidResignFirstResponder() checks this state and unmarks the pane if
    // the field is still read-only.
    m_playlistNameTextField->setReadOnly(false);
    m_playlistNameTextField->setFocusPolicy(Qt::StrongFocus);
    m_playlistNameTextField->setFocus(Qt::OtherFocusReason);
    m_playlistNameTextField->editableChanged();
    // With the whole name selected, the first typed character replaces it.
    m_playlistNameTextField->selectAll();
}

void PlaylistsViewController::makePlaylistFirstResponder()
{
    m_playlistViewController->tableView()->setFocus(Qt::OtherFocusReason);
}

void PlaylistsViewController::mousePressEvent(QMouseEvent* event)
{
    QWidget::mousePressEvent(event);
    makePlaylistFirstResponder();
}

// --- the table's commands ---

QVariantList PlaylistsViewController::selectedVantrelPlaylistItems() const
{
    // This and the calls below pass straight to the table, which the constructor creates, so no
    // null check is needed.
    return m_playlistViewController->selectedVantrelPlaylistItems();
}

void PlaylistsViewController::playFirstSelectedClip()
{
    m_playlistViewController->playFirstSelectedClip();
}

void PlaylistsViewController::performPlayOnPlaylistItem(bool play)
{
    m_playlistViewController->performPlayOnPlaylistItem(play);
}

void PlaylistsViewController::skipToFirst()
{
    m_playlistViewController->skipToFirst();
}

void PlaylistsViewController::skipToPreviousButtonPushed()
{
    m_playlistViewController->skipToPreviousButtonPushed();
}

void PlaylistsViewController::skipToNextButtonPushed()
{
    m_playlistViewController->skipToNextButtonPushed();
}

void PlaylistsViewController::selectPreviousClipByPreservingCurrentSelection(bool extend)
{
    m_playlistViewController->selectPreviousClipByPreservingCurrentSelection(extend);
}

void PlaylistsViewController::selectNextClipByPreservingCurrentSelection(bool extend)
{
    m_playlistViewController->selectNextClipByPreservingCurrentSelection(extend);
}

QObject* PlaylistsViewController::playlistPlaybackControllerObject() const
{
    return m_playlistViewController->playlistPlaybackControllerObject();
}

// --- delegate answers ---

void PlaylistsViewController::playlistViewControllerDidBecomeFirstResponder(PlaylistViewController*)
{
    // playlistNameTextColor() depends on this mark; the isColoredChanged connection made in the
    // constructor recolours the name.
    m_headerView->setIsColored(true);
}

void PlaylistsViewController::playlistViewControllerDidResignFirstResponder(PlaylistViewController*)
{
    // Renaming keeps the pane marked.
    if (m_playlistNameTextField->isReadOnly())
        m_headerView->setIsColored(false);
}

// Refuses to end editing while the name field is empty, with a beep. Only the length counts, so a
// single space is accepted. Other fields may always end.
bool PlaylistsViewController::controlTextShouldEndEditing(ImprovedEditingTextField* field)
{
    if (field != m_playlistNameTextField || !field->text().isEmpty())
        return true;
    beep();
    return false;
}

void PlaylistsViewController::textFieldFinishedEditingWithModifications(ImprovedEditingTextField* field,
                                                                        bool unchanged)
{
    if (field != m_playlistNameTextField)
        return;
    // Locked again first, so the next click opens the menu and a later loss of focus by the table
    // can unmark the pane.
    field->setReadOnly(true);
    field->setFocusPolicy(Qt::NoFocus);
    field->adjustSize();
    if (!unchanged && m_selection && !field->text().isEmpty()) {
        // Logged before the rename, while the playlist still returns its old name. Passing both
        // names to one arg() call keeps a "%2" inside the old name from being replaced.
        playlists::log(QStringLiteral("Playlist: Renamed \"%1\" to \"%2\"")
                           .arg(m_selection->playlistDisplayName(), field->text()),
                       2);
        m_selection->setPlaylistDisplayName(field->text());
    }
    // Also needed when nothing was stored, to put the playlist's own name back in the field.
    updateNameField();
    // Once the field's own handling of the key or click is over.
    QPointer<PlaylistsViewController> self(this);
    // The pane may be destroyed before the queued block runs; the QPointer is null by then and the
    // block does nothing.
    dispatch::main()->async([self] {
        if (self)
            self->makePlaylistFirstResponder();
    });
}

void PlaylistsViewController::textFieldPushedWithEvent(ImprovedEditingTextField* field, QMouseEvent*)
{
    // A read-only field acts as the menu's button; during a rename, clicks do not open the menu.
    if (field == m_playlistNameTextField && field->isReadOnly())
        showPlaylistsOptionsMenu();
}

} // namespace app
