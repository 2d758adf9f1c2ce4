#pragma once
// Small value helpers the test programs share (each program builds its sources as one unit, so a
// helper two of its files need lives here rather than in each).
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>
#include <QTimeZone>

inline QString q(const char* s)
{
    return QString::fromUtf8(s);
}

inline QDateTime utc(int y, int mo, int d, int h, int mi, int s)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), QTimeZone::utc());
}
