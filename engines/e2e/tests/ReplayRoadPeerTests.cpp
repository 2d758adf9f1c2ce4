// The replay road end to end: two test-signal inputs record through the session; a clip marked at
// live time is played at 1.0 and then at 0.5 to a virtual output routed to input 1 while both
// inputs keep recording. Every pulled picture, from the output's pull-hash log, is checked
// against ffmpeg's decode of the movie at the file frame the frame index names for it, the audio
// of each frame played at 1.0 against ffmpeg's PCM decode of that frame, and the timecodes against
// the device's stream time. With direct link on, a receiver in another process (on a private
// session bus) gets what the device pulled.
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <cmath>
#include <map>
#include <numeric>
#include <set>

#include "engines/clips/ClipMarkersDocument.h"
#include "engines/e2e/tests/E2ETestSupport.h"
#include "playout/directlink/QLNDirectLinkOutput.h"
#include "playout/directlink/tests/DirectLinkTestSupport.h"

namespace e2e
{

namespace
{

const auto* const kBus = ::testing::AddGlobalTestEnvironment(new directlinktest::BusEnvironment);

// A direct-link receiver for the whole replay; pictures come from pools and are written again, so
// it hashes each before it replies.
struct Receiver {
    QProcess process;
    bool start(Output* out)
    {
        QLNDirectLinkOutput* link = out->directLinkOutput();
        if (!link)
            return false;
        process.start(QStringLiteral("/usr/bin/python3"),
                      {QStringLiteral(VANTREL_SOURCE_DIR "/playout/directlink/tests/directlink_receiver.py"),
                       QStringLiteral("replay-receiver"), out->displayName(), QStringLiteral("1000000"),
                       QStringLiteral("--hash-before-reply")});
        return process.waitForStarted() && waitFor([&] { return link->receiverCount() == 1; }, 20);
    }
    // Each received frame's message and hashes.
    std::vector<QJsonObject> stop()
    {
        std::vector<QJsonObject> lines;
        process.kill();
        process.waitForFinished(5000);
        for (const QByteArray& line : process.readAllStandardOutput().split('\n'))
            if (!line.trimmed().isEmpty())
                lines.push_back(QJsonDocument::fromJson(line).object());
        return lines;
    }
};

} // namespace

TEST_F(EndToEndTest, AClipReplaysToAVirtualOutputFrameForFrameWhileBothInputsRecord)
{
    ASSERT_TRUE(replay->record()) << log.all().toStdString();
    const QString pullLog = dir.filePath(QStringLiteral("replay.pulls"));
    const bool directLink = directlinktest::haveBus() && peer::havePrograms({"dbus-send", "dbus-monitor"});
    Output* out = replay->addOutput(QStringLiteral("Replay"), pullLog, input(0), directLink);
    ASSERT_TRUE(out) << log.all().toStdString();
    if (directLink) {
        ASSERT_TRUE(out->directLinkStarted()) << log.all().toStdString();
    }

    spin(4.0);
    clock().markInAtLiveTime(true);
    spin(4.0);
    clock().markOutAtLiveTime(true);
    auto* document = static_cast<engines::ClipMarkersDocument*>(session().clipsAndMarkersDocument());
    ASSERT_TRUE(document);
    ASSERT_EQ(document->clipsAndMarkers().size(), 1);
    const engines::ClipMarkerInfoRef clip = document->clipsAndMarkers().first();
    ASSERT_TRUE(clip->isValid());
    // Older than the inputs' live caches (5 s), so that every frame is read back from the movie.
    spin(2.5);

    Receiver receiver;
    if (directLink) {
        ASSERT_TRUE(receiver.start(out)) << receiver.process.readAllStandardError().toStdString();
    }

    // Each rate plays the clip to its out point and holds it. A machine too loaded to decode in
    // time sends pulls without a picture (counted as missed): a rate then gets up to three plays,
    // and the last is checked. The device's stream time at a play's start finds it in the log.
    const int noFrameBefore = log.count(QStringLiteral("No Frame"));
    struct Play {
        int each; // pulls per clip frame
        int64_t startStreamTime, endStreamTime;
        uint64_t missed;
    };
    std::vector<Play> plays;
    for (const int each : {1, 2})
        for (int attempt = 0; attempt < 3; ++attempt) {
            const uint64_t missedBefore = out->missedFrames();
            const int64_t start = nextStreamTime(out);
            clock().setClipMarkerToPlay(clip, false);
            clock().setPlaybackRate(1.0 / each);
            ASSERT_TRUE(waitFor([&] { return clock().playbackRate() > 0; }, 10)) << "plays";
            ASSERT_TRUE(waitFor([&] { return clock().playbackRate() == 0; }, 60)) << "stops at its out point";
            // The out point held; on a loaded machine the output may still be catching up with
            // the play head's last frames, which belong to this play.
            spin(2.0);
            const uint64_t missed = out->missedFrames() - missedBefore;
            if (missed == 0 || attempt == 2) {
                plays.push_back({each, start, nextStreamTime(out), missed});
                break;
            }
        }
    const int noFrame = log.count(QStringLiteral("No Frame")) - noFrameBefore;
    const uint64_t linkDropped = directLink ? out->directLinkOutput()->framesDropped() : 0;
    // What the link still holds for the receiver arrives before the output stops.
    if (directLink)
        waitFor([&] { return out->directLinkOutput()->framesWaiting() == 0; }, 5);
    replay->stopOutputs();
    const std::vector<QJsonObject> received = directLink ? receiver.stop() : std::vector<QJsonObject>();
    ASSERT_TRUE(replay->stopRecording());

    const std::vector<IndexRecord> records = index(input(0)), other = index(input(1));
    expectEveryFrameRecorded(input(0), records);
    expectEveryFrameRecorded(input(1), other);
    const QStringList sums = framemd5(input(0)->files().recordingFileURL().toLocalFile());
    const QList<qint64> offsets = packetOffsets(input(0)->files().recordingFileURL().toLocalFile());
    ASSERT_EQ(sums.size(), offsets.size());
    const uint64_t in = tsFrameOf(clip->inPoint()), outPoint = tsFrameOf(clip->outPoint());
    ASSERT_GT(outPoint, in + 100);
    const ClipFrames frames = clipFrames(records, sums, offsets, in, outPoint);
    ASSERT_TRUE(frames.error.isEmpty()) << frames.error.toStdString();
    const QStringList& expected = frames.md5s;
    const std::vector<uint64_t>& spans = frames.spans;

    // Each clip frame's audio as ffmpeg decodes the movie: the sample frames the movie keeps for
    // its file frame, in the output device's format (the output converts the session's).
    const QLNVideoOutputRef device = out->selectedOutputRef();
    const QLNDisplayModeRef mode = session().videoMode();
    const int bits = device->bitsPerChannel();
    const uint64_t frameBytes = uint64_t(device->numberOfChannels()) * uint64_t(bits) / 8;
    const auto sampleAt = [&](qsizetype fileFrame) {
        return uint64_t(std::floor(48000.0 * double(fileFrame) / mode->frameRate() + 1e-9));
    };
    // Also a second of frames either side, to name the frame any wrong audio belongs to.
    const qsizetype firstFile =
        std::max<qsizetype>(0, *std::min_element(frames.fileFrames.begin(), frames.fileFrames.end()) - 50);
    const qsizetype endFile = std::min<qsizetype>(
        sums.size(), *std::max_element(frames.fileFrames.begin(), frames.fileFrames.end()) + 51);
    const QByteArray pcm = decodedAudio(input(0)->files().recordingFileURL().toLocalFile(), bits,
                                        sampleAt(firstFile), sampleAt(endFile));
    ASSERT_EQ(uint64_t(pcm.size()), (sampleAt(endFile) - sampleAt(firstFile)) * frameBytes);
    const auto audioMD5 = [&](qsizetype f) {
        return md5Hex(QByteArrayView(pcm).sliced(qsizetype((sampleAt(f) - sampleAt(firstFile)) * frameBytes),
                                                 qsizetype((sampleAt(f + 1) - sampleAt(f)) * frameBytes)));
    };
    // The test signal's tone repeats: many frames may have the same audio.
    std::multimap<QString, qsizetype> audioOfFrame;
    for (qsizetype f = firstFile; f < endFile; ++f)
        audioOfFrame.emplace(audioMD5(f), f);
    QStringList expectedAudio;
    for (const qsizetype f : frames.fileFrames)
        expectedAudio << audioMD5(f);
    std::map<int, QString> silences; // by sample frames per pull
    const auto silence = [&](int64_t streamTime) -> const QString& {
        const int n = QLNDisplayMode::audioSamplesPerFrameForDisplayMode(mode, uint64_t(streamTime));
        auto it = silences.find(n);
        if (it == silences.end())
            it = silences.emplace(n, md5Hex(QByteArray(qsizetype(uint64_t(n) * frameBytes), '\0'))).first;
        return it->second;
    };

    uint64_t overflows = 0;
    const std::vector<Pull> pulls = readPulls(pullLog, &overflows);
    ASSERT_GT(pulls.size(), 100u);
    const QString black = md5OfPicture(out->blackPixelBuffer());
    bool allClean = true;
    int playsShown = 0;
    for (size_t p = 0; p < plays.size(); ++p) {
        const Play& play = plays[p];
        const int each = play.each;
        SCOPED_TRACE(QStringLiteral("rate %1").arg(1.0 / each).toStdString());
        const auto [from, to] = pullsBetween(pulls, play.startStreamTime, play.endStreamTime);
        const ClipRun run = followClip(pulls, from, to, expected, black, overflows > 0);
        SCOPED_TRACE(describePulls(pulls, from, to, expected, sums, black).toStdString());
        if (run.first < 0) {
            // Only a play the inputs never kept up with (every pull missed) may show none.
            EXPECT_GT(play.missed, 0u) << "no frame of the clip was pulled";
            allClean = false;
            std::printf("at rate %.1f: no frame of the clip decoded in time (%llu pulls missed)\n",
                        1.0 / each, static_cast<unsigned long long>(play.missed));
            continue;
        }
        ++playsShown;
        // Never a wrong picture: the clip's frames as the index names them, in order, or black.
        EXPECT_EQ(run.foreign, 0);
        EXPECT_EQ(run.backwards, 0);
        // The audio: a frame's own, sample for sample, or silence; at 0.5 only silence.
        const AudioRun sound = followAudio(pulls, run.first, to, expected, expectedAudio, silence);
        QStringList wrongFrames;
        const auto [wrongFrom, wrongTo] = audioOfFrame.equal_range(sound.firstWrongAudio);
        for (auto w = wrongFrom; w != wrongTo && wrongFrames.size() < 8; ++w)
            wrongFrames << QString::number(w->second);
        const std::string wrongAudio =
            sound.firstWrong.toStdString() + ", equal to the audio of file frames [" +
            (wrongFrames.isEmpty() ? std::string("none") : wrongFrames.join(QLatin1Char(' ')).toStdString()) +
            "]; the clip is file frames " + std::to_string(frames.fileFrames.front()) + " to " +
            std::to_string(frames.fileFrames.back());
        // Every frame between the in and out points shown `each` times (other counts only beside
        // a stall), the out point (its frame or the one before) held.
        for (size_t k = 1; k + 1 < run.repeats.size(); ++k) {
            const bool besideStall =
                run.linesDropped || run.stalled[k] || run.stalled[k - 1] || spans[k] > 1 || spans[k - 1] > 1;
            if (!besideStall) {
                EXPECT_EQ(run.repeats[k], each) << "clip frame " << k;
            }
        }
        // Clean: no pull without a picture, none dropped by a late output, every line logged and
        // no stream time of the clip that the input skipped while recording (a gap of more than
        // three frames has no frame near enough to show: black and "No Frame").
        const bool gapless = std::all_of(spans.begin(), spans.end(), [](uint64_t s) { return s == 1; });
        const bool clean = play.missed == 0 && !run.linesDropped && run.streamTimesSkipped == 0 && gapless;
        allClean = allClean && clean;
        if (clean) {
            // A play the machine kept up with: from the in point, held while the inputs got
            // ready, to the out point, with no black and no frame passed over.
            EXPECT_GE(run.repeats.size() + 1, size_t(expected.size()));
            EXPECT_GE(run.repeats.back(), each);
            // The play begins on the in point, shown as often as every other frame (the wait for
            // the inputs holds the picture shown before it).
            EXPECT_EQ(run.repeats.front(), each);
            EXPECT_EQ(run.blackPulls, 0);
            EXPECT_EQ(run.framesPassedOver, 0);
            EXPECT_EQ(sound.wrong, 0) << wrongAudio;
            if (each > 1) {
                EXPECT_EQ(
                    std::count_if(sound.carried.begin(), sound.carried.end(), [](int c) { return c > 0; }),
                    0);
            }
            // At 1.0 each frame's audio goes out once, with its first pull; the in point's may have
            // gone with the hold before the play, and the out point's with the hold after it. The
            // holds are silent. The timecode counts on by one per pull. A frame whose own sound is
            // silence (the test signal's at the start of its seconds) goes out silent.
            if (each == 1) {
                for (size_t k = 1; k + 1 < run.repeats.size(); ++k) {
                    EXPECT_EQ(sound.carried[k] + std::min(sound.silentOwn[k], 1), 1)
                        << "clip frame " << k << ": its sound went out " << sound.carried[k] << " times";
                }
            }
            EXPECT_LE(sound.carried.front(), 1);
            EXPECT_LE(sound.carried.back(), 1);
            EXPECT_EQ(sound.timecodeBreaks, 0);
            EXPECT_EQ(sound.untimed, 0);
        }
        if (sound.wrong > 0 && !clean)
            std::printf("at rate %.1f, while the machine fell behind: %s\n", 1.0 / each, wrongAudio.c_str());
        std::printf(
            "at rate %.1f: clip of %lld frames, in point held %d pulls, last frame reached %zu, "
            "%llu pulls missed, %d black pulls, %lld stream times the late output dropped and %d "
            "frames passed over while the machine fell behind%s; audio: %d pulls silent (%d of frames "
            "whose own sound is silence), %d with a frame's own, %d wrong; %d timecode breaks\n",
            1.0 / each, static_cast<long long>(expected.size()), run.repeats.front(), run.repeats.size() - 1,
            static_cast<unsigned long long>(play.missed), run.blackPulls,
            static_cast<long long>(run.streamTimesSkipped), run.framesPassedOver,
            run.linesDropped ? ", pull-log lines dropped" : "", sound.silent,
            int(std::accumulate(sound.silentOwn.begin(), sound.silentOwn.end(), 0)),
            int(std::accumulate(sound.carried.begin(), sound.carried.end(), 0)), sound.wrong,
            sound.timecodeBreaks);
    }
    EXPECT_GT(playsShown, 0) << "the clip was never replayed";

    if (directLink) {
        // The link counts its frames in "vpts"; the pull log names what the device pulled: every
        // frame received is the picture and audio of the pull as many pulls on from the previous
        // one as the link counted frames between them (fewer where the log lost lines).
        ASSERT_FALSE(received.empty()) << "the receiver got no frame";
        const int64_t fd = mode->frameDuration();
        const auto sentAt = [&](const QJsonObject& m) {
            return m.value(QStringLiteral("vpts")).toInteger() / fd;
        };
        const auto same = [&](const QJsonObject& m, int64_t n) {
            return n >= 0 && n < int64_t(pulls.size()) &&
                   m.value(QStringLiteral("picture")).toString() == pulls[size_t(n)].picture &&
                   m.value(QStringLiteral("audio")).toString() == pulls[size_t(n)].audio;
        };
        // Anchored where most frames received are the pull their count names: the plays repeat the
        // clip's pictures and sound, so no single frame names its pull. Then followed both ways.
        std::map<std::pair<QString, QString>, std::vector<int64_t>> pullsOfPair;
        for (size_t n = 0; n < pulls.size(); ++n)
            pullsOfPair[{pulls[n].picture, pulls[n].audio}].push_back(int64_t(n));
        std::map<int64_t, int> votes; // pull index minus the frame's count
        for (const QJsonObject& m : received) {
            const auto it = pullsOfPair.find(
                {m.value(QStringLiteral("picture")).toString(), m.value(QStringLiteral("audio")).toString()});
            if (it != pullsOfPair.end())
                for (const int64_t n : it->second)
                    ++votes[n - sentAt(m)];
        }
        if (votes.empty()) {
            // Which half never matched: the pictures or the sound the link handed on.
            std::set<QString> pictures, sounds;
            for (const Pull& p : pulls) {
                pictures.insert(p.picture);
                sounds.insert(p.audio);
            }
            int picturesKnown = 0, soundsKnown = 0;
            for (const QJsonObject& m : received) {
                picturesKnown += pictures.count(m.value(QStringLiteral("picture")).toString()) ? 1 : 0;
                soundsKnown += sounds.count(m.value(QStringLiteral("audio")).toString()) ? 1 : 0;
            }
            ADD_FAILURE() << "no frame received as the device pulled it: of " << received.size()
                          << " received, " << picturesKnown << " pictures and " << soundsKnown
                          << " sounds were pulled; first received "
                          << QJsonDocument(received.front()).toJson(QJsonDocument::Compact).toStdString();
            return;
        }
        const int64_t shift = std::max_element(votes.begin(), votes.end(), [](const auto& x, const auto& y) {
                                  return x.second < y.second;
                              })->first;
        size_t anchor = 0;
        while (anchor + 1 < received.size() && !same(received[anchor], sentAt(received[anchor]) + shift))
            ++anchor;
        const int64_t anchorPull = sentAt(received[anchor]) + shift;
        int mismatched = 0, ofClip = 0;
        for (const int direction : {1, -1}) {
            int64_t at = anchorPull, atSent = sentAt(received[anchor]);
            for (int64_t r = int64_t(anchor) + direction; r >= 0 && r < int64_t(received.size());
                 r += direction) {
                const QJsonObject& m = received[size_t(r)];
                const int64_t delta = (sentAt(m) - atSent) * direction;
                int64_t found = -1;
                for (int64_t d = delta; d >= 1 && found < 0; --d)
                    if (same(m, at + d * direction) && (overflows > 0 || d == delta))
                        found = at + d * direction;
                if (found < 0) {
                    ++mismatched;
                } else {
                    at = found;
                    atSent = sentAt(m);
                }
            }
        }
        for (const QJsonObject& m : received)
            ofClip += expected.contains(m.value(QStringLiteral("picture")).toString());
        // A frame whose pull line the log lost has nothing to match.
        EXPECT_LE(uint64_t(mismatched), overflows);
        EXPECT_GT(ofClip, 0);
        std::printf("direct link: %zu frames received (%d of the clip), %llu dropped for the receiver, %d "
                    "not as pulled\n",
                    received.size(), ofClip, static_cast<unsigned long long>(linkDropped), mismatched);
    }
    if (allClean) {
        EXPECT_EQ(noFrame, 0) << log.all().toStdString();
    }
}

} // namespace e2e
