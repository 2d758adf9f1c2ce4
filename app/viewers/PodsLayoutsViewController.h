#pragma once
// The main window's viewer-layout chooser: the layouts the application carries and those in the
// user's "ViewerLayouts" folder, shown as thumbnails filtered by a pod-count pop-up, with the
// chosen one. The pods grid is its delegate.
#include <QAbstractListModel>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <vector>

#include "app/viewers/PodLayoutItem.h"
#include "platform/foundation/NotificationCenter.h"

class QComboBox;
class QListView;
class QSortFilterProxyModel;

namespace app
{

class PodsLayoutsViewController_Delegate
{
public:
    virtual ~PodsLayoutsViewController_Delegate() = default;
    virtual void selectedPodsLayoutDidChange() {}
    // How many pods of the smallest size the grid's container holds.
    virtual quint64 maxPodSlotsNumber() const = 0;
};

class PodLayoutItemsModel : public QAbstractListModel
{
    Q_OBJECT

public:
    static constexpr int NumberOfPodRole = Qt::UserRole + 1;
    static constexpr int UniqueIDRole = Qt::UserRole + 2;

    explicit PodLayoutItemsModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    std::vector<std::shared_ptr<PodLayoutItem>> items;
    void append(std::shared_ptr<PodLayoutItem> item);
    void reset(std::vector<std::shared_ptr<PodLayoutItem>> list);
};

class PodsLayoutsViewController : public QWidget
{
    Q_OBJECT

public:
    // Layouts with more pods are not listed: each pod is a live viewer.
    static constexpr quint64 maxListedPods = 256;

    explicit PodsLayoutsViewController(QWidget* parent = nullptr);
    ~PodsLayoutsViewController() override;

    // Builds the list from the candidate files (once, as the view loads).
    void viewDidLoad();

    std::shared_ptr<PodLayoutItem> podLayoutItemWithUniqueID(const QString& uniqueID) const;
    bool selectPodLayoutWithUniqueID(const QString& uniqueID);
    void setSelectedPodsLayout(std::shared_ptr<PodLayoutItem> layout);
    std::shared_ptr<PodLayoutItem> selectedPodsLayout() const { return m_selectedPodsLayout; }
    void podsLayoutSelectionDidChange(const Notification& notification);

    void reloadNumberOfPodPopUpButton();
    void numberOfPodPopUpButtonAction(QObject* sender);
    void updateNumberOfPodPopUpButtonSelection();
    void setNumberOfPod(qint64 n);
    qint64 numberOfPod() const { return m_numberOfPod; }

    PodsLayoutsViewController_Delegate* delegate() const { return m_delegate; }
    void setDelegate(PodsLayoutsViewController_Delegate* delegate) { m_delegate = delegate; }
    const std::vector<std::shared_ptr<PodLayoutItem>>& podLayoutItems() const { return m_model->items; }
    void setPodLayoutItems(std::vector<std::shared_ptr<PodLayoutItem>> items);

    QListView* podsLayoutsCollectionView() const { return m_collectionView; }
    QComboBox* numberOfPodPopUpButton() const { return m_numberOfPodPopUpButton; }
    QSortFilterProxyModel* podsLayoutsArrayController() const { return m_arrayController; }

    // The candidate layout files in listing order: the resources' top-level plists, then every
    // file below the user's "ViewerLayouts" folder.
    static QStringList candidateLayoutPaths();

signals:
    void podLayoutItemsChanged();
    void selectedPodsLayoutChanged(const QString& uniqueID);

private:
    void selectPopUpTag(qint64 tag);
    qint64 popUpSelectedTag() const;

    QListView* m_collectionView = nullptr;
    QSortFilterProxyModel* m_arrayController = nullptr;
    QComboBox* m_numberOfPodPopUpButton = nullptr;
    PodLayoutItemsModel* m_model = nullptr;
    std::shared_ptr<PodLayoutItem> m_selectedPodsLayout;
    qint64 m_numberOfPod = 4;
    PodsLayoutsViewController_Delegate* m_delegate = nullptr;
    NotificationCenter::Token m_observer = 0;
};

} // namespace app
