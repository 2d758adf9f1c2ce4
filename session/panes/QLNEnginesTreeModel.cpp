/*
 * Keeps a sorted snapshot of the session's engines in m_rows and answers the view's queries from
 * it. Rebuilds go through rearrangeObjects, which filters and sorts the session's list, then moves
 * or resets the rows and renews the engine connections if needed. Those connections lead back to
 * rearrangeObjects, or to rowChanged when one row just needs repainting. The tree is two levels
 * deep, and a child index finds its engine through the row number in its internal id, so a change
 * of engine order has to remap child indexes too.
 */
#include "session/panes/QLNEnginesTreeModel.h"

#include <algorithm>

#include "platform/devices/QLNMultiDevicesInput.h"
#include "platform/devices/QLNMultiDevicesOutput.h"
#include "session/model/QLNVantrelInputEngine.h"
#include "session/model/QLNVantrelOutputEngine.h"
#include "session/model/QLNVantrelSession.h"
#include "session/panes/QLNPaneEngines.h"

namespace
{
// Child rows carry their engine's row + 1 as internal id; top rows carry 0.
constexpr quintptr kTopLevel = 0;
} // namespace

QLNEnginesTreeModel::QLNEnginesTreeModel(Kind kind, QObject* parent)
    : QAbstractItemModel(parent), m_kind(kind)
{
}

QLNEnginesTreeModel::~QLNEnginesTreeModel()
{
    // Cut here while the members still exist; QObject's own destructor would drop the connections
    // only after m_rows and the lists are gone.
    for (const auto& c : m_sessionConnections)
        disconnect(c);
    for (const auto& c : m_engineConnections)
        disconnect(c);
}

void QLNEnginesTreeModel::setSession(QLNVantrelSession* session)
{
    // The old session is let go first, so its later signals no longer rebuild a model that shows
    // another one. A null session is allowed and leaves the model empty.
    for (const auto& c : m_sessionConnections)
        disconnect(c);
    m_sessionConnections.clear();
    m_session = session;
    if (session) {
        m_sessionConnections.append(connect(session, &QLNVantrelSession::engineListsChanged, this,
                                            &QLNEnginesTreeModel::rearrangeObjects));
        // The mode takes part in which inputs are listed, so only the inputs model rebuilds when
        // it changes.
        if (m_kind == Inputs)
            m_sessionConnections.append(connect(session, &QLNVantrelSession::modeChanged, this,
                                                &QLNEnginesTreeModel::rearrangeObjects));
    }
    rearrangeObjects();
}

QList<QObject*> QLNEnginesTreeModel::content() const
{
    // Keeps the session's own order, which rearrangeObjects relies on when it compares this list
    // with m_observed. The list is empty without a session, or once the session has been
    // destroyed.
    QList<QObject*> engines;
    if (!m_session)
        return engines;
    if (m_kind == Inputs) {
        for (QLNVantrelInputEngine* e : m_session->inputEngines())
            engines.append(e);
    } else {
        for (QLNVantrelOutputEngine* e : m_session->outputEngines())
            engines.append(e);
    }
    return engines;
}

void QLNEnginesTreeModel::rearrangeObjects()
{
    // Views and slots run inside the reset and layout signals below and may ask for a rebuild.
    // Such a nested call is dropped, because m_rows is in the middle of being replaced.
    if (m_rearranging)
        return;
    m_rearranging = true;
    // Compared with m_observed before the filter runs, since unlisted engines are followed as
    // well. An engine destroyed in the meantime has become a null pointer in m_observed, so the
    // lists differ and the connections are renewed.
    QList<QObject*> engines = content();
    // An engine added unlisted is followed too: its name or its device's visibility may list it.
    bool follow = !std::equal(engines.begin(), engines.end(), m_observed.begin(), m_observed.end());
    engines.removeIf([this](QObject* o) {
        return m_kind == Inputs ? !QLNPaneEngines::inputIsListed(QLNPaneEngines::asInputEngine(o))
                                : !QLNPaneEngines::outputIsListed(QLNPaneEngines::asOutputEngine(o));
    });
    const auto compare = m_kind == Inputs ? &QLNPaneEngines::compareInputs : &QLNPaneEngines::compareOutputs;
    // Stable, so engines that compare equal keep the session's order and do not swap places from
    // one rebuild to the next.
    std::stable_sort(engines.begin(), engines.end(),
                     [compare](QObject* a, QObject* b) { return compare(a, b) < 0; });

    std::vector<Row> rows;
    rows.reserve(size_t(engines.size()));
    for (QObject* e : engines)
        rows.push_back({e, QLNPaneEngines::subDevices(e)});

    // True for an unchanged order as well; the inner comparison then finds nothing to move and no
    // layout signal goes out, so selection and scrolling are left alone.
    if (sameRowsInAnotherOrder(rows)) {
        // A new order of the same rows moves them (views keep their cells), no reset.
        if (!std::equal(rows.begin(), rows.end(), m_rows.begin(),
                        [](const Row& a, const Row& b) { return a.engine == b.engine; })) {
            emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
            QModelIndexList from, to;
            for (size_t oldRow = 0; oldRow < m_rows.size(); ++oldRow) {
                size_t newRow = 0;
                // Has no bound of its own: it ends because sameRowsInAnotherOrder has found equal
                // sizes and a match for each engine. Loosening that check would let this run past
                // the end of rows.
                while (rows[newRow].engine != m_rows[oldRow].engine)
                    ++newRow;
                from.append(createIndex(int(oldRow), 0, kTopLevel));
                to.append(createIndex(int(newRow), 0, kTopLevel));
                // Children keep their place under the engine, but their internal id names the
                // engine's row. When an engine moves from row 2 to row 0, its children's ids go
                // from 3 to 1; without this, persistent child indexes would point into another
                // engine.
                for (qsizetype c = 0; c < m_rows[oldRow].children.size(); ++c) {
                    from.append(createIndex(int(c), 0, quintptr(oldRow + 1)));
                    to.append(createIndex(int(c), 0, quintptr(newRow + 1)));
                }
            }
            // The new rows must be in place before layoutChanged, as views read the model again
            // from that signal. The index pairs are complete by now, since the move empties rows.
            m_rows = std::move(rows);
            changePersistentIndexList(from, to);
            emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
        }
    } else {
        // Rows were added or removed, or a group has other members, so old indexes cannot be
        // mapped. The reset drops them, along with the view's selection and expansion.
        beginResetModel();
        m_rows = std::move(rows);
        endResetModel();
        follow = true; // a device or a group may have changed
    }
    if (follow)
        observeEngines();
    ++m_rearranges;
    // Cleared before the last signal, so a slot of arrangedObjectsChanged may start a full rebuild
    // of its own.
    m_rearranging = false;
    emit arrangedObjectsChanged();
}

bool QLNEnginesTreeModel::sameRowsInAnotherOrder(const std::vector<Row>& rows) const
{
    if (rows.size() != m_rows.size())
        return false;
    // Engines are matched in any order, but each one's member devices must be the same objects in
    // the same order. A row whose engine was destroyed holds null and matches nothing, which leads
    // to a reset.
    for (const Row& r : rows) {
        auto it =
            std::find_if(m_rows.begin(), m_rows.end(), [&](const Row& o) { return o.engine == r.engine; });
        if (it == m_rows.end() || it->children != r.children)
            return false;
    }
    return true;
}

void QLNEnginesTreeModel::observeEngines()
{
    // Connections are rebuilt from nothing; otherwise an engine that stays would be connected
    // twice and rebuild the model twice per signal.
    for (const auto& c : m_engineConnections)
        disconnect(c);
    m_engineConnections.clear();
    m_observed.clear();
    // Every engine of the content: a rename or a device change can bring an unlisted one in.
    const auto followVisibility = [this](QLNVideoDevice* device) {
        // Queued, because the rebuild may come back to observeEngines and drop this very
        // connection; it then runs from the event loop, after the emitting code has moved on. An
        // engine without a device has nothing to follow here.
        if (device)
            m_engineConnections.append(connect(device, &QLNVideoDevice::isVisible_mainThreadChanged, this,
                                               &QLNEnginesTreeModel::rearrangeObjects, Qt::QueuedConnection));
    };
    for (QObject* o : content()) {
        m_observed.append(o);
        if (auto* in = QLNPaneEngines::asInputEngine(o)) {
            followVisibility(in->selectedInput());
            m_engineConnections.append(connect(in, &QLNVantrelInputEngine::displayNameChanged, this,
                                               &QLNEnginesTreeModel::rearrangeObjects, Qt::QueuedConnection));
            // These changes do not affect filter or order, so they repaint one row. The captured
            // pointer serves only as a key to search m_rows and is not dereferenced.
            m_engineConnections.append(
                connect(in, &QLNVantrelInputEngine::enabledChanged, this, [this, in] { rowChanged(in); }));
            m_engineConnections.append(connect(in, &QLNVantrelInputEngine::hasWarningsChanged, this,
                                               [this, in] { rowChanged(in); }));
            m_engineConnections.append(
                connect(in, &QLNVantrelInputEngine::statusChanged, this, [this, in] { rowChanged(in); }));
            if (auto* group = QLNPaneEngines::hfrGroup(in))
                m_engineConnections.append(
                    connect(group, &QLNMultiDevicesInput::dictionaryRepresentationChanged, this,
                            &QLNEnginesTreeModel::rearrangeObjects, Qt::QueuedConnection));
        } else if (auto* out = QLNPaneEngines::asOutputEngine(o)) {
            followVisibility(out->selectedOutput());
            m_engineConnections.append(connect(out, &QLNVantrelOutputEngine::displayNameChanged, this,
                                               &QLNEnginesTreeModel::rearrangeObjects, Qt::QueuedConnection));
            m_engineConnections.append(connect(out, &QLNVantrelOutputEngine::enabledChanged, this,
                                               [this, out] { rowChanged(out); }));
            m_engineConnections.append(connect(out, &QLNVantrelOutputEngine::hasWarningsChanged, this,
                                               [this, out] { rowChanged(out); }));
            if (auto* group = QLNPaneEngines::hfrGroup(out))
                m_engineConnections.append(
                    connect(group, &QLNMultiDevicesOutput::dictionaryRepresentationChanged, this,
                            &QLNEnginesTreeModel::rearrangeObjects, Qt::QueuedConnection));
        }
    }
}

void QLNEnginesTreeModel::rowChanged(QObject* engine)
{
    // Unlisted engines are followed too and have no row, so their index is invalid and nothing is
    // emitted.
    const QModelIndex i = indexOfObject(engine);
    if (i.isValid())
        emit dataChanged(i, i);
}

QList<QObject*> QLNEnginesTreeModel::arrangedObjects() const
{
    QList<QObject*> objects;
    objects.reserve(qsizetype(m_rows.size()));
    // Engines destroyed since the last rebuild are left out, so a position in this list can differ
    // from the row number until the next rebuild.
    for (const Row& r : m_rows)
        if (r.engine)
            objects.append(r.engine);
    return objects;
}

QObject* QLNEnginesTreeModel::representedObject(const QModelIndex& index) const
{
    // Rejects indexes of other models, such as a proxy's, whose internal ids mean something else.
    // The range checks below catch indexes kept from before a rebuild with fewer rows.
    if (!index.isValid() || index.model() != this)
        return nullptr;
    if (index.internalId() == kTopLevel) {
        if (size_t(index.row()) >= m_rows.size())
            return nullptr;
        return m_rows[size_t(index.row())].engine;
    }
    const size_t parentRow = size_t(index.internalId() - 1);
    if (parentRow >= m_rows.size() || index.row() >= m_rows[parentRow].children.size())
        return nullptr;
    // The pointer is borrowed from the shared one in m_rows, so callers should not keep it past
    // the next rebuild.
    return m_rows[parentRow].children[index.row()].get();
}

QModelIndex QLNEnginesTreeModel::indexOfObject(QObject* object) const
{
    // A linear search in row order that looks at an engine before its members; a device held by
    // two groups is found under the first.
    for (size_t r = 0; r < m_rows.size(); ++r) {
        if (m_rows[r].engine == object)
            return createIndex(int(r), 0, kTopLevel);
        for (qsizetype c = 0; c < m_rows[r].children.size(); ++c)
            if (m_rows[r].children[c].get() == object)
                return createIndex(int(c), 0, quintptr(r + 1));
    }
    return {};
}

QModelIndex QLNEnginesTreeModel::indexOfGroupEngineWithMember(const QLNVideoDevice* member) const
{
    if (!member)
        return {};
    for (size_t r = 0; r < m_rows.size(); ++r)
        for (const auto& child : m_rows[r].children)
            if (child.get() == member)
                return createIndex(int(r), 0, kTopLevel);
    return {};
}

QModelIndex QLNEnginesTreeModel::index(int row, int column, const QModelIndex& parent) const
{
    if (row < 0 || column != 0)
        return {};
    if (!parent.isValid())
        return size_t(row) < m_rows.size() ? createIndex(row, 0, kTopLevel) : QModelIndex();
    if (parent.internalId() != kTopLevel || size_t(parent.row()) >= m_rows.size())
        return {};
    if (row >= m_rows[size_t(parent.row())].children.size())
        return {};
    // Stores the parent's row + 1: child 1 of engine row 3 becomes row 1 with id 4, and parent()
    // takes 4 - 1 = 3 to get back. The added 1 keeps the children of row 0 apart from top rows.
    return createIndex(row, 0, quintptr(parent.row() + 1));
}

QModelIndex QLNEnginesTreeModel::parent(const QModelIndex& child) const
{
    if (!child.isValid() || child.internalId() == kTopLevel)
        return {};
    return createIndex(int(child.internalId() - 1), 0, kTopLevel);
}

int QLNEnginesTreeModel::rowCount(const QModelIndex& parent) const
{
    if (!parent.isValid())
        return int(m_rows.size());
    // Member devices have no children, which ends the tree at two levels.
    if (parent.internalId() != kTopLevel || size_t(parent.row()) >= m_rows.size())
        return 0;
    return int(m_rows[size_t(parent.row())].children.size());
}

int QLNEnginesTreeModel::columnCount(const QModelIndex&) const
{
    return 1;
}

QVariant QLNEnginesTreeModel::data(const QModelIndex& index, int role) const
{
    QObject* o = representedObject(index);
    if (!o)
        return {};
    // Both are null for a member device, which is how the roles below tell it from an engine: it
    // has a display name but reads as neither enabled nor warning.
    auto* in = QLNPaneEngines::asInputEngine(o);
    auto* out = QLNPaneEngines::asOutputEngine(o);
    switch (role) {
    case Qt::DisplayRole:
        if (in)
            return in->displayName();
        if (out)
            return out->displayName();
        if (auto* device = dynamic_cast<QLNVideoDevice*>(o))
            return device->displayName();
        return {};
    case RepresentedObjectRole:
        return QVariant::fromValue(o);
    case IsEngineRole:
        return in || out;
    case EnabledRole:
        return in ? in->isEnabled() : out ? out->isEnabled() : false;
    case HasWarningsRole:
        return in ? in->hasWarnings() : out ? out->hasWarnings() : false;
    default:
        return {};
    }
}

QStringList QLNEnginesTreeModel::mimeTypes() const
{
    QStringList types;
    // The types depend on the engines now listed, so the answer changes with the arrangement and
    // is empty when there are no rows. Types shared by several engines appear once.
    for (QObject* o : arrangedObjects()) {
        QStringList written;
        if (auto* in = QLNPaneEngines::asInputEngine(o))
            written = in->writableTypesForPasteboard();
        else if (auto* out = QLNPaneEngines::asOutputEngine(o))
            written = out->writableTypesForPasteboard();
        for (const QString& t : written)
            if (!types.contains(QLNPaneEngines::pasteboardMimeType(t)))
                types.append(QLNPaneEngines::pasteboardMimeType(t));
    }
    return types;
}

QMimeData* QLNEnginesTreeModel::mimeData(const QModelIndexList& indexes) const
{
    // In row order, each row once (a view may hand one index per column).
    QModelIndexList rows;
    for (const QModelIndex& i : indexes)
        if (i.isValid() && !rows.contains(i.siblingAtColumn(0)))
            rows.append(i.siblingAtColumn(0));
    // An engine sorts just before its own members, as its key has -1 in second place. Engine rows
    // 0 and 2 with child 1 of row 0 give (0,-1), (0,1), (2,-1).
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) {
        const auto key = [](const QModelIndex& i) {
            return i.parent().isValid() ? std::pair(i.parent().row(), i.row()) : std::pair(i.row(), -1);
        };
        return key(a) < key(b);
    });
    QList<QObject*> objects;
    for (const QModelIndex& i : rows)
        if (QObject* o = representedObject(i))
            objects.append(o);
    return QLNPaneEngines::mimeDataForObjects(objects);
}

Qt::ItemFlags QLNEnginesTreeModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // Member rows can be selected but not dragged by themselves.
    if (index.internalId() == kTopLevel)
        f |= Qt::ItemIsDragEnabled;
    return f;
}
