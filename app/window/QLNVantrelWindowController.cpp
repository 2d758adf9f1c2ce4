#include "app/window/QLNVantrelWindowController.h"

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
    auto* layout = new QVBoxLayout(w);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return w;
}

// An empty table standing for an area whose own view has not come yet: it takes the focus.
QTableView* placeholderTable(const QString& name)
{
    auto* table = new QTableView;
    table->setObjectName(name);
    table->setFocusPolicy(Qt::StrongFocus);
    return table;
}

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
    explicit QLNWindowCloseFilter(QLNVantrelWindowController* controller)
        : QObject(controller), m_c(controller)
    {
    }
    std::function<bool()> shouldClose;
    bool* closing = nullptr;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != QEvent::Close || *closing)
            return false;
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
    QLayout* layout = container->layout();
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* old = item->widget())
            old->hide();
        delete item;
    }
    layout->addWidget(view);
    view->show();
}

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

void QLNVantrelWindowController::registerDefaults()
{
    UserDefaults::standardUserDefaults().registerDefaults({{QStringLiteral("numberOfPodsToDisplay"), 4}});
}

QLNVantrelWindowController::QLNVantrelWindowController(QLNVantrelSession* session)
    : m_engineTarget(std::make_unique<QLNEngineCommandTarget>([this] { return m_observedSession; })),
      m_playlistTarget(std::make_unique<QLNPlaylistPlayerCommandTarget>([this] { return m_observedSession; }))
{
    registerDefaults();
    buildWindow();
    setSession(session);
    setActionAtLiveTime(false);
}

QLNVantrelWindowController::~QLNVantrelWindowController()
{
    setFirstOutputEngine(nullptr);
    observeSession(nullptr);
    if (m_inputs)
        m_inputs->windowWillClose();
    if (m_outputs)
        m_outputs->windowWillClose();
    if (m_sessionConfigWindowController)
        m_sessionConfigWindowController->setVantrelSession(nullptr);
    if (m_window) {
        m_window->setWindowController(nullptr);
        delete m_window.data();
    }
}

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

    auto* central = new QWidget(m_window);
    central->setFocusPolicy(Qt::NoFocus);
    auto* layout = new QHBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    m_mainSplit = new QSplitter(Qt::Horizontal, central);
    m_mainSplit->setObjectName(QStringLiteral("mainSplitView"));
    m_mainSplit->setChildrenCollapsible(false);
    layout->addWidget(m_mainSplit);

    m_leftPane = makeContainer(QStringLiteral("leftPaneViewContainer"), m_mainSplit);
    m_leftSplit = new QSplitter(Qt::Vertical, m_leftPane);
    m_leftSplit->setObjectName(QStringLiteral("leftPaneSplitView"));
    m_leftPane->layout()->addWidget(m_leftSplit);
    m_inputsContainer = makeContainer(QStringLiteral("inputsViewContainer"), m_leftSplit);
    m_outputsContainer = makeContainer(QStringLiteral("outputsViewContainer"), m_leftSplit);
    m_leftSplit->addWidget(m_inputsContainer);
    m_leftSplit->addWidget(m_outputsContainer);

    // The viewers are the window itself as far as the focus goes.
    m_podsContainer = makeContainer(QStringLiteral("podsViewContainer"), m_mainSplit);
    m_podsContainer->setFocusPolicy(Qt::NoFocus);
    m_podsContainer->setMinimumWidth(480);

    m_rightPane = makeContainer(QStringLiteral("rightPaneViewContainer"), m_mainSplit);
    m_rightSplit = new QSplitter(Qt::Vertical, m_rightPane);
    m_rightSplit->setObjectName(QStringLiteral("rightPaneSplitView"));
    m_rightPane->layout()->addWidget(m_rightSplit);
    m_clipsMarkersContainer = makeContainer(QStringLiteral("clipsMarkersViewContainer"), m_rightSplit);
    m_playlistContainer = makeContainer(QStringLiteral("playlistViewContainer"), m_rightSplit);
    m_rightSplit->addWidget(m_clipsMarkersContainer);
    m_rightSplit->addWidget(m_playlistContainer);

    m_mainSplit->addWidget(m_leftPane);
    m_mainSplit->addWidget(m_podsContainer);
    m_mainSplit->addWidget(m_rightPane);
    m_mainSplit->setStretchFactor(1, 1);
    m_mainSplit->setSizes({320, 800, 320});
    m_window->setCentralWidget(central);

    QTableView* browser = placeholderTable(QStringLiteral("clipsMarkersTableView"));
    setClipsMarkersView(browser, browser);
    QTableView* playlist = placeholderTable(QStringLiteral("playlistTableView"));
    setPlaylistView(playlist, playlist);

    // Owned by their containers from the start; they show once the window has loaded.
    m_inputs = new InputsViewController(m_inputsContainer);
    m_inputs->hide();
    m_outputs = new OutputsViewController(m_outputsContainer);
    m_outputs->hide();

    // The toolbar: the panes' buttons (on while their pane shows) and the export settings.
    auto* toolbar = m_window->addToolBar(QStringLiteral("Main"));
    toolbar->setObjectName(QStringLiteral("mainToolbar"));
    toolbar->setMovable(false);
    toolbar->setFocusPolicy(Qt::NoFocus);
    const auto toolButton = [&](const QString& name, const QString& text, bool checkable) {
        auto* b = new QToolButton(toolbar);
        b->setObjectName(name);
        b->setText(text);
        b->setCheckable(checkable);
        b->setFocusPolicy(Qt::NoFocus);
        toolbar->addWidget(b);
        return b;
    };
    m_showHideLeft =
        toolButton(QStringLiteral("showHideLeftAreaButton"), QStringLiteral("Inputs && Outputs"), true);
    m_exportLocationsButton =
        toolButton(QStringLiteral("exportLocationsButton"), QStringLiteral("Export Locations"), false);
    m_rulesButton = toolButton(QStringLiteral("rulesButton"), QStringLiteral("Rules"), false);
    auto* spacer = new QWidget(toolbar);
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
        empty->setMinimumSize(320, 200);
        l->addWidget(empty);
    }
    connect(m_exportLocationsButton, &QToolButton::clicked, this,
            [this] { showExportLocationsSettingsButtonPushed(m_exportLocationsButton); });
    connect(m_rulesButton, &QToolButton::clicked, this,
            [this] { showRulesSettingsButtonPushed(m_rulesButton); });

    m_sessionMenu = new BlackMenu(QStringLiteral("Session"), m_window);
    m_sessionMenu->setObjectName(QStringLiteral("sessionMenu"));
    m_window->menuBar()->addMenu(m_sessionMenu);
    const auto item = [&](const QString& title, auto slot) {
        QAction* a = m_sessionMenu->addAction(title);
        connect(a, &QAction::triggered, this, slot);
        return a;
    };
    item(QStringLiteral("Pause Recording on All Inputs"),
         [this] { pauseRecordingOnAllInputsMenuItemAction(); });
    item(QStringLiteral("Resume Recording on All Inputs"),
         [this] { resumeRecordingOnAllInputsMenuItemAction(); });
    m_sessionMenu->addSeparator();
    item(QStringLiteral("Session Settings\u2026"), [this] { showSessionConfigViewAction(); });
    item(QStringLiteral("Stop and Archive Session"), [this] { stopAndArchiveCurrentSessionAction(); });
    m_sessionMenu->addSeparator();
    item(QStringLiteral("Export FCPXML\u2026"), [this] { exportFCPXMLAction(); });
    item(QStringLiteral("Send to Final Cut Pro"), [this] { sendToFinalCutProAction(); });
    updatePaneButtons();
}

void QLNVantrelWindowController::showWindow()
{
    if (!m_windowDidLoad)
        windowDidLoad();
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void QLNVantrelWindowController::windowDidLoad()
{
    m_windowDidLoad = true;
    updateWindowTitle();
    m_inputs->setVantrelWindowController(this);
    fillContainer(m_inputsContainer, m_inputs);
    m_inputs->setSession(m_observedSession);
    m_outputs->setVantrelWindowController(this);
    fillContainer(m_outputsContainer, m_outputs);
    m_outputs->setSession(m_observedSession);
    if (QLNVantrelSession* s = m_observedSession) {
        if (!s->sessionURL().isEmpty()) {
            if (s->shouldShowResumeDialog()) {
                QPointer<QLNVantrelWindowController> self(this);
                dispatch::main()->async([self] {
                    if (self)
                        self->askResumeQuestion();
                });
            }
        } else {
            showSessionConfigViewAction();
        }
    }
    m_window->makeFirstResponder(nullptr);
}

void QLNVantrelWindowController::setSession(QLNVantrelSession* session)
{
    if (session == m_observedSession)
        return;
    observeSession(session);
    ::QLNVantrelWindowController::setSession(session);
    if (m_windowDidLoad) {
        m_inputs->setSession(session);
        m_outputs->setSession(session);
    }
    if (m_sessionConfigWindowController)
        m_sessionConfigWindowController->setVantrelSession(session);
}

void QLNVantrelWindowController::observeSession(QLNVantrelSession* session)
{
    for (const QMetaObject::Connection& c : m_sessionConnections)
        disconnect(c);
    m_sessionConnections.clear();
    m_observedSession = session;
    if (!session) {
        setFirstOutputEngine(nullptr);
        return;
    }
    m_sessionConnections << connect(session, &QLNVantrelSession::sessionURLChanged, this,
                                    [this] { updateWindowTitle(); });
    m_sessionConnections << connect(session, &QLNVantrelSession::windowTitleChanged, this,
                                    [this] { updateWindowTitle(); });
    m_sessionConnections << connect(session, &QLNVantrelSession::engineListsChanged, this, [this] {
        if (m_observedSession)
            setFirstOutputEngine(m_observedSession->outputEngineAtIndex(0));
        updateStreamDeckButtons();
    });
    setFirstOutputEngine(session->outputEngineAtIndex(0));
    updateStreamDeckButtons();
}

void QLNVantrelWindowController::setFirstOutputEngine(QLNVantrelOutputEngine* engine)
{
    if (engine == m_firstOutputEngine)
        return;
    disconnect(m_firstOutputConnection);
    m_firstOutputEngine = engine;
    if (auto* output = dynamic_cast<engines::QLNVantrelOutputEngine*>(engine))
        m_firstOutputConnection = connect(output, &engines::QLNVantrelOutputEngine::inputEngineChanged, this,
                                          [this] { updateStreamDeckButtons(); });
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
    m_window->setWindowTitle(m_observedSession->windowTitle());
    if (!m_observedSession->sessionURL().isEmpty())
        m_window->setWindowFilePath(m_observedSession->path());
}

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
    if (answer == QLNAlertUtilities::FirstButtonReturn) {
        s->goBackToLive();
        windowLog(QStringLiteral("RESUMING session \"%1\"").arg(s->sessionDisplayName()), 2);
    } else {
        windowLog(QStringLiteral("User chose NOT to resume session \"%1\". Archiving it.")
                      .arg(s->sessionDisplayName()),
                  2);
    }
    s->engineController().start();
}

QLNSessionConfigWindowController* QLNVantrelWindowController::sessionConfigWindowController()
{
    if (!m_sessionConfigWindowController) {
        m_sessionConfigWindowController = new QLNSessionConfigWindowController(m_window);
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

void QLNVantrelWindowController::configurationSheetEnded(int response)
{
    QLNVantrelSession* s = m_observedSession;
    if (!s)
        return;
    if (response == QLNSessionConfig::kAbortResponse) {
        if (!s->sessionURL().isEmpty())
            return;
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
    m_exportLocationsPopover->showRelativeToWidget(sender ? sender : m_window.data());
}

void QLNVantrelWindowController::showRulesSettingsButtonPushed(QWidget* sender)
{
    m_rulesPopover->showRelativeToWidget(sender ? sender : m_window.data());
}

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
