#pragma once
// The content of an inputs or outputs pane: the session's engines of one kind, filtered by the
// mode and sorted by name (the arranged engines), each with its group's member devices as child
// rows when it is a high-frame-rate engine. It rearranges itself when the session's list or mode,
// an engine's name, its device's visibility or an engine's group changes; rows report the
// engine's enabled and warning changes as dataChanged. Dragged engine rows carry the engines'
// pasteboard form. Main thread; engines' signals from other threads arrive queued.
#include <QAbstractItemModel>
#include <QList>
#include <QPointer>
#include <memory>
#include <vector>

#include "platform/devices/QLNVideoDevice.h"

class QLNVantrelSession;

class QLNEnginesTreeModel : public QAbstractItemModel
{
    Q_OBJECT

public:
    enum Kind { Inputs, Outputs };
    enum Role { RepresentedObjectRole = Qt::UserRole + 1, IsEngineRole, EnabledRole, HasWarningsRole };

    explicit QLNEnginesTreeModel(Kind kind, QObject* parent = nullptr);
    ~QLNEnginesTreeModel() override;

    Kind kind() const { return m_kind; }
    QLNVantrelSession* session() const { return m_session; }
    void setSession(QLNVantrelSession* session);

    // Filters and sorts again (the array controller's rearrangeObjects).
    void rearrangeObjects();
    QList<QObject*> arrangedObjects() const;
    // Every engine of the session's list of the kind, listed or not (the array's content).
    QList<QObject*> content() const;
    // The engine or member device of a row, or null.
    QObject* representedObject(const QModelIndex& index) const;
    QModelIndex indexOfObject(QObject* object) const;
    // The row of the first arranged high-frame-rate engine whose members hold the device.
    QModelIndex indexOfGroupEngineWithMember(const QLNVideoDevice* member) const;
    // Times the arrangement was rebuilt (tests and the benchmark).
    uint64_t rearrangeCount() const { return m_rearranges; }

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // The engines' pasteboard form of the rows (QLNPaneEngines::mimeDataForObjects).
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDragActions() const override { return Qt::CopyAction; }

signals:
    // After every rebuild, so views can restore what they show.
    void arrangedObjectsChanged();

private:
    struct Row {
        QPointer<QObject> engine;
        QList<std::shared_ptr<QLNVideoDevice>> children;
    };
    void observeEngines();
    bool sameRowsInAnotherOrder(const std::vector<Row>& rows) const;
    void rowChanged(QObject* engine);

    const Kind m_kind;
    QPointer<QLNVantrelSession> m_session;
    std::vector<Row> m_rows;
    QList<QMetaObject::Connection> m_sessionConnections;
    QList<QMetaObject::Connection> m_engineConnections;
    QList<QPointer<QObject>> m_observed; // the content m_engineConnections follow
    uint64_t m_rearranges = 0;
    bool m_rearranging = false;
};
