/*
 * Turns seconds into display text and typed text back into seconds, under the rate, drop-frame
 * flag, offset, limits and rounding mode held in the formatter. A value to be shown is reduced to
 * seconds, shifted by the offset if asked, checked against the limits and then laid out by format;
 * reading takes the offset off again at the end. Frame labels are made and parsed by QLNTimeValue,
 * so drop-frame numbering is not repeated here; this code adds the hours past a day, which that
 * class wraps.
 */
#include "platform/devices/QLNTimeFormatter.h"

#include <QRegularExpression>
#include <QStringList>
#include <cmath>

QLNTimeFormatter& QLNTimeFormatter::sharedTimeFormatter()
{
    // Built on the first call, and one object for the whole process: a setting changed through
    // this reference changes the text of everyone who uses it.
    static QLNTimeFormatter formatter;
    return formatter;
}

// The nearest-whole shortcut covers the directed modes 0 to 3 only. With floor, 2.9999999 gives 3
// but 2.99 still gives 2. The half modes land on the nearest whole number by themselves.
double QLNTimeFormatter::roundToWhole(double v) const
{
    // Seconds made from a label (h * 3600 + m * 60 + s + f / fps) come back a hair below or above
    // its whole frame count in binary: a directed rounding would move them a frame off.
    if (const double nearest = std::round(v); std::fabs(v - nearest) < 1e-6 && m_rounding <= 3)
        return nearest;
    switch (m_rounding) {
    case 0:
        return std::ceil(v);
    case 1:
        return std::floor(v);
    case 2:
        return std::trunc(v);
    case 3:
        // Away from zero: -2.3 gives -3 and 2.3 gives 3.
        return v < 0 ? std::floor(v) : std::ceil(v);
    case 4:
        return std::nearbyint(v); // default FP environment rounds half to even
    case 5: {
        // std::round sends halves away from zero, so an exact half is recognised by its distance
        // and cut back: 2.5 rounds to 3, is 0.5 off, and becomes 2, while 2.6 stays 3.
        const double r = std::round(v);
        return std::fabs(r - v) == 0.5 ? std::trunc(v) : r;
    }
    default:
        return std::round(v);
    }
}

QString QLNTimeFormatter::stringForObjectValue(const QVariant& value, bool usingOffset,
                                               bool invertOffset) const
{
    double seconds = 0;
    if (value.canConvert<QLNTimeValue>()) {
        seconds = value.value<QLNTimeValue>().seconds();
    } else {
        bool ok = false;
        seconds = value.toDouble(&ok);
        if (!ok || !std::isfinite(seconds))
            return QString();
    }
    // Added before stringForSeconds applies the limits, so the minimum and maximum are compared
    // with the time as shown.
    if (usingOffset)
        seconds += invertOffset ? -m_offset : m_offset;
    return stringForSeconds(seconds);
}

QString QLNTimeFormatter::stringForSeconds(double seconds) const
{
    if (!std::isfinite(seconds))
        return QString();
    // The two limits act differently: a value below the minimum is replaced by a fixed text, one
    // above the maximum is shown as the maximum.
    if (m_minimum && seconds < *m_minimum)
        return m_belowMinimum;
    if (m_maximum && seconds > *m_maximum)
        seconds = *m_maximum;
    // The fields are worked out from the magnitude, since / and % on a negative number would put a
    // minus into each of them.
    const QString sign = seconds < 0 ? QStringLiteral("-") : QString();
    const double a = std::fabs(seconds);
    auto two = [](qint64 v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    switch (m_format) {
    case Seconds:
        return QString::number(seconds, 'f', 3);
    case Frames:
        return QString::number(qint64(roundToWhole(seconds * m_fps)));
    case MinutesSeconds: {
        // Minutes are not wrapped into hours: 3725 s reads "62:05".
        const qint64 s = qint64(roundToWhole(a));
        return sign + two(s / 60) + QLatin1Char(':') + two(s % 60);
    }
    case Duration: {
        const qint64 s = qint64(roundToWhole(a));
        return sign + two(s / 3600) + QLatin1Char(':') + two(s / 60 % 60) + QLatin1Char(':') + two(s % 60);
    }
    case Milliseconds: {
        // Rounded once to whole milliseconds before splitting, so a carry reaches every field:
        // 59.9996 s becomes 60000 ms and reads "00:01:00.000". The rounding mode plays no part.
        const qint64 ms = qint64(std::llround(a * 1000.0));
        const qint64 s = ms / 1000;
        return sign + two(s / 3600) + QLatin1Char(':') + two(s / 60 % 60) + QLatin1Char(':') + two(s % 60) +
               QLatin1Char('.') + QStringLiteral("%1").arg(ms % 1000, 3, 10, QLatin1Char('0'));
    }
    case Elapsed:
    case Timecode:
    default: {
        const double frames = roundToWhole(a * m_fps);
        const bool past = m_format == Elapsed || m_past24h;
        const int64_t perDay = QLNTimeValue::framesPerDay(m_fps, m_drop);
        // Checked while still a double, because converting one beyond the int32_t range is
        // undefined.
        if (frames > double(INT32_MAX))
            return QString();
        QLNTimeValue v(int32_t(frames), m_fps, m_drop);
        QString text = v.string();
        if (past && frames >= double(perDay)) {
            // Hours past the day: the label of the time within the day with its whole days added.
            const qint64 days = qint64(frames) / perDay;
            // Relies on string() starting with two hour digits. At 25 fps, 90000 s is 2250000
            // frames, one day of 2160000 plus the label 01:00:00:00, so the hours become 25.
            const int hours = text.left(2).toInt() + int(days) * 24;
            text = QString::number(hours).rightJustified(2, QLatin1Char('0')) + text.mid(2);
        }
        return sign + text;
    }
    }
}

std::optional<double> QLNTimeFormatter::doubleValueFromString(const QString& raw, bool usingOffset,
                                                              bool invertOffset) const
{
    QString text = raw.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    bool negative = false;
    if (text.startsWith(QLatin1Char('-'))) {
        negative = true;
        text = text.mid(1);
    }
    std::optional<double> seconds;
    static const QRegularExpression tc(QStringLiteral("^(\\d+):(\\d{1,2}):(\\d{1,2})[:;.,](\\d{1,3})$"));
    static const QRegularExpression hms(QStringLiteral("^(\\d+):(\\d{1,2}):(\\d{1,2}(?:\\.\\d+)?)$"));
    static const QRegularExpression ms(QStringLiteral("^(\\d+):(\\d{1,2}(?:\\.\\d+)?)$"));
    // Order matters: "00:00:01.500" fits this pattern too, so the milliseconds format skips it and
    // lets the next one read .500 as a fraction instead of frame 500.
    if (QRegularExpressionMatch m = tc.match(text); m.hasMatch() && m_format != Milliseconds) {
        const qint64 h = m.captured(1).toLongLong();
        if (h >= 24 && !(m_past24h || m_format == Elapsed))
            return std::nullopt;
        // The label parser takes hours 0 to 23, so whole days are split off and added back as
        // frames. At 25 fps 26:00:00:00 is 180000 + 2160000 frames, or 93600 s.
        const QString inDay = QStringLiteral("%1:%2:%3:%4")
                                  .arg(h % 24, 2, 10, QLatin1Char('0'))
                                  .arg(m.captured(2), m.captured(3), m.captured(4));
        const std::optional<int32_t> frame = QLNTimeValue::frameNumberFromString(inDay, m_fps, m_drop);
        if (!frame)
            return std::nullopt;
        seconds =
            (double(*frame) + double(h / 24) * double(QLNTimeValue::framesPerDay(m_fps, m_drop))) / m_fps;
    } else if (QRegularExpressionMatch m = hms.match(text); m.hasMatch()) {
        const double mi = m.captured(2).toDouble(), s = m.captured(3).toDouble();
        if (mi >= 60 || s >= 60)
            return std::nullopt;
        // Without a frame field the text is real time, not a counter label: at 29.97 "00:01:00" is
        // 60 s, while the non-drop label "00:01:00:00" is 1800 frames, about 60.06 s.
        seconds = m.captured(1).toDouble() * 3600 + mi * 60 + s;
    } else if (QRegularExpressionMatch m = ms.match(text); m.hasMatch()) {
        const double s = m.captured(2).toDouble();
        if (s >= 60)
            return std::nullopt;
        seconds = m.captured(1).toDouble() * 60 + s;
    } else {
        bool ok = false;
        const double v = text.toDouble(&ok);
        if (!ok || !std::isfinite(v))
            return std::nullopt;
        seconds = m_format == Frames ? v / m_fps : v;
    }
    double value = negative ? -*seconds : *seconds;
    // The reverse of the shift in stringForObjectValue, so the same two flags bring a shown value
    // back.
    if (usingOffset)
        value -= invertOffset ? -m_offset : m_offset;
    return value;
}

std::optional<double> QLNTimeFormatter::durationValueForString(const QString& raw) const
{
    const QString text = raw.trimmed();
    static const QRegularExpression digits(QStringLiteral("^\\d{1,8}$"));
    // Bare digits are already a number in the seconds and frames formats, so those skip the keypad
    // reading.
    if (!digits.match(text).hasMatch() || m_format == Seconds || m_format == Frames)
        return doubleValueFromString(text, false, false);
    // Digits fill the fields from the right, two per field, like a keypad.
    const QString padded = text.rightJustified(8, QLatin1Char('0'));
    const double h = padded.mid(0, 2).toDouble(), mi = padded.mid(2, 2).toDouble(),
                 s = padded.mid(4, 2).toDouble(), f = padded.mid(6, 2).toDouble();
    // "130" is padded to 00000130, giving 1 second and 30 frames. At 25 fps no such label exists,
    // so the sum below yields (25 + 30) / 25 = 2.2 s.
    if (m_format == Timecode || m_format == Elapsed) {
        // The digits are a label of this counter: its frame at the rate, so that the time is shown
        // as the same label again (at 29.97 a label second is 30 frames, not one wall second).
        if (const std::optional<int32_t> frame =
                QLNTimeValue::frameNumberFromFields(int(h), int(mi), int(s), int(f), m_fps, m_drop))
            return double(*frame) / m_fps;
        // Fields past their counts (75 minutes, 40 frames) add up as the counter's units.
        return ((h * 3600 + mi * 60 + s) * double(std::lround(m_fps)) + f) / m_fps;
    }
    // No frame field: the last two digits are seconds.
    return padded.mid(2, 2).toDouble() * 3600 + s * 60 + f;
}

// Stricter than the readers above: all four fields are required, hours stop at 23 and the offset
// is not applied.
std::optional<QLNTimeValue> QLNTimeFormatter::timeValueForString(const QString& text) const
{
    return QLNTimeValue::fromString(text, m_fps, m_drop);
}
