// The session package on the main thread: saveConfig runs after every recorded change (a session
// of 16 inputs, 8 outputs and 32 viewers), and opening waits for every input's frame-index load
// (16 loads of 100 ms each, run in parallel). python3's plistlib writes the same dictionary the
// same way (a temporary file beside the target, flushed to the disk and renamed into place) in the
// same run for the ratio.
#include "BenchOptions.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "session/model/QLNSessionObjectFactory.h"
#include "session/model/QLNVantrelSession.h"
#include "session/standins/QLNStandInObjectFactory.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace
{

// An input as its saved dictionary describes it: the size of a real engine entry.
class BenchInputEngine : public QLNVantrelInputEngine
{
public:
    // The dictionary is taken by value and moved in, so the engine keeps its own copy and answers
    // every query below from it.
    explicit BenchInputEngine(QVariantMap dict) : m_dict(std::move(dict)) {}
    QString inputUniqueID() const override
    {
        return m_dict.value(QStringLiteral("InputUniqueID")).toString();
    }
    QVariantMap dictionaryRepresentation() const override { return m_dict; }
    // The saved entry holds a plain path, which is turned into a file URL here;
    // "/recordings/Camera 1.frames" becomes a file: URL with the space handled by Qt.
    QUrl timeStampedFramesURL() const override
    {
        return QUrl::fromLocalFile(m_dict.value(QStringLiteral("FramesURL")).toString());
    }
    // Stands in for reading a frame index: it blocks the calling thread for the time saved in the
    // dictionary. With the defaults, 16 such loads one after another would take 1600 ms, while
    // loads that all overlap take little more than 100 ms, so open_package_ms shows how well they
    // overlap.
    void loadTimeStampedFramesFromFile() override
    {
        QThread::msleep(m_dict.value(QStringLiteral("LoadMilliseconds")).toUInt());
    }

private:
    QVariantMap m_dict;
};

class BenchFactory : public QLNStandInObjectFactory
{
public:
    // Called with a saved entry when a session needs an input engine. The session and the engine
    // controller are not needed, because the bench engine works from the dictionary alone.
    std::unique_ptr<QLNVantrelInputEngine> createInputEngine(const QVariantMap& dict, QLNVantrelSession*,
                                                             QLNEngineController*) override
    {
        return std::make_unique<BenchInputEngine>(dict);
    }
};

// Builds the entry for input i, counted from 0. The number is padded to 12 digits, so i = 3 gives
// an ID ending in 000000000003, while the display names count from 1 ("Camera 4").
// LoadMilliseconds travels through the saved package and comes back as the engine's sleep time
// after a reopening.
QVariantMap engineDictionary(int i, int loadMs)
{
    QVariantMap d{{QStringLiteral("InputUniqueID"),
                   QStringLiteral("A1B2C3D4-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0'))},
                  {QStringLiteral("DisplayName"), QStringLiteral("Camera %1").arg(i + 1)},
                  {QStringLiteral("CustomDisplayName"), QStringLiteral("Cam %1 (wide)").arg(i + 1)},
                  {QStringLiteral("InputDisplayName"), QStringLiteral("Test Signal %1").arg(i + 1)},
                  {QStringLiteral("InputDeviceType"), 2},
                  {QStringLiteral("Enabled"), true},
                  {QStringLiteral("FramesURL"), QStringLiteral("/recordings/Camera %1.frames").arg(i + 1)},
                  {QStringLiteral("LoadMilliseconds"), loadMs},
                  {QStringLiteral("TimecodeOffset"), 0},
                  {QStringLiteral("Destinations"),
                   QVariantList{QVariantMap{
                       {QStringLiteral("DestinationUniqueID"), QStringLiteral("D-%1").arg(i)},
                       {QStringLiteral("DestinationPath"), QStringLiteral("/recordings")},
                       {QStringLiteral("DestinationType"), 0},
                       {QStringLiteral("AudioVideoPresetUniqueID"), QStringLiteral("Apple ProRes 422")}}}}};
    // Filler of mixed types to bring the entry to a realistic size. Odd k gives a real number and
    // even k a boolean: k = 2 is false, k = 3 is 4.5, k = 4 is true.
    for (int k = 0; k < 12; ++k)
        d.insert(QStringLiteral("Setting%1").arg(k),
                 k % 2 ? QVariant(double(k) * 1.5) : QVariant(k % 4 == 0));
    return d;
}

// Works on a copy, so the caller's samples keep their order. For an even count it takes the upper
// of the two middle values: 300 samples give index 150 after sorting. The vector must not be
// empty.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    // Option values stay text until positiveNumber has checked them; the strings set here are the
    // defaults.
    std::string saves = "300", opens = "5", inputs = "16", outputs = "8", pods = "32", loadMs = "100";
    const int parsed = bench::parseOptions(
        argc, argv, "Times saveConfig, opening a package and plistlib writing the same file.",
        {{"--saves", "N", "saveConfig calls timed", &saves},
         {"--opens", "N", "package openings timed", &opens},
         {"--inputs", "N", "input engines in the session", &inputs},
         {"--outputs", "N", "saved outputs", &outputs},
         {"--pods", "N", "viewers", &pods},
         {"--load-ms", "MS", "time of each frame-index load while opening", &loadMs}});
    // A negative result means that the run goes on; any other value is the exit code.
    if (parsed >= 0)
        return parsed;
    int nSaves, nOpens, nInputs, nOutputs, nPods, nLoad;
    const char* p = "session-package-bench";
    // The checks stop at the first value refused, and the run ends with exit code 2 before a
    // session or a file is made.
    if (!bench::positiveNumber(p, "--saves", saves, &nSaves) ||
        !bench::positiveNumber(p, "--opens", opens, &nOpens) ||
        !bench::positiveNumber(p, "--inputs", inputs, &nInputs) ||
        !bench::positiveNumber(p, "--outputs", outputs, &nOutputs) ||
        !bench::positiveNumber(p, "--pods", pods, &nPods) ||
        !bench::positiveNumber(p, "--load-ms", loadMs, &nLoad))
        return 2;

    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    // The defaults are redirected into the temporary folder before the first session exists, so
    // the run works on a store of its own that goes away with the folder.
    UserDefaults::standardUserDefaults().setStorePath(dir.filePath(QStringLiteral("defaults.plist")));
    // Has to be in place before the package is opened again, since that is when saved entries are
    // turned back into engines.
    QLNSessionObjectFactory::install(std::make_unique<BenchFactory>());
    const QString package = dir.filePath(QStringLiteral("Bench.rpl"));

    std::vector<double> saveMs, serialiseMs;
    {
        QLNVantrelSession s;
        for (int i = 0; i < nInputs; ++i)
            s.addInputEngine(std::make_unique<BenchInputEngine>(engineDictionary(i, nLoad)));
        Error e;
        if (!s.createPackageAtURL(QUrl::fromLocalFile(package), &e)) {
            std::fprintf(stderr, "%s: %s\n", p, qPrintable(e.description()));
            return 1;
        }
        // Viewers past the last input get an empty ID. With the defaults, viewers 0 to 15 name an
        // input and 16 to 31 name none.
        for (int i = 0; i < nPods; ++i)
            s.setPodsConfigurationEngineUniqueID(i < nInputs ? QStringLiteral("IN-%1").arg(i) : QString(), i);
        // Outputs as the engines record them.
        QVariantList outs;
        for (int i = 0; i < nOutputs; ++i)
            outs.append(
                QVariantMap{{QStringLiteral("OutputUniqueID"), QStringLiteral("OUT-%1").arg(i)},
                            {QStringLiteral("SourceUniqueID"), QStringLiteral("IN-%1").arg(i)},
                            {QStringLiteral("CustomOutputDisplayName"), QStringLiteral("Output %1").arg(i)},
                            {QStringLiteral("Enabled"), true}});
        // The outputs are put into the session's dictionary and the config file is written
        // directly, because this session holds no output engines that could record them itself.
        QVariantMap config = s.dictionaryRepresentation();
        config.insert(Outputs, outs);
        PropertyList::writeFile(QDir(package).filePath(QLNVantrelSession::kConfigFileName), config);
        s.closeSession();
    }
    {
        // Reopened so that the outputs are the session's own.
        Error e;
        auto s = QLNVantrelSession::openSession(QUrl::fromLocalFile(package), &e, {{Resume, true}});
        // Runs what the opening left queued before the timed loops start; those loops do not
        // return to the event loop themselves.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        for (int i = 0; i < nSaves; ++i) {
            QElapsedTimer t;
            t.start();
            // The timer covers this call alone, so anything it might leave for the event loop is
            // not part of the figure.
            s->saveConfig();
            saveMs.push_back(double(t.nsecsElapsed()) / 1e6);
        }
        // The main thread's own share: building the dictionary and its XML (the rest is the disk).
        for (int i = 0; i < nSaves; ++i) {
            QElapsedTimer t;
            t.start();
            const QByteArray xml = PropertyList::toXml(s->dictionaryRepresentation());
            // The time is taken before the check on the result, so only the dictionary and its XML
            // are counted. An empty result ends the run, as its timing would mean nothing.
            serialiseMs.push_back(double(t.nsecsElapsed()) / 1e6);
            if (xml.isEmpty())
                return 1;
        }
    }

    std::vector<double> openMs;
    for (int i = 0; i < nOpens; ++i) {
        QElapsedTimer t;
        t.start();
        Error e;
        auto s = QLNVantrelSession::openSession(QUrl::fromLocalFile(package), &e);
        // Read as soon as the opening returns. Running the queued events and destroying the
        // session at the end of the pass stay outside the figure.
        openMs.push_back(double(t.nsecsElapsed()) / 1e6);
        QCoreApplication::processEvents();
    }

    // plistlib: the same dictionary (read from our file), XML, temporary file + sync + rename.
    const char* script = R"PY(
import os, plistlib, sys, time
src, n = sys.argv[1], int(sys.argv[2])
d = plistlib.load(open(src, "rb"))
target = os.path.join(os.path.dirname(src), "plistlib.plist")
times = []
for _ in range(n):
    t = time.perf_counter()
    tmp = target + ".tmp"
    with open(tmp, "wb") as f:
        plistlib.dump(d, f, fmt=plistlib.FMT_XML)
        f.flush()
        os.fsync(f.fileno())
    os.replace(tmp, target)
    times.append((time.perf_counter() - t) * 1000)
times.sort()
print(times[len(times) // 2])
)PY";
    QProcess py;
    // The arguments go to python3 without a shell, so the path needs no quoting. With -c the
    // script finds the config file in sys.argv[1] and the number of writes in sys.argv[2]; it
    // prints its median picked the same way as median() does.
    py.start(QStringLiteral("/usr/bin/python3"),
             {QStringLiteral("-c"), QString::fromLatin1(script),
              QDir(package).filePath(QLNVantrelSession::kConfigFileName), QString::number(nSaves)});
    // Zero stands for "no result": it stays when python3 is missing, fails or takes over 120
    // seconds for all its writes, and text that is no number also converts to it. The plistlib
    // figure and the ratio are then left out, but the bench still succeeds.
    double plistlibMs = 0;
    if (py.waitForFinished(120000) && py.exitCode() == 0)
        plistlibMs = py.readAllStandardOutput().trimmed().toDouble();
    else
        std::fprintf(stderr, "%s: python3 failed: %s\n", p, py.readAllStandardError().constData());

    const double save = median(saveMs);
    std::printf("figure save_config_ms %.3f ms\n", save);
    std::printf("figure save_config_serialise_ms %.3f ms\n", median(serialiseMs));
    std::printf("figure open_package_ms %.1f ms\n", median(openMs));
    if (plistlibMs > 0) {
        std::printf("figure plistlib_dump_ms %.3f ms\n", plistlibMs);
        // Above 1 means that saveConfig is the slower one: 3 ms against 2 ms prints 1.50.
        std::printf("ratio save_vs_plistlib_dump %.2f\n", save / plistlibMs);
    }
    // Every session has gone out of scope by now, so none is left that could still ask the factory
    // for an object.
    QLNSessionObjectFactory::install(nullptr);
    return 0;
}
