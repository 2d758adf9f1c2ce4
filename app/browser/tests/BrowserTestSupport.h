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
#include "app/window/QLNVantrelWindowController.h"
#include "core/log/QLNScriptedAlertPresenter.h"
#include "engines/clips/ClipMarkersDocument.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/testing/PeerTools.h"
#include "session/model/QLNVantrelSession.h"

namespace browsertest
{

inline QString q(const char* s)
{
    return QString::fromUtf8(s);
}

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

class TestLocations : public ExportLocationsManager
{
public:
    TestLocations()
    {
        for (const char* name : {"Server", "Desk"}) {
            owned.push_back(std::make_unique<ExportLocation>());
            owned.back()->setName(q(name));
        }
    }
    QList<ExportLocation*> exportLocations() const override
    {
        QList<ExportLocation*> list;
        for (const auto& l : owned)
            list << l.get();
        return list;
    }
    ExportLocation* defaultExportLocation() const override
    {
        return hasDefault ? owned.front().get() : nullptr;
    }
    std::vector<std::unique_ptr<ExportLocation>> owned;
    bool hasDefault = true;
};

class BrowserFactory : public app::QLNAppObjectFactory
{
public:
    std::unique_ptr<MovieExportController> createMovieExportController() override
    {
        auto made = std::make_unique<CountingExports>();
        exports = made.get();
        return made;
    }
    std::unique_ptr<ExportLocationsManager> createExportLocationsManager() override
    {
        auto made = std::make_unique<TestLocations>();
        locations = made.get();
        return made;
    }
    static inline CountingExports* exports = nullptr;
    static inline TestLocations* locations = nullptr;
};

class BrowserLogLines
{
public:
    BrowserLogLines()
    {
        app::ClipsMarkersViewController::setLogSink([this](const QString& text, qint64 level) {
            std::lock_guard g(m_lock);
            m_lines.append({text, level});
        });
    }
    ~BrowserLogLines() { app::ClipsMarkersViewController::setLogSink({}); }
    QList<std::pair<QString, qint64>> lines() const
    {
        std::lock_guard g(m_lock);
        return m_lines;
    }

private:
    mutable std::mutex m_lock;
    QList<std::pair<QString, qint64>> m_lines;
};

template <typename F> bool waitFor(F&& condition, double seconds)
{
    QElapsedTimer t;
    t.start();
    while (!condition()) {
        if (t.elapsed() > seconds * 1000)
            return false;
        QTest::qWait(10);
    }
    return true;
}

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
