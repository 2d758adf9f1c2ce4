#pragma once
// The playlists pane of the main window: a title bar, the shown playlist's name in a field that
// edits only while renaming, an options menu listing the session's playlists with a new one, and
// the playlist table below. One playlist is selected (the session's playlists in their sorted
// order) and shown in the table; the pane steps to the previous or next one and reports whether
// the first or last is showing, which the window's Stream Deck keys read. As the window's playlist
// command target it answers the playlist list's commands itself and hands the rest to the table.
// Main thread only.
#include <QPointer>
#include <QWidget>
#include <functional>

#include "app/playlists/ImprovedEditingTextField.h"
#include "app/playlists/PlaylistViewController.h"

class BlackBackgroundTitleBarView;
class Playlist;
class QFrame;
class QLabel;
class QMenu;
class QLNVantrelSession;

namespace app
{

class PlaylistsViewController : public QWidget,
                                public PlaylistViewControllerDelegate,
                                public ImprovedEditingTextFieldDelegate,
                                public QLNCommandPlaylistTarget
{
    Q_OBJECT
    // What the surfaces' dotted key paths read ("playlistsViewController.playlistViewController.…").
    Q_PROPERTY(QObject* playlistViewController READ playlistViewControllerObject CONSTANT)
    Q_PROPERTY(bool isShowingFirstPlaylist READ isShowingFirstPlaylist NOTIFY isShowingFirstPlaylistChanged)
    Q_PROPERTY(bool isShowingLastPlaylist READ isShowingLastPlaylist NOTIFY isShowingLastPlaylistChanged)

public:
    // The tag of the options menu's playlist entries ("play").
    static constexpr int kPlaylistMenuItemTag = 0x706C6179;

    explicit PlaylistsViewController(QWidget* parent = nullptr);
    ~PlaylistsViewController() override;

    void setSession(QLNVantrelSession* session);
    QLNVantrelSession* session() const { return m_session; }
    PlaylistViewController* playlistViewController() const { return m_playlistViewController; }
    QObject* playlistViewControllerObject() const { return m_playlistViewController; }
    BlackBackgroundTitleBarView* headerView() const { return m_headerView; }
    QLabel* headerTitle() const { return m_headerTitle; }
    QFrame* selectionLine() const { return m_selectionLine; }
    ImprovedEditingTextField* playlistNameTextField() const { return m_playlistNameTextField; }
    QMenu* playlistsOptionsMenu() const { return m_playlistsOptionsMenu; }
    QColor headerTextColor() const;
    QColor playlistNameTextColor() const;
    bool isShowingFirstPlaylist() const override { return m_isShowingFirstPlaylist; }
    bool isShowingLastPlaylist() const override { return m_isShowingLastPlaylist; }
    // The array controller's selection: the shown playlist (none before a session).
    ::Playlist* selectedPlaylist() const { return m_selection; }
    void setSelectedPlaylist(::Playlist* playlist);

    // --- commands ---
    void showPreviousPlaylist() override;
    void showNextPlaylist() override;
    void showPlaylistsOptionsMenu();
    void addNewPlaylistAndStartEditingName(bool startEditing) override;
    void newPlaylistMenuItemAction() { addNewPlaylistAndStartEditingName(true); }
    void renamePlaylistMenuItemAction() { startEditingCurrentPlaylistName(); }
    void playlistMenuItemAction(QAction* item);
    void startEditingCurrentPlaylistName();
    void makePlaylistFirstResponder();
    // Rebuilds the options menu's playlist entries (before it opens).
    void menuNeedsUpdate();

    // System beeps go here (tests); empty: QApplication::beep.
    static void setBeepSink(std::function<void()> sink);
    static void beep();

    // --- the table's commands (the window's playlist target) ---
    QVariantList selectedVantrelPlaylistItems() const override;
    void playFirstSelectedClip() override;
    void performPlayOnPlaylistItem(bool play) override;
    void skipToFirst() override;
    void skipToPreviousButtonPushed() override;
    void skipToNextButtonPushed() override;
    void selectPreviousClipByPreservingCurrentSelection(bool extend) override;
    void selectNextClipByPreservingCurrentSelection(bool extend) override;
    QObject* playlistPlaybackControllerObject() const override;

    // --- delegate answers ---
    void playlistViewControllerDidBecomeFirstResponder(PlaylistViewController* controller) override;
    void playlistViewControllerDidResignFirstResponder(PlaylistViewController* controller) override;
    bool controlTextShouldEndEditing(ImprovedEditingTextField* field) override;
    void textFieldFinishedEditingWithModifications(ImprovedEditingTextField* field, bool unchanged) override;
    void textFieldPushedWithEvent(ImprovedEditingTextField* field, QMouseEvent* event) override;

signals:
    void isShowingFirstPlaylistChanged();
    void isShowingLastPlaylistChanged();

protected:
    // A click anywhere in the pane focuses the playlist table.
    void mousePressEvent(QMouseEvent* event) override;

private:
    void arrangedObjectsChanged();
    void selectionChanged();
    void updateNameField();

    BlackBackgroundTitleBarView* m_headerView = nullptr;
    QLabel* m_headerTitle = nullptr;
    ImprovedEditingTextField* m_playlistNameTextField = nullptr;
    PlaylistViewController* m_playlistViewController = nullptr;
    QWidget* m_playlistViewContainer = nullptr;
    QFrame* m_selectionLine = nullptr;
    QMenu* m_playlistsOptionsMenu = nullptr;
    QPointer<QLNVantrelSession> m_session;
    QPointer<::Playlist> m_selection;
    bool m_isShowingFirstPlaylist = true;
    bool m_isShowingLastPlaylist = true;
    QList<QMetaObject::Connection> m_sessionConnections;
    QMetaObject::Connection m_nameConnection;
    QMetaObject::Connection m_shownConnection;
};

} // namespace app
