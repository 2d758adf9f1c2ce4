#pragma once
// The state one render pass shares with the completions of its input engines: a slot per engine,
// the count still to answer and the best match so far. Kept apart from the controller so that a
// completion arriving after the controller has gone still finds it (it holds a reference).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/devices/QLNTimeValue.h"
#include "platform/foundation/Error.h"
#include "session/model/QLNVantrelInputEngine.h"

namespace engines
{

class QLNEngineController;
class QLNEngineControllerInput;

class QLNRenderPassState
{
public:
    struct Slot {
        QLNVantrelInputEngineRef engine;
        QLNEngineControllerInput* input = nullptr;
        bool answered = false;
        // Set when a pass gave up on the engine; cleared when it answers in time again.
        bool stalled = false;
        // The engine's last failure and its log line: a failure repeated pass after pass logs the
        // same line again without making it anew.
        Error lastError;
        QString lastErrorEngineName, lastErrorLine;
    };

    std::mutex lock;
    std::condition_variable answered;
    uint64_t pass = 0; // the pass in progress; completions of others are stale
    bool open = false; // between the requests and the end of the wait
    size_t pending = 0;
    std::vector<Slot> engineSlots;
    double requestedTimeStamp = 0;
    // Best match of this pass: of equally near frames the first engine's (inputs need not agree
    // on timecode, and the one the pass publishes must not follow which engine answered first).
    std::optional<QLNTimeValue> timecode;
    double bestTimeStamp = 0;
    double smallestDistance = 9999999999.0;
    size_t bestSlot = SIZE_MAX;
    // When the latest answer of this pass came.
    std::chrono::steady_clock::time_point lastAnswerAt;
};

} // namespace engines
