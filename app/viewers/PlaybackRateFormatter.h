#pragma once
// Playback rates as the transport shows them: below normal speed in whole percent, rounded down
// ("25 %", "-50 %", " 0 %"), from normal speed up as a factor with one decimal ("1.0 x").
#include <QString>
#include <QVariant>
#include <optional>

class PlaybackRateFormatter
{
public:
    // A value that is text is shown as it is; a number (or anything that reads as one) as a rate;
    // anything else as rate 0.
    QString stringForObjectValue(const QVariant& value) const;
    // The text itself; never fails.
    std::optional<QVariant> getObjectValue(const QString& string) const { return QVariant(string); }
    static QString stringForRate(double rate);
};
