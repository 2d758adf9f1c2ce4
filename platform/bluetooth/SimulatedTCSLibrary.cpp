/*
 * Answers the library's C calls from one shared state that the SimulatedTCS functions script and
 * read back. Reports from the host are recorded there under a mutex, while the fixed frame and the
 * live flag are atomics, so frame queries take no lock. In the other direction, the script
 * functions copy the latest Init record with host() and call through its table once the mutex is
 * released, because a host callback may come straight back into these entry points. A frame query
 * is answered from the running clock if there is one, otherwise from the fixed frame.
 */
#include "platform/bluetooth/SimulatedTCSLibrary.h"

#include <QMap>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>

namespace
{

// A peripheral workspace as the simulated library lays it out.
struct Workspace {
    uint32_t magic;
    uint32_t handle;
    void* hostData;
};
// Marks a workspace that TCSBlePeripheral_Init has filled in; workspaceOf() compares it before the
// handle is used.
constexpr uint32_t kMagic = 0x54435342;

struct State {
    std::mutex lock;
    QList<SimulatedTCS::InitCall> inits;
    // Bits 0 to 31 hold hours, minutes, seconds and frames from the low byte up, bits 32 to 47 the
    // rate code and bits 48 to 55 the quality: setFrame(1, 2, 3, 4, 3, 250) stores
    // 0x00FA000304030201.
    std::atomic<uint64_t> packedFrame{0};
    std::atomic<bool> live{false};
    std::atomic<bool> clockRunning{false};
    // The clock fields are plain values: runClock() writes them before it raises clockRunning, and
    // TCSBleManager_FrameFor goes to them only after seeing that flag.
    uint64_t clockStart = 0;
    int64_t clockFrame = 0;
    uint32_t clockCode = 0;
    uint8_t clockQuality = 0;
    bool connectNew = true;
    int ticks = 0;
    int pairingActions = 0;
    QList<SimulatedTCS::Update> updates;
    QMap<uint32_t, SimulatedTCS::PeripheralEvents> events;
    QList<uint32_t> handles;
    std::array<QByteArray, 12> cxtics;
    QByteArray service;
    State() { resetLocked(); }
    // The caller holds the lock, except for the constructor, which runs before state() has handed
    // the object to anyone.
    void resetLocked()
    {
        inits.clear();
        packedFrame = uint64_t(0xFFFF) << 32; // no timecode
        clockRunning = false;
        live = false;
        connectNew = true;
        ticks = 0;
        pairingActions = 0;
        updates.clear();
        events.clear();
        handles.clear();
        service = QByteArrayLiteral("6a1e0000-7c4b-4d2e-9b1f-1d0c0ffee000");
        // Ids count from 0 but the UUIDs from 1: id 0 gives 6a1e0001 and id 11 gives 6a1e000c,
        // which leaves 6a1e0000 to the service.
        for (size_t i = 0; i < cxtics.size(); ++i)
            cxtics[i] = QStringLiteral("6a1e%1-7c4b-4d2e-9b1f-1d0c0ffee000")
                            .arg(i + 1, 4, 16, QLatin1Char('0'))
                            .toLatin1();
    }
};

State& state()
{
    static State s;
    return s;
}

// Returns a copy so that the lock ends here and not after the callback. The result is empty before
// the first Init, and also when the latest Init passed a null table, even if an earlier one had a
// table.
std::optional<SimulatedTCS::InitCall> host()
{
    std::lock_guard g(state().lock);
    if (state().inits.isEmpty() || !state().inits.back().host)
        return std::nullopt;
    return state().inits.back();
}

Workspace* workspaceOf(void* w)
{
    auto* ws = static_cast<Workspace*>(w);
    return ws && ws->magic == kMagic ? ws : nullptr;
}

// The member pointer picks the counter to raise. A handle's first event creates its entry with all
// counters at zero; a null or unmarked workspace counts nothing.
void countEvent(void* w, int SimulatedTCS::PeripheralEvents::*field)
{
    if (auto* ws = workspaceOf(w)) {
        std::lock_guard g(state().lock);
        ++(state().events[ws->handle].*field);
    }
}

} // namespace

extern "C" {

// The text stays owned by the state and reset() replaces it, so a caller that needs it longer has
// to copy it. Ids from 12 up give an empty string.
const char* TCSBleManager_StringForCxticId(uint32_t id)
{
    return id < 12 ? state().cxtics[id].constData() : "";
}

const char* TCSBleManager_StringForServiceId()
{
    return state().service.constData();
}

void TCSBleManager_Init(const TCSHost* host, uint32_t storedBcid, uint32_t storedCcid, void* hostData)
{
    std::lock_guard g(state().lock);
    // Only the table's address is kept, so the host's table and data must outlive every call made
    // through this record.
    state().inits << SimulatedTCS::InitCall{host, storedBcid, storedCcid, hostData};
}

void TCSBleManager_OneSecondTick()
{
    std::lock_guard g(state().lock);
    ++state().ticks;
}

TCSFrame TCSBleManager_FrameFor(uint64_t hostNanoseconds, int32_t)
{
    // A running clock wins over the fixed frame: a setFrame() made after runClock() shows only
    // once reset() has stopped the clock and the frame is set again.
    if (state().clockRunning.load(std::memory_order_acquire))
        return SimulatedTCS::clockFrameAt(hostNanoseconds);
    // Asked on every capture thread: the scripted frame is one word, read without a lock.
    const uint64_t w = state().packedFrame.load(std::memory_order_acquire);
    TCSFrame f{};
    f.hours = uint8_t(w);
    f.minutes = uint8_t(w >> 8);
    f.seconds = uint8_t(w >> 16);
    f.frames = uint8_t(w >> 24);
    // 0xFFFF in the 16-bit field is the mark for no timecode and leaves here as 255, the value the
    // host tests for.
    f.rateCode = uint32_t((w >> 32) & 0xFFFF) == 0xFFFF ? 255u : uint32_t((w >> 32) & 0xFFFF);
    f.quality = uint8_t(w >> 48);
    return f;
}

bool TCSBleManager_TimecodeIsLive()
{
    return state().live.load(std::memory_order_acquire);
}

void TCSBleManager_DoPairingUiAction()
{
    std::lock_guard g(state().lock);
    ++state().pairingActions;
}

size_t TCSBlePeripheral_SizeOf()
{
    return sizeof(Workspace);
}

void TCSBlePeripheral_Init(void* workspace, uint32_t handle, void* hostData)
{
    // The caller provides at least TCSBlePeripheral_SizeOf() bytes. They are filled in before the
    // connect request below, so the host may report the connection from inside that callback.
    auto* ws = static_cast<Workspace*>(workspace);
    ws->magic = kMagic;
    ws->handle = handle;
    ws->hostData = hostData;
    bool connect;
    {
        std::lock_guard g(state().lock);
        state().handles << handle;
        connect = state().connectNew;
    }
    // Kept outside the locked block: connectPeripheral() takes the same non-recursive mutex
    // through host() and would deadlock under it.
    if (connect)
        SimulatedTCS::connectPeripheral(handle);
}

void TCSBlePeripheral_DidConnect(void* workspace)
{
    countEvent(workspace, &SimulatedTCS::PeripheralEvents::connected);
}

void TCSBlePeripheral_DidDisconnect(void* workspace)
{
    countEvent(workspace, &SimulatedTCS::PeripheralEvents::disconnected);
}

void TCSBlePeripheral_DidFailToConnect(void* workspace)
{
    countEvent(workspace, &SimulatedTCS::PeripheralEvents::failedToConnect);
}

void TCSBlePeripheral_DidUpdateValue(void* workspace, uint32_t id, uint8_t length, const uint8_t* bytes,
                                     uint64_t hostNanoseconds)
{
    if (auto* ws = workspaceOf(workspace)) {
        std::lock_guard g(state().lock);
        // The bytes are copied, so the host's buffer need only last for this call.
        state().updates << SimulatedTCS::Update{
            ws->handle, id, QByteArray(reinterpret_cast<const char*>(bytes), length), hostNanoseconds};
    }
}

void TCSBlePeripheral_DidFailToReadValue(void* workspace)
{
    countEvent(workspace, &SimulatedTCS::PeripheralEvents::failedToRead);
}

void TCSBlePeripheral_DidWriteValue(void* workspace)
{
    countEvent(workspace, &SimulatedTCS::PeripheralEvents::written);
}

void TCSBlePeripheral_DidFailToWriteValue(void* workspace)
{
    countEvent(workspace, &SimulatedTCS::PeripheralEvents::failedToWrite);
}
}

namespace SimulatedTCS
{

void reset()
{
    std::lock_guard g(state().lock);
    state().resetLocked();
}

QString serviceUuid()
{
    return QString::fromLatin1(TCSBleManager_StringForServiceId());
}

QString characteristicUuid(uint32_t id)
{
    return QString::fromLatin1(TCSBleManager_StringForCxticId(id));
}

void setFrame(int hours, int minutes, int seconds, int frames, uint32_t rateCode, uint8_t quality)
{
    // A larger code would spill into the quality bits, so it becomes the mark for no timecode.
    const uint64_t code = rateCode >= 0xFFFF ? 0xFFFF : rateCode;
    // A single store, so that a capture thread sees the old frame or the new one and never a mix
    // of both.
    state().packedFrame.store(uint64_t(uint8_t(hours)) | uint64_t(uint8_t(minutes)) << 8 |
                                  uint64_t(uint8_t(seconds)) << 16 | uint64_t(uint8_t(frames)) << 24 |
                                  code << 32 | uint64_t(quality) << 48,
                              std::memory_order_release);
}

void setLive(bool live)
{
    state().live.store(live, std::memory_order_release);
}

void runClock(uint64_t startNanoseconds, int64_t startFrame, uint32_t rateCode, uint8_t quality)
{
    // The flag is down while the fields change; the release store at the end publishes them to the
    // acquire load in TCSBleManager_FrameFor.
    state().clockRunning = false;
    state().clockStart = startNanoseconds;
    state().clockFrame = startFrame;
    state().clockCode = rateCode;
    state().clockQuality = quality;
    state().clockRunning.store(true, std::memory_order_release);
}

TCSFrame clockFrameAt(uint64_t hostNanoseconds)
{
    // The code's counting: base frames a second, drop frame skipping 2 labels a minute but
    // every tenth; 1000/1001 rates run that much slower against the host clock.
    const uint32_t code = state().clockCode;
    const int base = code == 1 || code == 2 ? 24 : code >= 3 && code <= 6 ? 30 : 25;
    const bool slow = code == 1 || code == 3 || code == 4;
    const bool drop = code == 4 || code == 6;
    // Codes 3 and 4 give 30000/1001, about 29.97 frames a second, so one second after the start 29
    // whole frames have passed.
    const double rate = slow ? base * 1000.0 / 1001.0 : double(base);
    // The unsigned difference is reread as signed, so a host time before the start gives a
    // negative value and counts backwards.
    const double elapsed = double(int64_t(hostNanoseconds - state().clockStart)) / 1e9;
    // The tiny addend keeps a product that rounding left just under a whole frame from being
    // floored to the frame before.
    int64_t n = state().clockFrame + int64_t(std::floor(elapsed * rate + 1e-9));
    if (drop) {
        // Frame count to label count (drop frame at 30).
        const int64_t per10 = 17982, perMinute = 1798;
        // Frame 1799 stays 1799, label 00:00:59:29. Frame 1800 has m = 1800, gains 2 and becomes
        // 1802, label 00:01:00:02. Frame 17982 has d = 1, gains 18 and becomes 18000, label
        // 00:10:00:00.
        const int64_t d = n / per10, m = n % per10;
        n += 18 * d + (m > 2 ? 2 * ((m - 2) / perMinute) : 0);
    }
    const int64_t perDay = int64_t(base) * 86400;
    // Wraps at midnight in both directions; the second modulo is for negative counts. At 25
    // frames, -1 becomes 2159999, label 23:59:59:24.
    n = ((n % perDay) + perDay) % perDay;
    TCSFrame f{};
    f.frames = uint8_t(n % base);
    const int64_t s = n / base;
    f.seconds = uint8_t(s % 60);
    f.minutes = uint8_t((s / 60) % 60);
    f.hours = uint8_t(s / 3600);
    f.rateCode = code;
    f.quality = state().clockQuality;
    return f;
}

void setConnectsNewPeripherals(bool on)
{
    std::lock_guard g(state().lock);
    state().connectNew = on;
}

QList<InitCall> initCalls()
{
    std::lock_guard g(state().lock);
    return state().inits;
}

int tickCount()
{
    std::lock_guard g(state().lock);
    return state().ticks;
}

int pairingActions()
{
    std::lock_guard g(state().lock);
    return state().pairingActions;
}

QList<Update> updates()
{
    std::lock_guard g(state().lock);
    return state().updates;
}

PeripheralEvents eventsOf(uint32_t handle)
{
    std::lock_guard g(state().lock);
    // value() gives zero counters for a handle without events and, unlike operator[], adds no
    // entry.
    return state().events.value(handle);
}

QList<uint32_t> initialisedHandles()
{
    std::lock_guard g(state().lock);
    return state().handles;
}

// Calls one void entry of the latest host's table with the host data appended as last argument,
// and does nothing when there is no host or the entry is null. Entries that return a value or take
// no host data are called by hand.
#define WITH_HOST(entry, ...)                                                                                \
    do {                                                                                                     \
        if (const auto h = host(); h && h->host->entry)                                                      \
            h->host->entry(__VA_ARGS__ __VA_OPT__(, ) h->hostData);                                          \
    } while (false)

QString connectName()
{
    const auto h = host();
    if (!h || !h->host->getConnectName)
        return {};
    const char* name = h->host->getConnectName(h->hostData);
    // Copied into a QString at once, so the host's text need not outlive the callback.
    return name ? QString::fromUtf8(name) : QString();
}

void setPairingUiState(int32_t s)
{
    WITH_HOST(setPairingUiState, s);
}

void connectStateDidChange(int32_t s)
{
    WITH_HOST(connectStateDidChange, s);
}

void connectPeripheral(uint32_t handle)
{
    WITH_HOST(connectPeripheral, handle);
}

void cancelConnection(uint32_t handle)
{
    WITH_HOST(cancelConnection, handle);
}

bool isConnected(uint32_t handle)
{
    const auto h = host();
    return h && h->host->isConnected && h->host->isConnected(handle, h->hostData);
}

void write8(uint32_t handle, uint32_t id, uint32_t value)
{
    WITH_HOST(write8, handle, id, value);
}

void write16(uint32_t handle, uint32_t id, uint32_t value)
{
    WITH_HOST(write16, handle, id, value);
}

void write32(uint32_t handle, uint32_t id, uint32_t value)
{
    WITH_HOST(write32, handle, id, value);
}

void write64(uint32_t handle, uint32_t id, uint64_t value)
{
    WITH_HOST(write64, handle, id, value);
}

void writeBytes(uint32_t handle, uint32_t id, const QByteArray& bytes)
{
    // The entry takes a one-byte length, so up to 255 bytes arrive with their true length.
    WITH_HOST(writeBytes, handle, id, reinterpret_cast<const uint8_t*>(bytes.constData()),
              uint8_t(bytes.size()));
}

void writeString(uint32_t handle, uint32_t id, const char* text)
{
    WITH_HOST(writeString, handle, id, text);
}

void readCharacteristic(uint32_t handle, uint32_t id)
{
    WITH_HOST(readCharacteristic, handle, id);
}

void setNotify(uint32_t handle, uint32_t id, bool on)
{
    WITH_HOST(setNotify, handle, id, uint8_t(on ? 1 : 0));
}

uint64_t currentNanoseconds()
{
    const auto h = host();
    return h && h->host->currentNanoseconds ? h->host->currentNanoseconds() : 0;
}

void storeIds(uint32_t bcid, uint32_t ccid, const char* name)
{
    WITH_HOST(storeBcid, bcid);
    WITH_HOST(storeCcid, ccid);
    WITH_HOST(storeDeviceName, name);
}

uint32_t random()
{
    const auto h = host();
    return h && h->host->random ? h->host->random() : 0;
}

namespace
{
// The table's iteration callback carries no user data, so the result list and the stop handle
// reach visit() through these. The host must therefore call it on the same thread, before its
// forEachPeripheral returns.
thread_local QList<uint32_t>* visited = nullptr;
thread_local uint32_t stopHandle = 0;
bool visit(void* w)
{
    auto* ws = workspaceOf(w);
    if (!ws)
        return false;
    *visited << ws->handle;
    // True asks the host to stop. The handle was added first, so the one stopped at is in the
    // result.
    return ws->handle == stopHandle;
}
} // namespace

QList<uint32_t> forEachPeripheral(uint32_t stopAt)
{
    QList<uint32_t> handles;
    visited = &handles;
    stopHandle = stopAt;
    WITH_HOST(forEachPeripheral, &visit);
    // The list is a local, so the pointer must not outlast this call.
    visited = nullptr;
    return handles;
}

void log(const char* message, int32_t level)
{
    if (const auto h = host(); h && h->host->log)
        h->host->log(message, level);
}

} // namespace SimulatedTCS
