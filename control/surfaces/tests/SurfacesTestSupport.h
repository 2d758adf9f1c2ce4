#pragma once
// What the surfaces' tests share: waiting on the event loop for a condition, the commands' engine
// target that keeps the rates it is asked for, and a live session with two outputs.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <functional>
#include <gtest/gtest.h>

#include "app/commands/testing/RecordingCommandSet.h"
#include "engines/testing/ReplaySession.h"

inline bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 5000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// An engine target that keeps the playback rates the commands ask of it and does nothing else.
struct RateRecordingEngine : QLNCommandEngineTarget {
    QList<double> rates;
    void markInAtLiveTime(bool) override {}
    void markOutAtLiveTime(bool) override {}
    void clearIn() override {}
    void clearOut() override {}
    void addMarkerWithDisplayName(const QString&, bool, bool, const QString&) override {}
    double playbackRate() const override { return 0; }
    bool isLive() const override { return false; }
    void setDesiredPlaybackRate(double r) override { rates << r; }
    void gotoPreviousFrame() override {}
    void gotoNextFrame() override {}
    void gotoInPoint() override {}
    void gotoOutPoint() override {}
    void gotoLive() override {}
    void gotoStart() override {}
};

// The recording command set whose shuttle goes through the real command set to engine.
struct ShuttleToEngine : RecordingCommandSet {
    QLNCommandEngineTarget* engine = nullptr;
    QLNCommandEngineTarget* engineTarget() const override { return engine; }
    void shuttleValueChangedTo(qint32 v, const QList<double>& r) override
    {
        QLNOperatorCommandSet::shuttleValueChangedTo(v, r);
    }
};

// A live session of two test-signal inputs at 720p50 in folder, recording, with the outputs
// "Out A" and "Out B" both showing the first input. Call it through ASSERT_NO_FATAL_FAILURE.
inline void openTwoOutputSession(e2e::ReplaySession& replay, const QString& folder, e2e::Output** a,
                                 e2e::Output** b)
{
    ASSERT_TRUE(replay.loadError().isEmpty()) << replay.loadError().toStdString();
    QString error;
    ASSERT_TRUE(replay.open(QStringLiteral("720p50"), 2, &error)) << error.toStdString();
    ASSERT_TRUE(replay.record());
    *a = replay.addOutput("Out A", QDir(folder).filePath("a.pulls"), replay.inputs[0]);
    *b = replay.addOutput("Out B", QDir(folder).filePath("b.pulls"), replay.inputs[0]);
    ASSERT_TRUE(*a && *b);
}
