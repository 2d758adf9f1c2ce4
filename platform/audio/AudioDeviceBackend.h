#pragma once
// The host's audio hardware as the device manager and the audio capture see it: device
// properties read one by one (each read answers a status, 0 for success, so that failures can
// be reported per property), 128-frame input streams with sample and host time, and output
// streams that pull interleaved frames from their source.
//
// Implementations: PortAudioDeviceBackend (ALSA, JACK), NullAudioDeviceBackend (no sound card),
// SyntheticAudioDeviceBackend (devices driven by a test on a simulated host clock).
#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

// The device's time stamp of one block of input.
struct AudioTimeStamp {
    enum : uint32_t { kSampleTimeValid = 1u << 0, kHostTimeValid = 1u << 1, kRateScalarValid = 1u << 2 };
    double mSampleTime = 0;   // device frames since the stream started
    uint64_t mHostTime = 0;   // host clock (CLOCK_MONOTONIC) nanoseconds just after the last frame
    double mRateScalar = 1.0; // device rate over nominal rate
    uint64_t mWordClockTime = 0;
    uint32_t mFlags = 0;
};

// Receives input on the stream's real-time thread. Implementations must not allocate, log or
// wait on anything but short locks there.
class AudioInputSink
{
public:
    virtual ~AudioInputSink() = default;
    // One non-interleaved float buffer per channel, at most 128 frames.
    virtual void audioInput(const float* const* channels, uint32_t frames,
                            const AudioTimeStamp& timeStamp) = 0;
};

class AudioInputStream
{
public:
    virtual ~AudioInputStream() = default; // closes; the sink is not called after it returns
    virtual int start() = 0;
    virtual int stop() = 0; // returns once no callback runs any more
};

// Sample formats of an output stream's interleaved frames (native byte order).
enum class AudioSampleFormat : uint32_t { Float32, Int16, Int32 };

inline uint32_t audioSampleFormatBytes(AudioSampleFormat f)
{
    return f == AudioSampleFormat::Int16 ? 2 : 4;
}

// Fills output on the stream's real-time thread, under the same rules as AudioInputSink.
class AudioOutputSource
{
public:
    virtual ~AudioOutputSource() = default;
    // Writes all `frames` interleaved frames at data (silence where it has nothing).
    virtual void audioOutput(void* data, uint32_t frames, const AudioTimeStamp& timeStamp) = 0;
};

class AudioOutputStream
{
public:
    virtual ~AudioOutputStream() = default; // closes; the source is not called after it returns
    virtual int start() = 0;
    virtual int stop() = 0; // returns once no callback runs any more
};

class AudioDeviceBackend
{
public:
    // The property selectors of the failure texts ('dev#', 'uid ', 'lnam', 'slay', 'dIn ', 'dOut').
    static constexpr uint32_t kDeviceList = 0x64657623;
    static constexpr uint32_t kDeviceUID = 0x75696420;
    static constexpr uint32_t kDeviceName = 0x6C6E616D;
    static constexpr uint32_t kStreamConfiguration = 0x736C6179;
    static constexpr uint32_t kDefaultInputDevice = 0x64496E20;
    static constexpr uint32_t kDefaultOutputDevice = 0x644F7574;

    virtual ~AudioDeviceBackend() = default;
    virtual QString backendName() const = 0;

    // Re-reads the hardware so that a following listing sees devices that came or went. Main thread.
    virtual void refresh() {}
    // *failedAtSize tells whether the size read (true) or the data read (false) failed.
    virtual int readDeviceIDs(std::vector<uint32_t>& ids, bool* failedAtSize) = 0;
    virtual int readDeviceUID(uint32_t deviceID, QString& uid) = 0;
    virtual int readDeviceName(uint32_t deviceID, QString& name) = 0;
    virtual int readInputChannels(uint32_t deviceID, uint64_t& channels, bool* failedAtSize) = 0;
    // selector kDefaultInputDevice or kDefaultOutputDevice.
    virtual int readDefaultDevice(uint32_t selector, uint32_t& deviceID) = 0;
    // The device's own input rate; 0 when unknown.
    virtual double deviceSampleRate(uint32_t deviceID) = 0;

    // Opens (not starts) a non-interleaved float input of `channels` channels delivering
    // `framesPerBuffer` frames per callback at `sampleRate`. nullptr with *status on failure.
    virtual std::unique_ptr<AudioInputStream> openInputStream(uint32_t deviceID, uint32_t channels,
                                                              double sampleRate, uint32_t framesPerBuffer,
                                                              AudioInputSink* sink, int* status) = 0;
    // Opens (not starts) an interleaved output of `channels` channels that asks its source for
    // `framesPerBuffer` frames per callback. nullptr with *status on failure.
    virtual std::unique_ptr<AudioOutputStream> openOutputStream(uint32_t deviceID, uint32_t channels,
                                                                double sampleRate, AudioSampleFormat format,
                                                                uint32_t framesPerBuffer,
                                                                AudioOutputSource* source, int* status) = 0;
};
