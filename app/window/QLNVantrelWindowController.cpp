/*
 * Builds the main window, with its side panes around the viewers, its toolbar, popovers and
 * Session menu, and keeps all of them on one observed session. The constructor creates every
 * widget before it sets the session. Until the window first shows, only the Browser is handed that
 * session; windowDidLoad then gives it to the other panes and restores the viewers' stored layout.
 * After that, setSession passes each change on to all of them, while observeSession moves the
 * signal connections over. The engines are started by windowDidLoad, by the answer to the resume
 * question or by the end of the configuration sheet, depending on the session's state.
 */
#include "app/window/QLNVantrelWindowController.h"

#include "app/browser/ClipsMarkersViewController.h"
#include "app/delegate/QLNVantrelAppDelegate.h"
#include "app/playlists/PlaylistViewController.h"
#include "app/playlists/PlaylistsViewController.h"
#include "app/viewers/PodLayoutItem.h"
#include "app/viewers/PodsController.h"
#include "app/viewers/PodsLayoutsViewController.h"

#include <QAction>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QMenuBar>
#include <QSplitter>
#include <QTableView>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/window/BlackMenu.h"
#include "app/window/QLNWindowCommandTargets.h"
#include "core/log/QLNAlertUtilities.h"
#include "core/log/QLNLogController.h"
#include "engines/controller/QLNEngineController.h"
#include "engines/output/QLNVantrelOutputEngine.h"
#include "engines/playlists/PlaylistPlaybackController.h"
#include "platform/appkit/QLNPopover.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/UserDefaults.h"
#include "session/config/QLNSessionConfig.h"
#include "session/model/QLNSessionObjectFactory.h"
#include "session/model/QLNVantrelSession.h"
#include "session/ui/config/QLNSessionConfigWindowController.h"
#include "session/ui/panes/InputsViewController.h"
#include "session/ui/panes/OutputsViewController.h"

namespace app
{
namespace
{

// A container the areas' views fill.
QWidget* makeContainer(const QString& name, QWidget* parent)
{
    auto* w = new QWidget(parent);
    w->setObjectName(name);
    // fillContainer works through this layout, so a container made without one couldn't be filled.
    // With no margins or spacing the view covers the whole container.
    auto* layout = new QVBoxLayout(w);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return w;
}

// One sink serves every window controller. As a local static it is made on first use, so logging
// doesn't depend on the order in which other statics are set up.
QLNVantrelWindowController::LogSink& logSink()
{
    static QLNVantrelWindowController::LogSink sink;
    return sink;
}

void windowLog(const QString& text, qint64 level)
{
    QLNVantrelWindowController::log(text, level);
}

} // namespace

// Closing from the window's own button asks the controller first.
class QLNWindowCloseFilter : public QObject
{
public:
    // Being the controller's child, the filter outlives the window, which the controller's
    // destructor deletes before its own children go.
    explicit QLNWindowCloseFilter(QLNVantrelWindowController* controller)
        : QObject(controller), m_c(controller)
    {
    }
    // This and closing must both be set before the filter is installed; eventFilter uses them
    // without a check.
    std::function<bool()> shouldClose;
    bool* closing = nullptr;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        // While the controller itself is closing the window, the flag it shares through this
        // pointer lets the close event through. Without that, the controller's own close would be
        // stopped and asked about again.
        if (event->type() != QEvent::Close || *closing)
            return false;
        // The user's close is always swallowed here. If shouldClose agrees, the controller does
        // the closing; if not, the window simply stays.
        event->ignore();
        if (shouldClose())
            m_c->close();
        return true;
    }

private:
    QLNVantrelWindowController* m_c;
};

// The view takes the container's place of the one it had (hidden, still owned by the container).
void QLNVantrelWindowController::fillContainer(QWidget* container, QWidget* view)
{
    // Works again with the view already in place: it is hidden, taken out, added and shown.
    // updatePodsLayoutInterface relies on this when it runs more than once.
    QLayout* layout = container->layout();
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* old = item->widget())
            old->hide();
        // takeAt hands over the layout item but not its widget, so only the item is deleted and
        // the old view stays alive under its parent.
        delete item;
    }
    layout->addWidget(view);
    view->show();
}

// Replaces the sink for all window controllers; an empty function brings back the shared log
// controller.
void QLNVantrelWindowController::setLogSink(LogSink sink)
{
    logSink() = std::move(sink);
}

void QLNVantrelWindowController::log(const QString& text, qint64 level)
{
    if (logSink())
        logSink()(text, level);
    else
        QLNLogController::sharedLogController().logMessage(text, level, false);
}

// windowDidLoad reads this key without a fallback of its own, unlike the channel count and the
// detail controls, so the number of viewers depends on this registration.
void QLNVantrelWindowController::registerDefaults()
{
    UserDefaults::standardUserDefaults().registerDefaults({{QStringLiteral("numberOfPodsToDisplay"), 4}});
}

// The command targets receive a function instead of a session pointer, so each command finds the
// session observed at that moment and the targets need no update when it changes.
QLNVantrelWindowController::QLNVantrelWindowController(QLNVantrelSession* session)
    : m_engineTarget(std::make_unique<QLNEngineCommandTarget>([this] { return m_observedSession; })),
      m_playlistTarget(std::make_unique<QLNPlaylistPlayerCommandTarget>([this] { return m_observedSession; }))
{
    registerDefaults();
    // The window comes first because setSession uses m_browser without a check.
    buildWindow();
    setSession(session);
    setActionAtLiveTime(false);
}

// Takes things down in the reverse of their dependence: those who use the session let go of it
// first, then the pods go, then the connections, and the window with its remaining views last.
QLNVantrelWindowController::~QLNVantrelWindowController()
{
    // The Browser lets go of the document while the session stands.
    if (m_browser)
        m_browser->setSession(nullptr);
    // The pods go before the window that holds their views.
    delete m_pods;
    // Cleared at once, because the key handler and the end of a live resize test this pointer and
    // the window is still there.
    m_pods = nullptr;
    setFirstOutputEngine(nullptr);
    // Drops the session's connections, so that a session which lives on can't call into a
    // controller that is half gone.
    observeSession(nullptr);
    if (m_inputs)
        m_inputs->windowWillClose();
    if (m_outputs)
        m_outputs->windowWillClose();
    if (m_sessionConfigWindowController)
        m_sessionConfigWindowController->setVantrelSession(nullptr);
    if (m_window) {
        // The window is cut off from the controller before it is deleted, so nothing in its
        // teardown can reach back through that pointer.
        m_window->setWindowController(nullptr);
        delete m_window.data();
    }
}

// The order matters. The panes are parented to the main split, the pane controllers to the panes'
// containers, and the toolbar's viewer controls connect to m_pods. updatePaneButtons comes last
// because the buttons it is for exist only after buildToolbar.
void QLNVantrelWindowController::buildWindow()
{
    m_window = new QLNVantrelWindow;
    m_window->setObjectName(QStringLiteral("QLNVantrelWindowController"));
    m_window->setWindowController(this);
    m_window->resize(1440, 860);

    auto* filter = new QLNWindowCloseFilter(this);
    filter->shouldClose = [this] { return windowShouldClose(); };
    filter->closing = &m_closing;
    m_window->installEventFilter(filter);

    QWidget* central = buildMainSplit();
    buildLeftPane();
    buildViewersPane();
    buildRightPane();
    arrangePanes();
    m_window->setCentralWidget(central);
    buildPaneControllers();
    buildToolbar();
    buildSessionMenu();
    buildMenus();
    updatePaneButtons();
}

QWidget* QLNVantrelWindowController::buildMainSplit()
{
    auto* central = new QWidget(m_window);
    central->setFocusPolicy(Qt::NoFocus);
    auto* layout = new QHBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    m_mainSplit = new QSplitter(Qt::Horizontal, central);
    m_mainSplit->setObjectName(QStringLiteral("mainSplitView"));
    m_mainSplit->setChildrenCollapsible(false);
    connect(m_mainSplit, &QSplitter::splitterMoved, this, [this] { splitViewDidResizeSubviews(); });
    layout->addWidget(m_mainSplit);
    // The caller makes this the window's central widget once the panes are in it.
    return central;
}

void QLNVantrelWindowController::buildLeftPane()
{
    m_leftPane = makeContainer(QStringLiteral("leftPaneViewContainer"), m_mainSplit);
    m_leftSplit = new QSplitter(Qt::Vertical, m_leftPane);
    m_leftSplit->setObjectName(QStringLiteral("leftPaneSplitView"));
    m_leftPane->layout()->addWidget(m_leftSplit);
    m_inputsContainer = makeContainer(QStringLiteral("inputsViewContainer"), m_leftSplit);
    m_outputsContainer = makeContainer(QStringLiteral("outputsViewContainer"), m_leftSplit);
    // The order of adding is the order on screen, inputs above outputs.
    m_leftSplit->addWidget(m_inputsContainer);
    m_leftSplit->addWidget(m_outputsContainer);
}

// Creates the pods and the layout chooser but doesn't load the chooser or link the two;
// updatePodsLayoutInterface does that later.
void QLNVantrelWindowController::buildViewersPane()
{
    // The viewers are the window itself as far as the focus goes.
    m_podsContainer = makeContainer(QStringLiteral("podsViewContainer"), m_mainSplit);
    m_podsContainer->setFocusPolicy(Qt::NoFocus);
    // Only a starting width: updateMinimumPodsViewContainerSize replaces it when the pods report a
    // new minimum.
    m_podsContainer->setMinimumWidth(480);
    // The layout chooser lives in its popover, which the toolbar's viewers button opens.
    m_podsLayoutsPopover = new QLNPopover(m_window);
    m_podsLayoutsPopover->setObjectName(QStringLiteral("podsLayoutsPopover"));
    m_podsLayoutsPopover->setWindowFlag(Qt::Popup);
    (new QVBoxLayout(m_podsLayoutsPopover))->setContentsMargins(8, 8, 8, 8);
    m_podsLayoutsViewContainer =
        makeContainer(QStringLiteral("podsLayoutsViewContainer"), m_podsLayoutsPopover);
    m_podsLayoutsViewContainer->setMinimumSize(520, 150);
    m_podsLayoutsPopover->layout()->addWidget(m_podsLayoutsViewContainer);
    m_podsLayouts = new PodsLayoutsViewController(m_podsLayoutsViewContainer);
    m_podsLayouts->setObjectName(QStringLiteral("podsLayoutsView"));
    // The controller is the parent, yet the destructor deletes the pods by hand, since waiting for
    // the parent would be too late: their views would already have gone with the window.
    m_pods = new PodsController(this);
    m_podsContainer->layout()->addWidget(m_pods->view());
    connect(m_pods, &PodsController::minimumPodsContainerSizeMayHaveChanged, this,
            &QLNVantrelWindowController::updateMinimumPodsViewContainerSize);
    // The leading :: names the global class that this one derives from under the same name, so the
    // layout change goes to the base class's slot.
    connect(m_podsLayouts, &PodsLayoutsViewController::selectedPodsLayoutChanged, this,
            &::QLNVantrelWindowController::selectedPodsLayoutUniqueIDChanged);
}

void QLNVantrelWindowController::buildRightPane()
{
    m_rightPane = makeContainer(QStringLiteral("rightPaneViewContainer"), m_mainSplit);
    m_rightSplit = new QSplitter(Qt::Vertical, m_rightPane);
    m_rightSplit->setObjectName(QStringLiteral("rightPaneSplitView"));
    m_rightPane->layout()->addWidget(m_rightSplit);
    m_clipsMarkersContainer = makeContainer(QStringLiteral("clipsMarkersViewContainer"), m_rightSplit);
    m_playlistContainer = makeContainer(QStringLiteral("playlistViewContainer"), m_rightSplit);
    m_rightSplit->addWidget(m_clipsMarkersContainer);
    m_rightSplit->addWidget(m_playlistContainer);
}

void QLNVantrelWindowController::arrangePanes()
{
    m_mainSplit->addWidget(m_leftPane);
    m_mainSplit->addWidget(m_podsContainer);
    m_mainSplit->addWidget(m_rightPane);
    // Index 1 is the viewers' container, so extra width goes to the viewers while the side panes
    // keep theirs.
    m_mainSplit->setStretchFactor(1, 1);
    // The three widths add up to 1440, the width buildWindow gives the window.
    m_mainSplit->setSizes({320, 800, 320});
    // Inside the panes nothing collapses: a table dragged shut would keep the keyboard unseen.
    for (QSplitter* split : {m_mainSplit, m_leftSplit, m_rightSplit})
        for (int i = 0; i < split->count(); ++i)
            split->setCollapsible(i, splitViewCanCollapseSubview(split->widget(i)));
}

// The Browser and the playlists are ready for a session from here on. The inputs and outputs views
// are only created, and wait for windowDidLoad to be placed and connected.
void QLNVantrelWindowController::buildPaneControllers()
{
    m_browser = new ClipsMarkersViewController(m_clipsMarkersContainer);
    m_browser->setVantrelWindowController(this);
    setClipsMarkersView(m_browser, m_browser->tableView());
    setBrowserTarget(m_browser);
    m_playlists = new PlaylistsViewController(m_playlistContainer);
    // Borrowed from m_playlists, which provides it; the key handler and the Browser's hooks below
    // all go through this pointer.
    m_playlistView = m_playlists->playlistViewController();
    setPlaylistView(m_playlists, m_playlistView->tableView());
    m_playlistKeys = [this](QKeyEvent* event) {
        return m_playlistView && m_playlistView->handleKeyDownFromFromWindow(event);
    };
    // The Browser adds its clips to the shown playlist.
    m_browser->setAddClipsHook([this](const ClipsMarkersViewController::Entries& clips, bool atTop) {
        // The list holds bare pointers taken from the references in clips, so it is only good
        // while those references are held.
        QList<const ::ClipMarkerInfo*> list;
        for (const engines::ClipMarkerInfoRef& clip : clips)
            list << clip.get();
        m_playlistView->addClips(list, atTop);
    });
    m_browser->setScrollToEndOfPlaylistHook([this] { m_playlistView->scrollToTheEndOfPlaylist(); });
    // Keys the window's own table leaves go to the viewers first.
    m_podsKeys = [this](QKeyEvent* event) { return m_pods && m_pods->handleKeyDown(event); };

    // Owned by their containers from the start; they show once the window has loaded.
    m_inputs = new InputsViewController(m_inputsContainer);
    // Not yet in a layout, the view would otherwise appear with its container, unplaced.
    // fillContainer shows it again.
    m_inputs->hide();
    m_outputs = new OutputsViewController(m_outputsContainer);
    m_outputs->hide();
}

void QLNVantrelWindowController::buildToolbar()
{
    // The toolbar: the panes' buttons (on while their pane shows) and the export settings.
    auto* toolbar = m_window->addToolBar(QStringLiteral("Main"));
    toolbar->setObjectName(QStringLiteral("mainToolbar"));
    toolbar->setMovable(false);
    toolbar->setFocusPolicy(Qt::NoFocus);
    // Each call also adds the button to the toolbar, so the order of the calls is the order from
    // left to right.
    const auto toolButton = [&](const QString& name, const QString& text, bool checkable) {
        auto* b = new QToolButton(toolbar);
        b->setObjectName(name);
        b->setText(text);
        b->setCheckable(checkable);
        // A click leaves the keyboard focus where it was, so keys keep going to the table or
        // viewer in use.
        b->setFocusPolicy(Qt::NoFocus);
        toolbar->addWidget(b);
        return b;
    };
    m_showHideLeft =
        toolButton(QStringLiteral("showHideLeftAreaButton"), QStringLiteral("Inputs && Outputs"), true);
    m_exportLocationsButton =
        toolButton(QStringLiteral("exportLocationsButton"), QStringLiteral("Export Locations"), false);
    m_rulesButton = toolButton(QStringLiteral("rulesButton"), QStringLiteral("Rules"), false);
    // Placed here so that the viewers' buttons follow the rules button, ahead of the spacer. It
    // also needs the pods, which buildViewersPane has made.
    buildViewerControls(toolbar);
    auto* spacer = new QWidget(toolbar);
    // The spacer takes all the free width and pushes the right pane's button to the far end.
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolbar->addWidget(spacer);
    m_showHideRight =
        toolButton(QStringLiteral("showHideRightAreaButton"), QStringLiteral("Clips && Playlists"), true);
    connect(m_showHideLeft, &QToolButton::clicked, this, [this] { showHideLeftPane(); });
    connect(m_showHideRight, &QToolButton::clicked, this, [this] { showHideRightPane(); });

    // The export locations and the rules editors fill these when they come.
    m_exportLocationsPopover = new QLNPopover(m_window);
    m_exportLocationsPopover->setObjectName(QStringLiteral("exportLocationsPopover"));
    m_rulesPopover = new QLNPopover(m_window);
    m_rulesPopover->setObjectName(QStringLiteral("rulesPopover"));
    for (QLNPopover* p : {m_exportLocationsPopover, m_rulesPopover}) {
        p->setWindowFlag(Qt::Popup);
        auto* l = new QVBoxLayout(p);
        auto* empty = new QWidget(p);
        // Gives a popover without content a size; with an empty layout it would shrink to its
        // margins.
        empty->setMinimumSize(320, 200);
        l->addWidget(empty);
    }
    connect(m_exportLocationsButton, &QToolButton::clicked, this,
            [this] { showExportLocationsSettingsButtonPushed(m_exportLocationsButton); });
    connect(m_rulesButton, &QToolButton::clicked, this,
            [this] { showRulesSettingsButtonPushed(m_rulesButton); });
}

void QLNVantrelWindowController::buildSessionMenu()
{
    m_sessionMenu = new BlackMenu(QStringLiteral("Session"), m_window);
    m_sessionMenu->setObjectName(QStringLiteral("sessionMenu"));
    m_window->menuBar()->addMenu(m_sessionMenu);
    // Adds an item in call order and records its selector name, colon included, as a property, so
    // an action can be told by its name as well as by its title.
    const auto item = [&](const QString& title, const char* selectorName, auto slot) {
        QAction* a = m_sessionMenu->addAction(title);
        a->setProperty("selectorName", QString::fromLatin1(selectorName));
        connect(a, &QAction::triggered, this, slot);
        return a;
    };
    item(QStringLiteral("Pause Recording on All Inputs"),
         "pauseRecordingOnAllInputsMenuItemAction:", [this] { pauseRecordingOnAllInputsMenuItemAction(); });
    item(QStringLiteral("Resume Recording on All Inputs"),
         "resumeRecordingOnAllInputsMenuItemAction:", [this] { resumeRecordingOnAllInputsMenuItemAction(); });
    m_sessionMenu->addSeparator();
    item(QStringLiteral("Session Settings\u2026"),
         "showSessionConfigViewAction:", [this] { showSessionConfigViewAction(); });
    item(QStringLiteral("Stop and Archive Session"),
         "stopAndArchiveCurrentSessionAction:", [this] { stopAndArchiveCurrentSessionAction(); });
    m_sessionMenu->addSeparator();
    item(QStringLiteral("Export FCPXML\u2026"), "exportFCPXMLAction:", [this] { exportFCPXMLAction(); });
    item(QStringLiteral("Send to Final Cut Pro"),
         "sendToFinalCutProAction:", [this] { sendToFinalCutProAction(); });
    m_sessionMenu->addSeparator();
    // Captures nothing of this window, because the Stream Deck pages belong to the application
    // delegate. Without a delegate the item does nothing.
    item(QStringLiteral("Stream Deck Pages\u2026"), "showStreamDeckConfigurationWindow:", [] {
        if (QLNVantrelAppDelegate* delegate = QLNVantrelAppDelegate::sharedDelegate())
            delegate->showStreamDeckConfigurationWindow(nullptr);
    });
}

QObject* QLNVantrelWindowController::clipsMarkersViewControllerObject() const
{
    return m_browser;
}

QObject* QLNVantrelWindowController::playlistsViewControllerObject() const
{
    return m_playlists;
}

void QLNVantrelWindowController::selectClipMarker(const engines::ClipMarkerInfoRef& clipOrMarker)
{
    if (m_browser)
        m_browser->selectClipMarker(clipOrMarker);
}

// Loading happens at the first call only, and before the window is shown, so it appears with its
// panes filled. Later calls just bring it to the front.
void QLNVantrelWindowController::showWindow()
{
    if (!m_windowDidLoad)
        windowDidLoad();
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

// Connects the panes to this controller and the session, restores the viewers' settings, then
// chooses how the session starts. A session with a URL is asked about, started at once or, if it
// is live and needs no question, left alone here. One without a URL gets the configuration sheet,
// whose end starts the engines.
void QLNVantrelWindowController::windowDidLoad()
{
    // Set before the work below, so that a showWindow or setSession reached from inside it finds
    // the window loaded and doesn't load it again.
    m_windowDidLoad = true;
    updateWindowTitle();
    m_inputs->setVantrelWindowController(this);
    fillContainer(m_inputsContainer, m_inputs);
    m_inputs->setSession(m_observedSession);
    m_outputs->setVantrelWindowController(this);
    fillContainer(m_outputsContainer, m_outputs);
    m_outputs->setSession(m_observedSession);
    m_pods->setVantrelWindowController(this);
    // The chooser must be loaded and linked to the pods before the stored layout is applied
    // further down.
    updatePodsLayoutInterface();
    m_pods->setSession(m_observedSession);
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    m_pods->setNumberOfPodViewToDisplay(
        defaults.value(QStringLiteral("numberOfPodsToDisplay")).toULongLong());
    // Without the application's registered default (a window of its own), the 2 x 2 grid.
    QVariantMap layout = defaults.value(QStringLiteral("QLNPodsLayoutKey")).toMap();
    if (!layout.contains(QStringLiteral("Layout")))
        layout = PodLayoutItem::defaultPodsLayoutDictionary();
    m_pods->applyPodsLayout(layout);
    m_pods->attachEnginesToPods();
    m_playlistView->setVantrelWindowController(this);
    m_playlists->setSession(m_observedSession);
    // The application delegate registers these; a window of its own falls back on the same values.
    const QVariant channels = defaults.value(QStringLiteral("numberOfChannelsToDisplay"));
    const QVariant details = defaults.value(QStringLiteral("DetailControlsVisibility"));
    // Tests for a missing value, not for zero: a stored 0 is passed on as 0, and only an absent
    // key gives 4 here and 1 for the detail controls.
    m_pods->setNumberOfVuMetersToDisplay(channels.isValid() ? channels.toLongLong() : 4);
    m_pods->setHeaderAndFooterOverlayVisibility(details.isValid() ? details.toLongLong() : 1);
    if (QLNVantrelSession* s = m_observedSession) {
        if (!s->sessionURL().isEmpty()) {
            if (s->shouldShowResumeDialog()) {
                // The question waits for a later turn of the main queue, so that windowDidLoad can
                // return and showWindow can show the window first. The controller may be gone by
                // then, hence the guarded pointer.
                QPointer<QLNVantrelWindowController> self(this);
                dispatch::main()->async([self] {
                    if (self)
                        self->askResumeQuestion();
                });
            } else if (s->mode() != QLNVantrelSession::Live) {
                // An archive too old to resume is opened to play back: nobody is asked, and
                // without its render loop it would show and play nothing.
                s->engineController().start();
            }
        } else {
            showSessionConfigViewAction();
        }
    }
    m_window->makeFirstResponder(nullptr);
}

// Setting the same session again does nothing, so the panes aren't reloaded. Null is allowed and
// is handed on to them like any session.
void QLNVantrelWindowController::setSession(QLNVantrelSession* session)
{
    if (session == m_observedSession)
        return;
    // Moves m_observedSession first, because the command targets and the Stream Deck status read
    // it while the panes change over.
    observeSession(session);
    ::QLNVantrelWindowController::setSession(session);
    // At once: the document tells the Browser of every entry added from now on.
    m_browser->setSession(session);
    // Before loading, these panes aren't connected yet; windowDidLoad gives them whichever session
    // is observed by then.
    if (m_windowDidLoad) {
        m_inputs->setSession(session);
        m_outputs->setSession(session);
        m_pods->setSession(session);
        m_playlists->setSession(session);
    }
    // The sheet is made on first use, and then picks up the session by itself.
    if (m_sessionConfigWindowController)
        m_sessionConfigWindowController->setVantrelSession(session);
}

// Moves every connection from the old session to the new one; with null it only lets go of the
// old.
void QLNVantrelWindowController::observeSession(QLNVantrelSession* session)
{
    // Without this, signals from the former session would still change the title and the keys.
    for (const QMetaObject::Connection& c : m_sessionConnections)
        disconnect(c);
    m_sessionConnections.clear();
    m_observedSession = session;
    // Comes after m_observedSession is set, since it connects to that session's inputs. Without a
    // session it just drops the old inputs' connections.
    observeInputsEnabledForStreamDeck();
    if (!session) {
        setFirstOutputEngine(nullptr);
        return;
    }
    m_sessionConnections << connect(session, &QLNVantrelSession::sessionURLChanged, this,
                                    [this] { updateWindowTitle(); });
    m_sessionConnections << connect(session, &QLNVantrelSession::windowTitleChanged, this,
                                    [this] { updateWindowTitle(); });
    // A change of the lists can bring another first output, and new inputs whose enabled flag
    // nobody watches yet, so both are looked up again before the keys are refreshed.
    m_sessionConnections << connect(session, &QLNVantrelSession::engineListsChanged, this, [this] {
        if (m_observedSession)
            setFirstOutputEngine(m_observedSession->outputEngineAtIndex(0));
        observeInputsEnabledForStreamDeck();
        updateStreamDeckButtons();
    });
    setFirstOutputEngine(session->outputEngineAtIndex(0));
    // Needed even after setFirstOutputEngine, which returns without a refresh when the engine is
    // null or the same as before.
    updateStreamDeckButtons();
}

// Watches the first output's input, so that the Stream Deck keys follow a switch made anywhere.
// Only one output is watched at a time.
void QLNVantrelWindowController::setFirstOutputEngine(QLNVantrelOutputEngine* engine)
{
    if (engine == m_firstOutputEngine)
        return;
    disconnect(m_firstOutputConnection);
    m_firstOutputEngine = engine;
    // The signal is declared by the engines class, not by the model type passed in. An engine of
    // another kind is remembered but not watched, and null gives no connection.
    if (auto* output = dynamic_cast<engines::QLNVantrelOutputEngine*>(engine))
        m_firstOutputConnection = connect(output, &engines::QLNVantrelOutputEngine::inputEngineChanged, this,
                                          [this] { updateStreamDeckButtons(); });
    // Null comes from teardown or from a session without outputs, and asks for no refresh here.
    if (engine)
        updateStreamDeckButtons();
}

engines::QLNEngineController* QLNVantrelWindowController::engineController() const
{
    return m_engineTarget->controller();
}

void QLNVantrelWindowController::updateWindowTitle()
{
    if (!m_window || !m_observedSession)
        return;
    // Without a session the function has already returned, so the last title stays. The file path
    // follows only once the session has a URL; until then the window keeps the one it had.
    m_window->setWindowTitle(m_observedSession->windowTitle());
    if (!m_observedSession->sessionURL().isEmpty())
        m_window->setWindowFilePath(m_observedSession->path());
}

// Runs from the main queue, so the session may have been taken away since it was posted; then
// nothing is asked.
void QLNVantrelWindowController::askResumeQuestion()
{
    QLNVantrelSession* s = m_observedSession;
    if (!s)
        return;
    const qint64 answer = QLNAlertUtilities::runWarningAlertPanelWithTitle(
        QStringLiteral("Resume Session"),
        QStringLiteral(
            "If you resume the session, recording will continue on all the inputs that were enabled, "
            "however there will be a gap in the recording."),
        {QStringLiteral("Resume"), QStringLiteral("Do not resume")});
    // Only the first button resumes. Any other answer counts as not resuming.
    if (answer == QLNAlertUtilities::FirstButtonReturn) {
        // Going back to live comes before the start below, so the engines start with the session
        // already in that mode.
        s->goBackToLive();
        windowLog(QStringLiteral("RESUMING session \"%1\"").arg(s->sessionDisplayName()), 2);
    } else {
        windowLog(QStringLiteral("User chose NOT to resume session \"%1\". Archiving it.")
                      .arg(s->sessionDisplayName()),
                  2);
    }
    // Reached after either answer: a session that isn't resumed still needs its engines to play
    // back.
    s->engineController().start();
}

// Made on first use and kept. The window is its parent, so it goes with the window; the destructor
// takes the session from it before that.
QLNSessionConfigWindowController* QLNVantrelWindowController::sessionConfigWindowController()
{
    if (!m_sessionConfigWindowController) {
        m_sessionConfigWindowController = new QLNSessionConfigWindowController(m_window);
        // setSession updates only a sheet that exists, so a new one must be given the current
        // session here.
        m_sessionConfigWindowController->setVantrelSession(m_observedSession);
        connect(m_sessionConfigWindowController, &QDialog::finished, this,
                [this](int response) { configurationSheetEnded(response); });
    }
    return m_sessionConfigWindowController;
}

void QLNVantrelWindowController::showSessionConfigView()
{
    sessionConfigWindowController()->beginSheet();
}

// Cancelling leaves a session that has a URL untouched, but a new one has nothing to go on with,
// so it is closed together with its window. Every other response starts the engines.
void QLNVantrelWindowController::configurationSheetEnded(int response)
{
    QLNVantrelSession* s = m_observedSession;
    if (!s)
        return;
    if (response == QLNSessionConfig::kAbortResponse) {
        if (!s->sessionURL().isEmpty())
            return;
        // The session is closed before the window that shows it.
        closeSession();
        close();
        return;
    }
    QLNSessionObjectFactory::shared().application().emitDebugLog(
        QStringLiteral("Creating new session at URL %1").arg(s->path()), true);
    s->engineController().start();
}

void QLNVantrelWindowController::pauseRecordingOnAllInputsMenuItemAction()
{
    // Passes on every input of the session; without a session the menu item does nothing. Resuming
    // works the same way.
    if (QLNVantrelSession* s = m_observedSession)
        s->engineController().pauseRecordingForInputEngines(s->inputEngines());
}

void QLNVantrelWindowController::resumeRecordingOnAllInputsMenuItemAction()
{
    if (QLNVantrelSession* s = m_observedSession)
        s->engineController().resumeRecordingForInputEngines(s->inputEngines());
}

void QLNVantrelWindowController::stopAndArchiveCurrentSessionAction()
{
    // What the sessions controller's stopAndArchiveSession: does.
    if (QLNVantrelSession* s = m_observedSession)
        s->stopAndArchive();
}

void QLNVantrelWindowController::showExportLocationsSettingsButtonPushed(QWidget* sender)
{
    // Without a sender the popover is placed against the window itself.
    m_exportLocationsPopover->showRelativeToWidget(sender ? sender : m_window.data());
}

void QLNVantrelWindowController::showRulesSettingsButtonPushed(QWidget* sender)
{
    m_rulesPopover->showRelativeToWidget(sender ? sender : m_window.data());
}

// The player's playlist comes first. If there is no player, or it holds no playlist, the session's
// first playlist stands in. Without a session or any playlist the result is an empty string.
QString QLNVantrelWindowController::shownPlaylistUniqueID() const
{
    QLNVantrelSession* s = m_observedSession;
    if (!s)
        return {};
    if (engines::PlaylistPlaybackController* player = m_playlistTarget->player())
        if (::Playlist* p = player->playlist())
            return p->uniqueID();
    const QList<::Playlist*> playlists = s->playlists();
    return playlists.isEmpty() ? QString() : playlists.first()->uniqueID();
}

} // namespace app

namespace app
{

void QLNVantrelWindowController::updateMinimumPodsViewContainerSize()
{
    if (!m_pods || !m_podsContainer || !m_mainSplit)
        return;
    // toSize rounds to the nearest whole number, so a width of 480.4 becomes 480.
    const QSize minimum = m_pods->minimumPodsContainerSize().toSize();
    m_podsContainer->setMinimumWidth(minimum.width());
    // The height goes on the split, not on the viewers' container, because the panes lie side by
    // side and share one height.
    m_mainSplit->setMinimumHeight(minimum.height());
}

// May run more than once: the view is put back in its popover and linked again, but loaded only
// the first time.
void QLNVantrelWindowController::updatePodsLayoutInterface()
{
    // exchange returns the old flag and sets it in one step. The first call gets false and runs
    // viewDidLoad; later calls get true and skip it.
    if (!std::exchange(m_podsLayoutsLoaded, true))
        m_podsLayouts->viewDidLoad();
    fillContainer(m_podsLayoutsViewContainer, m_podsLayouts);
    // Chooser and pods are made known to each other before the reload, so that it can draw on
    // both.
    m_podsLayouts->setDelegate(m_pods);
    m_pods->setPodsLayoutsViewController(m_podsLayouts);
    m_podsLayouts->reloadNumberOfPodPopUpButton();
}

void QLNVantrelWindowController::selectPodLayoutWithUniqueID(const QString& uniqueID)
{
    // A layout can be chosen before the window has loaded, and the chooser must be loaded before
    // it can select one.
    if (!m_podsLayoutsLoaded)
        updatePodsLayoutInterface();
    // The pods are told only when the chooser reports success, so a failed selection leaves their
    // layout as it was.
    if (m_podsLayouts->selectPodLayoutWithUniqueID(uniqueID))
        m_pods->selectedPodsLayoutDidChange();
}

void QLNVantrelWindowController::setPodsEnginesUniqueIDsPrefixedByDirection(const QStringList& ids)
{
    m_pods->setPodsEnginesUniqueIDsPrefixedByDirection(ids);
}

} // namespace app
