#pragma once
// The audio input devices that LTC can be read from, with their channel names ("Input 1" ...),
// shared by the readers and the preferences' timecode pane. Every device that has a name and at
// least one input channel is listed, in the hardware's order; capture cards are not left out
// (LTC often arrives on one). The list is rebuilt on the main thread whenever the hardware's
// listing changes (polled), posting "AvailableAudioDevicesChanged".
//
// Thread contract: devices() and the lookups may be called from any thread and see the list
// set last; updateDeviceList() runs on the controller's thread (the main thread).
#include "platform/audio/AudioDeviceBackend.h"

#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QVariantList>
#include <QVariantMap>
#include <memory>
#include <mutex>

class QLNAudioDevice;

inline const QString AvailableAudioDevicesChanged = QStringLiteral("AvailableAudioDevicesChanged");

class AudioLTCDeviceController : public QObject
{
    Q_OBJECT

public:
    static constexpr int kPollInterval = 2000; // ms

    // Made on first use over the installed backend (else the machine's default one); registers
    // the LTC user defaults (device and channel "", rate 29.97) that first time.
    static AudioLTCDeviceController& sharedDeviceController();
    // The hardware the shared controller reads; replacing it rebuilds the list at once. Null
    // goes back to the machine's default backend on the next rebuild.
    static void setSharedBackend(std::shared_ptr<AudioDeviceBackend> backend);

    explicit AudioLTCDeviceController(std::shared_ptr<AudioDeviceBackend> backend, QObject* parent = nullptr);
    ~AudioLTCDeviceController() override;

    // Each {"id", "name", "inputs", "och"}.
    QVariantList devices() const;
    QStringList deviceNames() const;
    // Empty when unknown.
    QVariantMap deviceWithName(const QString& name) const;
    QStringList channelNamesForDeviceName(const QString& name) const;
    // -1 when the device or the channel is unknown.
    int64_t channelIndexWithName(const QString& channelName, const QString& deviceName) const;
    QStringList channelNamesArrayForDeviceIndex(int64_t index) const;
    int64_t deviceIndexWithName(const QString& name) const;

    void updateDeviceList();
    // One re-reading of the hardware, as the poll does: rebuilds the list when it changed.
    void poll();

    std::shared_ptr<AudioDeviceBackend> backend() const;
    void setBackend(std::shared_ptr<AudioDeviceBackend> backend);
    // The capture record of a listed device, one per device for the controller's life, so that
    // each device has one capture however often readers start; connected while listed.
    std::shared_ptr<QLNAudioDevice> audioDeviceForID(uint32_t deviceID);

private:
    QVariantList readDevices(bool* listFailed);

    mutable std::mutex m_mutex; // guards the fields below
    std::shared_ptr<AudioDeviceBackend> m_backend;
    QVariantList m_devices;
    std::vector<std::shared_ptr<QLNAudioDevice>> m_records;
    QTimer m_timer;
};
