// Files of another frame rate than the output's play in real time by dropping or repeating
// frames, told apart by ffmpeg's framemd5, and keep each tone burst in the pull of its frame.
#include "media/sessions/tests/SessionTestSupport.h"

namespace
{

using namespace sessiontest;

// A 1080p clip with a 20 ms tone burst at the start of every second.
QString makeBurstClip(const QTemporaryDir& dir, const QString& name, const QString& rate, int seconds)
{
    const QString d = QString::number(seconds);
    return mediatest::makeFixture(
        dir, name,
        {"-f", "lavfi", "-i", QStringLiteral("testsrc2=size=1920x1080:rate=%1:duration=%2").arg(rate, d),
         "-f", "lavfi", "-i",
         QStringLiteral(
             "aevalsrc=exprs=if(lt(mod(t\\,1)\\,0.02)\\,0.5*sin(6283*t)\\,0):s=48000:c=stereo:d=%1")
             .arg(d),
         "-pix_fmt", "yuv422p", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "pcm_s16le", "-shortest"});
}

// Pulls whose audio starts a burst (loud samples after a silent pull).
std::vector<int> burstPulls(const std::vector<QByteArray>& audio)
{
    std::vector<int> pulls;
    bool previousLoud = false;
    for (size_t k = 0; k < audio.size(); ++k) {
        const auto* s = reinterpret_cast<const int16_t*>(audio[k].constData());
        bool loud = false;
        for (qsizetype i = 0; i < audio[k].size() / 2; ++i)
            loud = loud || std::abs(int(s[i])) > 2000;
        if (loud && !previousLoud)
            pulls.push_back(int(k));
        previousLoud = loud;
    }
    return pulls;
}

TEST(QLNDecompressionSessionRates, DropRepeatOrPassFramesAndKeepBurstsInStep)
{
    struct Case {
        const char* name;
        const char* rate;
        double fps;
        MediaTime output;
        uint32_t audioPerPull;
    } cases[] = {
        {"50 on 25", "50", 50.0, MediaTime::make(1, 25), 1920},
        {"25 on 50", "25", 25.0, MediaTime::make(1, 50), 960},
        {"23.976 on 25", "24000/1001", 24000.0 / 1001, MediaTime::make(1, 25), 1920},
        {"25 on 25", "25", 25.0, MediaTime::make(1, 25), 1920},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int seconds = 2;
        const QString path = makeBurstClip(dir, QString::fromLatin1(c.name).replace(' ', '_') + ".mov",
                                           QLatin1String(c.rate), seconds);
        ASSERT_FALSE(path.isEmpty());
        const std::map<QString, int> index = framemd5Index(path);
        ASSERT_FALSE(index.empty());

        Player player;
        player.outputFrameDuration = c.output;
        player.audioFramesPerPull = c.audioPerPull;
        ASSERT_TRUE(player.open(path)) << player.delegate.events().join(',').toStdString();
        const int pulls = int(seconds / c.output.seconds()) - 2;
        std::vector<int> frames;
        std::vector<QByteArray> audio;
        for (int k = 0; k < pulls; ++k) {
            Player::Pull p = player.pull();
            ASSERT_TRUE(p.frame) << "pull " << k;
            const auto it = index.find(md5(pictureBytes(p.frame)));
            ASSERT_NE(it, index.end()) << "pull " << k << ": the frame is none of ffmpeg's";
            frames.push_back(it->second);
            audio.push_back(p.audio);
        }
        const double ratio = c.fps * c.output.seconds(); // file frames per output frame
        int repeats = 0;
        for (size_t k = 1; k < frames.size(); ++k) {
            const int step = frames[k] - frames[k - 1];
            if (ratio > 1.5) {
                ASSERT_EQ(step, 2) << "pull " << k; // 0, 2, 4 ...
            } else if (ratio < 0.75) {
                ASSERT_EQ(step, k % 2 ? 0 : 1) << "pull " << k; // each frame twice
            } else {
                ASSERT_TRUE(step == 0 || step == 1) << "pull " << k;
                repeats += step == 0 ? 1 : 0;
            }
        }
        EXPECT_EQ(frames.front(), 0);
        const int rateLines = player.session->linesContaining("Frame rate is different than output");
        if (std::abs(ratio - 1.0) < 1e-9) {
            EXPECT_EQ(repeats, 0);
            EXPECT_EQ(rateLines, 0);
            EXPECT_EQ(player.session->shift().value, 0);
        } else {
            EXPECT_EQ(rateLines, 1);
        }
        if (QLatin1String(c.rate) == QLatin1String("24000/1001")) {
            // Δ ≈ -1.7 ms a frame: one repeat about every 24 frames.
            EXPECT_NEAR(repeats, double(pulls) / 25.0, 1.0); // every 24 frames: one pull in 25
        }

        // Each burst (at whole seconds) is heard in the pull that shows its frame, ±1.
        const std::vector<int> bursts = burstPulls(audio);
        ASSERT_GE(bursts.size(), size_t(seconds - 1));
        for (size_t s = 0; s < bursts.size(); ++s) {
            int shown = -1;
            for (size_t k = 0; k < frames.size() && shown < 0; ++k)
                if (double(frames[k]) / c.fps >= double(s) - 0.5 / c.fps)
                    shown = int(k);
            EXPECT_LE(std::abs(bursts[s] - shown), 1)
                << "second " << s << ": heard at pull " << bursts[s] << ", shown at pull " << shown;
        }
    }
}

} // namespace
