#pragma once
// Scripting of the simulated vendor library: its device clock, rate code, quality byte and live
// flag, its pairing and connection steps, and what it asks of its host. Every call into the host
// goes through the table and host data the latest TCSBleManager_Init handed over, on the
// calling thread (the main thread, as the library's own calls would come).
#include "platform/bluetooth/TCSLibrary.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>
#include <optional>

namespace SimulatedTCS
{

struct InitCall {
    const TCSHost* host;
    uint32_t bcid;
    uint32_t ccid;
    void* hostData;
};
struct Update {
    uint32_t handle;
    uint32_t id;
    QByteArray bytes;
    uint64_t hostNanoseconds;
};
struct PeripheralEvents {
    int connected = 0;
    int disconnected = 0;
    int failedToConnect = 0;
    int failedToRead = 0;
    int written = 0;
    int failedToWrite = 0;
};

// Forgets everything (tests start with it).
void reset();
QString serviceUuid();
QString characteristicUuid(uint32_t id);

// The frame TCSBleManager_FrameFor answers.
void setFrame(int hours, int minutes, int seconds, int frames, uint32_t rateCode, uint8_t quality);
void setLive(bool live);
// A running device clock instead of the fixed frame: at host time startNanoseconds the label is
// startFrame frames into the day at the code's rate (1 to 6), counting on from there.
void runClock(uint64_t startNanoseconds, int64_t startFrame, uint32_t rateCode, uint8_t quality);
// The label the running clock shows at a host time.
TCSFrame clockFrameAt(uint64_t hostNanoseconds);
// Connects every new peripheral as soon as it is initialised (on by default).
void setConnectsNewPeripherals(bool on);

QList<InitCall> initCalls();
int tickCount();
int pairingActions();
QList<Update> updates();
PeripheralEvents eventsOf(uint32_t handle);
// Handles of the peripherals initialised, in order.
QList<uint32_t> initialisedHandles();

// Calls into the host of the latest Init (none before it).
QString connectName();
void setPairingUiState(int32_t state);
void connectStateDidChange(int32_t state);
void connectPeripheral(uint32_t handle);
void cancelConnection(uint32_t handle);
bool isConnected(uint32_t handle);
void write8(uint32_t handle, uint32_t id, uint32_t value);
void write16(uint32_t handle, uint32_t id, uint32_t value);
void write32(uint32_t handle, uint32_t id, uint32_t value);
void write64(uint32_t handle, uint32_t id, uint64_t value);
void writeBytes(uint32_t handle, uint32_t id, const QByteArray& bytes);
void writeString(uint32_t handle, uint32_t id, const char* text);
void readCharacteristic(uint32_t handle, uint32_t id);
void setNotify(uint32_t handle, uint32_t id, bool on);
uint64_t currentNanoseconds();
void storeIds(uint32_t bcid, uint32_t ccid, const char* name);
uint32_t random();
// Handles of the workspaces the host's iteration visits, stopping at the one given (0: none).
QList<uint32_t> forEachPeripheral(uint32_t stopAt);
void log(const char* message, int32_t level);

} // namespace SimulatedTCS
