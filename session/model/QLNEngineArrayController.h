#pragma once
// The model the inputs or outputs lists of the interface and the control surfaces bind to: the
// session's engines of one kind, in the session's order, rearranged after every change of the
// list. Rows answer the engine's display name (DisplayRole), its enabled state and the engine
// itself. An engine's enabled change (from any thread) arrives on the model's thread as
// dataChanged for EnabledRole and arrangedObjectsEnabledChanged.
//
// Main thread: the model copies the list in rearrangeObjects and never takes an engine lock
// while the interface reads it.
#include <QAbstractListModel>
#include <QList>
#include <QPointer>
#include <functional>

class QLNEngineArrayController : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(QList<QObject*> arrangedObjects READ arrangedObjects NOTIFY arrangedObjectsChanged)

public:
    enum Role { EnabledRole = Qt::UserRole + 1, EngineRole, UniqueIDRole };
    using Provider = std::function<QList<QObject*>()>;

    explicit QLNEngineArrayController(Provider provider, QObject* parent = nullptr);

    // Copies the session's list again (call on the model's thread).
    void rearrangeObjects();
    QList<QObject*> arrangedObjects() const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    // The list itself was copied again.
    void arrangedObjectsChanged();
    // "arrangedObjects.enabled": some engine's enabled state changed.
    void arrangedObjectsEnabledChanged();

private:
    void engineEnabledChanged(QObject* engine);

    Provider m_provider;
    QList<QPointer<QObject>> m_objects;
    QList<QMetaObject::Connection> m_connections;
};
