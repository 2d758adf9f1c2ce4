#pragma once
// One layout in the chooser: its thumbnail button, on while the layout is the chosen one; a click
// picks the layout for everyone who follows the choice.
#include <QMetaObject>
#include <QWidget>
#include <memory>

#include "app/viewers/PodLayoutItem.h"
#include "app/viewers/PodsLayoutRepresentationButton.h"

namespace app
{

class PodsLayoutCollectionViewItem : public QWidget
{
    Q_OBJECT

public:
    explicit PodsLayoutCollectionViewItem(QWidget* parent = nullptr);
    ~PodsLayoutCollectionViewItem() override;

    std::shared_ptr<PodLayoutItem> representedObject() const { return m_layout; }
    void setRepresentedObject(std::shared_ptr<PodLayoutItem> layout);
    // The button on, the layout chosen, and PodsLayoutSelectionDidChangeNotification posted with it.
    void selectLayout();
    QString layoutName() const;
    PodsLayoutRepresentationButton* podsLayoutRepresentationButton() const { return m_button; }

protected:
    QSize sizeHint() const override { return QSize(64, 48); }

private:
    PodsLayoutRepresentationButton* m_button = nullptr;
    std::shared_ptr<PodLayoutItem> m_layout;
    QMetaObject::Connection m_observation;
};

} // namespace app
