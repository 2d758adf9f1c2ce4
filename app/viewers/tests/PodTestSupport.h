/*
 * Lets pod tests run with neither a real grid nor real engines. A pod reports to its delegate,
 * which tallies the calls in public fields; the test reads these back and sets the visibilities
 * and the window that the pod asks for. Binding stores the pod in the engine's slot, through which
 * other threads may push while the main thread rebinds.
 */
#pragma once
// A counting stand-in for the pods grid, and an engine that binds to pods the way the engines do
// (through their guarded pod slot).
#include <QObject>
#include <QTest>
#include <atomic>

#include "app/viewers/PodViewController.h"

namespace podtest
{

class CountingGrid : public app::PodViewController_Delegate
{
public:
    int selections = 0, altClicks = 0, selectPods = 0, startResizes = 0, stopResizes = 0, drops = 0;
    QList<QSizeF> desiredSizes;
    // Both start at 2, which shows the overlays with or without the pointer over the pod.
    int vuVisibility = 2, headerVisibility = 2;
    ::QLNVantrelWindowController* window = nullptr;
    void selectionDidChange() override { ++selections; }
    void selectPod(app::PodViewController*) override { ++selectPods; }
    void altClickOnPod(app::PodViewController*) override { ++altClicks; }
    void setDesiredPodsSize(QSizeF s) override { desiredSizes << s; }
    void startResizing() override { ++startResizes; }
    void stopResizing() override { ++stopResizes; }
    bool podViewControllerPerformDragOperation(app::PodViewController*, QDropEvent*) override
    {
        // Counts the drop and accepts it, so a false answer in a test comes from the view and not
        // from here.
        return ++drops, true;
    }
    ::QLNVantrelWindowController* vantrelWindowController() const override { return window; }
    int vuMeterVisibility() const override { return vuVisibility; }
    int headerAndFooterOverlayVisibility() const override { return headerVisibility; }
};

class FakeEngine : public QObject, public engines::QLNInOutEngine
{
public:
    explicit FakeEngine(QString id, bool output = false) : m_id(std::move(id)), m_output(output) {}
    QString displayName() const override { return m_id; }
    QString inputOrOutputUniqueID() const override { return m_id; }
    QLNDisplayModeRef displayMode() const override { return nullptr; }
    QLNVantrelSession* session() const override { return nullptr; }
    void setPod(PodViewController* pod) override { slot.store(pod); }
    PodViewController* pod() const override { return slot.load(); }
    void setPreviewAudioVolume(double v) override { volume = v; }
    void addWarning(const QString&) override {}
    bool isOutput() const override { return m_output; }
    bool isEnabled() const override { return true; }
    bool hasWarnings() const override { return !warning.isEmpty(); }
    QString warningString() const override { return warning; }
    int recordingStatus() const override { return 0; }
    void gotoPreviousAvailableFrame() override {}
    void gotoNextAvailableFrame() override {}

    // Public so that a test's threads can push through it.
    engines::QLNEnginePodSlot slot;
    // Starts at -1 so that a test can tell a volume never set from one set to 0.
    std::atomic<double> volume{-1};
    QString warning;

private:
    QString m_id;
    bool m_output;
};

} // namespace podtest
