/*
 * Implements the backend interface without hardware or state, so that callers need no special path
 * for a machine without sound. Listing devices succeeds with nothing in it, while asking about a
 * particular device or a default one returns an error status. The inherited refresh does nothing,
 * as there is nothing to read again.
 */
#pragma once
// The backend of a machine without sound card: no device, and every stream fails to open.
#include "platform/audio/AudioDeviceBackend.h"

class NullAudioDeviceBackend : public AudioDeviceBackend
{
public:
    // Must stay nonzero, because 0 means success in every status of the interface.
    static constexpr int kNoDevice = -1;

    QString backendName() const override { return QStringLiteral("null"); }
    int readDeviceIDs(std::vector<uint32_t>& ids, bool* failedAtSize) override;
    int readDeviceUID(uint32_t deviceID, QString& uid) override;
    int readDeviceName(uint32_t deviceID, QString& name) override;
    int readInputChannels(uint32_t deviceID, uint64_t& channels, bool* failedAtSize) override;
    int readDefaultDevice(uint32_t selector, uint32_t& deviceID) override;
    // 0 is the interface's answer for an unknown rate.
    double deviceSampleRate(uint32_t) override { return 0; }
    std::unique_ptr<AudioInputStream> openInputStream(uint32_t deviceID, uint32_t channels, double sampleRate,
                                                      uint32_t framesPerBuffer, AudioInputSink* sink,
                                                      int* status) override;
    std::unique_ptr<AudioOutputStream> openOutputStream(uint32_t deviceID, uint32_t channels,
                                                        double sampleRate, AudioSampleFormat format,
                                                        uint32_t framesPerBuffer, AudioOutputSource* source,
                                                        int* status) override;
};
