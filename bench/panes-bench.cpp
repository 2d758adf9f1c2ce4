// The inputs pane offscreen over 64 engines: each step renames one engine and toggles its enabled
// state, and the pane re-sorts its rows and gives them their cells again. Timed from the change
// to the pane showing it (the event loop drained), the 99th percentile against one interface
// frame at 60 Hz.
#include "BenchOptions.h"
#include "BenchStats.h"
#include "platform/foundation/UserDefaults.h"
#include "session/model/QLNVantrelInputEngine.h"
#include "session/model/QLNVantrelSession.h"
#include "session/ui/panes/InputsViewController.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>
#include <random>
#include <vector>

namespace
{

// An engine with a name and nothing behind it: the pane's work alone is measured.
class NamedEngine : public QLNVantrelInputEngine
{
public:
    explicit NamedEngine(int n)
        : m_id(QStringLiteral("bench-%1").arg(n)), m_name(QStringLiteral("Input %1").arg(n))
    {
    }
    QString inputUniqueID() const override { return m_id; }
    QString displayName() const override { return m_name; }
    QVariantMap dictionaryRepresentation() const override
    {
        return {{QStringLiteral("InputUniqueID"), m_id}};
    }
    QString customInputDisplayName() const override { return m_name; }
    void setCustomInputDisplayName(const QString& name) override
    {
        m_name = name;
        emit displayNameChanged();
    }

private:
    QString m_id;
    QString m_name;
};

} // namespace

int main(int argc, char** argv)
{
    std::string steps = "400";
    std::string engines = "64";
    const int parsed = bench::parseOptions(
        argc, argv,
        "Renames and toggles engines of an offscreen inputs pane and times each rearrangement of its rows.",
        {{"--steps", "N", "renames timed", &steps}, {"--engines", "N", "engines in the session", &engines}});
    if (parsed >= 0)
        return parsed;
    int nSteps = 0, nEngines = 0;
    if (!bench::positiveNumber("panes-bench", "--steps", steps, &nSteps) ||
        !bench::positiveNumber("panes-bench", "--engines", engines, &nEngines))
        return 2;

    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    UserDefaults::standardUserDefaults().setStorePath(dir.filePath(QStringLiteral("defaults.plist")));

    QLNVantrelSession session;
    session.setMode(QLNVantrelSession::FakeLiveMode); // every engine listed, without devices
    std::vector<NamedEngine*> list;
    for (int i = 0; i < nEngines; ++i) {
        auto e = std::make_unique<NamedEngine>(i);
        list.push_back(e.get());
        session.addInputEngine(std::move(e));
    }
    InputsViewController pane;
    pane.setSession(&session);
    pane.resize(320, 900);
    pane.show();
    QCoreApplication::processEvents();
    if (pane.inputsArrayController().rowCount() != nEngines) {
        std::fprintf(stderr, "panes-bench: %d rows for %d engines\n", pane.inputsArrayController().rowCount(),
                     nEngines);
        return 1;
    }

    std::mt19937 random(7);
    std::vector<double> ms;
    QElapsedTimer clock;
    for (int step = 0; step < nSteps; ++step) {
        NamedEngine* e = list[size_t(step) % list.size()];
        const uint64_t before = pane.inputsArrayController().rearrangeCount();
        clock.start();
        e->setCustomInputDisplayName(QStringLiteral("Cam %1").arg(random() % 1000));
        e->setEnabled(!e->isEnabled());
        while (pane.inputsArrayController().rearrangeCount() == before)
            QCoreApplication::processEvents();
        QCoreApplication::processEvents(); // the cells' own refreshes
        ms.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    std::printf("figure pane_rearrange_ms_p50 %.2f ms\n", bench::percentile(ms, 0.5));
    std::printf("figure pane_rearrange_ms_p99 %.2f ms\n", bench::percentile(ms, 0.99));
    pane.setSession(nullptr);
    return 0;
}
