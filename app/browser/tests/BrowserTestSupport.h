#pragma once
// What the Browser's tests share: a session package of the test's own made by the application's
// factory, whose exports and export locations the test counts and sets, its window with the
// Browser in its slot, the Browser's log lines, and entries made and added to the document.
#include <QApplication>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <mutex>

#include "app/application/QLNAppObjectFactory.h"
#include "app/browser/ClipsMarkersViewController.h"
#include "app/testing/SessionPackageTest.h"
#include "app/window/QLNVantrelWindowController.h"
#include "core/log/QLNScriptedAlertPresenter.h"
#include "engines/clips/ClipMarkersDocument.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/testing/PeerTools.h"
#include "session/model/QLNVantrelSession.h"

namespace browsertest
{

using apptesting::q;
using apptesting::waitFor;

class CountingExports : public MovieExportController
{
public:
    std::shared_ptr<MovieExportSession> exportClips(const MovieExportLists& lists,
                                                    ExportLocation* location) override
    {
        locations.append(location);
        return MovieExportController::exportClips(lists, location);
    }
    QList<ExportLocation*> locations;
};

// Counts the exports and sets the export locations "Server" (the default) and "Desk".
using BrowserFactory = apptesting::ExportsFactory<CountingExports>;

using BrowserLogLines = apptesting::LogLines<&app::ClipsMarkersViewController::setLogSink>;

inline engines::ClipMarkerInfoRef entry(const QString& name, double in, double out, bool marker = false)
{
    auto e = std::make_shared<engines::ClipMarkerInfo>();
    e->setName(name);
    e->setIsMarker(marker);
    e->setInPoint(in);
    e->setOutPoint(marker ? in : out);
    e->setDuration(marker ? 0 : out - in, false);
    return e;
}

} // namespace browsertest
