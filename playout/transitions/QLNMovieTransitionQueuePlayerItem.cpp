/*
 * Replaces whatever settings it is given with ones built from its movie transition, then lets the
 * media item apply them.
 */
#include "playout/transitions/QLNMovieTransitionQueuePlayerItem.h"

#include "playout/queue/QLNPlayoutItemKeys.h"

QLNMovieTransitionQueuePlayerItem::QLNMovieTransitionQueuePlayerItem(const QLNMovieTransitionRef& transition)
    : m_transition(transition)
{
}

void QLNMovieTransitionQueuePlayerItem::applySettingsFromDictionary(const QVariantMap&)
{
    QVariantMap settings;
    // Without a transition the base gets an empty map; an empty URL or null name leaves its key
    // out.
    if (m_transition) {
        const QUrl url = m_transition->URL();
        if (!url.isEmpty())
            settings.insert(QLNPlayoutItemKey::itemURL, url);
        settings.insert(QLNPlayoutItemKey::itemAllowSmartResize, true);
        const QString name = m_transition->name();
        if (!name.isNull())
            settings.insert(QLNPlayoutItemKey::itemDisplayName, name);
    }
    QLNMediaQueuePlayerItem::applySettingsFromDictionary(settings);
}
