#pragma once
// The computer clock's local time of day as timecode, the default source. A capture input asks
// it for every frame (several inputs at once, each on its capture thread); each answer is also
// added to the source's own history.
#include "control/timecode/QLNTimecodeSource.h"

#include <semaphore>

inline const QString MacClockFrameRateKey = QStringLiteral("FrameRate");
inline const QString MacClockDropFrameKey = QStringLiteral("DropFrame");

class MacClockTimecodeSource : public QLNTimecodeSource
{
    Q_OBJECT

public:
    MacClockTimecodeSource();
    ~MacClockTimecodeSource() override;

    // "FrameRate" and "DropFrame" are stored as they are; then a rate that is not whole turns
    // drop frame on, and one within 0.01 of 23.98 off again.
    void applySettingsFromDictionary(const QVariantMap& settings) override;
    QVariantMap settingsDictionary() const override;
    QString userDescription() const override;
    // Drop frame exactly when the rate is not whole and not 23.98.
    void setFramesPerSecond(double framesPerSecond) override;

    // absoluteTime: seconds since 2001, decomposed in the local time zone; the rate and flag
    // are the caller's (23.98 counts 1.001 times the seconds, without drop frame).
    std::optional<QLNTimeValue> timecodeWithFramesPerSecond(double framesPerSecond, bool dropFrame,
                                                            double absoluteTime, double caMediaTime) override;
    void updateCurrentTimeCode() override;

private:
    // localtime_r needs no guard of its own; the semaphore keeps the one-user-at-a-time rule of
    // a shared calendar, so that a change of time zone is seen whole by every frame.
    std::binary_semaphore m_calendarSemaphore{1};
};
