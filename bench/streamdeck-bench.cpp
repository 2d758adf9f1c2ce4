// The Stream Deck library on the roads the application runs, over the scripted HID backend of the
// tests (so the figures measure our code, not a USB bus): a full page redraw per model from the
// page set on the main thread to its last report, the reports per key, the longest the main thread
// spends in the library's calls, a key report from the HID read thread to the delegate, and the
// Classic V2's and the Studio's JPEG per key against tjbench at quality 95 on the same picture in
// the same run.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <sys/resource.h>

#include "bench/BenchOptions.h"
#include "bench/BenchStats.h"
#include "platform/foundation/PropertyList.h"
#include "platform/testing/FakeHIDBackend.h"
#include "streamdeck/QLNStreamDeckController.h"
#include "streamdeck/QLNStreamDeckDeviceClassicV2.h"
#include "streamdeck/QLNStreamDeckDeviceStudioUSB.h"

namespace
{
using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// How long a call on the main thread keeps it: the CPU time it spends there, or the whole call when
// it waits on something (a lock, the pad's queue). Time the scheduler gives the machine's other
// work while the call runs is not the library's, so it is counted apart (wall).
class MainThreadCall
{
public:
    MainThreadCall() : m_wall(Clock::now()), m_cpu(cpuMs()), m_waits(voluntarySwitches()) {}
    double wallMs() const { return msSince(m_wall); }
    double blockMs() const { return voluntarySwitches() > m_waits ? wallMs() : cpuMs() - m_cpu; }

private:
    static double cpuMs()
    {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
    }
    static long voluntarySwitches()
    {
        rusage r{};
        getrusage(RUSAGE_THREAD, &r);
        return r.ru_nvcsw;
    }
    Clock::time_point m_wall;
    double m_cpu;
    long m_waits;
};

struct KeyTimer : QLNStreamDeckControllerDelegate {
    Clock::time_point pushed;
    std::vector<double> latencies;
    bool waiting = false;
    bool streamDeckKeyAtIndex(int, bool pressed, QLNStreamDeckDevice*) override
    {
        if (pressed && waiting) {
            latencies.push_back(msSince(pushed));
            waiting = false;
        }
        return true;
    }
};

bool waitFor(const std::function<bool()>& done, int timeoutMs = 10000)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// A key picture with detail all over, as the application's key images have.
QImage keyPicture(int size, int height = 0)
{
    QImage image(size, height ? height : size, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < size; ++x)
            image.setPixel(x, y, qRgb((x * 37 + y * 91) % 256, (x * 13) % 256, (y * 53) % 256));
    return image;
}

// tjbench's compression speed (megapixels a second) at quality 95 with that sampling, on that picture.
double tjbenchMegapixelsPerSecond(const QString& folder, const QImage& picture,
                                  const QString& subsamp = "420")
{
    const QString ppm = folder + QStringLiteral("/key.ppm");
    picture.convertToFormat(QImage::Format_RGB888).save(ppm, "PPM");
    QProcess p;
    p.start(QStringLiteral("tjbench"),
            {ppm, QStringLiteral("95"), QStringLiteral("-subsamp"), subsamp, QStringLiteral("-rgb"),
             QStringLiteral("-quiet"), QStringLiteral("-benchtime"), QStringLiteral("1"),
             QStringLiteral("-warmup"), QStringLiteral("0.2")});
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return 0;
    for (const QByteArray& line : p.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> w = line.simplified().split(' ');
        // "RGB (TD) 4:2:0 95 72 72 <comp> <ratio> <decomp>"
        if (w.size() >= 9 && w[0] == "RGB")
            return w[6].toDouble();
    }
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    std::string iterations = "20";
    const int parsed = bench::parseOptions(
        argc, argv,
        "Stream Deck pads on the scripted HID backend: page redraws, reports per key, main-thread time, "
        "key to delegate, the Classic V2's and the Studio's JPEG against tjbench.",
        {{"--iterations", "N", "redraws per model and key presses", &iterations}});
    if (parsed >= 0)
        return parsed;
    int n = 0;
    if (!bench::positiveNumber("streamdeck-bench", "--iterations", iterations, &n))
        return 2;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.path() + QStringLiteral("/share")));
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Vantrel"));

    // Resources: a full page of actions with pictures, for the Classic and the Mini.
    const QString resources = home.path() + QStringLiteral("/resources");
    QDir().mkpath(resources + QStringLiteral("/Stream Deck/Images"));
    const QImage picture = keyPicture(72);
    picture.save(resources + QStringLiteral("/Stream Deck/Images/key.png"));
    for (const auto& [type, keys] : {std::pair{QStringLiteral("Classic"), 15},
                                     {QStringLiteral("Mini"), 6},
                                     {QStringLiteral("XL"), 32},
                                     {QStringLiteral("Neo"), 10},
                                     {QStringLiteral("Studio"), 32}}) {
        QVariantList actions;
        for (int i = 0; i < keys; ++i)
            actions.append(QVariantMap{
                {"selectorName", QString("k%1").arg(i)}, {"enabled", true}, {"enabledImageName", "key.png"}});
        const QString folder = resources + QStringLiteral("/Stream Deck/Default Pages/") + type;
        QDir().mkpath(folder);
        PropertyList::writeFile(folder + QStringLiteral("/Bench.plist"), QVariantMap{{"actions", actions}});
    }
    auto backend = std::make_shared<FakeHIDBackend>();
    QLNStreamDeckController::setResourcesPath(resources);
    QLNStreamDeckController::setHIDBackend(backend);
    auto& controller = QLNStreamDeckController::sharedController();
    KeyTimer timer;
    controller.setDelegate(&timer);

    double mainThreadMax = 0, mainThreadWallMax = 0;
    auto measured = [&](const MainThreadCall& call) {
        mainThreadMax = std::max(mainThreadMax, call.blockMs());
        mainThreadWallMax = std::max(mainThreadWallMax, call.wallMs());
    };
    struct Model {
        const char* name;
        uint16_t product;
        int reportSize;
        quint8 serialReport;
    };
    int counter = 0;
    for (const Model& m :
         {Model{"classic", 0x60, 16, 3}, Model{"v2", 0x6D, 36, 6}, Model{"mini", 0x63, 16, 3},
          Model{"xl", 0x6C, 36, 6}, Model{"neo", 0x9A, 36, 6}, Model{"studio", 0xAA, 72, 6}}) {
        const QString path = QStringLiteral("/dev/bench-deck-%1").arg(counter);
        const QByteArray serial = QByteArray("BENCH0000") + QByteArray::number(counter++);
        QLNStreamDeckController::environment().setSettingValue(
            QString::fromLatin1(serial) + QStringLiteral("_Settings"),
            QVariantMap{{"shouldUse", true}, {"actionPageName", "Bench"}});
        const size_t before = controller.connectedDevices().size();
        backend->attach(FakeHIDBackend::device(path, 0x0FD9, m.product, 0x100, true));
        QByteArray answer(m.serialReport == 3 ? 17 : 32, '\0');
        answer[0] = char(m.serialReport);
        if (m.serialReport == 3)
            answer.replace(5, serial.size(), serial);
        else
            answer.replace(1, 1, QByteArray(1, char(serial.size()))).replace(2, serial.size(), serial);
        backend->setFeatureAnswer(path, m.serialReport, answer.left(answer.size()));
        if (!waitFor([&] { return controller.connectedDevices().size() > before; })) {
            std::fprintf(stderr, "streamdeck-bench: the %s pad did not arrive\n", m.name);
            return 1;
        }
        auto device = controller.connectedDevices().back();
        if (!waitFor([&] { return device->isCaptured() && device->actionPage(); })) {
            std::fprintf(stderr, "streamdeck-bench: the %s pad shows no page\n", m.name);
            return 1;
        }
        device->waitForImageQueue();
        auto page = device->actionPage();
        std::vector<double> redraws;
        qsizetype reports = 0;
        for (int i = 0; i < n; ++i) {
            const qsizetype sentBefore = backend->sent(path).size();
            const auto start = Clock::now();
            const MainThreadCall call;
            device->setActionPage(page);
            measured(call);
            device->waitForImageQueue();
            redraws.push_back(msSince(start));
            reports = backend->sent(path).size() - sentBefore;
        }
        std::printf("figure page_redraw_ms_%s %.2f ms\n", m.name, bench::percentile(redraws, 0.5));
        std::printf("figure reports_per_key_%s %.1f reports\n", m.name,
                    double(reports) / double(page->actions.size()));

        // A key report from the pad's read thread to the delegate on the main thread.
        for (int i = 0; i < n * 5; ++i) {
            QByteArray down(m.reportSize, '\0');
            down[0] = 1;
            const bool studio = m.product == 0xAA;
            if (studio)
                down[2] = 0x20; // the Studio's key-state report
            down[m.reportSize == 36 || studio ? 4 : 1] = 1;
            timer.waiting = true;
            timer.pushed = Clock::now();
            backend->push(path, down);
            waitFor([&] { return !timer.waiting; });
            QByteArray up(m.reportSize, '\0');
            up[0] = 1;
            if (studio)
                up[2] = 0x20;
            backend->push(path, up);
            backend->waitUntilRead(path);
            QCoreApplication::processEvents();
        }
        // A status change on a key: the main thread only queues its redraw.
        for (int i = 0; i < n; ++i) {
            const MainThreadCall call;
            controller.setKeyStatus(i % 2 ? 1 : 2, QStringLiteral("k0"));
            measured(call);
        }
        device->waitForImageQueue();
    }
    std::printf("figure main_thread_block_max_ms %.3f ms\n", mainThreadMax);
    std::printf("figure main_thread_wall_max_ms %.3f ms\n", mainThreadWallMax);
    std::printf("figure key_to_delegate_ms_p99 %.3f ms\n", bench::percentile(timer.latencies, 0.99));

    // The Classic V2's encoding of one key, as drawing runs it, against tjbench on the same picture.
    std::vector<double> encodes;
    for (int i = 0; i < n * 10; ++i) {
        const auto start = Clock::now();
        const QByteArray jpeg = QLNStreamDeckDeviceClassicV2::encodedKeyImage(picture);
        encodes.push_back(msSince(start));
        if (jpeg.isEmpty())
            return 1;
    }
    const double ours = bench::percentile(encodes, 0.5);
    std::printf("figure v2_encode_ms_per_key %.4f ms\n", ours);
    const double mps = tjbenchMegapixelsPerSecond(home.path(), picture.convertToFormat(QImage::Format_RGB32));
    if (mps > 0) {
        const double theirs = 72.0 * 72.0 / (mps * 1e6) * 1000.0;
        std::printf("figure tjbench_encode_ms_per_key %.4f ms\n", theirs);
        std::printf("ratio v2_encode_vs_tjbench %.2f\n", ours / theirs);
    } else {
        std::fprintf(stderr, "streamdeck-bench: tjbench (libjpeg-turbo-progs) did not run\n");
    }

    // The Studio's libjpeg encoding of one 144 × 112 key against tjbench at 4:2:2 on the same picture.
    const QImage studioPicture = keyPicture(144, 112);
    std::vector<double> studioEncodes;
    for (int i = 0; i < n * 10; ++i) {
        const auto start = Clock::now();
        const QByteArray jpeg = QLNStreamDeckDeviceStudioUSB::encodedKeyImage(studioPicture);
        studioEncodes.push_back(msSince(start));
        if (jpeg.isEmpty())
            return 1;
    }
    const double studio = bench::percentile(studioEncodes, 0.5);
    std::printf("figure studio_encode_ms_per_key %.4f ms\n", studio);
    const double studioMps = tjbenchMegapixelsPerSecond(home.path(), studioPicture, QStringLiteral("422"));
    if (studioMps > 0) {
        const double theirs = 144.0 * 112.0 / (studioMps * 1e6) * 1000.0;
        std::printf("figure tjbench_422_encode_ms_per_key %.4f ms\n", theirs);
        std::printf("ratio studio_encode_vs_tjbench %.2f\n", studio / theirs);
    }
    controller.close();
    return 0;
}
