#pragma once
// What an engine asks of its owner (the playlist playback controller) and reports to it. The
// required methods are always sent; an optional one only when optionalMethods() names it, so the
// engine can prefer a form (the timestamped reports) and fall back to another.
#include <QDateTime>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <cstdint>

class QLNEngineDelegate
{
public:
    enum OptionalMethod : uint32_t {
        EngineEncounterInvalidItem = 1u << 0,
        NextItemAfterItemBecauseOfError = 1u << 1,
        SetValidationStatusToValidForItemDictionary = 1u << 2,
        ItemDidStopTimestamp = 1u << 3,
        ItemDidChangeTimestamp = 1u << 4,
        ItemsOrStatusChanged = 1u << 5, // a "version 2" delegate: no playback status reports
        PlaybackStatusDidChangeTimestamp = 1u << 6,
        PlaybackStatusDidChange = 1u << 7,
    };

    virtual ~QLNEngineDelegate() = default;

    // --- required ---
    // Asked on the queue player's thread, synchronously: the item to queue after item (empty
    // when none was queued yet); an empty answer means nothing more to play.
    virtual QVariantMap nextItemAfterItem(const QVariantMap& item, bool becauseOfError,
                                          QVariantMap* playbackControllerInfo) = 0;
    virtual void itemWillChange(const QVariantMap& item) = 0;
    virtual void itemDidChange(const QVariantMap& item) = 0;
    virtual void queuedItemsDidChange(const QVariantList& items) = 0;
    virtual void fadeOutItemDidChange(const QVariantMap& item) = 0;
    virtual void fadeInItemDidChange(const QVariantMap& item) = 0;
    virtual void itemDidStop(const QVariantMap& item) = 0;
    virtual void logMessage(const QString& text, int64_t level, bool show) = 0;

    // --- optional ---
    virtual uint32_t optionalMethods() const { return 0; }
    bool answers(OptionalMethod method) const { return (optionalMethods() & method) != 0; }
    virtual void engineEncounterInvalidItem(const QVariantMap&) {}
    virtual QVariantMap nextItemAfterItem(const QVariantMap&, bool) { return {}; }
    virtual void setValidationStatusToValidForItemDictionary(const QVariantMap&) {}
    virtual void itemDidStop(const QVariantMap&, const QDateTime&) {}
    virtual void itemDidChange(const QVariantMap&, const QDateTime&) {}
    // Each item may be empty (absent).
    virtual void itemsOrStatusChanged(int32_t, const QVariantMap&, const QVariantMap&, const QVariantMap&) {}
    virtual void playbackStatusDidChange(int32_t, const QDateTime&) {}
    virtual void playbackStatusDidChange(int32_t) {}
};
