#pragma once
// One playlist of the session as a table in the main window's playlist area, and the operator's
// transport for playlist playback: it drives the session's playlist playback controller (cue,
// play, pause, resume, stop, skip), routes it to a video output, shows the elapsed and remaining
// time and two progress bars while the controller has an output, turns key presses in the table
// into playlist and window commands, and keeps the rows in step with the playlist.
//
// Main thread only. Engine signals that may come from other threads (inputs and outputs enabled,
// their names) are queued to this object before they touch a widget.
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>

#include "app/commands/QLNOperatorCommandTargets.h"
#include "app/widgets/KeyDownTableViewVantrel.h"
#include "core/text/QLNIndexSet.h"
#include "engines/playlists/PlaylistPlaybackController.h"
#include "platform/devices/QLNTimeFormatter.h"

class ClipMarkerInfo;
class ExportLocation;
class QAction;
class QLabel;
class QLNLongPressButton;
class QLNVantrelSession;
class QMenu;
class QMimeData;
class QPushButton;
class QVBoxLayout;
class PlaybackProgressionView;
class QLNPopUpButton;

namespace app
{

class PlaylistItemTableCellView;
class PlaylistRateEditor;
class PlaylistTableModel;
class PlaylistViewController;
class QLNVantrelWindowController;

class PlaylistViewControllerDelegate
{
public:
    virtual ~PlaylistViewControllerDelegate() = default;
    virtual void playlistViewControllerDidBecomeFirstResponder(PlaylistViewController* controller) = 0;
    virtual void playlistViewControllerDidResignFirstResponder(PlaylistViewController* controller) = 0;
};

class PlaylistViewController : public QWidget,
                               public KeyDownTableViewVantrelDelegate,
                               public KeyDownTableViewVantrelDataSource,
                               public QLNCommandPlaylistTarget
{
    Q_OBJECT
    Q_PROPERTY(QVariantList selectedVantrelPlaylistItems READ selectedVantrelPlaylistItems NOTIFY
                   selectedVantrelPlaylistItemsChanged)

public:
    // User defaults of the counter menu (the elapsed key is spelled as the application has
    // always stored it).
    static inline const QString kShowPlaylistRemainingKey =
        QStringLiteral("QLNPlaylistShowPlaylistRemaining");
    static inline const QString kShowPlaylistElapsedKey = QStringLiteral("QLNPlaylistShowPlaylistElasped");
    static constexpr int kTimingIntervalMs = 40;

    explicit PlaylistViewController(QWidget* parent = nullptr);
    ~PlaylistViewController() override;

    // --- state ---
    engines::PlaylistPlaybackController* playlistPlaybackController() const { return m_controller; }
    void setPlaylistPlaybackController(engines::PlaylistPlaybackController* controller);
    engines::Playlist* currentPlaylist() const { return m_currentPlaylist; }
    void setCurrentPlaylist(engines::Playlist* playlist);
    QLNVantrelSession* session() const { return m_session; }
    void setSession(QLNVantrelSession* session);
    QLNVantrelWindowController* vantrelWindowController() const { return m_windowController; }
    void setVantrelWindowController(QLNVantrelWindowController* controller)
    {
        m_windowController = controller;
    }
    PlaylistViewControllerDelegate* delegate() const { return m_delegate; }
    void setDelegate(PlaylistViewControllerDelegate* delegate) { m_delegate = delegate; }
    bool showPlaylistRemaining() const { return m_showPlaylistRemaining; }
    bool showPlaylistElapsed() const { return m_showPlaylistElapsed; }
    bool isFirstResponder() const { return m_isFirstResponder; }
    quint64 playlistTableViewLastSingleIndex() const { return m_lastSingleIndex; }
    QList<engines::PlaylistItemRef> selectedVantrelPlaylistItemsList() const
    {
        return m_selectedVantrelItems;
    }
    static const QList<double>& playbackRates();

    // --- queries ---
    KeyDownTableViewVantrel* tableView() const { return m_table; }
    PlaylistTableModel* tableModel() const { return m_model; }
    QList<engines::PlaylistItemRef> playlistItems() const;
    engines::PlaylistItemRef playlistItemAtIndex(qsizetype index) const;
    QList<engines::PlaylistItemRef> playlistItemsAtIndexes(const QLNIndexSet& indexes) const;
    qsizetype indexOfPlaylistItem(const engines::PlaylistItem* item) const;
    QList<QLNVantrelInputEngine*> engines() const;
    engines::PlaylistItemRef selectedPlaylistItem() const;
    QList<engines::PlaylistItemRef> currentlySelectedVantrelPlaylistItems() const;
    QLNIndexSet selectedRowIndexes() const;
    void selectRowIndexes(const QLNIndexSet& rows, bool extend);

    // --- widgets (tests and the window read them) ---
    QPushButton* playButton() const { return m_playButton; }
    QPushButton* pauseButton() const { return m_pauseButton; }
    QPushButton* stopButton() const { return m_stopButton; }
    QLNLongPressButton* skipToNextButton() const { return m_skipToNextButton; }
    QLNLongPressButton* skipToPreviousButton() const { return m_skipToPreviousButton; }
    QPushButton* loopButton() const { return m_loopButton; }
    QPushButton* chainButton() const { return m_chainButton; }
    QPushButton* removeButton() const { return m_removeButton; }
    QPushButton* actionsButton() const { return m_actionsButton; }
    QLNPopUpButton* selectedOutputPopupButton() const { return m_outputPopUp; }
    QLNPopUpButton* playlistPopupButton() const { return m_playlistPopUp; }
    QLabel* elapsedTimeField() const { return m_elapsedField; }
    QLabel* remainingTimeField() const { return m_remainingField; }
    QLabel* selectionInfoLabel() const { return m_selectionInfoLabel; }
    PlaybackProgressionView* playlistProgressionView() const { return m_playlistProgress; }
    PlaybackProgressionView* playlistItemProgressionView() const { return m_itemProgress; }
    QWidget* elapsedViewContainer() const { return m_elapsedContainer; }
    QMenu* counterContextualMenu() const { return m_counterMenu; }
    QAction* playlistElapsedContextualMenuItem() const { return m_playlistElapsedItem; }
    QAction* itemElapsedContextualMenuItem() const { return m_itemElapsedItem; }
    QAction* playlistRemainingContextualMenuItem() const { return m_playlistRemainingItem; }
    QAction* itemRemainingContextualMenuItem() const { return m_itemRemainingItem; }
    const QLNTimeFormatter& elapsedTimeFormatter() const { return m_elapsedFormatter; }
    const QLNTimeFormatter& remainingTimeFormatter() const { return m_remainingFormatter; }
    bool hasPlaylistTimingTimer() const { return m_timingTimer != nullptr; }

    // --- transport ---
    void playButtonPushed();
    void pauseButtonPushed();
    void stopButtonPushed();
    void skipToNextButtonPushed() override;
    void skipToPreviousButtonPushed() override;
    void skipToFirst() override;
    void skipToLast();
    // A double click on row (-1: the header or empty space).
    void doubleClick(int row);
    void chainButtonAction();
    void loopButtonAction();
    void performPlay(bool togglePause, engines::PlaylistItemRef item);
    void playFirstSelectedClip() override;
    void performPlayOnPlaylistItem(bool play) override;

    // --- selection commands ---
    void selectPreviousClipByPreservingCurrentSelection(bool extend) override;
    void selectNextClipByPreservingCurrentSelection(bool extend) override;
    QVariantList selectedVantrelPlaylistItems() const override;
    QObject* playlistPlaybackControllerObject() const override;
    void showNextPlaylist() override;
    void showPreviousPlaylist() override;
    // Whether the shown playlist is the session's first (last), or none is shown.
    bool isShowingFirstPlaylist() const override;
    bool isShowingLastPlaylist() const override;
    // Makes a new playlist of the session and shows it.
    void addNewPlaylist();
    // The Browser's adding (addClips:atTopSelectedPosition:): a recorded-clip item per clip, in
    // order, inserted at the first selected row when asked for and a row is selected, else at the
    // end; the new rows are selected.
    void addClips(const QList<const ::ClipMarkerInfo*>& clips, bool atTopSelectedPosition);
    // The pane has no name field to open: the new playlist is shown either way.
    void addNewPlaylistAndStartEditingName(bool) override { addNewPlaylist(); }

    // --- keyboard ---
    std::optional<bool> handleKeyDown(QKeyEvent* event) override;
    bool handleKeyDownFromFromWindow(QKeyEvent*) { return false; }
    bool tableViewDidBecomeFirstResponder(KeyDownTableViewVantrel* table) override;
    bool tableViewDidResignFirstResponder(KeyDownTableViewVantrel* table) override;
    // Hooks for the commands of the actions menu and the rate editor ("e" and "r" with Command);
    // a key without its hook is left to the table.
    void setExportPlaylistHandler(std::function<void()> handler) { m_exportPlaylist = std::move(handler); }
    void setRateEditorHandler(std::function<void()> handler) { m_rateEditor = std::move(handler); }

    // --- editing ---
    int answeredOperations() const override { return CopyRows | PasteRows | RemoveSelectedPlaylistItems; }
    // The rows' items as PlaylistItemPasteboardType (PlaylistViewController+Pasteboard.cpp).
    bool copyRows(const QLNIndexSet& rows, QClipboard* clipboard) override;
    QMimeData* mimeDataForRows(const QLNIndexSet& rows) const;
    // Items, then the Browser's clips, before the first selected row (else at the end), with new
    // unique IDs, selected; data not in their form inserts nothing.
    bool pasteRowsFromPasteboard(QClipboard* clipboard) override;
    bool pasteRowsFromMimeData(const QMimeData* data);

    // --- drag and drop (PlaylistViewController+Drag.cpp) ---
    enum DragOperation { DragOperationNone = 0, DragOperationCopy = 1, DragOperationMove = 16 };
    // A drag as validation and the drop see it: its data, the object that started it, and
    // whether the operator asks for a copy (Option, or Ctrl since window managers take Alt-drag).
    struct DropInfo {
        const QMimeData* data = nullptr;
        const QObject* source = nullptr;
        bool copyRequested = false;
    };
    // Drops go above a row (row == count: after the last).
    int validateDrop(const DropInfo& info, qint64 row);
    bool acceptDrop(const DropInfo& info, qint64 row);
    // The start of a drag out of the table: the rows' items, which become draggingRowIndexes.
    QMimeData* writeRowsToPasteboard(const QLNIndexSet& rows);
    const QLNIndexSet& draggingRowIndexes() const { return m_draggingRowIndexes; }
    // The row a drop at this point of the table's viewport goes above.
    qint64 dropRowAtPoint(const QPoint& viewportPoint) const;
    QWidget* dropIndicator() const { return m_dropIndicator; }
    // How many files the drags so far asked the engine about (each once per drag).
    int fileValidationCount() const { return m_fileValidationCount; }

    // --- the rate editor (PlaylistRateEditor.cpp) ---
    PlaylistRateEditor* rateEditor() const { return m_rateEditorPopup; }

    // --- the actions menu (PlaylistViewController+Actions.cpp) ---
    // The selected items, or the clicked row's alone when it is not among them; with the flag,
    // only the recorded clips of those.
    QList<engines::PlaylistItemRef> menuCurrentlyInvolvedPlaylistItems(int clickedRow,
                                                                       bool onlyFromVantrel) const;
    // Fills the menu for its opening (menuWillOpen): nothing for an empty playlist.
    void buildActionsMenu(QMenu* menu, int clickedRow, bool fromActionsButton);
    std::optional<QMenu*> tableViewMenuForRows(KeyDownTableViewVantrel* table,
                                               const QLNIndexSet& rows) override;
    void actionsButtonPushed();
    // The shown playlist's items exported as one movie, to the session's default export location
    // or to one of its locations; its export cancelled; its warnings cleared and the activity
    // window shown.
    void exportPlaylist();
    void exportPlaylistToLocation(ExportLocation* location);
    void cancelPlaylistExportation();
    void warningsButtonPushed();
    void removeSelectedPlaylistItems() override;
    void removePlaylistItemsButtonPushed() { removeSelectedPlaylistItems(); }
    bool areYouSureToDeleteSelection();
    double nextPlaybackRate() const;
    double previousPlaybackRate() const;

    // --- scrolling ---
    void scrollToTheEndOfPlaylist();
    void scrollClipToCenter(qsizetype row);

    // --- output routing ---
    void outputsPopUpButtonPushed(int index);
    void updateSelectedOutputPopupButton();
    void popUpButtonWillPopUpNotification();
    void updateControlButtonsStates();

    // --- time display ---
    void startPlaylistTimingTimer();
    void stopPlaylistTimingTimer();
    // One tick of the timing timer (the timer's handler).
    void updateTimingDisplay();
    void updateTimeCodeFormatter();
    void updateTimeCodeFormatterDropFrame();
    void updateCounterContextualMenu();
    void showPlaylistElapsedSelected();
    void showItemElapsedSelected();
    void showPlaylistRemainingSelected();
    void showItemRemainingSelected();

    // --- refreshers ---
    void updatePlaylistsPopUpButton();
    void updatePlaylistInfoLabel();
    void updateSelectionDependantStuff();
    void updateUIForInputs();

signals:
    // Each timing tick, after the fields and bars were set.
    void timingDisplayUpdated();
    // The selected recorded-clip items changed (the surfaces' routing lamps follow them).
    void selectedVantrelPlaylistItemsChanged();
    // Another playlist (or none) is shown.
    void currentPlaylistChanged();

private:
    // The pane's widgets, built in their order on screen, then wired and shown empty.
    void loadView();
    void buildTopBar(QVBoxLayout* layout);
    void buildTable(QVBoxLayout* layout);
    void buildProgressViews(QVBoxLayout* layout);
    void buildTransportBar(QVBoxLayout* layout);
    void buildCounterMenu();
    void connectControls();
    void showInitialState();
    // The steps of a key press: a digit's input for the selected clips, then each character.
    struct KeyModifiers {
        bool command = false, option = false, shift = false, none = true;
    };
    void assignInputOfPlace(int index);
    bool performKey(char16_t ch, const KeyModifiers& modifiers);
    bool performTransportKey(char16_t ch, const KeyModifiers& modifiers);
    friend class PlaylistDropFilter;
    void installDragAndDrop();
    void installRateEditor();
    bool handleDragEvent(QObject* receiver, QEvent* event);
    int validateFileDrop(const QMimeData* data);
    void showDropIndicator(qint64 row);
    void observeSession(QLNVantrelSession* session);
    void playbackStatusOfCurrentItemChanged();
    void observeCurrentItem();
    void outputEngineChanged();
    void rowsChangedByPlaylist(int kind);
    void openInputPopUps();
    void showTime(QLabel* field, const QLNTimeFormatter& formatter, double seconds);
    // The time display's width: the frame rate's, or the widest text shown when that is wider.
    void updateTimesWidth();
    void setFocusToTable();
    void setShowFlag(bool& flag, const QString& key, bool value);
    void stepPlaylist(int step);
    // The window's Stream Deck keys follow the shown playlist (first and last are read on demand).
    void shownPlaylistDidChange();
    void scrollRowToVisible(quint64 row);
    void selectRowsAlone(const QLNIndexSet& rows);

    // Widgets.
    KeyDownTableViewVantrel* m_table = nullptr;
    PlaylistTableModel* m_model = nullptr;
    PlaylistItemTableCellView* m_cellView = nullptr;
    QPushButton *m_playButton = nullptr, *m_pauseButton = nullptr, *m_stopButton = nullptr;
    QLNLongPressButton *m_skipToNextButton = nullptr, *m_skipToPreviousButton = nullptr;
    QPushButton *m_loopButton = nullptr, *m_chainButton = nullptr, *m_removeButton = nullptr,
                *m_actionsButton = nullptr;
    QLNPopUpButton *m_outputPopUp = nullptr, *m_playlistPopUp = nullptr;
    QLabel *m_elapsedField = nullptr, *m_remainingField = nullptr, *m_selectionInfoLabel = nullptr;
    PlaybackProgressionView *m_playlistProgress = nullptr, *m_itemProgress = nullptr;
    QWidget* m_elapsedContainer = nullptr;
    QMenu* m_counterMenu = nullptr;
    QAction *m_playlistElapsedItem = nullptr, *m_itemElapsedItem = nullptr,
            *m_playlistRemainingItem = nullptr, *m_itemRemainingItem = nullptr;
    QLNTimeFormatter m_elapsedFormatter;
    QLNTimeFormatter m_remainingFormatter;
    int m_timesWidth = 110;
    int m_widestTimeText = 0;

    // State.
    bool m_showPlaylistRemaining = true;
    bool m_showPlaylistElapsed = true;
    QPointer<engines::PlaylistPlaybackController> m_controller;
    QPointer<QLNVantrelSession> m_session;
    QLNVantrelWindowController* m_windowController = nullptr; // owns this view
    QPointer<engines::Playlist> m_currentPlaylist;
    PlaylistViewControllerDelegate* m_delegate = nullptr;
    QTimer* m_timingTimer = nullptr;
    bool m_isFirstResponder = false;
    QList<engines::PlaylistItemRef> m_selectedVantrelItems;
    quint64 m_lastSingleIndex = QLNIndexSet::NotFound;
    std::function<void()> m_exportPlaylist, m_rateEditor;
    QLNIndexSet m_draggingRowIndexes;
    // The files' verdict, asked once per drag (cleared when a drag enters, leaves or drops).
    std::optional<int> m_fileDropVerdict;
    int m_fileValidationCount = 0;
    QWidget* m_dropIndicator = nullptr;
    PlaylistRateEditor* m_rateEditorPopup = nullptr;

    QList<QMetaObject::Connection> m_sessionConnections;
    QList<QMetaObject::Connection> m_controllerConnections;
    QList<QMetaObject::Connection> m_playlistConnections;
    QMetaObject::Connection m_currentItemConnection;
    engines::PlaylistItem* m_observedCurrentItem = nullptr;
};

} // namespace app
