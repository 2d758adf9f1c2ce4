#pragma once
// The session the engine controller's clock asks in the benchmarks that drive its render loop with
// engines of their own (live, every engine in use, in the order they were added), and the
// controller over it.
#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

#include "engines/controller/QLNEngineController.h"
#include "engines/controller/QLNEngineControllerSession.h"
#include "platform/foundation/UserDefaults.h"

namespace bench
{

class EngineSession : public engines::QLNEngineControllerSession
{
public:
    uint64_t mode() const override { return 0; }
    void inUseInputEngines(std::vector<QLNVantrelInputEngineRef>& out) const override
    {
        out.clear();
        for (const auto& e : engines)
            out.push_back(e);
    }
    std::vector<QLNVantrelInputEngine*> inputEngines() const override
    {
        std::vector<QLNVantrelInputEngine*> all;
        for (const auto& e : engines)
            all.push_back(e.get());
        return all;
    }
    double updateOldestEnginesTimestamp() override { return 0; }

    // Filled before the loop starts and left alone while it runs (the clock reads it unguarded).
    std::vector<QLNVantrelInputEngineRef> engines;
};

// A controller in the mode named over session, its live delay 10 frames in defaults (which, like
// the session, must outlive it). Not started.
inline std::unique_ptr<engines::QLNEngineController>
makeController(EngineSession& session, UserDefaults& defaults, const QString& modeName)
{
    defaults.setValue(engines::LiveDelayOffsetInFramesKey, 10);
    auto controller = std::make_unique<engines::QLNEngineController>(nullptr, &defaults);
    controller->setControllerSession(&session);
    controller->setVideoMode(QLNDisplayMode::displayModeWithName(modeName));
    return controller;
}

} // namespace bench
