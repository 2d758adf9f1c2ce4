#pragma once
// The process-wide list of audio input devices. Records are only ever appended: a device that
// goes away keeps its record, disconnected, and gets it back with its new device ID when it
// returns. Devices whose name marks them as the audio of a video capture card are never listed,
// and the operator is warned when the sound system uses one as its default input or output.
//
// The hardware offers no change callbacks here, so a timer on the manager's thread re-reads the
// device list and the defaults (every pollInterval ms) and updates when they differ from the
// last reading. Everything runs on the manager's thread (the main thread for the shared one).
#include "platform/audio/AudioDeviceBackend.h"
#include "recorder/audio/QLNAudioDevice.h"

#include <QObject>
#include <QTimer>
#include <memory>
#include <vector>

class QLNAudioDeviceManager : public QObject
{
    Q_OBJECT

public:
    static constexpr int kDefaultPollInterval = 2000;

    // The manager updates once at once and then polls.
    explicit QLNAudioDeviceManager(std::shared_ptr<AudioDeviceBackend> backend, QObject* parent = nullptr);
    ~QLNAudioDeviceManager() override;

    // Made on first use with defaultBackend(); its first update runs on the calling thread.
    static QLNAudioDeviceManager& sharedManager();
    // VANTREL_AUDIO_BACKEND=null forces the null backend; otherwise PortAudio, or the null
    // backend (logged) when the machine has no sound card or PortAudio does not start.
    static std::shared_ptr<AudioDeviceBackend> defaultBackend();

    // The selector of the device list, for log texts.
    static uint32_t propertyAddress() { return AudioDeviceBackend::kDeviceList; }

    void updateAudioDevices();
    const std::vector<std::shared_ptr<QLNAudioDevice>>& audioDevices() const { return m_audioDevices; }
    std::shared_ptr<QLNAudioDevice> deviceWithName(const QString& name) const;
    std::shared_ptr<QLNAudioDevice> audioDeviceWithID(uint32_t audioDeviceID) const;
    std::shared_ptr<QLNAudioDevice> audioDeviceWithUID(const QString& uid) const;
    // The connected record of the sound system's default input, or none.
    std::shared_ptr<QLNAudioDevice> defaultInputDevice() const;

    void checkForAJAOrDecklinkUsedAsDefaultAudioInput();
    void checkForAJAOrDecklinkUsedAsDefaultAudioOutput();
    void checkForAJAOrDecklinkUsedAsDefaultForAudioObjectProperty(uint32_t selector);

    // One re-reading of the hardware, as the timer does it.
    void poll();
    int pollInterval() const { return m_pollInterval; }
    void setPollInterval(int milliseconds); // 0 stops polling

    AudioDeviceBackend& backend() const { return *m_backend; }

signals:
    // After an update changed the list or a record's connection.
    void audioDevicesChanged();

private:
    struct Snapshot {
        std::vector<std::pair<uint32_t, QString>> devices; // ID and unique ID
        int listStatus = 0;
        uint32_t defaultInput = UINT32_MAX;
        uint32_t defaultOutput = UINT32_MAX;
        bool operator==(const Snapshot&) const = default;
    };
    Snapshot readSnapshot();
    static QString vendorOfCaptureCard(const QString& name); // "AJA", "Blackmagic" or empty

    std::shared_ptr<AudioDeviceBackend> m_backend;
    std::vector<std::shared_ptr<QLNAudioDevice>> m_audioDevices;
    Snapshot m_snapshot;
    QTimer m_timer;
    int m_pollInterval = kDefaultPollInterval;
    bool m_loggedNoDevice = false;
};
