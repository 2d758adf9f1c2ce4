#pragma once
// Audio devices that exist only in memory, for tests and for machines without sound cards that
// still want a known signal. Time is simulated: nothing is delivered until advanceTo() moves the
// host clock, and then every 128-frame block whose last frame lies at or before that time is
// handed to its stream's sink on the calling thread, with sample time and host time as a real
// device stamps them. Output devices pull the same way: every block of an open output stream
// whose last frame lies at or before the advanced time is asked of its source, and what the
// source wrote is kept per device for the test to read.
#include "platform/audio/AudioDeviceBackend.h"

#include <QByteArray>
#include <QHash>
#include <functional>
#include <map>
#include <mutex>

class SyntheticAudioDeviceBackend : public AudioDeviceBackend
{
public:
    static constexpr int kUnknownDevice = -2;
    // Sample of `channel` for device frame `frameIndex`, captured at host time `hostSeconds`.
    using Signal = std::function<float(uint32_t channel, uint64_t frameIndex, double hostSeconds)>;

    struct Device {
        uint32_t deviceID = 0;
        QString uniqueID;
        QString name;
        uint64_t inputChannels = 2;
        double sampleRate = 48000;
        // Device frames per host second over sampleRate: 1.001 is a clock 0.1 % fast.
        double clockRatio = 1.0;
        Signal signal; // silence when empty
        uint64_t outputChannels = 2;
        // Output blocks are kept for receivedOutput(); off for long runs that only measure.
        bool keepOutput = true;
    };

    QString backendName() const override { return QStringLiteral("synthetic"); }

    void addDevice(const Device& device);
    // Unplugs the device: it leaves the listing and its streams deliver nothing more.
    void removeDevice(uint32_t deviceID);
    void setDefaultDevice(uint32_t selector, uint32_t deviceID);
    void clearDefaultDevice(uint32_t selector);
    // Makes reads of `selector` fail with `status` (for kDeviceList also every device's, with
    // deviceID ignored); status 0 clears it.
    void setReadFailure(uint32_t deviceID, uint32_t selector, int status, bool atSize = false);
    void setOpenFailure(uint32_t deviceID, int status);
    // The device's next `frames` frames are lost before they reach the stream (sample time jumps).
    void dropFrames(uint32_t deviceID, uint64_t frames);

    // Simulated host clock, seconds; streams start at the time current when start() is called.
    double now() const;
    void advanceTo(double hostSeconds);
    int runningStreamCount() const;
    // The interleaved bytes the device's output streams were given since the last clear.
    QByteArray receivedOutput(uint32_t deviceID) const;
    void clearReceivedOutput(uint32_t deviceID);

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

private:
    class StreamClock;
    class Stream;
    class OutputStream;
    struct Failure {
        int status = 0;
        bool atSize = false;
    };
    int failure(uint32_t deviceID, uint32_t selector, bool* atSize) const;
    void streamClosed(Stream* stream);
    void outputStreamClosed(OutputStream* stream);

    // Guards everything; held while blocks are delivered so that a stream's stop() waits for
    // a delivery in progress.
    mutable std::recursive_mutex m_mutex;
    std::map<uint32_t, Device> m_devices; // ordered by ID, the listing order
    std::map<std::pair<uint32_t, uint32_t>, Failure> m_failures;
    QHash<uint32_t, int> m_openFailures;
    QHash<uint32_t, uint64_t> m_pendingDrops;
    QHash<uint32_t, uint32_t> m_defaults;
    std::vector<Stream*> m_streams;
    std::vector<OutputStream*> m_outputStreams;
    QHash<uint32_t, QByteArray> m_received;
    double m_now = 0;
};
