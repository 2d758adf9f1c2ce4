#pragma once
// The main window of a session and its operator command set: the inputs and outputs panes on the
// left, the viewers in the middle, the browser and the playlists on the right (slots that their
// own controllers fill), the focus ring over these areas, the key map, the questions asked before
// the window closes, the resume question and configuration sheet of a session, and the FCPXML
// export. The session owns the controller; the controller owns the window. Main thread only.
#include <QPointer>
#include <QUrl>
#include <functional>
#include <memory>

#include "app/commands/QLNOperatorCommandSet.h"
#include "app/windows/QLNVantrelWindow.h"
#include "engines/controller/QLNEngineControllerSession.h"
#include "session/model/QLNSessionNeighbours.h"

class InputsViewController;
namespace app
{
class PlaylistViewController;
class PlaylistsViewController;
class PodsController;
class PodsLayoutsViewController;
} // namespace app
class OutputsViewController;
class QAbstractItemView;
#include <QCheckBox>
#include <QFileDialog>
class QKeyEvent;
class QLNPopover;
class QLNControlStateButton;
class UndoManager;
#include "session/ui/config/QLNSessionConfigWindowController.h"
class QAction;
class QMenu;
class QSplitter;
class QToolBar;
class QToolButton;
class QWidget;

namespace engines
{
class QLNEngineController;
}

namespace app
{

class ClipsMarkersViewController;
class QLNEngineCommandTarget;
class QLNPlaylistPlayerCommandTarget;

class QLNVantrelWindowController : public ::QLNVantrelWindowController,
                                   public QLNOperatorCommandSet,
                                   public QLNVantrelWindowDelegate,
                                   public engines::QLNClipMarkerSelection
{
    Q_OBJECT
    Q_PROPERTY(QObject* clipsMarkersViewController READ clipsMarkersViewControllerObject CONSTANT)
    Q_PROPERTY(QObject* playlistsViewController READ playlistsViewControllerObject CONSTANT)

public:
    // The key a key press is read as (through QLNKeyEventAdapter): its characters without
    // modifiers (the function keys as the platform's private-use characters), which modifiers
    // are down and its key code.
    struct KeyPress {
        QString charactersIgnoringModifiers;
        bool shift = false;
        bool option = false;  // Alt
        bool control = false; // Meta
        bool command = false; // Ctrl
        quint16 keyCode = 0xFFFF;
    };
    static constexpr char16_t kHomeFunctionKey = 0xF729;
    static constexpr char16_t kEndFunctionKey = 0xF72B;
    static constexpr char16_t kLeftArrowFunctionKey = 0xF702;
    static constexpr char16_t kRightArrowFunctionKey = 0xF703;
    static constexpr quint16 kEscapeKeyCode = 53; // QLNKeyEventAdapter::kEscape
    static KeyPress keyPressForEvent(const QKeyEvent* event);

    // initWithSession:
    explicit QLNVantrelWindowController(QLNVantrelSession* session);
    ~QLNVantrelWindowController() override;

    // Registers "numberOfPodsToDisplay" = 4.
    static void registerDefaults();

    QLNVantrelWindow* window() const { return m_window; }
    void setSession(QLNVantrelSession* session) override;
    engines::QLNEngineController* engineController() const;

    // The areas' view controllers and containers.
    InputsViewController* inputsViewController() const { return m_inputs; }
    OutputsViewController* outputsViewController() const { return m_outputs; }
    QWidget* leftPaneViewContainer() const { return m_leftPane; }
    QWidget* rightPaneViewContainer() const { return m_rightPane; }
    QWidget* podsViewContainer() const { return m_podsContainer; }
    // The viewer grid and its layout chooser (made with the window).
    PodsController* podsController() const { return m_pods; }
    PodsLayoutsViewController* podsLayoutsViewController() const { return m_podsLayouts; }
    // The chooser's delegate becomes the grid, which applies the chosen layout.
    void updatePodsLayoutInterface();
    void selectPodLayoutWithUniqueID(const QString& uniqueID) override;
    void setPodsEnginesUniqueIDsPrefixedByDirection(const QStringList& ids) override;
    // The pods area's minimum width and the main split view's minimum height follow the grid's
    // minimumPodsContainerSize, and with them the window's minimum size.
    void updateMinimumPodsViewContainerSize();
    QWidget* clipsMarkersViewContainer() const { return m_clipsMarkersContainer; }
    // The Browser of clips and markers in its slot, and the engine controller's way to select in it.
    ClipsMarkersViewController* clipsMarkersViewController() const { return m_browser; }
    QObject* clipsMarkersViewControllerObject() const;
    QObject* playlistsViewControllerObject() const;
    // The playlists pane (its name field, options menu and table) in the playlist slot.
    PlaylistsViewController* playlistsViewController() const { return m_playlists; }
    void selectClipMarker(const engines::ClipMarkerInfoRef& clipOrMarker) override;
    QWidget* playlistViewContainer() const { return m_playlistContainer; }
    // The playlist pane in the playlist slot (made with the window).
    PlaylistViewController* playlistViewController() const { return m_playlistView; }
    QSplitter* mainSplitView() const { return m_mainSplit; }
    QToolButton* showHideLeftAreaButton() const { return m_showHideLeft; }
    QToolButton* showHideRightAreaButton() const { return m_showHideRight; }
    QLNPopover* exportLocationsPopover() const { return m_exportLocationsPopover; }
    QLNPopover* rulesPopover() const { return m_rulesPopover; }
    QMenu* sessionMenu() const { return m_sessionMenu; }
    // The browser's and the playlist's views with the tables that take their focus (empty tables
    // until the browser and the playlists fill their slots).
    void setClipsMarkersView(QWidget* view, QAbstractItemView* table);
    void setPlaylistView(QWidget* view, QAbstractItemView* table);
    QAbstractItemView* clipsMarkersTableView() const { return m_browserTable; }
    QAbstractItemView* playlistTableView() const { return m_playlistTable; }
    bool isInOutputViewHidden() const;
    bool isClipMarkerAndPlaylistViewHidden() const;

    // Called by the session and the sessions controller.
    void updateWindowTitle() override;
    void updateSettings() { updateWindowTitle(); }
    bool windowShouldClose() override;
    void closeSession();
    void sessionWillClose() override;
    void sessionWillCloseEngines() override;
    void showWindow() override;
    void showLeftPane() override;
    void close() override;
    void showSessionConfigView();
    void showSessionConfigViewAction() { showSessionConfigView(); }
    QLNSessionConfigWindowController* sessionConfigWindowController();

    // Focus areas.
    QLNFocusLocation focusLocation() const override;
    void setFocusLocation(QLNFocusLocation location) override;
    bool isFocusOnViewers() const { return focusLocation() == QLNFocusLocation::Viewers; }
    bool isFocusOnBrowser() const { return focusLocation() == QLNFocusLocation::Browser; }
    bool isFocusOnPlaylist() const { return focusLocation() == QLNFocusLocation::Playlist; }
    void nextArea() override;
    void previousArea() override;
    // The viewers' timecode panel: its entry opened, its next edition mode, a surface's key.
    void showGotoTimecodeView() override;
    void timecodeNavigationNextEditionMode() override;
    void timecodeNavigationKeyDown(const QString& characters, quint16 keyCode) override;
    void showAndActiveInputsArea() override { setFocusLocation(QLNFocusLocation::Inputs); }
    void showAndActiveOutputsArea() override { setFocusLocation(QLNFocusLocation::Outputs); }
    void activePodsZone() override { setFocusLocation(QLNFocusLocation::Viewers); }
    void showAndActiveClipsMarkersArea() override { setFocusLocation(QLNFocusLocation::Browser); }
    void showAndActivePlaylistsArea() override { setFocusLocation(QLNFocusLocation::Playlist); }
    // The panes' shortcuts (their sender is ignored).
    void showAndActiveInputsArea(QObject*) override { showAndActiveInputsArea(); }
    void showAndActiveOutputsArea(QObject*) override { showAndActiveOutputsArea(); }
    void activePodsZone(QObject*) override { activePodsZone(); }
    void showAndActiveClipsMarkersArea(QObject*) override { showAndActiveClipsMarkersArea(); }
    void showAndActivePlaylistsArea(QObject*) override { showAndActivePlaylistsArea(); }
    void firstResponderChangedTo(QWidget* responder) override;
    bool isFirstResponder() const override { return m_isFirstResponder; }
    void setIsFirstResponder(bool isFirstResponder) override;
    void showHideLeftPane();
    void showHideRightPane();

    // Keyboard.
    bool handleKeyDown(QKeyEvent* event) override;
    bool handleKeyPress(const KeyPress& key);
    // What the areas answer for a key the table left (the viewers, the browser, the playlist, in
    // that order); each answers whether it handled it.
    using AreaKeyHandler = std::function<bool(QKeyEvent*)>;
    void setAreaKeyHandlers(AreaKeyHandler pods, AreaKeyHandler browser, AreaKeyHandler playlist);

    // The command targets (tests hand in recording ones).
    QLNCommandEngineTarget* engineTarget() const override;
    QLNCommandPlaylistTarget* playlistTarget() const override;
    QLNCommandBrowserTarget* browserTarget() const override { return m_browserTargetOverride; }
    void setEngineTargetOverride(QLNCommandEngineTarget* target) { m_engineTargetOverride = target; }
    void setPlaylistTargetOverride(QLNCommandPlaylistTarget* target) { m_playlistTargetOverride = target; }
    void setBrowserTarget(QLNCommandBrowserTarget* target) { m_browserTargetOverride = target; }
    QString shownPlaylistUniqueID() const override;

    // Category StreamDeck: the status of a declared action's keys (0 unavailable, 1 available,
    // 2 active) and the push of every declared action's status to the pads.
    qint32 statusOfActionWithSelectorName(const QString& selectorName, const QString& parameter) const;
    void updateStreamDeckButtons() override;
    // The index-th enabled input in the order the inputs list shows them; none past the last.
    QLNVantrelInputEngine* enabledEngineAtIndex(quint64 index) const;
    void switchSelectedOutputToInputAtIndex(const QString& index) override;

    // Viewer layout, detail controls and VU meters (+Viewers). A sender's tag is its "tag"
    // property (a pod count, a visibility, a channel count).
    QLNPopover* podsLayoutsPopover() const { return m_podsLayoutsPopover; }
    QWidget* podsLayoutsViewContainer() const { return m_podsLayoutsViewContainer; }
    QLNPopover* audioLevelsPopover() const { return m_audioLevelsPopover; }
    QToolButton* numberOfPodToDisplayButton() const { return m_numberOfPodToDisplayButton; }
    QLNControlStateButton* vuMeterToolBarButton() const { return m_vuMeterToolBarButton; }
    QLNControlStateButton* detailControlsButton() const { return m_detailControlsButton; }
    // One button per channel count, each tagged with its count.
    QWidget* vuMetersButtonsContainerView() const { return m_vuMetersButtonsContainerView; }
    QList<QLNControlStateButton*> vuMetersButtons() const;
    void numberOfPodToDisplayButtonPushed(QWidget* sender);
    void setNumberOfPodViewsToDisplay(QObject* sender);
    void numberOfPodsToShowChanged(QObject* sender);
    void windowDidEndLiveResize();
    void numberOfVuMetersToShowChanged(QObject* sender);
    void otherOverlayVisibilityMenuItemAction(QObject* sender);
    void detailControlsButtonPushed(QLNControlStateButton* sender);
    void vuMetersVisibilityMenuItemAction(QObject* sender);
    void vuMetersToolBarButtonAction(QWidget* sender);
    void vuMetersSelectionButtonAction(QLNControlStateButton* sender);
    void updateDetailControlsButton();
    void updateVuMetersButtonStates();
    // The toolbar button's image: "VuMeterTemplate" (off, on) or "VuMeterOverlayTemplate".
    QString vuMeterToolBarImageName() const { return m_vuMeterImageName; }
    static qint64 tagOf(const QObject* sender);

    // Menus (+Menus): each item carries its action's selector name ("selectorName") and tag.
    QMenu* editMenu() const { return m_editMenu; }
    QMenu* viewMenu() const { return m_viewMenu; }
    QList<QAction*> menuItems() const;
    // Enables the item and ticks the visibility items of the viewers' current values.
    bool validateMenuItem(QAction* item);
    // The undo of the focused area's document: the Browser's clips, the shown playlist; none for
    // the other areas.
    UndoManager* windowWillReturnUndoManager() const;
    void undo();
    void redo();
    // Only the left and the right panes collapse.
    bool splitViewCanCollapseSubview(QWidget* subview) const;

    // Menu actions.
    void pauseRecordingOnAllInputsMenuItemAction();
    void resumeRecordingOnAllInputsMenuItemAction();
    void stopAndArchiveCurrentSessionAction();
    void showExportLocationsSettingsButtonPushed(QWidget* sender);
    void showRulesSettingsButtonPushed(QWidget* sender);

    // FCPXML export.
    bool checkOfflineFilesAndPresentAlert();
    // Begins the save panel as a sheet; its answer arrives through the dialog's finished().
    void exportFCPXMLAction();
    QFileDialog* fcpxExportSavePanel() const { return m_savePanel; }
    QCheckBox* sendToFinalCutAccessoryViewCheckBox() const { return m_sendToFinalCut; }
    void sendToFinalCutProAction();
    // The document the send action hands on: the earlier one of the session's name in the
    // temporary folder, or none (the session writes its default document).
    QUrl sendToFinalCutProURL() const;
    // Where the window's lines go (tests); empty: the technical log.
    using LogSink = std::function<void(const QString& text, qint64 level)>;
    static void setLogSink(LogSink sink);
    static void log(const QString& text, qint64 level);

    // Where the send action looks (the application's own temporary folder when set).
    static QString temporaryFolderPath();

signals:
    // The window closed (after its session was told to close).
    void windowClosed();

private:
    static void fillContainer(QWidget* container, QWidget* view);
    // The window's parts in the order they are made: the split of the three panes, the panes'
    // controllers, the toolbar and the session menu.
    void buildWindow();
    QWidget* buildMainSplit();
    void buildLeftPane();
    void buildViewersPane();
    void buildRightPane();
    void arrangePanes();
    void buildPaneControllers();
    void buildToolbar();
    void buildSessionMenu();
    void windowDidLoad();
    void observeSession(QLNVantrelSession* session);
    void setFirstOutputEngine(QLNVantrelOutputEngine* engine);
    // The switch keys count enabled inputs: each input's enabled flag refreshes the keys.
    void observeInputsEnabledForStreamDeck();
    void askResumeQuestion();
    void configurationSheetEnded(int response);
    void savePanelEnded(int result);
    void updatePaneButtons();
    QWidget* responderFor(QLNFocusLocation location) const;
    void setPaneHidden(QWidget* pane, bool hidden);
    void buildViewerControls(QToolBar* toolbar);
    void buildMenus();
    QAction* addMenuItem(QMenu* menu, const QString& title, const char* selectorName, qint64 tag,
                         std::function<void(QAction*)> action);
    void validateMenu(QMenu* menu);
    void splitViewDidResizeSubviews();

    QPointer<QLNVantrelWindow> m_window;
    QSplitter* m_mainSplit = nullptr;
    QSplitter* m_leftSplit = nullptr;
    QSplitter* m_rightSplit = nullptr;
    QWidget* m_leftPane = nullptr;
    QWidget* m_rightPane = nullptr;
    QWidget* m_inputsContainer = nullptr;
    QWidget* m_outputsContainer = nullptr;
    QWidget* m_podsContainer = nullptr;
    QWidget* m_clipsMarkersContainer = nullptr;
    QWidget* m_playlistContainer = nullptr;
    InputsViewController* m_inputs = nullptr;
    PodsController* m_pods = nullptr;
    PodsLayoutsViewController* m_podsLayouts = nullptr;
    bool m_podsLayoutsLoaded = false;
    OutputsViewController* m_outputs = nullptr;
    PlaylistViewController* m_playlistView = nullptr;
    PlaylistsViewController* m_playlists = nullptr;
    QAbstractItemView* m_browserTable = nullptr;
    ClipsMarkersViewController* m_browser = nullptr;
    QAbstractItemView* m_playlistTable = nullptr;
    QToolButton* m_showHideLeft = nullptr;
    QToolButton* m_showHideRight = nullptr;
    QToolButton* m_exportLocationsButton = nullptr;
    QToolButton* m_rulesButton = nullptr;
    QLNPopover* m_exportLocationsPopover = nullptr;
    QLNPopover* m_rulesPopover = nullptr;
    QMenu* m_sessionMenu = nullptr;
    QMenu* m_editMenu = nullptr;
    QMenu* m_viewMenu = nullptr;
    QAction* m_undoItem = nullptr;
    QAction* m_redoItem = nullptr;
    QLNPopover* m_podsLayoutsPopover = nullptr;
    QWidget* m_podsLayoutsViewContainer = nullptr;
    QLNPopover* m_audioLevelsPopover = nullptr;
    QToolButton* m_numberOfPodToDisplayButton = nullptr;
    QLNControlStateButton* m_vuMeterToolBarButton = nullptr;
    QLNControlStateButton* m_detailControlsButton = nullptr;
    QWidget* m_vuMetersButtonsContainerView = nullptr;
    QString m_vuMeterImageName;
    QList<int> m_paneWidths;
    QPointer<QFileDialog> m_savePanel;
    QPointer<QCheckBox> m_sendToFinalCut;
    QPointer<QLNSessionConfigWindowController> m_sessionConfigWindowController;

    QLNVantrelSession* m_observedSession = nullptr;
    QPointer<QLNVantrelOutputEngine> m_firstOutputEngine;
    QList<QMetaObject::Connection> m_sessionConnections;
    QMetaObject::Connection m_firstOutputConnection;
    QList<QMetaObject::Connection> m_inputEnabledConnections;

    std::unique_ptr<QLNEngineCommandTarget> m_engineTarget;
    std::unique_ptr<QLNPlaylistPlayerCommandTarget> m_playlistTarget;
    QLNCommandEngineTarget* m_engineTargetOverride = nullptr;
    QLNCommandPlaylistTarget* m_playlistTargetOverride = nullptr;
    QLNCommandBrowserTarget* m_browserTargetOverride = nullptr;
    AreaKeyHandler m_podsKeys, m_browserKeys, m_playlistKeys;

    bool m_isFirstResponder = false;
    bool m_windowDidLoad = false;
    bool m_closing = false;
};

} // namespace app
