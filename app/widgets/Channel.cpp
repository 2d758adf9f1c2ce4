/*
 * Reads and writes a channel's dictionary form and signals real changes of its two values.
 */
#include "app/widgets/Channel.h"

Channel::Channel(const QVariantMap& dictionary, QObject* parent) : QObject(parent)
{
    // A missing key leaves the default of 0, and a value that cannot be converted gives 0 too.
    if (dictionary.contains(QStringLiteral("isMuted")))
        m_isMuted = dictionary.value(QStringLiteral("isMuted")).toLongLong();
    if (dictionary.contains(QStringLiteral("channelNumber")))
        m_channelNumber = dictionary.value(QStringLiteral("channelNumber")).toULongLong();
}

QVariantMap Channel::dictionary() const
{
    return {{QStringLiteral("isMuted"), m_isMuted}, {QStringLiteral("channelNumber"), m_channelNumber}};
}

void Channel::setIsMuted(qint64 muted)
{
    // Setting the same value again emits nothing, so two bound properties cannot keep triggering
    // each other.
    if (m_isMuted == muted)
        return;
    m_isMuted = muted;
    emit isMutedChanged();
}

void Channel::setChannelNumber(quint64 number)
{
    if (m_channelNumber == number)
        return;
    m_channelNumber = number;
    emit channelNumberChanged();
}
