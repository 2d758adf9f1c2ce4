/*
 * Ties one shared layout object to a checkable thumbnail button. State flows in when the object is
 * set: its dictionary, name and selected flag go to the button, and a connection then keeps the
 * checked state in step. A click flows out through selectLayout, which marks the layout selected
 * and then announces it.
 */
#include "app/viewers/PodsLayoutCollectionViewItem.h"

#include <QVBoxLayout>

#include "platform/foundation/NotificationCenter.h"
#include "session/model/QLNVantrelSession.h"

namespace app
{

PodsLayoutCollectionViewItem::PodsLayoutCollectionViewItem(QWidget* parent) : QWidget(parent)
{
    m_button = new PodsLayoutRepresentationButton(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addWidget(m_button);
    // The button shows the choice; only the layout's own state turns it off.
    connect(m_button, &QAbstractButton::clicked, this, [this] { selectLayout(); });
}

PodsLayoutCollectionViewItem::~PodsLayoutCollectionViewItem()
{
    disconnect(m_observation);
}

void PodsLayoutCollectionViewItem::setRepresentedObject(std::shared_ptr<PodLayoutItem> layout)
{
    // The previous layout is shared and may live on, so its signal must stop driving this button
    // before another takes over.
    disconnect(m_observation);
    m_layout = std::move(layout);
    if (!m_layout) {
        m_button->setPodsLayoutDictRepresentation({});
        m_button->setChecked(false);
        return;
    }
    m_button->setPodsLayoutDictRepresentation(m_layout->dictionaryRepresentation());
    m_button->setToolTip(m_layout->name());
    m_button->setChecked(m_layout->isSelected());
    m_observation =
        connect(m_layout.get(), &PodLayoutItem::isSelectedChanged, m_button, &QAbstractButton::setChecked);
}

void PodsLayoutCollectionViewItem::selectLayout()
{
    // The click has already toggled the button, so clicking the chosen layout would otherwise
    // leave it off.
    m_button->setChecked(true);
    if (!m_layout)
        return;
    const std::shared_ptr<PodLayoutItem> layout = m_layout; // the post may replace this cell
    layout->setIsSelected(true);
    NotificationCenter::defaultCenter().post(PodsLayoutSelectionDidChangeNotification, layout.get());
}

QString PodsLayoutCollectionViewItem::layoutName() const
{
    return m_layout ? m_layout->name() : QString();
}

} // namespace app
