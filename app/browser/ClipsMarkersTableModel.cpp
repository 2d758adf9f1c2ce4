/*
 * Mirrors the session document's entries as table rows, with a second list holding each row's
 * folded name. Both lists share their row numbers, so rows enter and leave them together. reload()
 * compares the document's list with the mirror and tells the views what changed, while a
 * connection per entry refreshes a single row after a rename. Times and input names are not stored
 * but asked of the session whenever a cell is drawn.
 */
#include "app/browser/ClipsMarkersTableModel.h"

#include <QMimeData>

#include "engines/clips/ClipMarkersDocument.h"
#include "session/model/QLNVantrelSession.h"

namespace app
{

ClipsMarkersTableModel::ClipsMarkersTableModel(QObject* parent) : QAbstractTableModel(parent) {}

ClipsMarkersTableModel::~ClipsMarkersTableModel()
{
    unwatchAll();
}

const QStringList& ClipsMarkersTableModel::columnIdentifiers()
{
    // This order is the column order. The keys in sortKeyForColumn() and the titles in
    // headerData() run parallel to it, and headerData() also aligns by column number, so a new or
    // moved column has to be changed in all of them.
    static const QStringList ids{QStringLiteral("name"), QStringLiteral("inPoint"),
                                 QStringLiteral("outPoint"), QStringLiteral("duration"),
                                 QStringLiteral("defaultInput")};
    return ids;
}

QString ClipsMarkersTableModel::sortKeyForColumn(int column)
{
    // Differs from the identifiers in the last column, which sorts by the device's unique id and
    // not by the name shown. Column 4 gives "defaultInputUniqueID", columns -1 and 5 an empty
    // string.
    static const QStringList keys{QStringLiteral("name"), QStringLiteral("inPoint"),
                                  QStringLiteral("outPoint"), QStringLiteral("duration"),
                                  QStringLiteral("defaultInputUniqueID")};
    return column >= 0 && column < keys.size() ? keys[column] : QString();
}

QString ClipsMarkersTableModel::foldedForSearch(const QString& text)
{
    // A composed letter is a single character of a letter category, so its accent can be dropped
    // only after decomposition: "É" becomes "E" and a combining acute, the mark is skipped, and
    // folding leaves "e".
    const QString decomposed = text.normalized(QString::NormalizationForm_D);
    QString kept;
    kept.reserve(decomposed.size());
    for (const QChar c : decomposed) {
        const QChar::Category category = c.category();
        if (category != QChar::Mark_NonSpacing && category != QChar::Mark_SpacingCombining &&
            category != QChar::Mark_Enclosing)
            kept.append(c);
    }
    return kept.toCaseFolded();
}

void ClipsMarkersTableModel::setSession(QLNVantrelSession* session)
{
    if (m_session == session)
        return;
    // Empties the model for the old session first. The reload() that follows then sees old rows of
    // zero, so the new entries arrive as inserted rows; without a session both lists are empty and
    // nothing more is signalled.
    beginResetModel();
    unwatchAll();
    m_session = session;
    m_entries.clear();
    m_folded.clear();
    endResetModel();
    reload();
}

void ClipsMarkersTableModel::unwatchAll()
{
    for (const QMetaObject::Connection& c : m_connections)
        disconnect(c);
    m_connections.clear();
}

void ClipsMarkersTableModel::watch(const engines::ClipMarkerInfoRef& entry)
{
    engines::ClipMarkerInfo* raw = entry.get();
    // The row is looked up at each change and not captured, since a reload may have moved the
    // entry.
    m_connections << connect(raw, &engines::ClipMarkerInfo::nameChanged, this, [this, raw] {
        const int row = rowOfEntry(raw);
        if (row < 0)
            return;
        // Stored before the signal, so that a filter that reacts to dataChanged compares the new
        // name.
        m_folded[size_t(row)] = foldedForSearch(raw->name());
        emit dataChanged(index(row, 0), index(row, columnCount() - 1));
    });
}

bool ClipsMarkersTableModel::reload()
{
    // A document of another type gives null as well and counts as an empty list.
    auto* document = m_session
                         ? dynamic_cast<engines::ClipMarkersDocument*>(m_session->clipsAndMarkersDocument())
                         : nullptr;
    const QList<engines::ClipMarkerInfoRef> now =
        document ? document->clipsAndMarkers() : QList<engines::ClipMarkerInfoRef>();
    // The same entries may still show other times or inputs, so all rows are redrawn. An empty
    // list is left out because its last row would be -1, which gives no valid index.
    if (now == m_entries) {
        if (!m_entries.isEmpty())
            emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
        return false;
    }
    const qsizetype old = m_entries.size();
    // The size test has to come first, because std::equal reads as many elements of the new list
    // as the old one has. With three old entries unchanged at the front of five, rows 3 to 4 are
    // inserted.
    if (now.size() > old && std::equal(m_entries.begin(), m_entries.end(), now.begin())) {
        beginInsertRows({}, int(old), int(now.size() - 1));
        for (qsizetype i = old; i < now.size(); ++i) {
            m_entries.append(now[i]);
            m_folded.push_back(foldedForSearch(now[i]->name()));
            watch(now[i]);
        }
        endInsertRows();
        return false;
    }
    beginResetModel();
    // Entries that stay in the list are watched again below; with the old connections left in
    // place, a rename would be handled twice.
    unwatchAll();
    m_entries = now;
    m_folded.clear();
    m_folded.reserve(size_t(now.size()));
    for (const engines::ClipMarkerInfoRef& e : now) {
        m_folded.push_back(foldedForSearch(e->name()));
        watch(e);
    }
    endResetModel();
    return true;
}

engines::ClipMarkerInfoRef ClipsMarkersTableModel::entryAt(int row) const
{
    return row >= 0 && row < m_entries.size() ? m_entries[row] : nullptr;
}

int ClipsMarkersTableModel::rowOfEntry(const engines::ClipMarkerInfo* entry) const
{
    for (qsizetype i = m_entries.size() - 1; i >= 0; --i) // new entries are looked up most
        if (m_entries[i].get() == entry)
            return int(i);
    return -1;
}

int ClipsMarkersTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_entries.size());
}

int ClipsMarkersTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(columnIdentifiers().size());
}

QString ClipsMarkersTableModel::inputName(const QString& uniqueID) const
{
    if (uniqueID.isEmpty() || !m_session)
        return QString();
    // An id without an input in this session is shown as it is, so the assignment stays visible
    // while the device is absent.
    if (QLNVantrelInputEngine* e = m_session->inputEngineWithDeviceUniqueID(uniqueID))
        return e->displayName();
    return uniqueID;
}

QVariant ClipsMarkersTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_entries.size())
        return {};
    const engines::ClipMarkerInfoRef& e = m_entries[index.row()];
    // A bare pointer, which does not keep the entry alive for whoever stores it.
    if (role == EntryRole)
        return QVariant::fromValue<QObject*>(e.get());
    if (role == FoldedNameRole)
        return m_folded[size_t(index.row())];
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return {};
    const QString& column = columnIdentifiers()[index.column()];
    if (column == QLatin1String("name"))
        return e->name();
    if (!m_session)
        return {};
    if (column == QLatin1String("inPoint"))
        return m_session->timeFormatterHHMMSSFFWithOffset().stringForObjectValue(e->inPointTcInSeconds(),
                                                                                 true, false);
    if (column == QLatin1String("outPoint"))
        return e->isMarker() ? QString()
                             : m_session->timeFormatterHHMMSSFFWithOffset().stringForObjectValue(
                                   e->outPointTcInSeconds(), true, false);
    // A marker is a single point, so its out point and duration stay blank. A duration is a
    // length, hence the formatter without the offset that the in and out points use.
    if (column == QLatin1String("duration"))
        return e->isMarker()
                   ? QString()
                   : m_session->timeFormatterHHMMSSFFWithoutOffset().stringForObjectValue(e->duration());
    if (column == QLatin1String("defaultInput"))
        return inputName(e->defaultInputUniqueID());
    return {};
}

QVariant ClipsMarkersTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= columnCount())
        return {};
    static const QStringList titles{QStringLiteral("Name"), QStringLiteral("In"), QStringLiteral("Out"),
                                    QStringLiteral("Duration"), QStringLiteral("Angle")};
    if (role == Qt::DisplayRole)
        return titles[section];
    if (role == Qt::TextAlignmentRole)
        return int(section == 0 || section == 4 ? Qt::AlignLeft | Qt::AlignVCenter : Qt::AlignCenter);
    return {};
}

Qt::ItemFlags ClipsMarkersTableModel::flags(const QModelIndex& index) const
{
    // No drop flag is given, so rows can be dragged out but do not take drops.
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled
                           : Qt::NoItemFlags;
}

QStringList ClipsMarkersTableModel::mimeTypes() const
{
    return {engines::ClipMarkerPasteboardType};
}

QMimeData* ClipsMarkersTableModel::mimeData(const QModelIndexList& indexes) const
{
    if (!m_mimeData)
        return nullptr;
    QList<int> rows;
    // A selected row comes as one index per column, up to five times, so repeats are skipped.
    // Sorting then gives document order whatever the order of selection: rows 7 and 2 reach the
    // provider as 2, 7.
    for (const QModelIndex& i : indexes)
        if (i.isValid() && !rows.contains(i.row()))
            rows.append(i.row());
    std::sort(rows.begin(), rows.end());
    return m_mimeData(rows);
}

} // namespace app
