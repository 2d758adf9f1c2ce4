#pragma once
// Names of the playback and loading states of playout items and projects and their parsing
// back, index sets as number arrays, the attribute type of a graphics item type, and the one
// date form of the JSON interfaces.
#include "platform/foundation/DateFormatter.h"

#include <QDateTime>
#include <QString>
#include <QVariantList>
#include <algorithm>
#include <cstdint>
#include <vector>

class QLNIOLibUtilities
{
public:
    // 0 "Stopped" ... 6 "Stopping"; above 6 "Missing description for Playback status: <n>".
    static QString stringFromPlaybackStatus(uint64_t status);
    // 1 "Loading", 2 "Loaded", 3 "Load Err"; empty for 0 and any other value.
    static QString stringFromLoadingStatus(uint64_t status);
    // The loading name while stopped and not loaded, otherwise the playback name.
    static QString stringFromPlaybackStatus(uint64_t playbackStatus, uint64_t loadingStatus);
    // Exact names only; anything else gives 0.
    static uint64_t playbackStatusFromString(const QString& text);
    static uint64_t loadingStatusFromString(const QString& text);

    // One unsigned number per index, ascending (any iterable set of unsigned indexes).
    template <typename IndexSet> static QVariantList numbersArrayFromIndexSet(const IndexSet& set)
    {
        std::vector<qulonglong> v(std::begin(set), std::end(set));
        std::sort(v.begin(), v.end());
        v.erase(std::unique(v.begin(), v.end()), v.end());
        QVariantList out;
        out.reserve(qsizetype(v.size()));
        for (qulonglong i : v)
            out << QVariant::fromValue(i);
        return out;
    }

    // 2 for text items ("textField", "ticker", "QRCode"), 3 for media items ("image",
    // "imageSequence", "watchFolderTicker", "analogClock", "sound", "movie"), 0 otherwise.
    static int64_t attributeTypeForCGItemType(const QString& itemType);

    // "yyyy-MM-dd'T'HH:mm:ssZZZ" in GMT, made once per process.
    static const DateFormatter& JSONDateFormatter();
    // Invalid when the text does not parse.
    static QDateTime dateWithJSONString(const QString& text);
    static QString JSONStringWithDate(const QDateTime& date);
};
