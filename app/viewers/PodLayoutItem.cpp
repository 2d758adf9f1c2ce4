/*
 * Holds one pod layout as a small record that converts to and from a dictionary with the same five
 * keys. Accessors take the one mutex for a single copy in or out, and setIsSelected also signals a
 * change. The static functions build the fixed layouts.
 */
#include "app/viewers/PodLayoutItem.h"

namespace app
{

PodLayoutItem::PodLayoutItem(const QVariantMap& d)
{
    // No lock is needed here, because no other thread can know the object yet.
    m_layout = d.value(QStringLiteral("Layout")).toList();
    m_name = d.value(QStringLiteral("Name")).toString();
    const QVariant n = d.value(QStringLiteral("NumberOfPod"));
    // A missing count means one pod, while a default-constructed item starts at 0.
    m_numberOfPod = n.isValid() ? n.toLongLong() : 1;
    m_uniqueID = d.value(QStringLiteral("UniqueID")).toString();
    m_isSelected = d.value(QStringLiteral("isSelected")).toBool();
}

QVariantMap PodLayoutItem::dictionaryRepresentation() const
{
    // One lock covers all five fields, so the result never mixes values from before and after a
    // setter.
    std::lock_guard lock(m_mutex);
    return QVariantMap{{QStringLiteral("Layout"), m_layout},
                       {QStringLiteral("Name"), m_name},
                       {QStringLiteral("NumberOfPod"), QVariant::fromValue(m_numberOfPod)},
                       {QStringLiteral("UniqueID"), m_uniqueID},
                       {QStringLiteral("isSelected"), m_isSelected}};
}

std::shared_ptr<PodLayoutItem> PodLayoutItem::soloPodLayout()
{
    return std::make_shared<PodLayoutItem>(
        QVariantMap{{QStringLiteral("Name"), QStringLiteral("Solo")},
                    {QStringLiteral("UniqueID"), QStringLiteral("Solo")},
                    {QStringLiteral("NumberOfPod"), 1},
                    {QStringLiteral("Layout"), QVariantList{QVariant(QVariantList{1})}}});
}

QVariantMap PodLayoutItem::defaultPodsLayoutDictionary()
{
    const QVariant row = QVariantList{1, 1};
    return {{QStringLiteral("Layout"), QVariantList{row, row}}};
}

QVariantList PodLayoutItem::layout() const
{
    std::lock_guard lock(m_mutex);
    return m_layout;
}

void PodLayoutItem::setLayout(const QVariantList& layout)
{
    std::lock_guard lock(m_mutex);
    m_layout = layout;
}

QString PodLayoutItem::uniqueID() const
{
    std::lock_guard lock(m_mutex);
    return m_uniqueID;
}

void PodLayoutItem::setUniqueID(const QString& uniqueID)
{
    std::lock_guard lock(m_mutex);
    m_uniqueID = uniqueID;
}

QString PodLayoutItem::name() const
{
    std::lock_guard lock(m_mutex);
    return m_name;
}

void PodLayoutItem::setName(const QString& name)
{
    std::lock_guard lock(m_mutex);
    m_name = name;
}

qint64 PodLayoutItem::numberOfPod() const
{
    std::lock_guard lock(m_mutex);
    return m_numberOfPod;
}

void PodLayoutItem::setNumberOfPod(qint64 n)
{
    std::lock_guard lock(m_mutex);
    m_numberOfPod = n;
}

bool PodLayoutItem::isSelected() const
{
    std::lock_guard lock(m_mutex);
    return m_isSelected;
}

void PodLayoutItem::setIsSelected(bool selected)
{
    {
        // The lock ends with this block, before the signal: a directly connected slot may call
        // isSelected(), and the mutex is not recursive, so emitting under it would deadlock.
        // Setting the current value again emits nothing.
        std::lock_guard lock(m_mutex);
        if (m_isSelected == selected)
            return;
        m_isSelected = selected;
    }
    emit isSelectedChanged(selected);
}

} // namespace app
