// Creation, observation of the session, the playback controller and the playlist, output
// routing, the time display and the refreshers of the playlist view.
#include "app/playlists/PlaylistViewController.h"

#include <QAction>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include "app/playlists/PlaylistItemTableCellView.h"
#include "app/playlists/PlaylistTableModel.h"
#include "app/playlists/QLNPopUpButton.h"
#include "app/widgets/PlaybackProgressionView.h"
#include "app/widgets/QLNLongPressButton.h"
#include "platform/foundation/UserDefaults.h"
#include "session/model/QLNEngineController.h"
#include "session/model/QLNVantrelInputEngine.h"
#include "session/model/QLNVantrelOutputEngine.h"
#include "session/model/QLNVantrelSession.h"

namespace app
{

namespace
{

// The style's push buttons are never narrower than 80 pixels: the playlist's row of ten would
// make the right pane, and with it the window, wider than a 1920-pixel screen. They may shrink to
// their text.
void letButtonShrinkToItsText(QAbstractButton* b)
{
    // Room for the text in the button's present font plus 20 pixels, so the text must be set
    // before this is called.
    b->setMinimumWidth(b->fontMetrics().horizontalAdvance(b->text()) + 20);
}

// Taking no focus, a clicked button leaves the keyboard with the table, whose keys handleKeyDown
// serves.
QPushButton* transportButton(const QString& name, const QString& text, QWidget* parent)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setFocusPolicy(Qt::NoFocus);
    b->setFixedHeight(24);
    letButtonShrinkToItsText(b);
    return b;
}

QLNLongPressButton* skipButton(const QString& name, const QString& text, QWidget* parent)
{
    auto* b = new QLNLongPressButton(parent);
    b->setObjectName(name);
    b->setText(text);
    b->setFocusPolicy(Qt::NoFocus);
    b->setFixedHeight(24);
    letButtonShrinkToItsText(b);
    return b;
}

// A monospaced font keeps the digits in place while the time runs.
QLabel* timeField(const QString& name, QWidget* parent)
{
    auto* f = new QLabel(parent);
    f->setObjectName(name);
    f->setAlignment(Qt::AlignCenter);
    QFont font = f->font();
    font.setFamily(QStringLiteral("monospace"));
    font.setPixelSize(12);
    f->setFont(font);
    return f;
}

} // namespace

// The ascending order is a rule: nextPlaybackRate and previousPlaybackRate take the first match
// from either end as the nearest rate. They fall back to the last and the first entry, so the list
// must not be empty either.
const QList<double>& PlaylistViewController::playbackRates()
{
    static const QList<double> rates{-1.0, -0.75, -0.66, -0.5, -0.33, -0.25, 0.0,
                                     0.25, 0.33,  0.5,   0.66, 0.75,  1.0};
    return rates;
}

PlaylistViewController::PlaylistViewController(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("PlaylistViewController"));
    const UserDefaults& defaults = UserDefaults::standardUserDefaults();
    // Read before loadView, since showInitialState ticks the counter menu from these two flags.
    m_showPlaylistRemaining = defaults.boolForKey(kShowPlaylistRemainingKey);
    m_showPlaylistElapsed = defaults.boolForKey(kShowPlaylistElapsedKey);
    // Without the application's registered defaults, the playlist's times.
    if (!defaults.value(kShowPlaylistRemainingKey).isValid())
        m_showPlaylistRemaining = true;
    if (!defaults.value(kShowPlaylistElapsedKey).isValid())
        m_showPlaylistElapsed = true;
    loadView();
    // What Command-E runs in performKey, which treats the key as unused when this function is
    // empty.
    m_exportPlaylist = [this] { exportPlaylist(); };
}

PlaylistViewController::~PlaylistViewController()
{
    // Done while the child widgets still exist, as the refreshers these setters call write to
    // them. The second and third calls do nothing if the first has already cleared the controller
    // and the playlist; they count when no session was set.
    setSession(nullptr);
    setPlaylistPlaybackController(nullptr);
    setCurrentPlaylist(nullptr);
}

void PlaylistViewController::loadView()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);

    // The order matters: the counter menu hangs on the time container made with the transport bar,
    // connectControls needs the buttons and pop-ups, and showInitialState writes to the widgets
    // and menu entries made before it.
    buildTopBar(layout);
    buildTable(layout);
    buildProgressViews(layout);
    buildTransportBar(layout);
    buildCounterMenu();
    connectControls();
    showInitialState();
}

void PlaylistViewController::buildTopBar(QVBoxLayout* layout)
{
    auto* top = new QHBoxLayout;
    m_playlistPopUp = new QLNPopUpButton(this);
    m_playlistPopUp->setObjectName(QStringLiteral("playlistPopupButton"));
    m_playlistPopUp->setFocusPolicy(Qt::NoFocus);
    m_selectionInfoLabel = new QLabel(this);
    m_selectionInfoLabel->setObjectName(QStringLiteral("selectionInfoLabel"));
    m_actionsButton = transportButton(QStringLiteral("actionsButton"), QStringLiteral("Actions"), this);
    // Stays disabled until rowsChangedByPlaylist finds items in the shown playlist.
    m_actionsButton->setEnabled(false);
    top->addWidget(m_playlistPopUp, 1);
    top->addWidget(m_selectionInfoLabel, 1);
    top->addWidget(m_actionsButton);
    layout->addLayout(top);
}

void PlaylistViewController::buildTable(QVBoxLayout* layout)
{
    m_table = new KeyDownTableViewVantrel(this);
    m_table->setObjectName(QStringLiteral("playlistTableView"));
    m_model = new PlaylistTableModel(this);
    m_cellView = new PlaylistItemTableCellView(this);
    // Setting a model gives the view a new selection model, so the connection to selectionModel()
    // further down has to come after this.
    m_table->setModel(m_model);
    m_table->setItemDelegate(m_cellView);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // The view opens no editor by itself on a click or a key; the input pop-ups appear because
    // openInputPopUps opens them as persistent editors.
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Scrolling by pixel makes the scroll bar's value a pixel offset, which scrollClipToCenter
    // adds to a row's position in the viewport.
    m_table->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->horizontalHeader()->hide();
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setDefaultSectionSize(PlaylistItemTableCellView::kRowHeight);
    // Rows keep kRowHeight: neither the user nor the contents can resize them.
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_table->setShowGrid(false);
    m_table->setUseCustomDragImage(false);
    m_table->setForwardKeyDownEventToSuperIfDelegateDoesNotHandleIt(true);
    m_table->setTableDelegate(this);
    m_table->setTableDataSource(this);
    installDragAndDrop();
    installRateEditor();
    connect(m_table, &QAbstractItemView::doubleClicked, this,
            [this](const QModelIndex& index) { doubleClick(index.isValid() ? index.row() : -1); });
    // A selection change made by mouse, by key or by selectRowIndexes ends in this one refresher.
    connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { updateSelectionDependantStuff(); });
    connect(m_model, &PlaylistTableModel::rowsChangedByPlaylist, this,
            &PlaylistViewController::rowsChangedByPlaylist);
    layout->addWidget(m_table, 1);
}

void PlaylistViewController::buildProgressViews(QVBoxLayout* layout)
{
    m_playlistProgress = new PlaybackProgressionView(this);
    m_playlistProgress->setObjectName(QStringLiteral("playlistProgressionView"));
    m_playlistProgress->setFixedHeight(4);
    m_itemProgress = new PlaybackProgressionView(this);
    m_itemProgress->setObjectName(QStringLiteral("playlistItemProgressionView"));
    m_itemProgress->setFixedHeight(4);
    m_itemProgress->setFillColor(QColor::fromRgbF(0.4f, 0.4f, 0.4f, 1.f));
    layout->addWidget(m_playlistProgress);
    layout->addWidget(m_itemProgress);
}

void PlaylistViewController::buildTransportBar(QVBoxLayout* layout)
{
    auto* transport = new QHBoxLayout;
    m_skipToPreviousButton = skipButton(QStringLiteral("skipToPreviousButton"), QStringLiteral("|<"), this);
    m_playButton = transportButton(QStringLiteral("playButton"), QStringLiteral("Play"), this);
    m_pauseButton = transportButton(QStringLiteral("pauseButton"), QStringLiteral("Pause"), this);
    m_stopButton = transportButton(QStringLiteral("stopButton"), QStringLiteral("Stop"), this);
    m_skipToNextButton = skipButton(QStringLiteral("skipToNextButton"), QStringLiteral(">|"), this);
    m_loopButton = transportButton(QStringLiteral("loopButton"), QStringLiteral("Loop"), this);
    m_loopButton->setCheckable(true);
    m_chainButton = transportButton(QStringLiteral("chainButton"), QStringLiteral("Chain"), this);
    m_chainButton->setCheckable(true);
    m_outputPopUp = new QLNPopUpButton(this);
    m_outputPopUp->setObjectName(QStringLiteral("selectedOutputPopupButton"));
    m_outputPopUp->setFocusPolicy(Qt::NoFocus);
    m_removeButton = transportButton(QStringLiteral("removeButton"), QStringLiteral("-"), this);
    m_removeButton->setEnabled(false);
    for (QWidget* w :
         std::initializer_list<QWidget*>{m_skipToPreviousButton, m_playButton, m_pauseButton, m_stopButton,
                                         m_skipToNextButton, m_loopButton, m_chainButton})
        transport->addWidget(w);
    // The one part of the bar with a stretch, so it takes up the width the others leave.
    transport->addWidget(m_outputPopUp, 1);

    m_elapsedContainer = new QWidget(this);
    m_elapsedContainer->setObjectName(QStringLiteral("elapsedViewContainer"));
    auto* times = new QVBoxLayout(m_elapsedContainer);
    times->setContentsMargins(0, 0, 0, 0);
    times->setSpacing(0);
    m_elapsedField = timeField(QStringLiteral("elapsedTimeField"), m_elapsedContainer);
    m_remainingField = timeField(QStringLiteral("remainingTimeField"), m_elapsedContainer);
    times->addWidget(m_elapsedField);
    times->addWidget(m_remainingField);
    // Just a first width; updateTimesWidth sets it again once the frame rate or a shown text asks
    // for more.
    m_elapsedContainer->setFixedWidth(110);
    transport->addWidget(m_elapsedContainer);
    transport->addWidget(m_removeButton);
    layout->addLayout(transport);
}

void PlaylistViewController::buildCounterMenu()
{
    // The counter menu on the time display.
    m_counterMenu = new QMenu(this);
    m_counterMenu->setObjectName(QStringLiteral("counterContextualMenu"));
    // Makes one checkable entry tied to its slot. The four entries form two pairs, elapsed and
    // remaining, and updateCounterContextualMenu keeps one of each pair ticked.
    const auto menuItem = [&](const QString& title, void (PlaylistViewController::*slot)()) {
        QAction* a = m_counterMenu->addAction(title);
        a->setCheckable(true);
        connect(a, &QAction::triggered, this, slot);
        return a;
    };
    m_playlistElapsedItem =
        menuItem(QStringLiteral("Playlist Elapsed"), &PlaylistViewController::showPlaylistElapsedSelected);
    m_itemElapsedItem =
        menuItem(QStringLiteral("Item Elapsed"), &PlaylistViewController::showItemElapsedSelected);
    m_counterMenu->addSeparator();
    m_playlistRemainingItem = menuItem(QStringLiteral("Playlist Remaining"),
                                       &PlaylistViewController::showPlaylistRemainingSelected);
    m_itemRemainingItem =
        menuItem(QStringLiteral("Item Remaining"), &PlaylistViewController::showItemRemainingSelected);
    m_elapsedContainer->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_elapsedContainer, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { m_counterMenu->popup(m_elapsedContainer->mapToGlobal(at)); });
}

void PlaylistViewController::connectControls()
{
    connect(m_outputPopUp, &QLNPopUpButton::willPopUp, this,
            &PlaylistViewController::popUpButtonWillPopUpNotification);
    // activated comes from the user's choice and not from code, so the refreshers can clear and
    // refill both pop-ups without rerouting the output or switching the playlist.
    connect(m_outputPopUp, &QComboBox::activated, this, &PlaylistViewController::outputsPopUpButtonPushed);
    connect(m_playlistPopUp, &QComboBox::activated, this, [this](int index) {
        // The placeholder carries no playlist, so choosing it leaves the shown playlist alone.
        if (auto* p = qobject_cast<engines::Playlist*>(m_playlistPopUp->itemData(index).value<QObject*>()))
            setCurrentPlaylist(p);
        setFocusToTable();
    });
    connect(m_playButton, &QPushButton::clicked, this, &PlaylistViewController::playButtonPushed);
    connect(m_pauseButton, &QPushButton::clicked, this, &PlaylistViewController::pauseButtonPushed);
    connect(m_stopButton, &QPushButton::clicked, this, &PlaylistViewController::stopButtonPushed);
    connect(m_removeButton, &QPushButton::clicked, this,
            &PlaylistViewController::removePlaylistItemsButtonPushed);
    // A short press steps by one clip, while a long press goes to the end of the playlist on that
    // button's side.
    m_skipToNextButton->setAction([this] {
        skipToNextButtonPushed();
        return true;
    });
    m_skipToPreviousButton->setAction([this] {
        skipToPreviousButtonPushed();
        return true;
    });
    m_skipToPreviousButton->setLongPressSelector([this] {
        skipToFirst();
        return true;
    });
    m_skipToNextButton->setLongPressSelector([this] {
        skipToLast();
        return true;
    });
    m_skipToPreviousButton->setLongPressDuration(0.5);
    m_skipToNextButton->setLongPressDuration(0.5);
    // setChecked doesn't emit clicked, so a button that is updated to show the playlist's setting
    // does not write that setting back.
    connect(m_chainButton, &QPushButton::clicked, this, [this](bool on) {
        if (m_currentPlaylist)
            m_currentPlaylist->setChain(on);
        chainButtonAction();
    });
    connect(m_loopButton, &QPushButton::clicked, this, [this](bool on) {
        if (m_currentPlaylist)
            m_currentPlaylist->setLoop(on);
        loopButtonAction();
    });
}

void PlaylistViewController::showInitialState()
{
    // Both time fields: timecode, nothing below zero, the remaining one in its count-down colour.
    for (QLNTimeFormatter* f : {&m_elapsedFormatter, &m_remainingFormatter}) {
        f->setMinimum(0.0);
        f->setFormat(QLNTimeFormatter::Timecode);
        f->setBelowMinimumString(QStringLiteral("-- : -- : -- : --"));
    }
    m_remainingFormatter.setCountDownColor(QLNTimeFormatter::defaultCountDownColor());
    // -1 lies below the minimum of 0, so both fields start with the dashes.
    showTime(m_elapsedField, m_elapsedFormatter, -1);
    showTime(m_remainingField, m_remainingFormatter, -1);
    m_playlistProgress->setDoubleValue(0);
    m_itemProgress->setDoubleValue(0);
    updateCounterContextualMenu();
    updateSelectedOutputPopupButton();
    updateControlButtonsStates();
    updatePlaylistsPopUpButton();
}

// --- session, controller and playlist ---

void PlaylistViewController::setSession(QLNVantrelSession* session)
{
    if (m_session == session)
        return;
    // The old session's connections go before m_session changes, so that none of its signals
    // refreshes the view half way through the switch.
    observeSession(nullptr);
    m_session = session;
    // The controller comes before the playlist, because the playlist shown first is the one the
    // controller already holds.
    setPlaylistPlaybackController(session ? dynamic_cast<engines::PlaylistPlaybackController*>(
                                                session->defaultPlaylistPlaybackController())
                                          : nullptr);
    observeSession(session);
    // With nothing shown yet, the controller's playlist is preferred, then the session's first. If
    // there is neither, the view stays empty until playlistsChanged brings one.
    if (session && !m_currentPlaylist) {
        engines::Playlist* shown = m_controller ? m_controller->playlist() : nullptr;
        if (!shown && session->playlistsCount() > 0)
            shown = dynamic_cast<engines::Playlist*>(session->playlistAtIndex(0));
        setCurrentPlaylist(shown);
    }
    if (!session)
        setCurrentPlaylist(nullptr);
    updateTimeCodeFormatter();
    updateSelectionDependantStuff();
}

// Drops the connections to the session and its engines, then makes them anew; null just drops
// them. It runs again for the same session when the engine lists change, so whatever is connected
// here has to go into m_sessionConnections, or its slot would run twice.
void PlaylistViewController::observeSession(QLNVantrelSession* session)
{
    for (const QMetaObject::Connection& c : std::as_const(m_sessionConnections))
        disconnect(c);
    m_sessionConnections.clear();
    if (!session)
        return;
    // Engines report enabled and name changes on their own threads: queued to the main thread.
    const auto engineStates = [this] {
        updateUIForInputs();
        updateSelectedOutputPopupButton();
        updateControlButtonsStates();
    };
    // Makes connections for the engines in the lists at this moment. One added later is reached
    // through engineListsChanged, which runs observeSession again. The refresh at the end catches
    // up with the engines' present state.
    const auto bindEngines = [this, session, engineStates] {
        for (QLNVantrelInputEngine* e : session->inputEngines()) {
            m_sessionConnections << connect(
                e, &QLNVantrelInputEngine::enabledChanged, this, [this] { updateUIForInputs(); },
                Qt::QueuedConnection);
        }
        for (QLNVantrelOutputEngine* e : session->outputEngines()) {
            m_sessionConnections << connect(
                e, &QLNVantrelOutputEngine::enabledChanged, this,
                [this] {
                    updateSelectedOutputPopupButton();
                    updateControlButtonsStates();
                },
                Qt::QueuedConnection);
            m_sessionConnections << connect(
                e, &QLNVantrelOutputEngine::displayNameChanged, this,
                [this] { updateSelectedOutputPopupButton(); }, Qt::QueuedConnection);
        }
        engineStates();
    };
    m_sessionConnections << connect(
        session, &QLNVantrelSession::engineListsChanged, this,
        [this] {
            // Binds the engines of the new lists (dropping these
            // connections, which Qt allows during their own call).
            observeSession(m_session);
        },
        Qt::QueuedConnection);
    m_sessionConnections << connect(session, &QLNVantrelSession::playlistsChanged, this, [this] {
        // The first playlist of a session that had none shows at once.
        if (!m_currentPlaylist && m_session && m_session->playlistsCount() > 0)
            setCurrentPlaylist(dynamic_cast<engines::Playlist*>(m_session->playlistAtIndex(0)));
        updatePlaylistsPopUpButton();
        // A playlist added or removed beside the shown one moves the list's ends.
        shownPlaylistDidChange();
    });
    // A new video mode may change the frame rate, so the formatters and the column width are
    // worked out again. A change of timecode source needs just the drop-frame setting.
    m_sessionConnections << connect(session, &QLNVantrelSession::videoModeChanged, this,
                                    &PlaylistViewController::updateTimeCodeFormatter);
    m_sessionConnections << connect(session, &QLNVantrelSession::inputsTimecodeSourceChanged, this,
                                    &PlaylistViewController::updateTimeCodeFormatterDropFrame);
    m_sessionConnections << connect(
        session, &QLNVantrelSession::playlistPlaybackControllersChanged, this, [this] {
            // A controller already in use is kept; a view without one takes the session's default.
            if (!m_controller && m_session)
                setPlaylistPlaybackController(dynamic_cast<engines::PlaylistPlaybackController*>(
                    m_session->defaultPlaylistPlaybackController()));
        });
    m_sessionConnections << connect(
        &session->engineController().timecodeSource(), &QLNTimecodeSource::dropFrameChanged, this,
        &PlaylistViewController::updateTimeCodeFormatterDropFrame, Qt::QueuedConnection);
    bindEngines();
    updatePlaylistsPopUpButton();
}

void PlaylistViewController::setPlaylistPlaybackController(engines::PlaylistPlaybackController* controller)
{
    if (m_controller == controller)
        return;
    for (const QMetaObject::Connection& c : std::as_const(m_controllerConnections))
        disconnect(c);
    m_controllerConnections.clear();
    // Stopping the timer puts the dashes back while the controllers change places.
    // outputEngineChanged, at the end, starts it again if the new controller has an output.
    stopPlaylistTimingTimer();
    m_controller = controller;
    if (controller) {
        m_controllerConnections << connect(
            controller, &engines::PlaylistPlaybackController::currentPlaylistItemChanged, this, [this] {
                // The watch moves to the new item before its status is looked at, since the old
                // connection would bring none of its later changes.
                observeCurrentItem();
                playbackStatusOfCurrentItemChanged();
            });
        m_controllerConnections << connect(controller,
                                           &engines::PlaylistPlaybackController::outputEngineChanged, this,
                                           &PlaylistViewController::outputEngineChanged);
    }
    // The connections bring later changes alone, so what the controller already holds, its item,
    // status and output, is taken over here. With a null controller the same calls bring the view
    // to its unrouted state.
    observeCurrentItem();
    playbackStatusOfCurrentItemChanged();
    outputEngineChanged();
}

void PlaylistViewController::observeCurrentItem()
{
    // One item is watched at a time; without this, a clip that is no longer current would still
    // set off the follow-up below.
    disconnect(m_currentItemConnection);
    const engines::PlaylistItemRef item = m_controller ? m_controller->currentPlaylistItem() : nullptr;
    m_observedCurrentItem = item.get();
    if (item)
        m_currentItemConnection = connect(item.get(), &engines::PlaylistItem::valueChanged, this,
                                          [this](const QString& key, const QVariant&) {
                                              // valueChanged reports an item's values by key, and
                                              // the other keys don't affect the selection or the
                                              // scroll position.
                                              if (key == QLatin1String("playbackStatus"))
                                                  playbackStatusOfCurrentItemChanged();
                                          });
}

void PlaylistViewController::playbackStatusOfCurrentItemChanged()
{
    // Lets the table follow the current clip. Status 4, held on the last frame, moves the
    // selection on when chain is off. With chain on, a status other than 0 scrolls to the clip. In
    // the remaining cases nothing moves.
    const engines::PlaylistItemRef item = m_controller ? m_controller->currentPlaylistItem() : nullptr;
    if (!item || !m_currentPlaylist)
        return;
    const int32_t status = item->playbackStatus();
    QPointer<PlaylistViewController> self(this);
    // A waiting call must not keep its item alive: if the item is gone by the time the call runs,
    // lock gives null and the call ends.
    const std::weak_ptr<engines::PlaylistItem> weak = item;
    if (status == 4 && !m_currentPlaylist->chain()) {
        // Without chain the selection moves on to what play would cue next; nothing is cued.
        QMetaObject::invokeMethod(
            this,
            [self, weak] {
                const engines::PlaylistItemRef held = weak.lock();
                if (!self || !held || !self->m_currentPlaylist)
                    return;
                const engines::PlaylistItemRef next =
                    self->m_currentPlaylist->nextValidPlaylistItemAfterItem(held.get(), true, true);
                // A row of -1 means that nothing follows or that the item isn't in the table; the
                // selection then stays as it is.
                const int row = next ? self->m_model->rowOfItem(next.get()) : -1;
                if (row >= 0)
                    self->selectRowsAlone(QLNIndexSet(quint64(row)));
            },
            Qt::QueuedConnection);
    } else if (status != 0 && m_currentPlaylist->chain()) {
        QMetaObject::invokeMethod(
            this,
            [self, weak] {
                const engines::PlaylistItemRef playing = weak.lock();
                if (!self || !playing)
                    return;
                const int row = self->m_model->rowOfItem(playing.get());
                if (row >= 0)
                    self->scrollClipToCenter(row);
            },
            Qt::QueuedConnection);
    }
}

void PlaylistViewController::outputEngineChanged()
{
    updateSelectedOutputPopupButton();
    updateControlButtonsStates();
    // The times are polled just while the controller has an output; without one the fields go back
    // to dashes.
    if (m_controller && m_controller->outputEngine())
        startPlaylistTimingTimer();
    else
        stopPlaylistTimingTimer();
}

// Swaps the shown playlist and what is tied to it. The same playlist again returns at once,
// without a signal; null empties the view and disables the chain and loop buttons. The controller
// is not touched: it keeps its own playlist until a play or skip command hands this one over.
void PlaylistViewController::setCurrentPlaylist(engines::Playlist* playlist)
{
    if (m_currentPlaylist == playlist)
        return;
    for (const QMetaObject::Connection& c : std::as_const(m_playlistConnections))
        disconnect(c);
    m_playlistConnections.clear();
    // Set ahead of the model and the refreshers, because those that run from here on read
    // m_currentPlaylist.
    m_currentPlaylist = playlist;
    m_model->setPlaylist(playlist);
    if (playlist) {
        // Keeps the button in step when the setting is changed elsewhere, as by Option-C in
        // performKey.
        m_playlistConnections << connect(playlist, &engines::Playlist::chainChanged, this,
                                         [this] { m_chainButton->setChecked(m_currentPlaylist->chain()); });
        m_playlistConnections << connect(playlist, &engines::Playlist::loopChanged, this,
                                         [this] { m_loopButton->setChecked(m_currentPlaylist->loop()); });
        m_playlistConnections << connect(playlist, &engines::Playlist::durationChanged, this,
                                         &PlaylistViewController::updatePlaylistInfoLabel);
        m_playlistConnections << connect(playlist, &QObject::destroyed, this,
                                         [this] { setCurrentPlaylist(nullptr); });
    }
    m_chainButton->setChecked(playlist && playlist->chain());
    m_loopButton->setChecked(playlist && playlist->loop());
    m_chainButton->setEnabled(playlist);
    m_loopButton->setEnabled(playlist);
    updatePlaylistsPopUpButton();
    updateSelectionDependantStuff();
    shownPlaylistDidChange();
    emit currentPlaylistChanged();
}

// Answers a change of the rows: new rows need their pop-up opened, and the durations have to be
// summed again.
void PlaylistViewController::rowsChangedByPlaylist(int)
{
    m_actionsButton->setEnabled(m_currentPlaylist && m_currentPlaylist->playlistItemsCount() > 0);
    openInputPopUps();
    updatePlaylistInfoLabel();
}

// Gives each row with a fitting item a lasting editor. The test for one that is already open lets
// this run after every change of the rows.
void PlaylistViewController::openInputPopUps()
{
    for (int row = 0; row < m_model->rowCount(); ++row) {
        const QModelIndex index = m_model->index(row, 0);
        const engines::PlaylistItemRef item = m_model->itemAtRow(row);
        if (item && item->isVantrelPlaylistItem() && !m_table->isPersistentEditorOpen(index))
            m_table->openPersistentEditor(index);
    }
}

// --- output routing ---

void PlaylistViewController::updateSelectedOutputPopupButton()
{
    // Built afresh each time, which also turns the first entry back from <None> into its prompt.
    // The prompt has index 0 and the separator 1, so the first enabled engine gets 2. A current
    // output that is disabled isn't listed, and the prompt stays selected.
    m_outputPopUp->clear();
    m_outputPopUp->addItem(QStringLiteral("Select Output..."));
    m_outputPopUp->insertSeparator(m_outputPopUp->count());
    int selected = 0;
    const ::QLNVantrelOutputEngine* current = m_controller ? m_controller->outputEngine() : nullptr;
    if (m_session)
        for (QLNVantrelOutputEngine* e : m_session->outputEngines()) {
            if (!e->isEnabled())
                continue;
            // Stored as a QObject pointer, the form that outputsPopUpButtonPushed reads back and
            // casts.
            m_outputPopUp->addItem(e->displayName(), QVariant::fromValue(static_cast<QObject*>(e)));
            if (e == current)
                selected = m_outputPopUp->count() - 1;
        }
    m_outputPopUp->setCurrentIndex(selected);
}

void PlaylistViewController::popUpButtonWillPopUpNotification()
{
    // For the open list the first entry has to read as a choice, because picking it releases the
    // output.
    if (m_outputPopUp->count() > 0)
        m_outputPopUp->setItemText(0, QStringLiteral("<None>"));
}

void PlaylistViewController::outputsPopUpButtonPushed(int index)
{
    // The first entry holds no engine, so the cast gives null and the current output is released
    // by handing it no controller. For a real engine, this view's controller is handed to it
    // instead.
    auto* engine = qobject_cast<QLNVantrelOutputEngine*>(m_outputPopUp->itemData(index).value<QObject*>());
    if (engine) {
        if (m_controller)
            engine->setInputEnginePlaylistPlaybackController(nullptr, m_controller, true);
    } else if (m_controller && m_controller->outputEngine()) {
        m_controller->outputEngine()->setInputEnginePlaylistPlaybackController(nullptr, nullptr, true);
    }
    m_table->clearSelection();
    updateControlButtonsStates();
    setFocusToTable();
}

// These five buttons act on playback and need an output. Loop and Chain are left out, as they
// change the playlist and follow setCurrentPlaylist.
void PlaylistViewController::updateControlButtonsStates()
{
    const bool routed = m_controller && m_controller->outputEngine();
    for (QWidget* b : std::initializer_list<QWidget*>{m_playButton, m_pauseButton, m_stopButton,
                                                      m_skipToNextButton, m_skipToPreviousButton})
        b->setEnabled(routed);
}

// --- time display ---

void PlaylistViewController::showTime(QLabel* field, const QLNTimeFormatter& formatter, double seconds)
{
    const QString text = formatter.stringForSeconds(seconds);
    field->setText(text);
    // The times' column grows to the widest text it has shown (the placeholder of a time not
    // known yet is wider than a time) and never shrinks, so that the row does not jump.
    if (const int needed = field->fontMetrics().horizontalAdvance(text) + 4; needed > m_widestTimeText) {
        // A text 118 pixels wide needs 118 + 4 = 122, which is kept as the new widest. A later
        // text of 100 pixels needs 104 and changes nothing.
        m_widestTimeText = needed;
        updateTimesWidth();
    }
    // A time below the minimum shows the dashes, which take the widget's plain text colour; so
    // does the time of a formatter without a count-down colour.
    const std::optional<QColor> colour =
        formatter.minimum() && seconds < *formatter.minimum() ? std::nullopt : formatter.countDownColor();
    QPalette p = field->palette();
    p.setColor(QPalette::WindowText, colour ? *colour : palette().color(QPalette::WindowText));
    field->setPalette(p);
}

void PlaylistViewController::updateTimeCodeFormatter()
{
    // 25 serves as long as there is no session or the session has no video mode.
    double fps = 25;
    if (m_session && m_session->videoMode())
        fps = m_session->videoMode()->frameRate();
    const bool drop = m_session && m_session->engineController().timecodeSource().dropFrame();
    for (QLNTimeFormatter* f : {&m_elapsedFormatter, &m_remainingFormatter}) {
        f->setFramesPerSeconds(fps);
        f->setDropFrame(drop);
    }
    // At 100 frames per second the frame numbers end at 99; above that they need a third digit,
    // hence the wider column.
    m_timesWidth = fps <= 100 ? 110 : 125;
    updateTimesWidth();
}

void PlaylistViewController::updateTimesWidth()
{
    // The frame rate's width is the floor and the widest text so far can exceed it: 110 and 122
    // give 122, while 125 and 122 give 125.
    m_elapsedContainer->setFixedWidth(std::max(m_timesWidth, m_widestTimeText));
}

void PlaylistViewController::updateTimeCodeFormatterDropFrame()
{
    if (!m_session)
        return;
    const bool drop = m_session->engineController().timecodeSource().dropFrame();
    m_elapsedFormatter.setDropFrame(drop);
    m_remainingFormatter.setDropFrame(drop);
}

void PlaylistViewController::startPlaylistTimingTimer()
{
    // A running timer is left alone, so changing from one output to another doesn't start a second
    // one.
    if (m_timingTimer)
        return;
    m_timingTimer = new QTimer(this);
    m_timingTimer->setTimerType(Qt::PreciseTimer);
    m_timingTimer->setInterval(kTimingIntervalMs);
    connect(m_timingTimer, &QTimer::timeout, this, &PlaylistViewController::updateTimingDisplay);
    m_timingTimer->start();
    // The first timeout is a whole interval away, so the fields are filled at once.
    updateTimingDisplay();
}

void PlaylistViewController::stopPlaylistTimingTimer()
{
    // Without a timer there is nothing to take back, so repeated calls leave the fields untouched.
    if (!m_timingTimer)
        return;
    showTime(m_elapsedField, m_elapsedFormatter, -1);
    showTime(m_remainingField, m_remainingFormatter, -1);
    m_timingTimer->stop();
    delete m_timingTimer;
    m_timingTimer = nullptr;
}

void PlaylistViewController::updateTimingDisplay()
{
    double elapsed = 0, remaining = 0, playlistProgress = 0, itemProgress = 0;
    // When the playlist on screen isn't the one the controller holds, the zeros above stand, so
    // that another playlist's times don't appear under it.
    if (m_controller && m_currentPlaylist && m_currentPlaylist == m_controller->playlist()) {
        // Each flag chooses between the playlist's time and the item's, and the two are
        // independent: elapsed for the item can stand beside remaining for the playlist.
        elapsed = m_showPlaylistElapsed ? m_controller->elapsedToDisplay() : m_controller->itemElapsedTime();
        remaining =
            m_showPlaylistRemaining ? m_controller->remainingToDisplay() : m_controller->itemRemainingTime();
        playlistProgress = m_controller->playlistProgress();
        itemProgress = m_controller->itemProgress();
    }
    showTime(m_elapsedField, m_elapsedFormatter, elapsed);
    showTime(m_remainingField, m_remainingFormatter, remaining);
    m_playlistProgress->setDoubleValue(playlistProgress);
    m_itemProgress->setDoubleValue(itemProgress);
    emit timingDisplayUpdated();
}

void PlaylistViewController::updateCounterContextualMenu()
{
    // A click on a checkable entry flips its tick, so choosing the active entry again would clear
    // it. Setting all four from the two flags restores one tick in each pair.
    m_playlistRemainingItem->setChecked(m_showPlaylistRemaining);
    m_itemRemainingItem->setChecked(!m_showPlaylistRemaining);
    m_playlistElapsedItem->setChecked(m_showPlaylistElapsed);
    m_itemElapsedItem->setChecked(!m_showPlaylistElapsed);
}

// The flag is the member itself, passed by reference, so a running display follows at its next
// timeout. The value is also stored under its key, from which the constructor reads it.
void PlaylistViewController::setShowFlag(bool& flag, const QString& key, bool value)
{
    flag = value;
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    defaults.setValue(key, value ? 1 : 0);
    defaults.synchronize();
    updateCounterContextualMenu();
}

void PlaylistViewController::showPlaylistElapsedSelected()
{
    setShowFlag(m_showPlaylistElapsed, kShowPlaylistElapsedKey, true);
}

void PlaylistViewController::showItemElapsedSelected()
{
    setShowFlag(m_showPlaylistElapsed, kShowPlaylistElapsedKey, false);
}

void PlaylistViewController::showPlaylistRemainingSelected()
{
    setShowFlag(m_showPlaylistRemaining, kShowPlaylistRemainingKey, true);
}

void PlaylistViewController::showItemRemainingSelected()
{
    setShowFlag(m_showPlaylistRemaining, kShowPlaylistRemainingKey, false);
}

// --- refreshers ---

void PlaylistViewController::updatePlaylistsPopUpButton()
{
    // Laid out like the output pop-up: the placeholder at 0, the separator at 1 and the first
    // playlist at 2. The placeholder stays selected when the shown playlist isn't in the list or
    // there is none.
    m_playlistPopUp->clear();
    m_playlistPopUp->addItem(QStringLiteral("<Select Playlist>"));
    m_playlistPopUp->insertSeparator(m_playlistPopUp->count());
    int selected = 0;
    if (m_session)
        for (::Playlist* p : m_session->playlists()) {
            m_playlistPopUp->addItem(p->uniqueID(), QVariant::fromValue(static_cast<QObject*>(p)));
            if (p == m_currentPlaylist.data())
                selected = m_playlistPopUp->count() - 1;
        }
    m_playlistPopUp->setCurrentIndex(selected);
}

void PlaylistViewController::updatePlaylistInfoLabel()
{
    // Selected rows are summed when there are some, otherwise the whole playlist, and the item
    // count follows the same choice. Two selected items of 10 and 5 seconds give "Selection:", the
    // formatted time of 15 seconds and "(2 items)".
    const QLNIndexSet rows = selectedRowIndexes();
    const QList<engines::PlaylistItemRef> items =
        rows.isEmpty() ? playlistItems() : playlistItemsAtIndexes(rows);
    double seconds = 0;
    for (const engines::PlaylistItemRef& item : items)
        seconds += item->playbackDuration();
    const QLNTimeFormatter& formatter =
        m_session ? m_session->timeFormatterHHMMSSFFWithoutOffset() : QLNTimeFormatter::sharedTimeFormatter();
    const QString duration = formatter.stringForSeconds(seconds);
    // An empty text from the formatter, or neither a selection nor a playlist, clears the label.
    if (duration.isEmpty() || (rows.isEmpty() && !m_currentPlaylist)) {
        m_selectionInfoLabel->setText(QString());
        return;
    }
    const qsizetype n = items.size();
    m_selectionInfoLabel->setText(
        QStringLiteral("%1: %2 (%3 item%4)")
            .arg(rows.isEmpty() ? QStringLiteral("Playlist") : QStringLiteral("Selection"), duration)
            .arg(n)
            .arg(n == 1 ? QString() : QStringLiteral("s")));
}

void PlaylistViewController::updateSelectionDependantStuff()
{
    const QLNIndexSet rows = selectedRowIndexes();
    // Changes only when exactly one row is selected. Growing the selection leaves it in place,
    // which makes it the fixed end for the two methods that extend the selection step by step.
    if (rows.count() == 1)
        m_lastSingleIndex = rows.firstIndex();
    const QList<engines::PlaylistItemRef> selected = currentlySelectedVantrelPlaylistItems();
    const bool changed = selected != m_selectedVantrelItems;
    // The stored list is replaced before the signal goes out, so a listener that calls
    // selectedVantrelPlaylistItems gets the new one. A selection change that leaves the list equal
    // sends no signal.
    m_selectedVantrelItems = selected;
    if (changed)
        emit selectedVantrelPlaylistItemsChanged();
    m_removeButton->setEnabled(!rows.isEmpty());
    updatePlaylistInfoLabel();
}

void PlaylistViewController::updateUIForInputs()
{
    for (int row = 0; row < m_model->rowCount(); ++row) {
        // The persistent editor of a row is found through its index; rows without one, or with a
        // widget of another kind, are passed over.
        QWidget* editor = m_table->indexWidget(m_model->index(row, 0));
        if (auto* popUp = qobject_cast<PlaylistItemInputPopUpButton*>(editor))
            popUp->updateEngineInputPopUpButton();
    }
}

// --- scrolling ---

void PlaylistViewController::scrollToTheEndOfPlaylist()
{
    m_table->scrollToBottom();
}

void PlaylistViewController::scrollClipToCenter(qsizetype row)
{
    if (row < 0 || row >= m_model->rowCount())
        return;
    QScrollBar* bar = m_table->verticalScrollBar();
    const double h = m_table->rowHeight(int(row));
    const double offset = bar->value();
    const double y = m_table->rowViewportPosition(int(row)) + offset; // the row's top in the table
    const double H = m_table->viewport()->height();
    const double yInScrollView = y - offset;
    if (h <= 0 || std::fabs(yInScrollView) > y + h || y > h * std::floor(H / h) + std::fabs(yInScrollView))
        return;
    // With no start value set, the animation begins at the bar's present position, and it deletes
    // itself when it stops.
    auto* animation = new QPropertyAnimation(bar, "value", this);
    animation->setDuration(300);
    // The row's top is meant to rest 30 pixels below the top of the viewport: y = 400 scrolls to
    // 370, while y = 20 would give -10 and is held at 0.
    animation->setEndValue(int(std::max(0.0, y - 30)));
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

} // namespace app
