/*
 * Presents the engines returned by a provider function as a flat list model. rearrangeObjects
 * takes a new snapshot and renews the signal connections; later enabled changes arrive queued and
 * end in engineEnabledChanged, which announces the row. The engines are not owned: one deleted
 * between two snapshots leaves a null entry that keeps its row.
 */
#include "session/model/QLNEngineArrayController.h"

#include "session/model/QLNVantrelInputEngine.h"
#include "session/model/QLNVantrelOutputEngine.h"

QLNEngineArrayController::QLNEngineArrayController(Provider provider, QObject* parent)
    : QAbstractListModel(parent), m_provider(std::move(provider))
{
}

void QLNEngineArrayController::rearrangeObjects()
{
    // Asked before the reset begins, so the provider does not run while the model is half changed;
    // without a provider the model is empty.
    const QList<QObject*> objects = m_provider ? m_provider() : QList<QObject*>();
    beginResetModel();
    // Without this, an engine that stays in the list would notify once more after each
    // rearrangement.
    for (const QMetaObject::Connection& c : m_connections)
        disconnect(c);
    m_connections.clear();
    m_objects.clear();
    for (QObject* o : objects) {
        m_objects.append(QPointer<QObject>(o));
        // Queued: engines change their state from their own threads.
        const auto notify = [this, o] { engineEnabledChanged(o); };
        if (auto* in = qobject_cast<QLNVantrelInputEngine*>(o))
            m_connections.append(
                connect(in, &QLNVantrelInputEngine::enabledChanged, this, notify, Qt::QueuedConnection));
        else if (auto* out = qobject_cast<QLNVantrelOutputEngine*>(o))
            m_connections.append(
                connect(out, &QLNVantrelOutputEngine::enabledChanged, this, notify, Qt::QueuedConnection));
    }
    endResetModel();
    emit arrangedObjectsChanged();
}

QList<QObject*> QLNEngineArrayController::arrangedObjects() const
{
    QList<QObject*> out;
    // Deleted engines are skipped here but still counted by rowCount: with the second of three
    // gone, this gives two objects for three rows, so positions need not match.
    for (const QPointer<QObject>& o : m_objects)
        if (o)
            out.append(o.data());
    return out;
}

int QLNEngineArrayController::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_objects.size());
}

QVariant QLNEngineArrayController::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_objects.size())
        return {};
    QObject* o = m_objects.at(index.row()).data();
    if (!o)
        return {};
    const auto* in = qobject_cast<QLNVantrelInputEngine*>(o);
    const auto* out = qobject_cast<QLNVantrelOutputEngine*>(o);
    switch (role) {
    case Qt::DisplayRole:
        return in ? in->displayName() : out ? out->displayName() : QVariant();
    case EnabledRole:
        return in ? in->isEnabled() : out ? out->isEnabled() : QVariant();
    case UniqueIDRole:
        return in    ? in->inputOrOutputUniqueIDPrefixedByDirection()
               : out ? out->inputOrOutputUniqueIDPrefixedByDirection()
                     : QVariant();
    case EngineRole:
        return QVariant::fromValue(o);
    default:
        return {};
    }
}

QHash<int, QByteArray> QLNEngineArrayController::roleNames() const
{
    return {{Qt::DisplayRole, "displayName"},
            {EnabledRole, "enabled"},
            {EngineRole, "engine"},
            {UniqueIDRole, "uniqueID"}};
}

void QLNEngineArrayController::engineEnabledChanged(QObject* engine)
{
    // The pointer is only compared and not dereferenced, so a late queued call for an engine no
    // longer listed finds no row.
    for (qsizetype row = 0; row < m_objects.size(); ++row)
        if (m_objects.at(row).data() == engine) {
            const QModelIndex i = index(int(row));
            emit dataChanged(i, i, {EnabledRole});
        }
    emit arrangedObjectsEnabledChanged();
}
