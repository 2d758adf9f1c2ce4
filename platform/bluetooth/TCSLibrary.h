/*
 * Fixes the binary contract between host and library: C linkage, a frame record with set offsets
 * and a callback table read by position. A host passes its table to TCSBleManager_Init, and for a
 * peripheral it allocates TCSBlePeripheral_SizeOf() bytes, has TCSBlePeripheral_Init set them up
 * and hands that workspace back with each later event. Requests flow the other way through the
 * table and name the peripheral by its handle.
 */
#pragma once
// The calls and callbacks of the vendor's Bluetooth timecode library, as its host uses them.
// The library itself is closed and not here: SimulatedTCSLibrary.cpp answers the calls over a
// scripted device clock and pairing, so that the host side can run and be tested.
#include <cstddef>
#include <cstdint>

extern "C" {

// The frame record returned by value: the host reads the bytes at the fixed offsets below.
struct TCSFrame {
    uint8_t reserved0[8];
    uint8_t hours;   // offset 8
    uint8_t minutes; // 9
    uint8_t seconds; // 10
    uint8_t frames;  // 11
    // Filler that puts rateCode at offset 20; with the seven bytes at the end the record is 32
    // bytes long.
    uint8_t reserved12[8];
    uint32_t rateCode; // offset 20; 255: no timecode
    uint8_t quality;   // offset 24; the frame is used above 240
    uint8_t reserved25[7];
};
// A shifted field stops the build here instead of making the host read the wrong bytes.
static_assert(offsetof(TCSFrame, hours) == 8 && offsetof(TCSFrame, frames) == 11);
static_assert(offsetof(TCSFrame, rateCode) == 20 && offsetof(TCSFrame, quality) == 24);

// The host callback table: 30 entries in this order; unused entries may be null.
struct TCSHost {
    // The hostData argument is the pointer given to TCSBleManager_Init; currentNanoseconds, random
    // and log are called without it.
    const char* (*getConnectName)(void* hostData);                                 // 0
    void (*setPairingUiState)(int32_t state, void* hostData);                      // 1
    void (*connectStateDidChange)(int32_t state, void* hostData);                  // 2
    void (*connectPeripheral)(uint32_t handle, void* hostData);                    // 3
    void (*cancelConnection)(uint32_t handle, void* hostData);                     // 4
    bool (*isConnected)(uint32_t handle, void* hostData);                          // 5
    // The unused entries hold their places: removing one would move each later callback to a wrong
    // index.
    void (*unused6)();                                                             // 6
    void (*write8)(uint32_t handle, uint32_t id, uint32_t value, void* hostData);  // 7
    void (*write16)(uint32_t handle, uint32_t id, uint32_t value, void* hostData); // 8
    void (*write32)(uint32_t handle, uint32_t id, uint32_t value, void* hostData); // 9
    void (*write64)(uint32_t handle, uint32_t id, uint64_t value, void* hostData); // 10
    void (*writeBytes)(uint32_t handle, uint32_t id, const uint8_t* bytes, uint8_t length,
                       void* hostData);                                                  // 11
    void (*writeString)(uint32_t handle, uint32_t id, const char* text, void* hostData); // 12
    void (*readCharacteristic)(uint32_t handle, uint32_t id, void* hostData);            // 13
    uint64_t (*currentNanoseconds)();                                                    // 14
    void (*setNotify)(uint32_t handle, uint32_t id, uint8_t on, void* hostData);         // 15
    void (*unused16)();                                                                  // 16
    void (*unused17)();                                                                  // 17
    void (*storeBcid)(uint32_t bcid, void* hostData);                                    // 18
    void (*storeCcid)(uint32_t ccid, void* hostData);                                    // 19
    void (*storeDeviceName)(const char* name, void* hostData);                           // 20
    uint32_t (*random)();                                                                // 21
    void (*unused22)();                                                                  // 22
    void (*unused23)();                                                                  // 23
    void (*unused24)();                                                                  // 24
    void (*unused25)();                                                                  // 25
    void (*unused26)();                                                                  // 26
    // The host calls the function with its workspaces, and a true result asks it to stop there.
    void (*forEachPeripheral)(bool (*function)(void* workspace), void* hostData);        // 27
    void (*log)(const char* message, int32_t level);                                     // 28
    void (*unused29)();                                                                  // 29
};
// Catches an entry added or removed, but not two swapped, since the size stays the same.
static_assert(sizeof(TCSHost) == 30 * sizeof(void*));

// The simulation knows ids 0 to 11 and answers others with an empty string.
const char* TCSBleManager_StringForCxticId(uint32_t id);
const char* TCSBleManager_StringForServiceId();
// The simulation keeps the table's address, not a copy, so the table must stay alive after the
// call.
void TCSBleManager_Init(const TCSHost* host, uint32_t storedBcid, uint32_t storedCcid, void* hostData);
void TCSBleManager_OneSecondTick();
// The simulation ignores mode.
TCSFrame TCSBleManager_FrameFor(uint64_t hostNanoseconds, int32_t mode);
bool TCSBleManager_TimecodeIsLive();
void TCSBleManager_DoPairingUiAction();

// The workspace layout is the library's own, so the host learns the size only from this call.
size_t TCSBlePeripheral_SizeOf();
void TCSBlePeripheral_Init(void* workspace, uint32_t handle, void* hostData);
void TCSBlePeripheral_DidConnect(void* workspace);
void TCSBlePeripheral_DidDisconnect(void* workspace);
void TCSBlePeripheral_DidFailToConnect(void* workspace);
// The length is one byte, so one update carries at most 255 bytes.
void TCSBlePeripheral_DidUpdateValue(void* workspace, uint32_t id, uint8_t length, const uint8_t* bytes,
                                     uint64_t hostNanoseconds);
void TCSBlePeripheral_DidFailToReadValue(void* workspace);
void TCSBlePeripheral_DidWriteValue(void* workspace);
void TCSBlePeripheral_DidFailToWriteValue(void* workspace);
}
