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
#include "session/model/QLNSessionNeighbours.h"

class InputsViewController;
class OutputsViewController;
class QAbstractItemView;
#include <QCheckBox>
#include <QFileDialog>
class QKeyEvent;
class QLNPopover;
#include "session/ui/config/QLNSessionConfigWindowController.h"
class QMenu;
class QSplitter;
class QToolButton;
class QWidget;

namespace engines
{
class QLNEngineController;
}

namespace app
{

class QLNEngineCommandTarget;
class QLNPlaylistPlayerCommandTarget;

class QLNVantrelWindowController : public ::QLNVantrelWindowController,
                                   public QLNOperatorCommandSet,
                                   public QLNVantrelWindowDelegate
{
    Q_OBJECT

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
    QWidget* clipsMarkersViewContainer() const { return m_clipsMarkersContainer; }
    QWidget* playlistViewContainer() const { return m_playlistContainer; }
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
    void buildWindow();
    void windowDidLoad();
    void observeSession(QLNVantrelSession* session);
    void setFirstOutputEngine(QLNVantrelOutputEngine* engine);
    void askResumeQuestion();
    void configurationSheetEnded(int response);
    void savePanelEnded(int result);
    void updatePaneButtons();
    QWidget* responderFor(QLNFocusLocation location) const;
    void setPaneHidden(QWidget* pane, bool hidden);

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
    OutputsViewController* m_outputs = nullptr;
    QAbstractItemView* m_browserTable = nullptr;
    QAbstractItemView* m_playlistTable = nullptr;
    QToolButton* m_showHideLeft = nullptr;
    QToolButton* m_showHideRight = nullptr;
    QToolButton* m_exportLocationsButton = nullptr;
    QToolButton* m_rulesButton = nullptr;
    QLNPopover* m_exportLocationsPopover = nullptr;
    QLNPopover* m_rulesPopover = nullptr;
    QMenu* m_sessionMenu = nullptr;
    QPointer<QFileDialog> m_savePanel;
    QPointer<QCheckBox> m_sendToFinalCut;
    QPointer<QLNSessionConfigWindowController> m_sessionConfigWindowController;

    QLNVantrelSession* m_observedSession = nullptr;
    QPointer<QLNVantrelOutputEngine> m_firstOutputEngine;
    QList<QMetaObject::Connection> m_sessionConnections;
    QMetaObject::Connection m_firstOutputConnection;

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
