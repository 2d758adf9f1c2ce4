/*
 * Keeps the state of one item in a playout queue and tells a delegate as the item moves forward.
 * Settings arrive as a dictionary that is merged into the stored one and also spread over single
 * fields; the way out is a copy of that dictionary with timing and transition values added.
 * Progress runs through setItemState, which only climbs, and the finished flag feeds into it. The
 * state and the ready and finished flags are atomics, while dictionary merges and
 * read-modify-write steps hold m_propertiesLock. The playback hooks at the end log and return
 * empty results, so a subclass has to supply the frames.
 */
#include "playout/queue/QLNQueuePlayerItem.h"

#include <QStringList>
#include <cstdio>

#include "core/identifiers/GenerateUniqueID.h"
#include "playout/queue/QLNPlayoutItemDictionary.h"
#include "playout/queue/QLNPlayoutItemKeys.h"
#include "playout/queue/QLNQueuePlayerItemDelegate.h"

namespace key = QLNPlayoutItemKey;
namespace value = QLNPlayoutItemDictionary;

namespace
{
bool isZeroRect(const QRectF& r)
{
    // All four values must be exactly 0, which is how an unset rectangle is recognised. An empty
    // rectangle at x = 10 counts as set.
    return r.x() == 0 && r.y() == 0 && r.width() == 0 && r.height() == 0;
}

bool isSameMode(const QLNDisplayModeRef& a, const QLNDisplayModeRef& b)
{
    // Also covers two null modes, which count as the same. Past this point a single null means the
    // modes differ.
    if (a == b)
        return true;
    return a && b && a->isEqualTo(*b);
}

// The item's dictionary never shares its storage with a copy held on another thread: Qt's
// containers decide whether to copy before a write from a relaxed read of their share count, which
// does not order the other thread's reads before the write. Values inside are shared, and are
// only ever replaced, never changed in place.
QVariantMap unsharedCopy(const QVariantMap& dictionary)
{
    // Going through std::map builds new nodes for every entry, where a plain copy of the map would
    // only raise its share count. The cost grows with the number of entries.
    return QVariantMap(dictionary.toStdMap());
}

double secondsOrZero(const MediaTime& time)
{
    // A timescale of 0 yields 0.0 without calling seconds(), so the dictionary gets an ordinary
    // number for a time that was never set.
    return time.timescale == 0 ? 0.0 : time.seconds();
}
} // namespace

QLNQueuePlayerItem::QLNQueuePlayerItem() : m_uniqueID(GenerateUniqueID::generateUniqueID()) {}

QLNQueuePlayerItem::~QLNQueuePlayerItem() = default;

void QLNQueuePlayerItem::missingOverride(const char* name)
{
    // Only logs. Execution carries on, so each hook still has to return something its caller can
    // handle.
    std::fprintf(stderr, "missing override for %s\n", name);
}

// --- settings ---

void QLNQueuePlayerItem::applySettingsFromDictionary(const QVariantMap& dictionary)
{
    {
        std::lock_guard lock(m_propertiesLock);
        // This merges: incoming keys replace stored ones, and stored keys missing from the
        // argument stay.
        for (auto it = dictionary.constBegin(); it != dictionary.constEnd(); ++it)
            m_itemDictionary.insert(it.key(), it.value());
    }
    // Empty strings rather than none, so that a dictionary without them still compares and logs.
    setPlaylistItemUniqueID(
        value::stringValue(dictionary, key::playlistItemUniqueID).value_or(QStringLiteral("")));
    setDisplayName(value::stringValue(dictionary, key::itemDisplayName).value_or(QStringLiteral("")));
    // From here on, a key that is missing or does not convert leaves its field as it was. The
    // lookups use the argument, not the merged dictionary, so values from an earlier call are not
    // applied again.
    if (const auto hold = value::boolValue(dictionary, key::itemHoldFirstFrame))
        setHoldFirstFrame(*hold);
    if (const auto behaviour = value::integerValue<int32_t>(dictionary, key::itemEndBehaviour))
        setEndBehaviour(*behaviour);
    if (const auto rect = value::rectValue(dictionary, key::itemContentRect))
        setContentRect(*rect);
    if (const auto format = value::integerValue<uint32_t>(dictionary, key::itemOutputBufferFormat))
        setOutputBufferFormat(*format);
    if (const auto premultiply = value::boolValue(dictionary, key::itemShouldPremultiplyByAlpha))
        setShouldPremultiplyByAlpha(*premultiply);
}

// Attributes are applied one by one, with no rollback. Given one known and one unknown key, the
// known one takes effect and the result is still false, with the unknown key named in the error.
bool QLNQueuePlayerItem::updateWithAttributes(const QVariantMap& attributes, QString* errorString)
{
    QStringList refused;
    for (auto it = attributes.constBegin(); it != attributes.constEnd(); ++it) {
        const QString& name = it.key();
        if (name == key::itemHoldFirstFrame) {
            // A known key whose value does not convert is skipped without being listed as refused.
            if (const auto hold = value::boolValue(attributes, name))
                setHoldFirstFrame(*hold);
        } else if (name == key::itemEndBehaviour) {
            const auto behaviour = value::integerValue<int32_t>(attributes, name);
            const int32_t old = endBehaviour();
            // The delegate hears only of a real change, and after the new value is set, so it is
            // handed the old one as an argument.
            if (behaviour && *behaviour != old) {
                setEndBehaviour(*behaviour);
                if (QLNQueuePlayerItemDelegate* d = delegate())
                    d->queuePlayerItemChangedEndBehaviour(this, old, *behaviour);
            }
        } else if (name == key::itemCGProjects) {
            std::lock_guard lock(m_propertiesLock);
            m_itemDictionary.insert(name, it.value());
        } else {
            refused << name;
        }
    }
    if (refused.isEmpty())
        return true;
    if (errorString)
        *errorString = QStringLiteral("Failed to update properties %1 of item %2")
                           .arg(refused.join(QStringLiteral(", ")), displayName());
    return false;
}

QVariantMap QLNQueuePlayerItem::extendedItemDictionary() const
{
    // Works on a private copy, so the added keys never reach the stored dictionary. No lock spans
    // the whole method, so the times may come from slightly different moments.
    QVariantMap d = itemDictionary();
    d.insert(key::remainingTime, secondsOrZero(remainingTime()));
    d.insert(key::elapsedTime, secondsOrZero(elapsedTime()));
    d.insert(key::itemDuration, playbackDuration());
    if (isTransition()) {
        // Without a dictionary for the next item the key is left out, while both offsets are still
        // written.
        if (const std::optional<QVariantMap> next = itemBDictionary())
            d.insert(key::transitionNextItemDictionary, *next);
        d.insert(key::transitionEndOffset, previousItemMixPointFromInPoint());
        d.insert(key::transitionStartOffset, nextItemMixPointFromInPoint());
    }
    return d;
}

// --- state ---

void QLNQueuePlayerItem::setItemState(int32_t state)
{
    int32_t current = m_itemState.load(std::memory_order_acquire);
    // Unsigned, as the states are compared everywhere: a negative target lies above every state.
    while (static_cast<uint32_t>(state) > static_cast<uint32_t>(current)) {
        // Up to Finished the state climbs by one, so no report is skipped; beyond it, it jumps
        // straight to the target. If Finished is N, going from N-2 to -1 takes N-1, N, then -1 at
        // once, since -1 as unsigned is 4294967295 and counting there would take billions of
        // steps.
        const int32_t next =
            static_cast<uint32_t>(current) < QLNQueuePlayerItemStateFinished ? current + 1 : state;
        // Two threads may move the state at once; each step is taken, and reported, by one.
        if (!m_itemState.compare_exchange_weak(current, next, std::memory_order_acq_rel,
                                               std::memory_order_acquire))
            continue;
        current = next;
        // Fetched again for every step, so a delegate replaced between two steps gets the later
        // reports.
        QLNQueuePlayerItemDelegate* d = delegate();
        switch (next) {
        case QLNQueuePlayerItemStateInitialized:
            if (d)
                d->queuePlayerItemDidInitialize(this);
            break;
        case QLNQueuePlayerItemStateReading:
            if (d)
                d->queuePlayerItemDidStartReadingFrames(this);
            break;
        case QLNQueuePlayerItemStateFinishedReading:
            if (d)
                d->queuePlayerItemDidReadAllFrames(this);
            break;
        case QLNQueuePlayerItemStateFinishedDecoding:
            // Readiness comes first, so the delegate learns that the item can play before it hears
            // that decoding is done.
            if (isValid())
                markAsReadyForPlayback();
            if (d)
                d->queuePlayerItemDidDecompressAllFrames(this);
            break;
        case QLNQueuePlayerItemStateFinished:
            // Catches an item that was not valid at the end of decoding but is now. If it is
            // already marked ready, this does nothing.
            if (isValid())
                markAsReadyForPlayback();
            if (d)
                d->queuePlayerItemDidRenderAllFrames(this);
            break;
        default:
            break;
        }
    }
}

void QLNQueuePlayerItem::markAsReadyForPlayback()
{
    // The exchange returns the old value, so of several threads arriving together only one goes on
    // to notify the delegate.
    if (m_isReadyForPlayback.exchange(true, std::memory_order_acq_rel))
        return;
    if (QLNQueuePlayerItemDelegate* d = delegate())
        d->queuePlayerItemDidBecomeReadyForPlayback(this);
}

void QLNQueuePlayerItem::setIsFinished(bool finished)
{
    // Repeating the current value does nothing. Going back to false clears only the flag: the
    // state does not step down, so a second finish reports no states again.
    if (m_isFinished.exchange(finished, std::memory_order_acq_rel) == finished)
        return;
    if (finished) {
        // Delegate calls made from here already see the finished flag, but the remaining time is
        // set to zero only after they return.
        setItemState(QLNQueuePlayerItemStateFinished);
        setRemainingTime(MediaTime::zero());
    }
}

QString QLNQueuePlayerItem::invalidReason() const
{
    return lockedRead(m_invalidReason);
}

void QLNQueuePlayerItem::setInvalidReason(const QString& reason)
{
    lockedWrite(m_invalidReason, QString(reason));
}

// --- identity and dictionary ---

QString QLNQueuePlayerItem::displayName() const
{
    return lockedRead(m_displayName);
}

void QLNQueuePlayerItem::setDisplayName(const QString& name)
{
    lockedWrite(m_displayName, QString(name));
}

QString QLNQueuePlayerItem::uniqueID() const
{
    return lockedRead(m_uniqueID);
}

void QLNQueuePlayerItem::setUniqueID(const QString& uniqueID)
{
    lockedWrite(m_uniqueID, QString(uniqueID));
}

QString QLNQueuePlayerItem::playlistItemUniqueID() const
{
    return lockedRead(m_playlistItemUniqueID);
}

void QLNQueuePlayerItem::setPlaylistItemUniqueID(const QString& uniqueID)
{
    lockedWrite(m_playlistItemUniqueID, QString(uniqueID));
}

QVariantMap QLNQueuePlayerItem::itemDictionary() const
{
    std::lock_guard lock(m_propertiesLock);
    // The copy is complete before the lock is released, so the caller can read or change it
    // freely.
    return unsharedCopy(m_itemDictionary);
}

std::optional<QString> QLNQueuePlayerItem::itemDictionaryString(const QString& key) const
{
    std::lock_guard lock(m_propertiesLock);
    return QLNPlayoutItemDictionary::stringValue(m_itemDictionary, key);
}

void QLNQueuePlayerItem::setItemDictionary(const QVariantMap& dictionary)
{
    // Replaces the whole dictionary, unlike the merge in applySettingsFromDictionary, and leaves
    // fields such as the display name alone. The copy is made before lockedWrite is entered.
    lockedWrite(m_itemDictionary, unsharedCopy(dictionary));
}

std::optional<QVariantMap> QLNQueuePlayerItem::itemBDictionary() const
{
    return lockedRead(m_itemBDictionary);
}

void QLNQueuePlayerItem::setItemBDictionary(std::optional<QVariantMap> dictionary)
{
    lockedWrite(m_itemBDictionary, std::move(dictionary));
}

std::shared_ptr<QLNQueuePlayerItem> QLNQueuePlayerItem::playerItemAfterTransition() const
{
    return lockedRead(m_playerItemAfterTransition);
}

void QLNQueuePlayerItem::setPlayerItemAfterTransition(std::shared_ptr<QLNQueuePlayerItem> item)
{
    // This is an owning reference: the following item lives at least as long as this one refers to
    // it, so a chain leading back here would keep itself alive.
    lockedWrite(m_playerItemAfterTransition, std::move(item));
}

bool QLNQueuePlayerItem::hasAudioRoutingMode() const
{
    std::lock_guard lock(m_propertiesLock);
    return value::integerValue<int64_t>(m_itemDictionary, key::itemAudioRouting).has_value();
}

int64_t QLNQueuePlayerItem::keyModeAudioSource() const
{
    std::lock_guard lock(m_propertiesLock);
    // A missing entry and a stored 0 both give 0; hasAudioRoutingMode tells them apart.
    return value::integerValue<int64_t>(m_itemDictionary, key::itemAudioRouting).value_or(0);
}

QString QLNQueuePlayerItem::descriptionForLogs() const
{
    // Passing both values in one arg call fills the placeholders in a single pass, so a display
    // name that itself contains %2 is printed as it stands.
    return QStringLiteral("'%1' (UID = '%2')").arg(displayName(), uniqueID());
}

QString QLNQueuePlayerItem::queuePlayerTypeString() const
{
    return QStringLiteral("Queue Player Item");
}

// --- output ---

QLNDisplayModeRef QLNQueuePlayerItem::outputDisplayMode() const
{
    return lockedRead(m_outputDisplayMode);
}

void QLNQueuePlayerItem::setOutputDisplayMode(const QLNDisplayModeRef& mode)
{
    bool changed = false;
    {
        std::lock_guard lock(m_propertiesLock);
        // Compared before the assignment, under the same lock, so the answer refers to the mode
        // being replaced.
        changed = !isSameMode(m_outputDisplayMode, mode);
        m_outputDisplayMode = mode;
    }
    // Only an unset rectangle is filled in: a first mode of 1920 by 1080 gives (0, 0, 1920, 1080),
    // and a later mode leaves that in place. A null mode never touches it.
    if (changed && mode && isZeroRect(contentRect()))
        setContentRect(QRectF(0, 0, mode->width(), mode->height()));
}

AudioStreamBasicDescription QLNQueuePlayerItem::outputAudioStreamBasicDescription() const
{
    return lockedRead(m_outputASBD);
}

void QLNQueuePlayerItem::setOutputAudioStreamBasicDescription(const AudioStreamBasicDescription& format)
{
    lockedWrite(m_outputASBD, AudioStreamBasicDescription(format));
}

std::shared_ptr<GpuDevice> QLNQueuePlayerItem::metalDevice() const
{
    std::lock_guard lock(m_propertiesLock);
    // Null once the last owner has released the device, so callers must check the result.
    return m_metalDevice.lock();
}

void QLNQueuePlayerItem::setMetalDevice(const std::shared_ptr<GpuDevice>& device)
{
    // Held weakly, so the item does not keep the device alive, unlike the pixel buffer pool below.
    lockedWrite(m_metalDevice, std::weak_ptr<GpuDevice>(device));
}

std::shared_ptr<PixelBufferPool> QLNQueuePlayerItem::sharedPixelBufferPool() const
{
    return lockedRead(m_sharedPixelBufferPool);
}

void QLNQueuePlayerItem::setSharedPixelBufferPool(std::shared_ptr<PixelBufferPool> pool)
{
    lockedWrite(m_sharedPixelBufferPool, std::move(pool));
}

// --- texture ---

std::shared_ptr<GpuTexture> QLNQueuePlayerItem::lastReturnedTexture() const
{
    return lockedRead(m_lastReturnedTexture);
}

void QLNQueuePlayerItem::setLastReturnedTexture(std::shared_ptr<GpuTexture> texture)
{
    lockedWrite(m_lastReturnedTexture, std::move(texture));
}

QRectF QLNQueuePlayerItem::contentRect() const
{
    return lockedRead(m_contentRect);
}

void QLNQueuePlayerItem::setContentRect(const QRectF& rect)
{
    lockedWrite(m_contentRect, QRectF(rect));
}

QRectF QLNQueuePlayerItem::textureRect() const
{
    return lockedRead(m_textureRect);
}

void QLNQueuePlayerItem::setTextureRect(const QRectF& rect)
{
    lockedWrite(m_textureRect, QRectF(rect));
}

QSizeF QLNQueuePlayerItem::rasterSize() const
{
    return lockedRead(m_rasterSize);
}

void QLNQueuePlayerItem::setRasterSize(const QSizeF& size)
{
    lockedWrite(m_rasterSize, QSizeF(size));
}

// --- timing ---

MediaTime QLNQueuePlayerItem::elapsedTime() const
{
    return lockedRead(m_elapsedTime);
}

void QLNQueuePlayerItem::setElapsedTime(const MediaTime& time)
{
    lockedWrite(m_elapsedTime, MediaTime(time));
}

MediaTime QLNQueuePlayerItem::remainingTime() const
{
    return lockedRead(m_remainingTime);
}

void QLNQueuePlayerItem::setRemainingTime(const MediaTime& time)
{
    lockedWrite(m_remainingTime, MediaTime(time));
}

void QLNQueuePlayerItem::incrementElapsedBy(const MediaTime& time)
{
    std::lock_guard lock(m_propertiesLock);
    // Read and write happen under one lock. Calling elapsedTime and then setElapsedTime instead
    // could lose an addition made by another thread in between.
    m_elapsedTime = m_elapsedTime + time;
}

// --- hooks ---

void QLNQueuePlayerItem::setAllowedReadAheadDurationInSeconds(double seconds)
{
    // The amount acts only as a switch here: 0 or less does nothing, and any positive value starts
    // reading.
    if (seconds > 0)
        startReading();
}

void QLNQueuePlayerItem::startReading()
{
    missingOverride("startReading");
}

void QLNQueuePlayerItem::stopReadingAndDecodingFrames()
{
    missingOverride("stopReadingAndDecodingFrames");
}

double QLNQueuePlayerItem::currentReadAheadDurationInSeconds()
{
    missingOverride("currentReadAheadDurationInSeconds");
    // Reports nothing read ahead.
    return 0;
}

PixelBufferRef QLNQueuePlayerItem::copyCurrentPixelBuffer()
{
    missingOverride("copyCurrentPixelBuffer");
    return nullptr;
}

PixelBufferRef QLNQueuePlayerItem::nextPixelBufferByAllowingItemToDequeue(bool, uint64_t)
{
    // Logged as nextPixelBufferWithStatusPlaying, which is the text to search for in the error
    // output.
    missingOverride("nextPixelBufferWithStatusPlaying");
    return nullptr;
}

void QLNQueuePlayerItem::prepareNextTextureUsingCommandBuffer(const std::shared_ptr<GpuCommandBuffer>&, bool,
                                                              uint64_t)
{
    missingOverride("prepareNextTextureUsingCommandBuffer:shouldDequeue:playbackStatus:");
}

std::shared_ptr<GpuTexture> QLNQueuePlayerItem::nextTexture()
{
    missingOverride("nextTexture");
    return nullptr;
}
