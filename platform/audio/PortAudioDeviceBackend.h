#pragma once
// Audio devices through PortAudio (ALSA and JACK host APIs). A device's unique ID is its host
// API's name and its device name ("ALSA:USB Audio: - (hw:1,0)"), its device ID the PortAudio
// device index, which changes when the device list is re-read.
//
// PortAudio sees hot-plugged devices only after a re-initialisation, which would close running
// streams: refresh() re-initialises only while no stream is open and the ALSA card list
// (/proc/asound/cards) has changed since the last listing.
#include "platform/audio/AudioDeviceBackend.h"

#include <QByteArray>
#include <atomic>

class PortAudioDeviceBackend : public AudioDeviceBackend
{
public:
    PortAudioDeviceBackend();
    ~PortAudioDeviceBackend() override;

    // False when Pa_Initialize failed; the backend then lists nothing.
    bool isInitialized() const { return m_initialized; }
    int initializationError() const { return m_initError; }

    QString backendName() const override { return QStringLiteral("PortAudio"); }
    void refresh() override;
    int readDeviceIDs(std::vector<uint32_t>& ids, bool* failedAtSize) override;
    int readDeviceUID(uint32_t deviceID, QString& uid) override;
    int readDeviceName(uint32_t deviceID, QString& name) override;
    int readInputChannels(uint32_t deviceID, uint64_t& channels, bool* failedAtSize) override;
    int readDefaultDevice(uint32_t selector, uint32_t& deviceID) override;
    double deviceSampleRate(uint32_t deviceID) override;
    std::unique_ptr<AudioInputStream> openInputStream(uint32_t deviceID, uint32_t channels, double sampleRate,
                                                      uint32_t framesPerBuffer, AudioInputSink* sink,
                                                      int* status) override;
    std::unique_ptr<AudioOutputStream> openOutputStream(uint32_t deviceID, uint32_t channels,
                                                        double sampleRate, AudioSampleFormat format,
                                                        uint32_t framesPerBuffer, AudioOutputSource* source,
                                                        int* status) override;

    // The text of /proc/asound/cards (empty when there is none).
    static QByteArray alsaCardList();

private:
    class Stream;
    class OutputStream;
    bool m_initialized = false;
    int m_initError = 0;
    QByteArray m_cardList;
    std::atomic<int> m_openStreams{0};
};
