/*
 * Lists viewer layouts read from property-list files and keeps one of them as the selection.
 * Loading turns each accepted file into a shared item of one flat source model; a proxy filters
 * that model by pod count, and the view shows a widget cell for each row the proxy lets through.
 * The pop-up chooses the count, and a new selection moves both the pop-up and the filter to its
 * own count. Selection changes emit a signal, but the delegate is told only of those that arrive
 * as a notification.
 */
#include "app/viewers/PodsLayoutsViewController.h"

#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QListView>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QStandardPaths>
#include <QVBoxLayout>
#include <algorithm>

#include "app/delegate/QLNVantrelAppDelegate.h"
#include "app/viewers/PodsLayoutCollectionViewItem.h"
#include "app/viewers/PodsLayoutRepresentationButton.h"
#include "app/viewers/PodsLayoutUtility.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Resources.h"
#include "platform/foundation/UserDefaults.h"
#include "session/model/QLNVantrelSession.h"

namespace app
{

namespace
{

// The user's folder of that name, made when missing; without a delegate (tests, tools) the same
// place under the user's data folder.
QString supportFolder(const QString& name)
{
    if (QLNVantrelAppDelegate* delegate = QLNVantrelAppDelegate::sharedDelegate())
        return delegate->createQuillonApplicationSupportFolderIfNeededWithName(name);
    const QString path = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                         QStringLiteral("/Quillon/Vantrel/") + name;
    QDir().mkpath(path);
    return path;
}

} // namespace

int PodLayoutItemsModel::rowCount(const QModelIndex& parent) const
{
    // A flat list has rows only under the invalid root index; a valid parent is an item, and items
    // have no children.
    return parent.isValid() ? 0 : int(items.size());
}

QVariant PodLayoutItemsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= int(items.size()))
        return {};
    const PodLayoutItem& item = *items[size_t(index.row())];
    // The cells (index widgets) draw the layouts; the view paints nothing of its own under them.
    switch (role) {
    case Qt::ToolTipRole:
    case Qt::AccessibleTextRole:
        return item.name();
    case NumberOfPodRole:
        return QVariant::fromValue(item.numberOfPod());
    case UniqueIDRole:
        return item.uniqueID();
    default:
        return {};
    }
}

void PodLayoutItemsModel::append(std::shared_ptr<PodLayoutItem> item)
{
    // The new row takes the index equal to the old size. The proxy tests the row as soon as
    // endInsertRows runs, so the item must already carry its pod count when it is appended.
    beginInsertRows({}, int(items.size()), int(items.size()));
    items.push_back(std::move(item));
    endInsertRows();
}

void PodLayoutItemsModel::reset(std::vector<std::shared_ptr<PodLayoutItem>> list)
{
    beginResetModel();
    items = std::move(list);
    endResetModel();
}

PodsLayoutsViewController::PodsLayoutsViewController(QWidget* parent) : QWidget(parent)
{
    m_model = new PodLayoutItemsModel(this);
    m_arrayController = new QSortFilterProxyModel(this);
    m_arrayController->setSourceModel(m_model);
    // The proxy matches its pattern against the pod count of a row, written as text.
    m_arrayController->setFilterRole(PodLayoutItemsModel::NumberOfPodRole);
    m_collectionView = new QListView(this);
    m_collectionView->setViewMode(QListView::IconMode);
    m_collectionView->setResizeMode(QListView::Adjust);
    m_collectionView->setMovement(QListView::Static);
    m_collectionView->setModel(m_arrayController);
    m_collectionView->setGridSize(QSize(72, 56));
    // The selection lives in m_selectedPodsLayout and in the items' own flags, so the view keeps
    // none of its own.
    m_collectionView->setSelectionMode(QAbstractItemView::NoSelection);
    m_numberOfPodPopUpButton = new QComboBox(this);
    // reloadNumberOfPodPopUpButton casts the pop-up's model to this type, so the model must not be
    // replaced by one of another class.
    m_numberOfPodPopUpButton->setModel(new QStandardItemModel(m_numberOfPodPopUpButton));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_numberOfPodPopUpButton);
    layout->addWidget(m_collectionView);

    connect(m_numberOfPodPopUpButton, QOverload<int>::of(&QComboBox::activated), this,
            [this] { numberOfPodPopUpButtonAction(m_numberOfPodPopUpButton); });
    // One cell per shown layout, made again whenever the filter shows others.
    const auto makeCells = [this] {
        for (int row = 0; row < m_arrayController->rowCount(); ++row) {
            const QModelIndex index = m_arrayController->index(row, 0);
            // Rows of the proxy are not rows of the list: with counts 1, 4, 4 and a filter on 4,
            // proxy row 0 is source row 1.
            const QModelIndex source = m_arrayController->mapToSource(index);
            if (!source.isValid() || size_t(source.row()) >= m_model->items.size())
                continue;
            const std::shared_ptr<PodLayoutItem>& item = m_model->items[size_t(source.row())];
            auto* cell = qobject_cast<PodsLayoutCollectionViewItem*>(m_collectionView->indexWidget(index));
            // A cell that already draws this item is kept, so a filter change builds widgets only
            // for rows that lack the right one.
            if (cell && cell->representedObject() == item)
                continue;
            cell = new PodsLayoutCollectionViewItem;
            cell->setRepresentedObject(item);
            // The view takes ownership of the cell and deletes the one it replaces.
            m_collectionView->setIndexWidget(index, cell);
        }
    };
    connect(m_arrayController, &QAbstractItemModel::rowsInserted, this, makeCells);
    connect(m_arrayController, &QAbstractItemModel::rowsRemoved, this, makeCells);
    connect(m_arrayController, &QAbstractItemModel::modelReset, this, makeCells);
    connect(m_arrayController, &QAbstractItemModel::layoutChanged, this, makeCells);

    // The callback holds a guarded pointer, which turns null once the widget is destroyed, instead
    // of a bare this.
    QPointer<PodsLayoutsViewController> self(this);
    m_observer = NotificationCenter::defaultCenter().addObserver(
        PodsLayoutSelectionDidChangeNotification, nullptr, [self](const Notification& n) {
            if (self)
                self->podsLayoutSelectionDidChange(n);
        });
}

PodsLayoutsViewController::~PodsLayoutsViewController()
{
    NotificationCenter::defaultCenter().removeObserver(m_observer);
}

QStringList PodsLayoutsViewController::candidateLayoutPaths()
{
    QStringList paths;
    const QString resources = pathForResource(QStringLiteral("."));
    if (!resources.isEmpty()) {
        const QDir dir(resources);
        for (const QString& name : dir.entryList({QStringLiteral("*.plist")}, QDir::Files, QDir::Name))
            paths << dir.filePath(name);
    }
    const QString folder = supportFolder(QStringLiteral("ViewerLayouts"));
    // Called only for its side effect of having the folder made; the returned path is dropped.
    supportFolder(QStringLiteral("Configurations"));
    QStringList below;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        below << QDir(folder).relativeFilePath(it.filePath());
    }
    // QDirIterator promises no order, so the relative paths are sorted to give the same listing on
    // each run.
    std::sort(below.begin(), below.end());
    for (const QString& relative : below)
        paths << folder + QLatin1Char('/') + relative;
    return paths;
}

// Items are appended to what the model already holds, so a second call would list the same files
// again. A stored selection is recognised by its UniqueID; when no listed file has that ID, the
// stored dictionary itself becomes the selected layout without joining the list.
void PodsLayoutsViewController::viewDidLoad()
{
    // Without the application's registered default (a chooser of its own), the 2 x 2 grid.
    QVariantMap stored =
        UserDefaults::standardUserDefaults().value(QStringLiteral("QLNPodsLayoutKey")).toMap();
    if (!stored.contains(QStringLiteral("Layout")) && !stored.contains(QStringLiteral("UniqueID")))
        stored = PodLayoutItem::defaultPodsLayoutDictionary();
    const QString storedID = stored.value(QStringLiteral("UniqueID")).toString();
    bool selected = false;
    for (const QString& path : candidateLayoutPaths()) {
        // The candidates include other property lists and subfolders; the file name's prefix sorts
        // those out before anything is read.
        if (!QFileInfo(path).fileName().startsWith(QStringLiteral("ViewerLayout")))
            continue;
        const QVariant value = PropertyList::readFile(path);
        if (value.typeId() != QMetaType::QVariantMap)
            continue;
        const QVariantMap d = value.toMap();
        const quint64 n = PodsLayoutUtility::numberOfPodWithDictionary(d);
        // This is checked before an item is made, so a stored selection that points at such a file
        // falls through to the stored dictionary below.
        if (n > maxListedPods) {
            qWarning("Layout %s has %llu pods, more than %llu: not listed", qPrintable(path), n,
                     maxListedPods);
            continue;
        }
        auto item = std::make_shared<PodLayoutItem>(d);
        // A stored layout without a UniqueID gives an empty storedID; testing for the key first
        // keeps that from matching an item whose ID is empty. If two files share the stored ID,
        // the later one ends up selected.
        if (stored.contains(QStringLiteral("UniqueID")) && storedID == item->uniqueID()) {
            // The item is not in the model yet, and its count is not set either. That works
            // because setSelectedPodsLayout counts the pods from the dictionary and flags the
            // layout itself as well as the listed items.
            setSelectedPodsLayout(item);
            selected = true;
        }
        // Must come before append, because the proxy filters the row on this count while it is
        // being inserted.
        item->setNumberOfPod(qint64(n));
        m_model->append(item);
        emit podLayoutItemsChanged();
    }
    if (!selected)
        setSelectedPodsLayout(std::make_shared<PodLayoutItem>(stored));
    // The pop-up is still empty here. This fills it from the listed items, picks the entry for the
    // selection's count and applies that count as the filter.
    numberOfPodPopUpButtonAction(nullptr);
}

std::shared_ptr<PodLayoutItem>
PodsLayoutsViewController::podLayoutItemWithUniqueID(const QString& uniqueID) const
{
    for (const auto& item : m_model->items)
        if (item->uniqueID() == uniqueID)
            return item;
    return nullptr;
}

// Returns false and leaves the selection as it was when no listed item has the ID. The delegate is
// not called on this path.
bool PodsLayoutsViewController::selectPodLayoutWithUniqueID(const QString& uniqueID)
{
    std::shared_ptr<PodLayoutItem> item = podLayoutItemWithUniqueID(uniqueID);
    if (!item)
        return false;
    setSelectedPodsLayout(std::move(item));
    return true;
}

// Makes the layout current and brings the pop-up, the filter and all flags into line with it. Null
// clears the selection and stops there: flags, filter and pop-up stay, and no signal is emitted.
void PodsLayoutsViewController::setSelectedPodsLayout(std::shared_ptr<PodLayoutItem> layout)
{
    m_selectedPodsLayout = std::move(layout);
    if (!m_selectedPodsLayout)
        return;
    const qint64 n = qint64(
        PodsLayoutUtility::numberOfPodWithDictionary(m_selectedPodsLayout->dictionaryRepresentation()));
    selectPopUpTag(n);
    setNumberOfPod(n);
    // The layout may be absent from the list, as the one built from the stored dictionary is, and
    // the loop below would then miss it.
    m_selectedPodsLayout->setIsSelected(true);
    const QString id = m_selectedPodsLayout->uniqueID();
    // Flags follow the ID and not the pointer, so listed items with equal IDs are all marked.
    for (const auto& item : m_model->items)
        item->setIsSelected(item->uniqueID() == id);
    // An empty list has no first and last row to form a range from. Otherwise the whole range is
    // reported, since the old and the new selection may sit anywhere in it.
    if (!m_model->items.empty())
        emit m_model->dataChanged(m_model->index(0), m_model->index(int(m_model->items.size()) - 1));
    emit selectedPodsLayoutChanged(id);
}

void PodsLayoutsViewController::podsLayoutSelectionDidChange(const Notification& notification)
{
    // The object is one of the listed items (posted by a picked thumbnail) or an ID string (posted
    // by the session and the configuration window).
    std::shared_ptr<PodLayoutItem> item;
    // Addresses are compared before anything is dereferenced, as the object's type is not known at
    // this point.
    for (const auto& listed : m_model->items)
        if (listed.get() == notification.object)
            item = listed;
    if (!item && m_selectedPodsLayout && m_selectedPodsLayout.get() == notification.object)
        item = m_selectedPodsLayout;
    // An object that is neither a listed item nor the selection is read as a QString, so whoever
    // posts this notification must pass one of these. An unknown ID changes nothing.
    if (!item && notification.object)
        item = podLayoutItemWithUniqueID(*static_cast<const QString*>(notification.object));
    if (!item)
        return;
    for (const auto& listed : m_model->items)
        listed->setIsSelected(false);
    item->setIsSelected(true);
    setSelectedPodsLayout(item);
    if (m_delegate)
        m_delegate->selectedPodsLayoutDidChange();
}

// Rebuilds the pop-up with one entry per distinct pod count, ascending: items with 9, 4, 4 and 1
// pods give 1, 4, 9. The choice is read before the entries are cleared and restored by its count,
// since its row may have moved.
void PodsLayoutsViewController::reloadNumberOfPodPopUpButton()
{
    // Before the first reload the pop-up holds nothing: the count of the selection stands for it.
    const qint64 remembered =
        m_numberOfPodPopUpButton->currentIndex() < 0 ? m_numberOfPod : popUpSelectedTag();
    auto* menu = static_cast<QStandardItemModel*>(m_numberOfPodPopUpButton->model());
    const QSignalBlocker blocker(m_numberOfPodPopUpButton);
    menu->clear();
    std::vector<qint64> counts;
    for (const auto& item : m_model->items)
        counts.push_back(item->numberOfPod());
    std::sort(counts.begin(), counts.end());
    counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
    for (qint64 n : counts) {
        auto* entry = new QStandardItem(QString::number(n));
        entry->setData(QVariant::fromValue(n), Qt::UserRole);
        menu->appendRow(entry);
    }
    // If the remembered count is gone, no entry is chosen and popUpSelectedTag gives 0.
    selectPopUpTag(remembered);
    if (m_selectedPodsLayout && m_delegate) {
        // Counts beyond what the grid can hold stay listed but cannot be picked. The limit is
        // capped at INT64_MAX before the cast; a larger unsigned value would turn negative and
        // disable every entry.
        const quint64 k = m_delegate->maxPodSlotsNumber();
        for (int i = 0; i < menu->rowCount(); ++i) {
            QStandardItem* entry = menu->item(i);
            entry->setEnabled(entry->data(Qt::UserRole).toLongLong() <=
                              qint64(std::min<quint64>(k, INT64_MAX)));
        }
    }
}

void PodsLayoutsViewController::numberOfPodPopUpButtonAction(QObject*)
{
    reloadNumberOfPodPopUpButton();
    setNumberOfPod(popUpSelectedTag());
}

// Returns the pop-up and the filter to the selected layout's count, for example after another
// count was browsed. The selection itself does not change.
void PodsLayoutsViewController::updateNumberOfPodPopUpButtonSelection()
{
    if (!m_selectedPodsLayout)
        return;
    const qint64 n = m_selectedPodsLayout->numberOfPod();
    selectPopUpTag(n);
    setNumberOfPod(n);
}

void PodsLayoutsViewController::setNumberOfPod(qint64 n)
{
    m_numberOfPod = n;
    // The anchors demand the whole number: 1 gives "^1$", which matches 1 but not 16. Changing the
    // pattern makes the proxy add and remove rows, and that in turn makes the cells.
    m_arrayController->setFilterRegularExpression(QRegularExpression(QStringLiteral("^%1$").arg(n)));
}

// Replaces the list only. The pop-up's entries and the selection stay as they are until
// reloadNumberOfPodPopUpButton or a new selection updates them.
void PodsLayoutsViewController::setPodLayoutItems(std::vector<std::shared_ptr<PodLayoutItem>> items)
{
    m_model->reset(std::move(items));
    emit podLayoutItemsChanged();
}

void PodsLayoutsViewController::selectPopUpTag(qint64 tag)
{
    const int i = m_numberOfPodPopUpButton->findData(QVariant::fromValue(tag), Qt::UserRole);
    // The blocker restores the earlier state when it ends, so a call from within the reload leaves
    // the reload's own blocking in force.
    const QSignalBlocker blocker(m_numberOfPodPopUpButton);
    m_numberOfPodPopUpButton->setCurrentIndex(i);
}

qint64 PodsLayoutsViewController::popUpSelectedTag() const
{
    const QVariant tag = m_numberOfPodPopUpButton->currentData(Qt::UserRole);
    // Without a current entry the tag is 0, and a filter set from it shows only layouts whose
    // count is 0.
    return tag.isValid() ? tag.toLongLong() : 0;
}

} // namespace app
