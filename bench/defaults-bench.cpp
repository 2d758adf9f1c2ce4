// How long a settings change keeps its caller: writer threads (an engine, the interface) change
// values in a store the size of a real settings file while its file is rewritten behind them.
// The figure is the 99th percentile of setValue over every call of every writer; at the end the
// file must hold each writer's last value.
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace
{

void usage(FILE* out)
{
    std::fprintf(out, "usage: defaults-bench [--writers N] [--changes N]\n"
                      "  --writers N   threads changing values at once (default 8)\n"
                      "  --changes N   changes per thread (default 2000)\n"
                      "prints: figure setvalue_us_p99, setvalue_us_p50, setvalue_us_max\n");
}

// Nearest rank without a full sort: nth_element puts the wanted value at its index, so the
// caller's vector is rearranged but keeps its values. With the default options there are 8 x 2000
// = 16000 samples, and p = 0.99 gives 0.99 x 15999 + 0.5 = 15839.51, so index 15839. v must not be
// empty, as size() - 1 would wrap around.
double percentile(std::vector<double>& v, double p)
{
    const size_t i = std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5));
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(i), v.end());
    return v[i];
}

} // namespace

int main(int argc, char** argv)
{
    int writers = 8, changes = 2000;
    for (int i = 1; i < argc; ++i) {
        // An option given last, without its value, matches neither value branch below and ends as
        // an unknown option with status 2.
        const bool hasValue = i + 1 < argc;
        if (!std::strcmp(argv[i], "--help")) {
            usage(stdout);
            return 0;
        } else if (!std::strcmp(argv[i], "--writers") && hasValue) {
            writers = std::atoi(argv[++i]);
        } else if (!std::strcmp(argv[i], "--changes") && hasValue) {
            changes = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "defaults-bench: unknown option %s\n", argv[i]);
            usage(stderr);
            return 2;
        }
    }
    // atoi gives 0 for text that does not start with a number, so that is refused here too. At
    // least one change by one writer also means percentile has a sample to pick.
    if (writers < 1 || changes < 1) {
        std::fprintf(stderr, "defaults-bench: --writers and --changes must be at least 1\n");
        return 2;
    }
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "defaults-bench: no temporary folder\n");
        return 1;
    }
    const QString path = dir.filePath(QStringLiteral("com.example.Bench.plist"));
    UserDefaults defaults(path);
    // About 100 KB of settings: session paths, device lists, window states.
    for (int k = 0; k < 400; ++k)
        defaults.setValue(
            QStringLiteral("Setting%1").arg(k),
            QVariantMap{{QStringLiteral("path"), QStringLiteral("/media/sessions/%1/take").arg(k)},
                        {QStringLiteral("enabled"), k % 2 == 0},
                        {QStringLiteral("size"), QVariantList{1920, 1080, k}}});
    defaults.synchronize();

    // One vector per writer, created before the first thread starts, so the threads share no
    // element and need no lock around their timings.
    std::vector<std::vector<double>> latencies(static_cast<size_t>(writers));
    std::vector<std::thread> threads;
    for (int t = 0; t < writers; ++t)
        threads.emplace_back([&, t] {
            std::vector<double>& mine = latencies[size_t(t)];
            mine.reserve(size_t(changes));
            const QString key = QStringLiteral("Writer%1").arg(t);
            // Counting from 1 makes the last value equal to changes, which the check after the run
            // looks for. Each writer has a key of its own, so no other writer can replace that
            // value.
            for (int i = 1; i <= changes; ++i) {
                const auto start = std::chrono::steady_clock::now();
                defaults.setValue(key, i);
                const auto end = std::chrono::steady_clock::now();
                mine.push_back(std::chrono::duration<double, std::micro>(end - start).count());
            }
        });
    for (auto& th : threads)
        th.join();
    if (!defaults.synchronize()) {
        std::fprintf(stderr, "defaults-bench: the store could not be written\n");
        return 1;
    }
    // Read back from the file, not from defaults, to check what reached the disk. A missing key
    // reads as 0, which differs from changes because that is at least 1.
    const QVariantMap stored = PropertyList::readFile(path).toMap();
    for (int t = 0; t < writers; ++t)
        if (stored.value(QStringLiteral("Writer%1").arg(t)).toInt() != changes) {
            std::fprintf(stderr, "defaults-bench: writer %d's last value is not in the file\n", t);
            return 1;
        }

    std::vector<double> all;
    for (const auto& v : latencies)
        all.insert(all.end(), v.begin(), v.end());
    std::printf("figure setvalue_us_p99 %.1f us\n", percentile(all, 0.99));
    std::printf("figure setvalue_us_p50 %.1f us\n", percentile(all, 0.50));
    std::printf("figure setvalue_us_max %.1f us\n", *std::max_element(all.begin(), all.end()));
    return 0;
}
