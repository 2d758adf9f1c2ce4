// The clips-and-markers document at the size of a long day: saving and loading 10 000 clips and
// markers beside Python's plistlib writing and reading the same file, and a mark in that
// completes a clip (named uniquely against every entry) on the main thread.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "BenchOptions.h"
#include "engines/clips/ClipMarkerCategory.h"
#include "engines/clips/ClipMarkersDocument.h"
#include "engines/controller/QLNEngineController.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"

namespace
{

// A live session holding only the document.
class DocumentSession : public engines::QLNEngineControllerSession
{
public:
    uint64_t mode() const override { return 0; }
    void inUseInputEngines(std::vector<QLNVantrelInputEngineRef>& engines) const override { engines.clear(); }
    std::vector<::QLNVantrelInputEngine*> inputEngines() const override { return {}; }
    double updateOldestEnginesTimestamp() override { return 0; }
    engines::ClipMarkersDocument* clipsAndMarkersDocument() const override { return document; }
    // Not owned: main points it at its own document, which has to outlive the session.
    engines::ClipMarkersDocument* document = nullptr;
};

// Fills the empty document in one insert with entries that start 2 s apart from 10 s on. Every
// third one is a marker, so 10 000 entries make 6667 clips and 3333 markers.
void fill(engines::ClipMarkersDocument& doc, int count)
{
    QList<engines::ClipMarkerInfoRef> entries;
    QLNIndexSet indexes;
    for (int i = 0; i < count; ++i) {
        auto e = std::make_shared<engines::ClipMarkerInfo>();
        const double t = 10.0 + i * 2.0;
        // t is a whole number of seconds, so the frame count is exact: entry 3 starts at 16 s,
        // frame 400 at 25 fps.
        const QLNTimeValue in(int32_t(t * 25), 25, false);
        if (i % 3 == 2) {
            e->setIsMarker(true);
            e->setName(QStringLiteral("Marker %1").arg(i));
            e->setCategoryNamed(engines::ClipMarkerCategoryMarkerName);
            e->setInPoint(t, in);
        } else {
            // Entry 0 takes the bare name "Clip" so that the marks in at the end, which ask for
            // that same name, collide with it and have to search for a free one.
            e->setName(i == 0 ? QStringLiteral("Clip") : QStringLiteral("Clip %1").arg(i));
            e->setCategoryNamed(engines::ClipMarkerCategoryClipName);
            e->setDefaultInputUniqueID(QStringLiteral("CAM-%1").arg(i % 4));
            e->setInPoint(t, in);
            // 1.5 s is 37.5 frames at 25 fps; the timecode uses the 37 whole ones. The clip ends
            // half a second before the next entry starts.
            e->setOutPoint(t + 1.5, in.timecodeByAddingFrameCount(37));
        }
        entries.append(e);
    }
    // One index per entry, 0 to count - 1, in the order of the list.
    indexes.addIndexesInRange({0, quint64(count)});
    doc.insertClipsAndMarkers(entries, indexes);
}

// Takes a copy, so the caller's samples keep their order. An even number of samples gives the
// upper of the two middle ones, the same pick as the Python script's. Needs at least one sample.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Nearest rank without interpolation: 300 samples at 0.99 give 296.01 + 0.5, so index 296, the
// fourth largest. An empty vector would make size() - 1 wrap around, so at least one sample is
// needed here too.
double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

} // namespace

int main(int argc, char** argv)
{
    std::string entriesText = "10000", runsText = "5", marksText = "300";
    const int parsed = bench::parseOptions(
        argc, argv,
        "Saves and loads the clips-and-markers document beside Python's plistlib and times a mark in.\n"
        "prints: figure document_save, document_load (ms), mark_in (us, median), mark_in_p99 (us);\n"
        "ratio save_vs_plistlib, load_vs_plistlib (ours over plistlib's; 1 or less is the target)",
        {{"--entries", "N", "clips and markers in the document", &entriesText},
         {"--runs", "N", "saves and loads timed (the median is printed)", &runsText},
         {"--marks", "N", "clips completed by a mark in", &marksText}});
    // A negative result means carry on; anything else is the exit code.
    if (parsed >= 0)
        return parsed;
    // atoi gives 0 for text that is not a number, which becomes 1 here. The lower bound of 1 also
    // keeps the sample vectors from being empty when median and percentile index them.
    const int count = std::max(1, std::atoi(entriesText.c_str()));
    const int runs = std::max(1, std::atoi(runsText.c_str()));
    const int marks = std::max(1, std::atoi(marksText.c_str()));

    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "clips-bench: no temporary folder\n");
        return 1;
    }
    const QString path = dir.filePath(QStringLiteral("Clips and Markers.plist"));
    const QUrl url = QUrl::fromLocalFile(path);

    engines::ClipMarkersDocument doc;
    // The bulk insert is kept out of the undo history; registration must be back on before the
    // marks, which are timed with it enabled.
    doc.undoManager()->disableUndoRegistration();
    fill(doc, count);
    doc.undoManager()->enableUndoRegistration();

    std::vector<double> saves, loads;
    // Each pass writes to the same path. The file left by the last one is the input for the loads,
    // the bare parse and plistlib.
    for (int r = 0; r < runs; ++r) {
        QElapsedTimer t;
        t.start();
        Error error;
        if (!doc.writeToURL(url, engines::ClipMarkersDocument::fileType(), &error)) {
            std::fprintf(stderr, "clips-bench: save failed: %s\n", qPrintable(error.description()));
            return 1;
        }
        saves.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    for (int r = 0; r < runs; ++r) {
        // A new document for each pass, built before the timer starts, so that every load begins
        // empty and construction is not counted.
        engines::ClipMarkersDocument loaded;
        QElapsedTimer t;
        t.start();
        Error error;
        if (!loaded.readFromURL(url, engines::ClipMarkersDocument::fileType(), &error) ||
            loaded.count() != count) {
            std::fprintf(stderr, "clips-bench: load failed: %s\n", qPrintable(error.description()));
            return 1;
        }
        loads.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    // The property-list parse alone: what the load spends beyond it makes the entries.
    std::vector<double> parses;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 1;
    // Read once outside the timer, so the parse figure holds no file access.
    const QByteArray bytes = file.readAll();
    for (int r = 0; r < runs; ++r) {
        QElapsedTimer t;
        t.start();
        const QVariant root = PropertyList::fromData(bytes);
        parses.push_back(double(t.nsecsElapsed()) / 1e6);
        // A root that is not a list converts to an empty one, and count is at least 1, so a failed
        // parse ends the run here. The conversion comes after the sample is taken.
        if (root.toList().size() != count)
            return 1;
    }
    const double save = median(saves), load = median(loads);
    std::printf("figure document_save %.2f ms\n", save);
    std::printf("figure document_load %.2f ms\n", load);
    std::printf("figure document_parse %.2f ms\n", median(parses));

    // plistlib reading and writing the same file, timed inside Python (no start-up).
    QProcess python;
    // With -c, sys.argv[0] is "-c" itself, so the arguments after the script start at 1: input,
    // output, runs, entry count. The dump goes to a second file and leaves the input untouched.
    // The script prints two medians in milliseconds, load first.
    python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QStringLiteral(R"(
import plistlib, sys, time
path, out, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
loads, dumps = [], []
for _ in range(runs):
    t = time.perf_counter(); root = plistlib.load(open(path, 'rb')); loads.append(time.perf_counter() - t)
    assert len(root) == int(sys.argv[4])
    t = time.perf_counter()
    with open(out, 'wb') as f: plistlib.dump(root, f, fmt=plistlib.FMT_XML)
    dumps.append(time.perf_counter() - t)
print(sorted(loads)[len(loads) // 2] * 1000, sorted(dumps)[len(dumps) // 2] * 1000)
)"),
                                                      path, dir.filePath(QStringLiteral("plistlib.plist")),
                                                      QString::number(runs), QString::number(count)});
    // Waits up to ten minutes. If Python is missing or fails, only the comparison is dropped: the
    // marks below still run and the exit code does not change.
    if (python.waitForStarted() && python.waitForFinished(600000) && python.exitCode() == 0) {
        const QStringList parts = QString::fromUtf8(python.readAllStandardOutput()).trimmed().split(' ');
        const double pyLoad = parts.value(0).toDouble(), pyDump = parts.value(1).toDouble();
        std::printf("figure plistlib_load %.2f ms\n", pyLoad);
        std::printf("figure plistlib_save %.2f ms\n", pyDump);
        // A missing or unreadable number parses as 0, so this also guards the divisions.
        if (pyDump > 0 && pyLoad > 0) {
            std::printf("ratio save_vs_plistlib %.3f\n", save / pyDump);
            std::printf("ratio load_vs_plistlib %.3f\n", load / pyLoad);
        }
    } else {
        std::fprintf(stderr, "clips-bench: python3 plistlib did not run: %s\n",
                     python.readAllStandardError().constData());
    }

    // Mark out, then mark in before it: the mark in completes the clip, names it uniquely
    // ("Clip" is taken, so "Clip N") and adds its copy to the document.
    UserDefaults defaults{QString()};
    // Declared before the controller so that it is destroyed after it, as the controller is handed
    // its address.
    DocumentSession session;
    session.document = &doc;
    engines::QLNEngineController controller(nullptr, &defaults);
    controller.setControllerSession(&session);
    // The 25 fps mode matches the frame rate of the timecodes fed in below.
    controller.setVideoMode(QLNDisplayMode::displayModeWithName(QStringLiteral("1080p25")));
    QLNTimecodeSource& history = controller.timecodeSource();
    std::vector<double> markIns;
    // The first free slot after the filled entries: with 10 000 of them the last starts at 20008 s
    // and the marks begin at 20010 s.
    double t = 10.0 + count * 2.0;
    for (int i = 0; i < marks; ++i) {
        // The later timecode goes in first, for the mark out at t + 2; the earlier one follows for
        // the mark in at t. Only the mark in is timed. Stepping t by 4 keeps the 2 s clips apart:
        // 20010 to 20012, then 20014 to 20016.
        history.addSMPTEValue(QLNTimeValue(int32_t((t + 2) * 25), 25, false, t + 2, 0));
        controller.markOutAtLiveTime(true);
        history.addSMPTEValue(QLNTimeValue(int32_t(t * 25), 25, false, t, 0));
        QElapsedTimer timer;
        timer.start();
        controller.markInAtLiveTime(true, QString(), QStringLiteral("Clip"), true, QString());
        markIns.push_back(double(timer.nsecsElapsed()) / 1e3);
        doc.undoManager()->checkpoint();
        t += 4;
    }
    // Each round must have added exactly one entry, 10 300 in all by default. Otherwise the
    // timings cover marks that completed no clip, and they are not printed.
    if (doc.count() != count + marks) {
        std::fprintf(stderr, "clips-bench: %lld entries after the marks, expected %d\n",
                     qlonglong(doc.count()), count + marks);
        return 1;
    }
    std::printf("figure mark_in %.1f us\n", median(markIns));
    std::printf("figure mark_in_p99 %.1f us\n", percentile(markIns, 0.99));
    return 0;
}
