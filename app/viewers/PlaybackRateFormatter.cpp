/*
 * Turns a rate into display text, with text passing through untouched and stringForRate choosing
 * between the two forms.
 */
#include "app/viewers/PlaybackRateFormatter.h"

#include <cmath>

QString PlaybackRateFormatter::stringForRate(double x)
{
    // Flooring goes towards minus infinity: 0.255 gives "25 %", -0.255 gives "-26 %".
    if (std::fabs(x) < 1)
        return QString::asprintf("%2.0f %%", std::floor(x * 100));
    return QString::asprintf("%1.1f x", x);
}

QString PlaybackRateFormatter::stringForObjectValue(const QVariant& value) const
{
    if (value.typeId() == QMetaType::QString)
        return value.toString();
    bool ok = false;
    double x = value.toDouble(&ok);
    if (!ok) {
        const qlonglong i = value.toLongLong(&ok);
        x = ok ? double(i) : 0;
    }
    return stringForRate(x);
}
