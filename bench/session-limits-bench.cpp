// The session's one-second performance tick over 16 enabled input engines and 8 output engines:
// each engine refreshes its figures (rates over its last second of frames) under the engines'
// locks, and the tick hands its result to the main thread. Figures: the tick's duration and how
// long it holds the input-engines lock, which the render loop takes every frame.
#include "BenchOptions.h"
#include "BenchStats.h"
#include "platform/foundation/UserDefaults.h"
#include "session/model/QLNSessionNeighbours.h"
#include "session/model/QLNVantrelSession.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace
{

// Figures over the last 50 frames of written bytes, as an input engine keeps them.
class BenchInput : public QLNVantrelInputEngine
{
public:
    explicit BenchInput(int i) : m_id(QStringLiteral("input-%1").arg(i))
    {
        for (size_t f = 0; f < m_bytes.size(); ++f)
            m_bytes[f] = 290000 + (f * 7919 + size_t(i) * 104729) % 20000;
    }
    QString inputUniqueID() const override { return m_id; }
    QVariantMap dictionaryRepresentation() const override { return {{InputUniqueID, m_id}}; }
    void updatePerformanceIndicatorValues() override
    {
        uint64_t sum = 0;
        uint64_t peak = 0;
        for (uint64_t b : m_bytes) {
            sum += b;
            peak = std::max(peak, b);
        }
        m_rate.store(double(sum) / 1e6);
        m_peak.store(peak);
        m_bytes[m_next++ % m_bytes.size()] += 1;
    }
    double writeNeeded() const override { return m_rate.load(); }
    MediaTime maximalRecordingDuration() const override { return MediaTime::make(90000 * 600, 600); }
    MediaTime totalTimeRecorded() const override { return MediaTime::make(3600 * 600, 600); }

private:
    const QString m_id;
    std::array<uint64_t, 50> m_bytes{};
    size_t m_next = 0;
    std::atomic<double> m_rate{0};
    std::atomic<uint64_t> m_peak{0};
};

class BenchOutput : public QLNVantrelOutputEngine
{
public:
    explicit BenchOutput(int i) : m_id(QStringLiteral("output-%1").arg(i)) {}
    QString outputUniqueID() const override { return m_id; }
    void updatePerformanceValues() override { m_late.store(m_late.load() + 1); }

private:
    const QString m_id;
    std::atomic<uint64_t> m_late{0};
};

} // namespace

int main(int argc, char** argv)
{
    std::string ticks = "5000";
    const int parsed =
        bench::parseOptions(argc, argv, "The session's performance tick over 16 input and 8 output engines",
                            {{"--ticks", "N", "ticks measured", &ticks}});
    if (parsed >= 0)
        return parsed;
    int n = 0;
    if (!bench::positiveNumber("session-limits-bench", "--ticks", ticks, &n))
        return 2;

    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    UserDefaults::standardUserDefaults().setStorePath(dir.filePath(QStringLiteral("defaults.plist")));
    QLNVantrelSession session;
    for (int i = 0; i < 16; ++i) {
        auto e = std::make_unique<BenchInput>(i);
        e->setEnabled(true);
        session.addInputEngine(std::move(e));
    }
    for (int i = 0; i < 8; ++i) {
        auto e = std::make_unique<BenchOutput>(i);
        e->setEnabled(true);
        session.addOutputEngine(std::move(e));
    }

    // The ticks run on a thread of their own, as on the performance queue; the main thread runs
    // what they hand it.
    std::atomic<bool> done{false};
    std::vector<double> tickUs, holdUs;
    tickUs.reserve(size_t(n));
    holdUs.reserve(size_t(n));
    std::thread ticker([&] {
        for (int i = 0; i < 50; ++i)
            session.performanceIndicatorTick(); // warm
        for (int i = 0; i < n; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            session.performanceIndicatorTick();
            tickUs.push_back(
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
            holdUs.push_back(double(session.lastTickInputLockHoldNanoseconds()) / 1000.0);
        }
        done = true;
    });
    while (!done.load())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    ticker.join();
    QCoreApplication::processEvents();

    std::printf("%d ticks over 16 inputs and 8 outputs (%s)\n", n,
                session.inputsWriteNeededAsString().toUtf8().constData());
    std::printf("figure tick_us_p50 %.2f us\n", bench::percentile(tickUs, 0.50));
    std::printf("figure tick_us %.2f us\n", bench::percentile(tickUs, 0.99));
    std::printf("figure input_lock_hold_us_p99 %.2f us\n", bench::percentile(holdUs, 0.99));
    return 0;
}
