#pragma once
// Seconds to and from timecode text, with the session's rate, drop-frame flag and offset.
// Formats (setFormat):
//   0 seconds "12.345"            1 frames "1234"
//   2 "MM:SS"                      3 "HH:MM:SS:FF" (timecode; hours wrap at 24 unless allowed past)
//   4 "HH:MM:SS" (a duration)      5 "HH:MM:SS.mmm"
//   6 "HH:MM:SS:FF" of elapsed time, hours counting past 24
// Rounding modes are the platform's number-formatter numbering: 0 ceiling, 1 floor, 2 toward zero,
// 3 away from zero, 4 half even, 5 half toward zero, 6 half away from zero; they apply where
// seconds become whole units (frames, or seconds in formats 2 and 4).
#include <QColor>
#include <QString>
#include <optional>

#include "platform/devices/QLNTimeValue.h"

class QLNTimeFormatter
{
public:
    enum Format {
        Seconds = 0,
        Frames = 1,
        MinutesSeconds = 2,
        Timecode = 3,
        Duration = 4,
        Milliseconds = 5,
        Elapsed = 6
    };

    static QLNTimeFormatter& sharedTimeFormatter();

    int format() const { return m_format; }
    void setFormat(int format) { m_format = format; }
    int roundingMode() const { return m_rounding; }
    void setRoundingMode(int mode) { m_rounding = mode; }
    std::optional<double> minimum() const { return m_minimum; }
    void setMinimum(std::optional<double> seconds) { m_minimum = seconds; }
    std::optional<double> maximum() const { return m_maximum; }
    void setMaximum(std::optional<double> seconds) { m_maximum = seconds; }
    double framesPerSeconds() const { return m_fps; }
    void setFramesPerSeconds(double fps) { m_fps = QLNTimeValue::normalizedFrameRate(fps); }
    bool dropFrame() const { return m_drop; }
    void setDropFrame(bool drop) { m_drop = drop; }
    // Seconds added to values shown (and taken off values read) when a call asks for the offset.
    double offset() const { return m_offset; }
    void setOffset(double seconds) { m_offset = seconds; }
    bool allowsTimesPast24Hours() const { return m_past24h; }
    void setAllowsTimesPast24Hours(bool allow) { m_past24h = allow; }
    // Shown for values below the minimum ("-- : -- : -- : --" or the empty string).
    QString belowMinimumString() const { return m_belowMinimum; }
    void setBelowMinimumString(const QString& text) { m_belowMinimum = text; }
    // The colour of a count-down's text (a remaining time), none for the field's own; values
    // below the minimum keep the field's colour.
    std::optional<QColor> countDownColor() const { return m_countDownColor; }
    void setCountDownColor(std::optional<QColor> colour) { m_countDownColor = colour; }
    static QColor defaultCountDownColor() { return QColor(226, 138, 72); }

    // A number (seconds) or a QLNTimeValue; the empty string for anything else.
    QString stringForObjectValue(const QVariant& value) const
    {
        return stringForObjectValue(value, false, false);
    }
    QString stringForObjectValue(const QVariant& value, bool usingOffset, bool invertOffset) const;
    QString stringForSeconds(double seconds) const;
    // Text of this formatter's format (or plain seconds) to seconds; none when unreadable.
    std::optional<double> doubleValueFromString(const QString& text, bool usingOffset,
                                                bool invertOffset) const;
    // Typed digits as a duration: "130" is 1 min 30 s in formats 2 and 4, trailing digits are
    // frames in the timecode formats; also every form doubleValueFromString reads.
    std::optional<double> durationValueForString(const QString& text) const;
    std::optional<QLNTimeValue> timeValueForString(const QString& text) const;

    double roundToWhole(double value) const;

private:
    int m_format = Timecode;
    int m_rounding = 1;
    std::optional<double> m_minimum;
    std::optional<double> m_maximum;
    double m_fps = 25.0;
    bool m_drop = false;
    double m_offset = 0;
    bool m_past24h = false;
    QString m_belowMinimum;
    std::optional<QColor> m_countDownColor;
};
