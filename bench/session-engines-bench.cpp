// The render loop's question to the session, "which inputs are in use", asked every frame: 16
// enabled input engines (half shown in a viewer or taken by an output), while the main thread adds
// and removes 8 output engines, so that the engine locks are contended as in a session whose
// outputs come and go. Figures: the call's 99th percentile and the allocations per call of the
// form that fills a reused list (the array form, which allocates, is measured beside it).
#include "AllocationCounter.h"
#include "BenchOptions.h"
#include "BenchStats.h"
#include "platform/foundation/UserDefaults.h"
#include "session/model/QLNSessionNeighbours.h"
#include "session/model/QLNVantrelSession.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace
{

class BenchPod : public PodViewController
{
public:
    void setEngine(QObject*, bool) override {}
};

class BenchInput : public QLNVantrelInputEngine
{
public:
    BenchInput(int i, PodViewController* pod)
        : m_id(QStringLiteral("input-%1").arg(i)), m_pod(i % 4 == 0 ? pod : nullptr), m_used(i % 4 == 1)
    {
    }
    QString inputUniqueID() const override { return m_id; }
    QString displayName() const override { return m_id; }
    QVariantMap dictionaryRepresentation() const override { return {{InputUniqueID, m_id}}; }
    PodViewController* pod() const override { return m_pod; }
    bool usedByAnOutput() const override { return m_used; }

private:
    const QString m_id;
    PodViewController* const m_pod;
    const bool m_used;
};

class BenchOutput : public QLNVantrelOutputEngine
{
public:
    explicit BenchOutput(int i) : m_id(QStringLiteral("output-%1").arg(i)) {}
    QString outputUniqueID() const override { return m_id; }

private:
    const QString m_id;
};

} // namespace

int main(int argc, char** argv)
{
    std::string calls = "200000";
    const int parsed = bench::parseOptions(
        argc, argv,
        "inUseInputEngines over 16 input engines while the main thread adds and removes 8 output engines",
        {{"--calls", "N", "calls of each form on the render thread", &calls}});
    if (parsed >= 0)
        return parsed;
    int n = 0;
    if (!bench::positiveNumber("session-engines-bench", "--calls", calls, &n))
        return 2;

    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    UserDefaults::standardUserDefaults().setStorePath(dir.filePath(QStringLiteral("defaults.plist")));
    QLNVantrelSession session;
    BenchPod pod;
    for (int i = 0; i < 16; ++i) {
        auto e = std::make_unique<BenchInput>(i, &pod);
        QLNVantrelInputEngine* raw = e.get();
        session.addInputEngine(std::move(e));
        session.enableInputEngine(raw, false);
    }

    std::atomic<bool> done{false};
    std::vector<double> reusedNs, listNs;
    long reusedAllocations = 0, listAllocations = 0;
    size_t inUse = 0;
    std::thread render([&] {
        std::vector<QLNVantrelInputEngineRef> engines;
        session.inUseInputEngines(engines); // warm: the list takes its size once
        reusedNs.reserve(size_t(n));
        listNs.reserve(size_t(n));
        for (int i = 0; i < n; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            bench::allocationCountingThisThread = true;
            session.inUseInputEngines(engines);
            bench::allocationCountingThisThread = false;
            reusedNs.push_back(double(
                std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0)
                    .count()));
        }
        reusedAllocations = bench::allocationCount.exchange(0);
        inUse = engines.size();
        for (int i = 0; i < n; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            bench::allocationCountingThisThread = true;
            const QList<QLNVantrelInputEngineRef> list = session.inUseInputEngines();
            bench::allocationCountingThisThread = false;
            listNs.push_back(double(
                std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0)
                    .count()));
        }
        listAllocations = bench::allocationCount.exchange(0);
        done = true;
    });

    // The main thread: 8 outputs added, then removed, over and over, running its queue between.
    uint64_t changes = 0;
    while (!done.load()) {
        for (int i = 0; i < 8; ++i)
            session.addOutputEngine(std::make_unique<BenchOutput>(i));
        QCoreApplication::processEvents();
        session.removeOutputEngines(session.outputEngines());
        QCoreApplication::processEvents();
        changes += 16;
    }
    render.join();

    std::printf("in use: %zu of 16 engines; %llu output changes during the calls\n", inUse,
                static_cast<unsigned long long>(changes));
    std::printf("figure in_use_ns_p50 %.0f ns\n", bench::percentile(reusedNs, 0.50));
    std::printf("figure in_use_ns_p99 %.0f ns\n", bench::percentile(reusedNs, 0.99));
    std::printf("figure allocations_per_call %.3f allocations\n", double(reusedAllocations) / n);
    std::printf("figure in_use_array_ns_p99 %.0f ns\n", bench::percentile(listNs, 0.99));
    std::printf("figure array_allocations_per_call %.3f allocations\n", double(listAllocations) / n);
    return 0;
}
