// The Browser under a virtual X server, in a session window as the application makes it, over a
// document of 10 000 clips and markers: a search typed and erased a key at a time (each keystroke
// until the table has repainted), a marker made through the engine controller at the play head
// until it is the selected row, and a full reload after the document is reordered.
#include "BenchDisplay.h"
#include "BenchOptions.h"
#include "BenchStats.h"
#include "app/application/QLNAppObjectFactory.h"
#include "app/browser/ClipsMarkersViewController.h"
#include "app/window/QLNVantrelWindowController.h"
#include "engines/clips/ClipMarkersDocument.h"
#include "engines/controller/QLNEngineController.h"
#include "platform/foundation/UserDefaults.h"
#include "session/model/QLNVantrelSession.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <unistd.h>

namespace
{

// Until the posted work (the main queue, the repaint) has run.
void settle()
{
    QApplication::processEvents(QEventLoop::AllEvents);
    QApplication::sendPostedEvents();
    QApplication::processEvents(QEventLoop::AllEvents);
}

} // namespace

int main(int argc, char** argv)
{
    std::string entriesText = "10000", marksText = "100";
    const int parsed = bench::parseOptions(
        argc, argv,
        "The Browser of a session window over a document of N entries under a virtual X server (started "
        "with xvfb-run when there is no display): search keystrokes, a mark until its row is selected, and "
        "a reload of the reordered document",
        {{"--entries", "N", "clips and markers in the document", &entriesText},
         {"--marks", "M", "markers made through the engine controller", &marksText}});
    if (parsed >= 0)
        return parsed;
    int entries = 0, marks = 0;
    if (!bench::positiveNumber(argv[0], "--entries", entriesText, &entries) ||
        !bench::positiveNumber(argv[0], "--marks", marksText, &marks))
        return 2;
    if (!bench::onXServer(argc, argv, "browser-bench"))
        return 1;
    QStandardPaths::setTestModeEnabled(true);
    QApplication application(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    UserDefaults::standardUserDefaults().setStorePath(dir.filePath(QStringLiteral("defaults.plist")));
    app::QLNAppObjectFactory::install();
    auto session = std::make_unique<QLNVantrelSession>();
    Error error;
    if (!session->createPackageAtURL(QUrl::fromLocalFile(dir.filePath(QStringLiteral("Bench.rpl"))),
                                     &error)) {
        std::fprintf(stderr, "browser-bench: %s\n", qPrintable(error.localizedDescription()));
        return 1;
    }
    session->makeWindowController();
    auto* window = dynamic_cast<app::QLNVantrelWindowController*>(session->windowController());
    if (!window)
        return 1;
    window->showWindow();
    app::ClipsMarkersViewController* browser = window->clipsMarkersViewController();
    auto* document = browser->document();
    // The Browser's own log line per insertion stays out of the measure's way.
    app::ClipsMarkersViewController::setLogSink([](const QString&, qint64) {});

    // Goals, saves, corners and the like, numbered: names a search narrows step by step.
    const QStringList words{QStringLiteral("Goal"), QStringLiteral("Save"),   QStringLiteral("Corner"),
                            QStringLiteral("Foul"), QStringLiteral("Replay"), QStringLiteral("Penalty")};
    QList<engines::ClipMarkerInfoRef> made;
    for (int i = 0; i < entries; ++i) {
        auto e = std::make_shared<engines::ClipMarkerInfo>();
        e->setName(QStringLiteral("%1 %2").arg(words[i % words.size()]).arg(i));
        const bool marker = i % 5 == 4;
        e->setIsMarker(marker);
        e->setInPoint(i * 2.0);
        e->setOutPoint(marker ? i * 2.0 : i * 2.0 + 1.5);
        e->setDocument(document);
        e->setSession(session.get());
        made.append(e);
    }
    QLNIndexSet all;
    all.addIndexesInRange({0, quint64(entries)});
    document->undoManager()->disableUndoRegistration();
    document->insertClipsAndMarkers(made, all);
    document->undoManager()->enableUndoRegistration();
    bench::runEventLoopFor(500);

    // Search keystrokes: "Penalty 1" typed, then erased, four times over.
    const QString typed = QStringLiteral("Penalty 1");
    std::vector<double> keystrokes;
    QElapsedTimer t;
    for (int round = 0; round < 4; ++round) {
        QString text;
        for (const QChar c : typed) {
            text.append(c);
            t.start();
            browser->searchField()->setText(text);
            settle();
            keystrokes.push_back(double(t.nsecsElapsed()) / 1e6);
        }
        while (!text.isEmpty()) {
            text.chop(1);
            t.start();
            browser->searchField()->setText(text);
            settle();
            keystrokes.push_back(double(t.nsecsElapsed()) / 1e6);
        }
    }

    // Marks at the play head until each is the selected row.
    auto* controller = dynamic_cast<engines::QLNEngineController*>(&session->engineController());
    std::vector<double> markToRow;
    for (int i = 0; i < marks && controller; ++i) {
        const qsizetype before = document->count();
        t.start();
        controller->addMarkerWithDisplayName(QStringLiteral("Marker"), true, false, QStringLiteral("Marker"));
        while (true) {
            QApplication::processEvents(QEventLoop::AllEvents);
            const auto selected = browser->selectedClipMarker();
            if (document->count() > before && selected && selected == document->clipsAndMarkers().last())
                break;
            if (t.elapsed() > 5000) {
                std::fprintf(stderr, "browser-bench: the mark never became the selected row\n");
                return 1;
            }
        }
        settle();
        markToRow.push_back(double(t.nsecsElapsed()) / 1e6);
    }

    // A reload after the document is reordered (the rows reset), with the repaint.
    std::vector<double> reloads;
    for (int i = 0; i < 6; ++i) {
        t.start();
        browser->sortByColumn(i % 2 == 0 ? 1 : 0, Qt::AscendingOrder);
        settle();
        reloads.push_back(double(t.nsecsElapsed()) / 1e6);
    }

    std::printf("figure filter_keystroke_ms_p99 %.3f ms\n", bench::percentile(keystrokes, 0.99));
    std::printf("figure filter_keystroke_ms_median %.3f ms\n", bench::percentile(keystrokes, 0.5));
    std::printf("figure mark_to_selected_row_ms %.3f ms\n", bench::percentile(markToRow, 0.5));
    std::printf("figure mark_to_selected_row_ms_p99 %.3f ms\n", bench::percentile(markToRow, 0.99));
    std::printf("figure reload_ms %.3f ms\n", bench::percentile(reloads, 0.5));
    app::ClipsMarkersViewController::setLogSink({});
    session.reset();
    QLNSessionObjectFactory::install(nullptr);
    return 0;
}
