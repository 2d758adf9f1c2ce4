#pragma once
// The fixture of the end-to-end tests: a replay session in a folder of the test's own, the
// engines' log lines, and the peers that read what the session recorded.
#include <gtest/gtest.h>

#include "engines/input/tests/InputEngineTestSupport.h"
#include "engines/testing/ReplaySession.h"

namespace e2e
{

using inputtest::LogLines;

class EndToEndTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!peer::havePrograms({"ffmpeg", "ffprobe", "/usr/bin/python3"}))
            GTEST_SKIP() << "peer programs missing";
        ASSERT_TRUE(dir.isValid());
        replay = std::make_unique<ReplaySession>(dir.path());
        ASSERT_TRUE(replay->loadError().isEmpty()) << replay->loadError().toStdString();
        mode = recordingModeName();
        if (mode != QStringLiteral("1080p50"))
            std::printf("fewer than 4 cores: recording %s\n", qPrintable(mode));
        QString error;
        ASSERT_TRUE(replay->open(mode, 2, &error)) << error.toStdString();
    }
    void TearDown() override { replay.reset(); }

    QLNVantrelSession& session() const { return *replay->session; }
    engines::QLNEngineController& clock() const { return replay->clock(); }
    Input* input(size_t i) const { return replay->inputs.at(i); }
    double fd() const { return clock().frameDurationInSeconds(); }

    // The index of input i, read by Python's struct, with the record of each stream time.
    std::vector<IndexRecord> index(Input* e) const
    {
        QString error;
        std::vector<IndexRecord> records = readIndex(e->timeStampedFramesURL().toLocalFile(), &error);
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        return records;
    }
    static const IndexRecord* recordAt(const std::vector<IndexRecord>& records, uint64_t tsFrame)
    {
        for (const IndexRecord& r : records)
            if (r.tsFrame == tsFrame)
                return &r;
        return nullptr;
    }
    uint64_t tsFrameOf(double timeStamp) const { return uint64_t(std::llround(timeStamp / fd())); }

    // The recording holds every frame the device delivered: the stream times of the index's
    // records run on by one except where the device skipped frames (a loaded machine's capture
    // thread falls behind; the benchmark counts them) or recording paused. Answers the gaps as
    // [first missing, next recorded). paused: the stream times from the pause marker to the resume
    // marker; each input takes either command with the frame it captures next, so a pause may leave
    // out one frame more than the markers span.
    std::vector<std::pair<uint64_t, uint64_t>>
    expectEveryFrameRecorded(Input* e, const std::vector<IndexRecord>& records, uint64_t paused = 0) const
    {
        SCOPED_TRACE(e->displayName().toStdString());
        std::vector<std::pair<uint64_t, uint64_t>> gaps;
        EXPECT_FALSE(records.empty());
        uint64_t missing = 0;
        for (size_t i = 1; i < records.size(); ++i) {
            EXPECT_EQ(records[i].fileFrame, i);
            EXPECT_GT(records[i].tsFrame, records[i - 1].tsFrame);
            if (records[i].tsFrame > records[i - 1].tsFrame + 1) {
                gaps.push_back({records[i - 1].tsFrame + 1, records[i].tsFrame});
                missing += records[i].tsFrame - records[i - 1].tsFrame - 1;
            }
        }
        const uint64_t skipped = e->selectedInput()->property("skippedFrames").toULongLong();
        if (skipped > 0)
            std::printf("%s: the device skipped %llu frames\n", qPrintable(e->displayName()),
                        static_cast<unsigned long long>(skipped));
        EXPECT_LE(missing, skipped + (paused ? paused + 1 : 0));
        EXPECT_FALSE(e->recordingStoppedBecauseOfError()) << log.all().toStdString();
        return gaps;
    }

    QTemporaryDir dir;
    LogLines log;
    QString mode;
    std::unique_ptr<ReplaySession> replay;
};

} // namespace e2e
