/*
 * Translates between state numbers and their display names, sorts graphics item types into
 * attribute types and converts dates through one shared formatter. The playback conversions in
 * both directions use the same list, while the loading names are written out separately in each
 * direction and must be kept in step.
 */
#include "core/engine/QLNIOLibUtilities.h"

#include <QStringList>

namespace
{
// The position in the list is the status number, so inserting or reordering a name changes both
// the display and the parsing.
const QStringList& playbackNames()
{
    static const QStringList names = {
        QStringLiteral("Stopped"),
        QStringLiteral("Waiting"),
        QStringLiteral("Playing"),
        QStringLiteral("Paused"),
        QStringLiteral("Holding Last Frame"),
        QStringLiteral("Holding First Frame"),
        QStringLiteral("Stopping"),
    };
    return names;
}
} // namespace

QString QLNIOLibUtilities::stringFromPlaybackStatus(uint64_t status)
{
    // The range is checked while the value is still unsigned; narrowed first, UINT64_MAX would
    // become index -1.
    if (status < uint64_t(playbackNames().size()))
        return playbackNames().at(qsizetype(status));
    return QStringLiteral("Missing description for Playback status: %1").arg(status);
}

QString QLNIOLibUtilities::stringFromLoadingStatus(uint64_t status)
{
    switch (status) {
    case 1:
        return QStringLiteral("Loading");
    case 2:
        return QStringLiteral("Loaded");
    case 3:
        return QStringLiteral("Load Err");
    default:
        return QString("");
    }
}

QString QLNIOLibUtilities::stringFromPlaybackStatus(uint64_t playbackStatus, uint64_t loadingStatus)
{
    // Stopped with loading status 0 gives an empty string, not "Stopped"; that name appears only
    // once loading status is 2.
    if (playbackStatus == 0 && loadingStatus != 2)
        return stringFromLoadingStatus(loadingStatus);
    return stringFromPlaybackStatus(playbackStatus);
}

uint64_t QLNIOLibUtilities::playbackStatusFromString(const QString& text)
{
    const qsizetype i = playbackNames().indexOf(text);
    // An unknown name gives the same 0 as "Stopped", so callers cannot tell the two apart.
    return i < 0 ? 0 : uint64_t(i);
}

uint64_t QLNIOLibUtilities::loadingStatusFromString(const QString& text)
{
    if (text == QLatin1String("Loaded"))
        return 2;
    if (text == QLatin1String("Loading"))
        return 1;
    if (text == QLatin1String("Load Err"))
        return 3;
    return 0;
}

int64_t QLNIOLibUtilities::attributeTypeForCGItemType(const QString& itemType)
{
    static const QStringList text = {QStringLiteral("textField"), QStringLiteral("ticker"),
                                     QStringLiteral("QRCode")};
    static const QStringList media = {
        QStringLiteral("image"),       QStringLiteral("imageSequence"), QStringLiteral("watchFolderTicker"),
        QStringLiteral("analogClock"), QStringLiteral("sound"),         QStringLiteral("movie")};
    // Whole names are compared with case, so "Movie" matches neither list.
    if (text.contains(itemType))
        return 2;
    if (media.contains(itemType))
        return 3;
    return 0;
}

const DateFormatter& QLNIOLibUtilities::JSONDateFormatter()
{
    // Fixed inside the one-time initialisation, before any thread can see it.
    static const DateFormatter formatter(QStringLiteral("yyyy-MM-dd'T'HH:mm:ssZZZ"),
                                         QStringLiteral("en_US_POSIX"), QStringLiteral("GMT"));
    return formatter;
}

QDateTime QLNIOLibUtilities::dateWithJSONString(const QString& text)
{
    return JSONDateFormatter().dateFromString(text);
}

QString QLNIOLibUtilities::JSONStringWithDate(const QDateTime& date)
{
    return JSONDateFormatter().stringFromDate(date);
}
