#pragma once
// The Browser pane of a session window: the table of the session's clips and markers with its
// search field, add and remove buttons, actions button and title bar. From it the operator finds
// entries by name, plays from an entry's in or out point, assigns an entry's input (its angle),
// exports, duplicates and deletes entries, and copies or drags them (to the playlist). The
// table's rows are the displayed list: the document's entries whose names hold the search text.
//
// Copying and dragging put the entries' dictionary forms on the clipboard under
// ClipMarkerPasteboardType as a property-list array (ClipMarkerInfo::archivedArrayData); readers
// use ClipMarkerInfo::fromArchivedArrayData. Main thread; the document's insertion callback may
// come on another thread and is then carried to the main queue.
#include <QPointer>
#include <QWidget>
#include <functional>

#include "app/commands/QLNOperatorCommandTargets.h"
#include "app/widgets/KeyDownTableViewVantrel.h"
#include "core/text/QLNIndexSet.h"
#include "engines/clips/ClipMarkersDocument.h"
#include "platform/appkit/BlackBackgroundTitleBarView.h"

class QAction;
class QLineEdit;
class QLNMenuButton;
class QLNVantrelSession;
class QMenu;
class QToolButton;
class ExportLocation;

namespace engines
{
class QLNEngineController;
}

namespace app
{

class ClipsMarkersFilterModel;
class ClipsMarkersTableModel;
class QLNVantrelWindowController;

class ClipsMarkersViewController : public QWidget,
                                   public KeyDownTableViewVantrelDelegate,
                                   public KeyDownTableViewVantrelDataSource,
                                   public engines::ClipMarkersDocumentDelegate,
                                   public BlackBackgroundTitleBarViewDelegate,
                                   public QLNCommandBrowserTarget
{
    Q_OBJECT
    Q_PROPERTY(
        QVariantList selectedClipsMarkers READ selectedClipsMarkersObjects NOTIFY selectedClipsMarkersChanged)

public:
    using Entry = engines::ClipMarkerInfoRef;
    using Entries = QList<engines::ClipMarkerInfoRef>;

    explicit ClipsMarkersViewController(QWidget* parent = nullptr);
    ~ClipsMarkersViewController() override;

    // --- binding ---
    void setSession(QLNVantrelSession* session);
    QLNVantrelSession* session() const { return m_session; }
    engines::ClipMarkersDocument* document() const;
    // The playlist's addClips:atTopSelectedPosition: and its scroll to the end; nothing while
    // none is set.
    using AddClipsHook = std::function<void(const Entries& clips, bool atTopSelectedPosition)>;
    void setAddClipsHook(AddClipsHook hook) { m_addClips = std::move(hook); }
    void setScrollToEndOfPlaylistHook(std::function<void()> hook) { m_scrollToEnd = std::move(hook); }
    void setVantrelWindowController(QLNVantrelWindowController* controller) { m_window = controller; }
    QLNVantrelWindowController* vantrelWindowController() const { return m_window; }
    KeyDownTableViewVantrel* tableView() const { return m_table; }
    KeyDownTableViewVantrel* clipsAndMarkersTableView() const { return m_table; }
    QLineEdit* searchField() const { return m_searchField; }
    QToolButton* addButton() const { return m_addButton; }
    QToolButton* removeButton() const { return m_removeButton; }
    QLNMenuButton* actionsButton() const { return m_actionsButton; }
    BlackBackgroundTitleBarView* titleBar() const { return m_titleBar; }
    bool isFirstResponder() const { return m_isFirstResponder; }

    // --- lists ---
    Entries allClipsAndMarkers() const;
    Entries filteredClipsAndMarkers() const;
    Entries selectedClipsMarkers() const { return m_selectedClipsMarkers; }
    QVariantList selectedClipsMarkersObjects() const override;
    Entry selectedClipMarker() const;
    Entries selectedClips() const;
    Entry clickedClipMarker() const;
    QLNIndexSet draggingRowIndexes() const { return m_draggingRowIndexes; }
    Entries draggingClips() const;
    // The entry of a displayed row, none outside the list; the displayed row of an entry, -1.
    Entry entryAtRow(int row) const;
    int rowOfEntry(const engines::ClipMarkerInfo* entry) const;

    // --- commands of the window controller and the control surfaces ---
    void selectClipMarker(const Entry& entry);
    void gotoInPointPositionForSelectedClipMarkerWithShiftKeyDown(bool shiftKeyDown) override;
    void gotoOutPointPositionForSelectedClipMarker() override;
    void gotoInPointPositionForClipMarker(const Entry& entry);
    void gotoOutPointPositionForClipMarker(const Entry& entry);
    void didSeekToClipMarker(const Entry& entry, bool shiftKeyDown);
    void selectPreviousClipMarkerByPreservingCurrentSelection(bool extend) override;
    void selectNextClipMarkerByPreservingCurrentSelection(bool extend) override;
    void addClipsBeforeSelection() override;
    void addClipsAtEndOfPlaylist() override;
    void mark();
    void deselectAllInClipMarkerTableView();
    void makeTableViewAsFirstResponder();
    // Whether the key was used; only while the table has the focus.
    bool handleKeyDownEvent(QKeyEvent* event);

    // --- interface actions ---
    void addMarkerButtonPushed();
    void removeClipsMarkersButtonPushed();
    void tableViewDoubleClickAction();
    // A row's warnings button: its export batch's warnings cleared, then the activity window.
    void warningsButtonPushed(int row);
    // The context menu for displayed rows (none without rows); the caller owns it.
    QMenu* menuForRows(const QLNIndexSet& rows);
    void exportMenuItemAction(QAction* item);
    void exportToLocationMenuItemAction(QAction* item);
    void cancelExportMenuItemAction(QAction* item);
    void clearExportStatusMenuItemAction(QAction* item);
    void selectAngleMenuItemAction(QAction* item);
    void revealInFinderMenuItemAction(QAction* item);
    void gotoInPointMenuItemAction(QAction* item);
    void gotoOutPointMenuItemAction(QAction* item);
    void duplicateClipsMarkersMenuItemAction(QAction* item);
    void removeClipsMarkersMenuItemAction(QAction* item);
    void editInOutPointMenuItemAction(QAction* item);
    void exportToFCPXMenuItemAction(QAction*) {}

    // --- operations behind them (displayed rows) ---
    void removeClipsMarkersAtIndexes(const QLNIndexSet& rows);
    void duplicateClipsMarkersAtIndexes(const QLNIndexSet& rows);
    void exportClips(const Entries& entries, ExportLocation* location);

    // --- table and document ---
    void reloadTable();
    std::optional<bool> handleKeyDown(QKeyEvent* event) override { return handleKeyDownEvent(event); }
    bool tableViewDidBecomeFirstResponder(KeyDownTableViewVantrel*) override;
    bool tableViewDidResignFirstResponder(KeyDownTableViewVantrel*) override;
    std::optional<QMenu*> tableViewMenuForRows(KeyDownTableViewVantrel*, const QLNIndexSet& rows) override
    {
        return paneMenuForRows(rows);
    }
    // The rows' menu as the table and the actions button offer it: menuForRows, then "Edit In/Out
    // Points" for the first entry (enabled for a clip).
    QMenu* paneMenuForRows(const QLNIndexSet& rows);
    // The text field of the cell at (row, column identifier) that takes the keyboard when tabbing:
    // the field of a widget shown in the cell or an editor open over it. Painted cells have none.
    QLineEdit* controlViewAtIndex(int row, const QString& columnIdentifier) const;
    int answeredOperations() const override { return CopyRows | PasteRows; }
    bool copyRows(const QLNIndexSet& rows, QClipboard* clipboard) override;
    bool pasteRowsFromPasteboard(QClipboard*) override { return false; }
    // The drag of displayed rows: refused (none) when any is a marker; otherwise the rows become
    // draggingRowIndexes.
    QMimeData* writeRowsToPasteboard(const QLNIndexSet& rows);
    void
    clipMarkersDocumentDidReceiveClipsAndMarkers(engines::ClipMarkersDocument* document,
                                                 const QList<engines::ClipMarkerInfoRef>& entries) override;
    void titleBarMouseDownPerformed() override;
    void sortByColumn(int column, Qt::SortOrder order);

    // Where the Browser's lines go (tests); empty: the technical log.
    using LogSink = std::function<void(const QString& text, qint64 level)>;
    static void setLogSink(LogSink sink);
    // How exported files are shown in the file manager (tests); empty: FileManager1 over D-Bus.
    using RevealHook = std::function<void(const QList<QUrl>& urls)>;
    static void setRevealHook(RevealHook hook);

signals:
    void selectedClipsMarkersChanged();

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    engines::QLNEngineController* engineController() const;
    void tableViewSelectionDidChange();
    void selectRows(const QLNIndexSet& rows, bool scrollToLast);
    void scrollToRow(int row);
    QLNIndexSet rowsOfEntries(const Entries& entries) const;
    // Reloads, then the displayed rows of added entries, each logged.
    QLNIndexSet rowsOfAddedEntries(const Entries& entries);
    Entries entriesAtRows(const QLNIndexSet& rows) const;
    // The entries an item represents (its own data, or its parent menu's): none unless every
    // element is an entry of this Browser's document.
    std::optional<Entries> representedEntries(const QVariant& value) const;
    std::optional<QLNIndexSet> representedRows(const QVariant& value) const;
    Entry entryForObject(QObject* object) const;
    void gotoPoint(const Entry& entry, bool outPoint, bool shiftKeyDown);
    void observeSession(QLNVantrelSession* session);
    static void log(const QString& text, qint64 level);
    static void reveal(const QList<QUrl>& urls);

    QLNVantrelSession* m_session = nullptr;
    QPointer<QLNVantrelWindowController> m_window;
    AddClipsHook m_addClips;
    std::function<void()> m_scrollToEnd;
    KeyDownTableViewVantrel* m_table = nullptr;
    ClipsMarkersTableModel* m_model = nullptr;
    ClipsMarkersFilterModel* m_filter = nullptr;
    QLineEdit* m_searchField = nullptr;
    QToolButton* m_addButton = nullptr;
    QToolButton* m_removeButton = nullptr;
    QLNMenuButton* m_actionsButton = nullptr;
    QMenu* m_actionsMenu = nullptr;
    BlackBackgroundTitleBarView* m_titleBar = nullptr;
    QList<QMetaObject::Connection> m_sessionConnections;
    QLNIndexSet m_draggingRowIndexes;
    Entries m_selectedClipsMarkers;
    quint64 m_lastSingleIndex = QLNIndexSet::NotFound;
    bool m_isFirstResponder = false;
};

} // namespace app
