#pragma once
// What the engine controller's clock asks of its session: the mode, the engines to render, the
// input engines in session order and the oldest recorded time stamp. The controller answers
// these from its QLNVantrelSession; a test or benchmark installs its own.
#include <cstdint>
#include <vector>

#include "session/model/QLNVantrelInputEngine.h"

namespace engines
{

class QLNEngineControllerSession
{
public:
    virtual ~QLNEngineControllerSession() = default;
    // 0 live, 1 archive, 2 fake live.
    virtual uint64_t mode() const = 0;
    // Enabled engines used by an output or shown in a pod, in session order (the list is
    // cleared first; each comes with a reference, so the pass may use it after the call).
    virtual void inUseInputEngines(std::vector<QLNVantrelInputEngineRef>& engines) const = 0;
    // Every input engine, in session order.
    virtual std::vector<::QLNVantrelInputEngine*> inputEngines() const = 0;
    // Recomputes and answers the smallest oldest written time stamp of the input engines.
    virtual double updateOldestEnginesTimestamp() = 0;
};

} // namespace engines
