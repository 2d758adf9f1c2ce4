#include "playout/queue/QLNMediaQueuePlayerItem.h"

QLNMediaQueuePlayerItem::QLNMediaQueuePlayerItem() = default;
QLNMediaQueuePlayerItem::~QLNMediaQueuePlayerItem() = default;

QString QLNMediaQueuePlayerItem::queuePlayerTypeString() const
{
    return QStringLiteral("Media Queue Player Item");
}

QLNQueuePlayerItemRef QLNMediaQueuePlayerItem::startTransition() const
{
    std::lock_guard lock(m_mediaLock);
    return m_startTransition;
}

void QLNMediaQueuePlayerItem::setStartTransition(QLNQueuePlayerItemRef transition)
{
    {
        std::lock_guard lock(m_mediaLock);
        std::swap(m_startTransition, transition);
    }
}

QUrl QLNMediaQueuePlayerItem::staticOverlayLogoURL() const
{
    std::lock_guard lock(m_mediaLock);
    return m_staticOverlayLogoURL;
}

void QLNMediaQueuePlayerItem::setStaticOverlayLogoURL(const QUrl& url)
{
    std::lock_guard lock(m_mediaLock);
    m_staticOverlayLogoURL = url;
}

const uint8_t* QLNMediaQueuePlayerItem::nextAudioSamples(uint32_t, uint32_t* outSizeInBytes)
{
    if (outSizeInBytes)
        *outSizeInBytes = 0;
    return nullptr;
}
