/*
 * Shows the session document's clips and markers in a searchable table and runs selection,
 * seeking, adding, removing, export and clipboard work on them. Entries reach m_table through
 * m_model and m_filter, so the rows handled here are displayed rows, and entryAtRow and rowOfEntry
 * convert between them and entries. observeSession binds the controller to a session, after which
 * document and timecode changes come back as reloadTable, which applies the search text and
 * restores the selection. The table's selection signal keeps m_selectedClipsMarkers and
 * m_lastSingleIndex up to date for the other methods. Without a session, document and
 * engineController give null and the work that needs them is skipped.
 */
#include "app/browser/ClipsMarkersViewController.h"

#include <QApplication>
#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QThread>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/browser/ClipsMarkersFilterModel.h"
#include "app/browser/ClipsMarkersTableModel.h"
#include "app/window/QLNVantrelWindowController.h"
#include "core/log/QLNLogController.h"
#include "core/text/StringAdditions.h"
#include "engines/controller/QLNEngineController.h"
#include "platform/appkit/BlackControls.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/UserDefaults.h"
#include "session/model/QLNSessionObjectFactory.h"
#include "session/model/QLNVantrelOutputEngine.h"
#include "session/model/QLNVantrelSession.h"

namespace app
{
namespace
{

// The static lives in a function, so it is built on first use and shared by every controller.
// While it is empty, log writes to the shared log controller.
ClipsMarkersViewController::LogSink& browserLogSink()
{
    static ClipsMarkersViewController::LogSink sink;
    return sink;
}

ClipsMarkersViewController::RevealHook& browserRevealHook()
{
    static ClipsMarkersViewController::RevealHook hook;
    return hook;
}

void revealWithFileManager(const QList<QUrl>& urls)
{
    QStringList uris;
    for (const QUrl& u : urls)
        uris << u.toString();
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // ShowItems takes a list of URIs and a startup id, so both arguments are needed for the call
    // to match its signature.
    call << uris << QString();
    // Nobody waits for the file manager.
    QDBusConnection::sessionBus().call(call, QDBus::NoBlock);
}

} // namespace

// The sink replaces the normal log instead of adding to it, for all controllers at once. Passing
// an empty function brings the normal log back.
void ClipsMarkersViewController::setLogSink(LogSink sink)
{
    browserLogSink() = std::move(sink);
}

// As with the log sink, a set hook takes the place of the file manager call, and an empty one
// restores it.
void ClipsMarkersViewController::setRevealHook(RevealHook hook)
{
    browserRevealHook() = std::move(hook);
}

void ClipsMarkersViewController::log(const QString& text, qint64 level)
{
    if (browserLogSink())
        browserLogSink()(text, level);
    else
        QLNLogController::sharedLogController().logMessage(text, level, false);
}

void ClipsMarkersViewController::reveal(const QList<QUrl>& urls)
{
    if (browserRevealHook())
        browserRevealHook()(urls);
    else
        revealWithFileManager(urls);
}

ClipsMarkersViewController::ClipsMarkersViewController(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("clipsMarkersView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_titleBar = new BlackBackgroundTitleBarView(this);
    m_titleBar->setTitle(QStringLiteral("Browser"));
    m_titleBar->setDelegate(this);
    layout->addWidget(m_titleBar);

    auto* bar = new QWidget(this);
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(4, 2, 4, 2);
    m_searchField = new QLineEdit(bar);
    m_searchField->setObjectName(QStringLiteral("searchField"));
    m_searchField->setPlaceholderText(QStringLiteral("Search"));
    m_searchField->setClearButtonEnabled(true);
    m_actionsButton = new QLNMenuButton(bar);
    m_actionsButton->setObjectName(QStringLiteral("actionsButton"));
    m_actionsButton->setText(QStringLiteral("Actions"));
    m_actionsButton->setFocusPolicy(Qt::NoFocus);
    barLayout->addWidget(m_searchField, 1);
    barLayout->addWidget(m_actionsButton);
    layout->addWidget(bar);

    m_model = new ClipsMarkersTableModel(this);
    // The model passes its own rows while writeRowsToPasteboard expects displayed ones, so they
    // are mapped here and hidden rows drop out. If a search shows source rows 2 and 5 as rows 0
    // and 1, source row 5 becomes 1. m_filter is assigned only further down, which works because
    // the lambda reads the member when it is called.
    m_model->setMimeDataProvider([this](const QList<int>& sourceRows) {
        QLNIndexSet rows;
        for (int r : sourceRows) {
            const QModelIndex shown = m_filter->mapFromSource(m_model->index(r, 0));
            if (shown.isValid())
                rows.addIndex(quint64(shown.row()));
        }
        return writeRowsToPasteboard(rows);
    });
    m_filter = new ClipsMarkersFilterModel(this);
    m_filter->setEntries(m_model);
    m_table = new KeyDownTableViewVantrel(this);
    m_table->setObjectName(QStringLiteral("clipsMarkersTableView"));
    // The view sits on the filter, not on m_model, so its selected and clicked rows must go
    // through m_filter before they can index the model.
    m_table->setModel(m_filter);
    m_table->setTableDelegate(this);
    m_table->setTableDataSource(this);
    m_table->setUseCustomDragImage(true);
    // The view must not sort by itself: the order belongs to the document. The header stays
    // clickable and shows its arrow, and a click is sent to sortByColumn.
    m_table->setSortingEnabled(false);
    m_table->horizontalHeader()->setSectionsClickable(true);
    m_table->horizontalHeader()->setSortIndicatorShown(true);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->verticalHeader()->setDefaultSectionSize(22);
    m_table->setColumnWidth(0, 140);
    layout->addWidget(m_table, 1);

    auto* buttons = new QWidget(this);
    auto* buttonsLayout = new QHBoxLayout(buttons);
    buttonsLayout->setContentsMargins(4, 2, 4, 2);
    m_addButton = new QToolButton(buttons);
    m_addButton->setObjectName(QStringLiteral("addButton"));
    m_addButton->setText(QStringLiteral("+"));
    m_addButton->setToolTip(QStringLiteral("Add a marker"));
    m_removeButton = new QToolButton(buttons);
    m_removeButton->setObjectName(QStringLiteral("removeButton"));
    m_removeButton->setText(QStringLiteral("\u2212"));
    m_removeButton->setToolTip(QStringLiteral("Remove the selected clips and markers"));
    // Nothing is selected yet; tableViewSelectionDidChange enables the button with the first
    // selection.
    m_removeButton->setEnabled(false);
    for (QToolButton* b : {m_addButton, m_removeButton}) {
        // Without this a click on a button could take the keyboard focus away from the table. The
        // actions button is set up the same way.
        b->setFocusPolicy(Qt::NoFocus);
        buttonsLayout->addWidget(b);
    }
    buttonsLayout->addStretch(1);
    layout->addWidget(buttons);

    // The actions button's menu is the context menu of the selection, made as it opens.
    m_actionsMenu = new QMenu(m_actionsButton);
    m_actionsButton->setContextualMenu(m_actionsMenu);
    m_actionsButton->setPopupMode(QToolButton::InstantPopup);
    // Clearing first keeps the items of the last opening from piling up. With nothing selected
    // paneMenuForRows gives null and the menu stays empty.
    connect(m_actionsMenu, &QMenu::aboutToShow, this, [this] {
        m_actionsMenu->clear();
        if (QMenu* menu = paneMenuForRows(m_table->selectedRowIndexes())) {
            for (QAction* a : menu->actions())
                a->setParent(m_actionsMenu), m_actionsMenu->addAction(a);
            menu->deleteLater();
        }
    });

    connect(m_addButton, &QToolButton::clicked, this, [this] { addMarkerButtonPushed(); });
    connect(m_removeButton, &QToolButton::clicked, this, [this] { removeClipsMarkersButtonPushed(); });
    connect(m_searchField, &QLineEdit::textChanged, this, [this] { reloadTable(); });
    // setModel gives the view a new selection model, so this connection has to come after it.
    // Another setModel call later would leave the connection on the old selection model.
    connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { tableViewSelectionDidChange(); });
    connect(m_table, &KeyDownTableViewVantrel::rowDoubleClicked, this,
            [this] { tableViewDoubleClickAction(); });
    // The direction is read from the header's indicator, so no second copy of it has to be kept in
    // step.
    connect(m_table->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int column) {
        const Qt::SortOrder order = m_table->horizontalHeader()->sortIndicatorOrder();
        sortByColumn(column, order);
    });
}

ClipsMarkersViewController::~ClipsMarkersViewController()
{
    // Runs only the unbinding half: the connections go and the document no longer holds this
    // controller as its delegate once it is destroyed.
    observeSession(nullptr);
}

// --- binding ---

engines::ClipMarkersDocument* ClipsMarkersViewController::document() const
{
    // The cast gives null when the session's document is of another class, so a session alone does
    // not guarantee a document here.
    return m_session ? dynamic_cast<engines::ClipMarkersDocument*>(m_session->clipsAndMarkersDocument())
                     : nullptr;
}

engines::QLNEngineController* ClipsMarkersViewController::engineController() const
{
    // The address is cast, not the reference, so an engine controller of another class gives null
    // instead of throwing std::bad_cast.
    return m_session ? dynamic_cast<engines::QLNEngineController*>(&m_session->engineController()) : nullptr;
}

void ClipsMarkersViewController::setSession(QLNVantrelSession* session)
{
    if (session == m_session)
        return;
    observeSession(session);
}

void ClipsMarkersViewController::observeSession(QLNVantrelSession* session)
{
    for (const QMetaObject::Connection& c : m_sessionConnections)
        disconnect(c);
    m_sessionConnections.clear();
    // document() reads m_session, so the old document has to be released before m_session is
    // replaced. The delegate is cleared only if it is still this controller, which leaves alone
    // one that has been set since.
    if (engines::ClipMarkersDocument* old = document())
        if (old->delegate() == this)
            old->setDelegate(nullptr);
    m_session = session;
    m_model->setSession(session);
    if (!session)
        return;
    if (engines::ClipMarkersDocument* d = document()) {
        d->setDelegate(this);
        m_sessionConnections << connect(d, &engines::ClipMarkersDocument::clipsAndMarkersChanged, this,
                                        [this] { reloadTable(); });
    }
    // The timecode settings belong to the session and have signals of their own, so the document's
    // change signal is not relied on for them.
    m_sessionConnections << connect(session, &QLNVantrelSession::displayUserTimecodeChanged, this,
                                    [this] { reloadTable(); });
    m_sessionConnections << connect(session, &QLNVantrelSession::userTimecodeDelayInFramesChanged, this,
                                    [this] { reloadTable(); });
    reloadTable();
}

void ClipsMarkersViewController::reloadTable()
{
    // A copy is needed: rows that leave the table while the model and filter change can trigger
    // tableViewSelectionDidChange, which overwrites the member. If A and B were selected and the
    // search now hides B, a reset ends with A alone selected.
    const Entries selected = m_selectedClipsMarkers;
    const bool reset = m_model->reload();
    m_filter->setSearchText(m_searchField->text());
    // A reset forgets the selection: the entries still shown keep theirs.
    if (reset && !selected.isEmpty())
        selectRows(rowsOfEntries(selected), false);
}

// --- lists ---

ClipsMarkersViewController::Entries ClipsMarkersViewController::allClipsAndMarkers() const
{
    const engines::ClipMarkersDocument* d = document();
    return d ? d->clipsAndMarkers() : Entries();
}

// Gives the entries in displayed order, leaving out those hidden by the search, unlike
// allClipsAndMarkers.
ClipsMarkersViewController::Entries ClipsMarkersViewController::filteredClipsAndMarkers() const
{
    Entries shown;
    shown.reserve(m_filter->rowCount());
    for (int r = 0; r < m_filter->rowCount(); ++r)
        shown.append(entryAtRow(r));
    return shown;
}

ClipsMarkersViewController::Entry ClipsMarkersViewController::entryAtRow(int row) const
{
    // A row of -1, as for a click outside the rows, gives null here, so callers can pass a row
    // unchecked and test the result.
    if (row < 0 || row >= m_filter->rowCount())
        return nullptr;
    return m_model->entryAt(m_filter->mapToSource(m_filter->index(row, 0)).row());
}

// The inverse of entryAtRow. -1 means either that the model does not have the entry or that the
// search hides it.
int ClipsMarkersViewController::rowOfEntry(const engines::ClipMarkerInfo* entry) const
{
    const int source = m_model->rowOfEntry(entry);
    if (source < 0)
        return -1;
    const QModelIndex shown = m_filter->mapFromSource(m_model->index(source, 0));
    return shown.isValid() ? shown.row() : -1;
}

// Hidden or unknown entries are left out, so the set can be smaller than the list, or empty. It
// also loses the order of the list.
QLNIndexSet ClipsMarkersViewController::rowsOfEntries(const Entries& entries) const
{
    QLNIndexSet rows;
    for (const Entry& e : entries) {
        const int row = rowOfEntry(e.get());
        if (row >= 0)
            rows.addIndex(quint64(row));
    }
    return rows;
}

ClipsMarkersViewController::Entries ClipsMarkersViewController::entriesAtRows(const QLNIndexSet& rows) const
{
    Entries entries;
    // r.end() is one past the last row: a range at 2 with length 3 visits 2, 3 and 4. Rows without
    // an entry are skipped, so the result can be shorter than the set.
    for (const QLNIndexSet::Range& r : rows.ranges())
        for (quint64 row = r.location; row < r.end(); ++row)
            if (Entry e = entryAtRow(int(row)))
                entries.append(e);
    return entries;
}

QVariantList ClipsMarkersViewController::selectedClipsMarkersObjects() const
{
    QVariantList objects;
    for (const Entry& e : m_selectedClipsMarkers)
        objects.append(QVariant::fromValue<QObject*>(e.get()));
    return objects;
}

ClipsMarkersViewController::Entry ClipsMarkersViewController::selectedClipMarker() const
{
    // Null when nothing is selected; the go-to methods for the selection pass that null on to
    // gotoPoint.
    return m_selectedClipsMarkers.isEmpty() ? nullptr : m_selectedClipsMarkers.first();
}

ClipsMarkersViewController::Entries ClipsMarkersViewController::selectedClips() const
{
    Entries clips;
    for (const Entry& e : m_selectedClipsMarkers)
        if (!e->isMarker())
            clips.append(e);
    return clips;
}

ClipsMarkersViewController::Entry ClipsMarkersViewController::clickedClipMarker() const
{
    return entryAtRow(m_table->clickedRow());
}

ClipsMarkersViewController::Entries ClipsMarkersViewController::draggingClips() const
{
    Entries clips;
    // Only row numbers are stored when a drag starts, so they are looked up in the table as it is
    // at the time of this call.
    for (const Entry& e : entriesAtRows(m_draggingRowIndexes))
        if (!e->isMarker())
            clips.append(e);
    return clips;
}

// --- selection ---

void ClipsMarkersViewController::tableViewSelectionDidChange()
{
    const QLNIndexSet rows = m_table->selectedRowIndexes();
    if (!rows.isEmpty()) {
        // This row is the fixed end of a Shift selection. It changes only when a single row is
        // selected, so it stays put while the next and previous methods grow or shrink the
        // selection around it.
        if (rows.count() == 1)
            m_lastSingleIndex = rows.firstIndex();
        m_selectedClipsMarkers = entriesAtRows(rows);
        m_removeButton->setEnabled(true);
    } else {
        // An empty selection also ends an In/Out edit begun with editInOutPointMenuItemAction.
        if (engines::QLNEngineController* ec = engineController())
            ec->setClipToUpdate(nullptr);
        m_selectedClipsMarkers.clear();
        m_removeButton->setEnabled(false);
    }
    // Sent last, so listeners that ask for the selection get the new one.
    emit selectedClipsMarkersChanged();
}

void ClipsMarkersViewController::scrollToRow(int row)
{
    if (row >= 0 && row < m_filter->rowCount())
        m_table->scrollTo(m_filter->index(row, 0));
}

// Replaces the whole selection, so an empty set clears it. scrollToRow ignores a row past the end,
// which covers a last index that was cut off here.
void ClipsMarkersViewController::selectRows(const QLNIndexSet& rows, bool scrollToLast)
{
    QItemSelection selection;
    const int count = m_filter->rowCount();
    for (const QLNIndexSet::Range& r : rows.ranges()) {
        // The end is cut to the row count. With 5 rows, a range at 3 with length 4 ends at 7, is
        // cut to 5 and selects rows 3 and 4; a range that starts at 5 is skipped.
        const int first = int(r.location), last = int(std::min<quint64>(r.end(), quint64(count))) - 1;
        if (first < count && last >= first)
            selection.select(m_filter->index(first, 0), m_filter->index(last, m_filter->columnCount() - 1));
    }
    // Clearing and selecting in one call gives one selection change. Done separately,
    // tableViewSelectionDidChange would see an empty selection in between and drop the clip being
    // updated.
    m_table->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    if (scrollToLast && !rows.isEmpty())
        scrollToRow(int(rows.lastIndex()));
}

void ClipsMarkersViewController::selectClipMarker(const Entry& entry)
{
    const int row = entry ? rowOfEntry(entry.get()) : -1;
    // A null or hidden entry leaves the current selection as it is.
    if (row < 0 || row >= m_table->model()->rowCount())
        return;
    selectRows(QLNIndexSet(quint64(row)), true);
}

void ClipsMarkersViewController::deselectAllInClipMarkerTableView()
{
    m_table->clearSelection();
}

// Without extend the selection collapses to the row after its last one: rows 2 to 4 become row 5.
// With extend it grows or shrinks at the end away from m_lastSingleIndex. With no selection both
// forms pick row 0.
void ClipsMarkersViewController::selectNextClipMarkerByPreservingCurrentSelection(bool extend)
{
    const int count = m_filter->rowCount();
    if (count == 0)
        return;
    QLNIndexSet s = m_table->selectedRowIndexes();
    if (s.isEmpty()) {
        selectRows(QLNIndexSet(0), false);
        return;
    }
    const quint64 next = s.lastIndex() + 1;
    if (extend) {
        // A fixed end at the top means the selection grows downwards: with 3 fixed, rows 3 to 5
        // gain row 6. Otherwise it was extended upwards and gives a row back: with 5 fixed, rows 3
        // to 5 become 4 to 5.
        if (m_lastSingleIndex == s.firstIndex()) {
            if (next >= quint64(count))
                return; // nothing past the last row
            s.addIndex(next);
            selectRows(s, false);
            scrollToRow(int(next));
        } else {
            s.removeIndex(s.firstIndex());
            // Shrinking never goes as far as an empty selection; the last row left stays selected.
            if (s.isEmpty())
                return;
            selectRows(s, false);
            scrollToRow(int(s.firstIndex()));
        }
        return;
    }
    if (next >= quint64(count))
        return;
    selectRows(QLNIndexSet(next), false);
    scrollToRow(int(next));
}

// Mirrors the next method: a fixed end at the bottom grows the selection upwards, otherwise its
// last row is dropped. With 5 fixed, row 5 becomes 4 to 5; with 3 fixed, rows 3 to 5 become 3 to
// 4.
void ClipsMarkersViewController::selectPreviousClipMarkerByPreservingCurrentSelection(bool extend)
{
    const int count = m_filter->rowCount();
    if (count == 0)
        return;
    QLNIndexSet s = m_table->selectedRowIndexes();
    if (s.isEmpty()) {
        selectRows(QLNIndexSet(0), false);
        return;
    }
    if (extend) {
        if (m_lastSingleIndex == s.lastIndex()) {
            // Indexes are unsigned, so taking 1 from row 0 would wrap to a huge number. The plain
            // move below needs the same test.
            if (s.firstIndex() == 0)
                return; // nothing before row 0
            s.addIndex(s.firstIndex() - 1);
            selectRows(s, false);
            scrollToRow(int(s.firstIndex()));
        } else {
            s.removeIndex(s.lastIndex());
            if (s.isEmpty())
                return;
            selectRows(s, false);
            scrollToRow(int(s.lastIndex()));
        }
        return;
    }
    if (s.firstIndex() == 0)
        return;
    selectRows(QLNIndexSet(s.firstIndex() - 1), false);
    // s is a copy from before the move, so its first index less one is still the row just
    // selected.
    scrollToRow(int(s.firstIndex() - 1));
}

// --- going to an entry ---

void ClipsMarkersViewController::gotoPoint(const Entry& entry, bool outPoint, bool shiftKeyDown)
{
    if (engines::QLNEngineController* ec = engineController())
        ec->setClipMarkerToPlay(entry, outPoint);
    // The seek is requested first; switching the input and stopping playback follow it.
    didSeekToClipMarker(entry, shiftKeyDown);
}

void ClipsMarkersViewController::gotoInPointPositionForClipMarker(const Entry& entry)
{
    // The Shift key is read at the time of the call, so holding it while choosing the menu item or
    // double-clicking also switches the input.
    gotoPoint(entry, false, QGuiApplication::keyboardModifiers().testFlag(Qt::ShiftModifier));
}

void ClipsMarkersViewController::gotoOutPointPositionForClipMarker(const Entry& entry)
{
    gotoPoint(entry, true, QGuiApplication::keyboardModifiers().testFlag(Qt::ShiftModifier));
}

void ClipsMarkersViewController::gotoInPointPositionForSelectedClipMarkerWithShiftKeyDown(bool shiftKeyDown)
{
    gotoPoint(selectedClipMarker(), false, shiftKeyDown);
}

void ClipsMarkersViewController::gotoOutPointPositionForSelectedClipMarker()
{
    gotoOutPointPositionForClipMarker(selectedClipMarker());
}

void ClipsMarkersViewController::didSeekToClipMarker(const Entry& entry, bool shiftKeyDown)
{
    engines::QLNEngineController* ec = engineController();
    // An engine controller comes only from a session, so past this test m_session can be used
    // without a check.
    if (!ec)
        return;
    // Shift puts the entry's own input on the selected output. A missing or disabled input, or no
    // selected output, leaves the output as it is.
    if (shiftKeyDown && entry && entry->hasDefaultInput()) {
        QLNVantrelInputEngine* input =
            m_session->inputEngineWithDeviceUniqueID(entry->defaultInputUniqueID());
        if (QLNVantrelOutputEngine* output = ec->selectedOutputEngine();
            input && input->isEnabled() && output)
            output->setInputEngine(input);
    }
    // Only the value 1 stops playback after the seek; with another value the playback rate is not
    // touched here.
    if (UserDefaults::standardUserDefaults()
            .value(QStringLiteral("SeekToTimecodePlaybackBehaviour"))
            .toInt() == 1)
        ec->setPlaybackRate(0);
}

void ClipsMarkersViewController::tableViewDoubleClickAction()
{
    // The clicked row is used, not the selection, so a double-click with several rows selected
    // goes to the entry under the pointer.
    const Entry clicked = clickedClipMarker();
    if (!clicked)
        return;
    gotoInPointPositionForClipMarker(clicked);
    if (m_window)
        m_window->setFocusLocation(QLNFocusLocation::Viewers);
}

void ClipsMarkersViewController::warningsButtonPushed(int row)
{
    const Entry e = entryAtRow(row);
    if (!e)
        return;
    // An entry without an export session has no warnings to remove, but the activity window is
    // still shown.
    if (const auto batch = e->movieExportSession())
        batch->removeWarnings();
    QLNSessionObjectFactory::shared().appDelegate().showActivityWindowController(this);
}

// --- adding and removing ---

void ClipsMarkersViewController::addMarkerButtonPushed()
{
    // Ends a clip update in progress before the marker is added; mark() does not do this itself.
    if (engines::QLNEngineController* ec = engineController())
        ec->setClipToUpdate(nullptr);
    mark();
}

void ClipsMarkersViewController::mark()
{
    if (engines::QLNEngineController* ec = engineController())
        ec->addMarkerWithDisplayName(QStringLiteral("Marker"), true, false, QStringLiteral("Marker"));
}

void ClipsMarkersViewController::removeClipsMarkersButtonPushed()
{
    removeClipsMarkersAtIndexes(m_table->selectedRowIndexes());
}

void ClipsMarkersViewController::removeClipsMarkersAtIndexes(const QLNIndexSet& rows)
{
    engines::ClipMarkersDocument* d = document();
    // All rows are resolved before anything is removed, because removing shifts them: once row 1
    // is gone, the old row 2 is row 1.
    const Entries entries = entriesAtRows(rows);
    if (!d || entries.isEmpty())
        return;
    d->removeClipsAndMarkers(entries);
    reloadTable();
    // A model reset clears the selection without a selectionChanged signal, so the button cannot
    // count on tableViewSelectionDidChange to disable it.
    if (m_filter->rowCount() == 0)
        m_removeButton->setEnabled(false);
}

void ClipsMarkersViewController::duplicateClipsMarkersAtIndexes(const QLNIndexSet& rows)
{
    engines::ClipMarkersDocument* d = document();
    const Entries originals = entriesAtRows(rows);
    if (!d || originals.isEmpty())
        return;
    const Entries all = d->clipsAndMarkers();
    // New names are checked against the whole document, including entries hidden by the search.
    // Each copy's name joins the list at once, so two originals called "Clip" do not lead to two
    // copies with the same new name.
    QStringList names;
    names.reserve(all.size());
    for (const Entry& e : all)
        names << e->name();
    Entries copies;
    QList<::ClipMarkerInfo*> clips;
    for (const Entry& original : originals) {
        Entry copy = original->copy();
        // Each copy gets its document and session before it is inserted, so it is complete when
        // the document takes it.
        copy->setDocument(d);
        copy->setSession(m_session);
        copy->setName(
            generateUniqueDisplayNameForDisplayName(original->name(), names, true, QStringLiteral(" ")));
        names << copy->name();
        copies.append(copy);
        if (!copy->isMarker())
            clips.append(copy.get());
    }
    // Right after the last duplicated entry in the document (with a search text the displayed rows
    // are not the document's).
    const qsizetype at = all.indexOf(originals.last()) + 1;
    // The copies go in as one block even if the originals are scattered. Originals at document
    // positions 1 and 3 put the block at 4, and two copies take positions 4 and 5.
    QLNIndexSet indexes;
    indexes.addIndexesInRange({quint64(at), quint64(copies.size())});
    // If the document refuses the copies, the rules must not run on clips it does not hold.
    if (!d->insertClipsAndMarkers(copies, indexes))
        return;
    // Markers are not in this list, so the rules run on the copied clips only.
    if (m_session && !clips.isEmpty())
        m_session->rulesManager().applyRulesForClips(clips);
}

void ClipsMarkersViewController::addClipsBeforeSelection()
{
    if (m_addClips)
        m_addClips(selectedClips(), true);
}

void ClipsMarkersViewController::addClipsAtEndOfPlaylist()
{
    if (!m_addClips)
        return;
    m_addClips(selectedClips(), false);
    // Scrolling comes after the adding, so that the end it goes to includes the new clips.
    if (m_scrollToEnd)
        m_scrollToEnd();
}

// Entries are filtered one by one, so callers can pass a mixed list. Without a location nothing is
// exported and one message gives the number of entries.
void ClipsMarkersViewController::exportClips(const Entries& entries, ExportLocation* location)
{
    if (!m_session)
        return;
    if (!location) {
        log(QStringLiteral("Browser: No export location to export %1 clips and markers to")
                .arg(entries.size()),
            1);
        return;
    }
    for (const Entry& e : entries)
        if (e && e->isExportable())
            m_session->exportClip(e.get(), location);
}

// --- clipboard and drag ---

bool ClipsMarkersViewController::copyRows(const QLNIndexSet& rows, QClipboard* clipboard)
{
    // The clipboard takes ownership of the data. Markers are copied along with clips here, while a
    // drag refuses them.
    auto* data = new QMimeData;
    data->setData(engines::ClipMarkerPasteboardType,
                  engines::ClipMarkerInfo::archivedArrayData(entriesAtRows(rows)));
    clipboard->setMimeData(data);
    return true;
}

QMimeData* ClipsMarkersViewController::writeRowsToPasteboard(const QLNIndexSet& rows)
{
    const Entries entries = entriesAtRows(rows);
    if (entries.isEmpty())
        return nullptr;
    // One marker among the rows refuses the whole drag, rather than dragging the clips without it.
    for (const Entry& e : entries)
        if (e->isMarker())
            return nullptr;
    // Stored only once the drag is accepted, so a refused one leaves the rows that draggingClips
    // reads unchanged. The caller takes over the returned data.
    m_draggingRowIndexes = rows;
    auto* data = new QMimeData;
    data->setData(engines::ClipMarkerPasteboardType, engines::ClipMarkerInfo::archivedArrayData(entries));
    return data;
}

// --- document ---

QLNIndexSet ClipsMarkersViewController::rowsOfAddedEntries(const Entries& entries)
{
    // The new rows are in the table before they are selected.
    reloadTable();
    QLNIndexSet rows;
    for (const Entry& e : entries) {
        const int row = rowOfEntry(e.get());
        // An entry hidden by the search has no row, so it is neither logged nor selected. The
        // logged index is the displayed row, not the position in the document.
        if (row < 0)
            continue;
        rows.addIndex(quint64(row));
        log(QStringLiteral("Browser: Added %1 \"%2\" at index %3")
                .arg(e->isMarker() ? QStringLiteral("Marker") : QStringLiteral("Clip"), e->name())
                .arg(row),
            2);
    }
    return rows;
}

void ClipsMarkersViewController::clipMarkersDocumentDidReceiveClipsAndMarkers(
    engines::ClipMarkersDocument* d, const QList<engines::ClipMarkerInfoRef>& entries)
{
    // A document that is no longer the bound one can still report; its entries have no place in
    // this table.
    if (d != document())
        return;
    if (entries.size() == 1 && entries.first()->isDebug())
        return;
    // The blocks below run later, when the controller may be gone; the guarded pointer is then
    // null. The entries are captured by value, so their references last until the block has run.
    QPointer<ClipsMarkersViewController> self(this);
    if (QThread::currentThread() == thread()) {
        // The rows at once; the selection once the document's edit is over.
        if (rowsOfAddedEntries(entries).isEmpty())
            return;
        // The rows are worked out again inside the block, because the table can change before it
        // runs and the earlier numbers would then select other entries.
        dispatch::main()->async([self, entries] {
            if (self)
                self->selectRows(self->rowsOfEntries(entries), true);
        });
        return;
    }
    // Widgets may only be touched on their own thread, so for a call from another thread the
    // reload and the selection both wait for the main queue.
    dispatch::main()->async([self, entries] {
        if (!self)
            return;
        const QLNIndexSet rows = self->rowsOfAddedEntries(entries);
        if (!rows.isEmpty())
            self->selectRows(rows, true);
    });
}

void ClipsMarkersViewController::sortByColumn(int column, Qt::SortOrder order)
{
    engines::ClipMarkersDocument* d = document();
    const QString key = ClipsMarkersTableModel::sortKeyForColumn(column);
    // A column without a sort key leaves the order as it is.
    if (!d || key.isEmpty())
        return;
    // The clicked column becomes the only sort key. The document itself is reordered, so the
    // reload below just shows its new order.
    d->setSortDescriptors({{key, order == Qt::AscendingOrder}});
    d->sort();
    reloadTable();
}

// --- focus ---

bool ClipsMarkersViewController::tableViewDidBecomeFirstResponder(KeyDownTableViewVantrel*)
{
    // The title bar's colour and m_isFirstResponder change together, here and when the focus is
    // lost, so the bar shows whether the table has the keyboard.
    m_titleBar->setIsColored(true);
    m_isFirstResponder = true;
    return true;
}

bool ClipsMarkersViewController::tableViewDidResignFirstResponder(KeyDownTableViewVantrel*)
{
    m_titleBar->setIsColored(false);
    m_isFirstResponder = false;
    return true;
}

void ClipsMarkersViewController::titleBarMouseDownPerformed()
{
    m_table->setFocus(Qt::MouseFocusReason);
}

void ClipsMarkersViewController::mousePressEvent(QMouseEvent* event)
{
    // A press that reaches the controller's own area moves the focus to the table, as a press on
    // the title bar does.
    m_table->setFocus(Qt::MouseFocusReason);
    QWidget::mousePressEvent(event);
}

void ClipsMarkersViewController::makeTableViewAsFirstResponder()
{
    m_table->setFocus(Qt::OtherFocusReason);
    // With nothing selected, row 0 is chosen so that keyboard moves have a starting point. An
    // existing selection is kept.
    if (m_table->selectedRowIndexes().isEmpty() && m_filter->rowCount() > 0)
        selectRows(QLNIndexSet(0), false);
}

// Finds the text field of a cell that can be reached with Tab: first in a widget set on the cell,
// then among open editors. An unknown column identifier gives index -1 and so null.
QLineEdit* ClipsMarkersViewController::controlViewAtIndex(int row, const QString& columnIdentifier) const
{
    const int column = int(ClipsMarkersTableModel::columnIdentifiers().indexOf(columnIdentifier));
    QAbstractItemModel* model = m_table->model();
    if (column < 0 || row < 0 || row >= model->rowCount() || column >= model->columnCount())
        return nullptr;
    const QModelIndex index = model->index(row, column);
    // StrongFocus includes the TabFocus bit and passes, while ClickFocus and NoFocus do not.
    auto takesTab = [](QLineEdit* e) { return e && (e->focusPolicy() & Qt::TabFocus) == Qt::TabFocus; };
    if (QWidget* cell = m_table->indexWidget(index)) {
        if (auto* field = qobject_cast<QLineEdit*>(cell); takesTab(field))
            return field;
        for (QLineEdit* field : cell->findChildren<QLineEdit*>())
            if (takesTab(field))
                return field;
        // A cell with its own widget is decided here; the search for an open editor is only for
        // cells without one.
        return nullptr;
    }
    // An editor open over the cell lies on the viewport, over the cell's rectangle.
    const QRect rect = m_table->visualRect(index);
    // Only direct children count, so a field nested in another cell's widget is not taken for an
    // editor. Hidden fields are passed over, and the overlap with the cell's rectangle ties the
    // editor to this cell.
    for (QLineEdit* field : m_table->viewport()->findChildren<QLineEdit*>(Qt::FindDirectChildrenOnly))
        if (field->isVisible() && takesTab(field) && field->geometry().intersects(rect))
            return field;
    return nullptr;
}

} // namespace app
