/*
 * Simulates audio devices on a clock that moves when advanceTo() is called. Opening checks the
 * request, copies the Device into a stream and lists its raw pointer; the caller owns the stream,
 * whose destructor takes it off the list, so the backend has to outlive its streams. A stream
 * delivers nothing until start() ties its frame 0 to the current m_now. advanceTo() then finds the
 * buffers that have ended, fills input from the device's signal for the sink and has sources fill
 * output. One recursive mutex guards all this, callbacks included.
 */
#include "platform/audio/SyntheticAudioDeviceBackend.h"

#include <algorithm>
#include <cmath>

// The clock both kinds of stream run on: buffers of framesPerBuffer frames at the device's rate
// times its clock ratio, counted from the backend's time at the start. Guarded by the backend's
// lock.
class SyntheticAudioDeviceBackend::StreamClock
{
public:
    StreamClock(SyntheticAudioDeviceBackend* backend, const Device& device, double rate,
                uint32_t framesPerBuffer)
        : m_backend(backend), m_device(device), m_rate(rate), m_framesPerBuffer(framesPerBuffer)
    {
    }
    uint32_t deviceID() const { return m_device.deviceID; }
    bool running() const { return m_running; }

protected:
    // Called with the backend's lock held.
    void restart()
    {
        // Frame 0 is tied to the present m_now, so stopped time is not caught up: a stream started
        // again at 5 s has its frame 0 at host time 5 s.
        m_running = true;
        m_startHost = m_backend->m_now;
        m_nextFrame = 0;
    }
    // Frames per host second: 48000 at a clockRatio of 1.001 gives 48048, so ten host seconds
    // bring 3753 full buffers of 128 frames instead of 3750.
    double framesPerSecond() const { return m_rate * m_device.clockRatio; }
    // The host time at which the next buffer ends, when it ends by hostSeconds.
    bool nextBufferEndsBy(double hostSeconds, double* endHost) const
    {
        // Computed from the whole frame count since the start; adding up buffer lengths would let
        // rounding errors grow over long runs.
        const uint64_t end = m_nextFrame + m_framesPerBuffer;
        *endHost = m_startHost + double(end) / framesPerSecond();
        // The slack lets a buffer that ends exactly at hostSeconds pass even when the division
        // rounds up: advancing from 0 to 1 s at 48000 gives the full 375 buffers of 128.
        return !(*endHost > hostSeconds + 1e-12);
    }
    // The two times mark opposite ends of the buffer: mSampleTime its first frame, mHostTime its
    // end in nanoseconds. The second 128-frame buffer at 48000, started at 0, has sample time 128
    // and host time 5333333.
    AudioTimeStamp timeStamp(double sampleTime, double endHost) const
    {
        AudioTimeStamp ts;
        ts.mSampleTime = sampleTime;
        ts.mHostTime = uint64_t(std::llround(endHost * 1e9));
        ts.mRateScalar = m_device.clockRatio;
        ts.mFlags = AudioTimeStamp::kSampleTimeValid | AudioTimeStamp::kHostTimeValid |
                    AudioTimeStamp::kRateScalarValid;
        return ts;
    }

    SyntheticAudioDeviceBackend* m_backend;
    // A copy, so a later addDevice() with the same ID doesn't change the signal or clock ratio of
    // an open stream.
    Device m_device;
    double m_rate;
    uint32_t m_framesPerBuffer;
    bool m_running = false;
    double m_startHost = 0;
    uint64_t m_nextFrame = 0;
};

class SyntheticAudioDeviceBackend::Stream : public AudioInputStream, public StreamClock
{
public:
    // The cap of 128 frames matches the 128 floats allocated per channel; raising it alone would
    // let deliverUntil() write past their end. A request for 512 frames gives buffers of 128, one
    // for 0 gives buffers of 1.
    Stream(SyntheticAudioDeviceBackend* backend, const Device& device, uint32_t channels, double rate,
           uint32_t framesPerBuffer, AudioInputSink* sink)
        : StreamClock(backend, device, rate, std::clamp<uint32_t>(framesPerBuffer, 1, 128)),
          m_channels(channels), m_sink(sink), m_data(channels, std::vector<float>(128)), m_pointers(channels)
    {
        for (uint32_t c = 0; c < channels; ++c)
            m_pointers[c] = m_data[c].data();
    }
    ~Stream() override { m_backend->streamClosed(this); }

    int start() override
    {
        std::lock_guard lk(m_backend->m_mutex);
        restart();
        m_sampleTime = 0;
        return 0;
    }
    int stop() override
    {
        // Waits for a delivery on another thread. From the sink's own callback the recursive lock
        // is granted at once, and deliverUntil() ends after that buffer.
        std::lock_guard lk(m_backend->m_mutex);
        m_running = false;
        return 0;
    }

    void drop(uint64_t frames)
    {
        // Both counters move, so sample time and host time stay in step: after one 128-frame
        // buffer at 48000, drop(64) makes the next start at sample time 192 and end at 6.667 ms.
        m_sampleTime += double(frames);
        m_nextFrame += frames;
    }

    // Called with the backend's lock held.
    void deliverUntil(double hostSeconds)
    {
        const double framesPerSecond = this->framesPerSecond();
        double endHost = 0;
        while (m_running && nextBufferEndsBy(hostSeconds, &endHost)) {
            for (uint32_t i = 0; i < m_framesPerBuffer; ++i) {
                const uint64_t frame = m_nextFrame + i;
                const double host = m_startHost + double(frame) / framesPerSecond;
                for (uint32_t c = 0; c < m_channels; ++c)
                    m_data[c][i] = m_device.signal ? m_device.signal(c, frame, host) : 0.0f;
            }
            const AudioTimeStamp ts = timeStamp(m_sampleTime, endHost);
            // Moved on before the callback: if the sink restarts the stream, the zeros set by
            // start() stand, and if it calls advanceTo(), this buffer is not delivered twice.
            m_nextFrame += m_framesPerBuffer;
            m_sampleTime += m_framesPerBuffer;
            m_sink->audioInput(m_pointers.data(), m_framesPerBuffer, ts);
        }
    }

private:
    uint32_t m_channels;
    AudioInputSink* m_sink;
    std::vector<std::vector<float>> m_data;
    std::vector<float*> m_pointers;
    double m_sampleTime = 0;
};

class SyntheticAudioDeviceBackend::OutputStream : public AudioOutputStream, public StreamClock
{
public:
    // m_block is sized from the base class's m_framesPerBuffer, which is set first, so the buffer
    // needs no upper limit. 256 frames of 2 channels at 4 bytes take 2048 bytes.
    OutputStream(SyntheticAudioDeviceBackend* backend, const Device& device, uint32_t channels, double rate,
                 AudioSampleFormat format, uint32_t framesPerBuffer, AudioOutputSource* source)
        : StreamClock(backend, device, rate, std::max<uint32_t>(1, framesPerBuffer)), m_source(source),
          m_block(size_t(m_framesPerBuffer) * channels * audioSampleFormatBytes(format))
    {
    }
    ~OutputStream() override { m_backend->outputStreamClosed(this); }

    int start() override
    {
        std::lock_guard lk(m_backend->m_mutex);
        restart();
        return 0;
    }
    int stop() override
    {
        std::lock_guard lk(m_backend->m_mutex);
        m_running = false;
        return 0;
    }

    // Called with the backend's lock held.
    void pullUntil(double hostSeconds, QByteArray* kept)
    {
        double endHost = 0;
        while (m_running && nextBufferEndsBy(hostSeconds, &endHost)) {
            const AudioTimeStamp ts = timeStamp(double(m_nextFrame), endHost);
            m_nextFrame += m_framesPerBuffer;
            // m_block is not cleared between pulls: bytes the source leaves unwritten keep the
            // previous buffer's values and are recorded with it.
            m_source->audioOutput(m_block.data(), m_framesPerBuffer, ts);
            if (kept)
                kept->append(reinterpret_cast<const char*>(m_block.data()), qsizetype(m_block.size()));
        }
    }

private:
    AudioOutputSource* m_source;
    std::vector<uint8_t> m_block;
};

void SyntheticAudioDeviceBackend::addDevice(const Device& device)
{
    std::lock_guard lk(m_mutex);
    m_devices[device.deviceID] = device;
}

void SyntheticAudioDeviceBackend::removeDevice(uint32_t deviceID)
{
    std::lock_guard lk(m_mutex);
    m_devices.erase(deviceID);
    // The streams stay listed until their owners destroy them. stop() locks m_mutex again, which
    // needs it to be recursive.
    for (Stream* s : m_streams)
        if (s->deviceID() == deviceID)
            s->stop();
    for (OutputStream* s : m_outputStreams)
        if (s->deviceID() == deviceID)
            s->stop();
}

void SyntheticAudioDeviceBackend::setDefaultDevice(uint32_t selector, uint32_t deviceID)
{
    std::lock_guard lk(m_mutex);
    m_defaults[selector] = deviceID;
}

void SyntheticAudioDeviceBackend::clearDefaultDevice(uint32_t selector)
{
    std::lock_guard lk(m_mutex);
    m_defaults.remove(selector);
}

void SyntheticAudioDeviceBackend::setReadFailure(uint32_t deviceID, uint32_t selector, int status,
                                                 bool atSize)
{
    std::lock_guard lk(m_mutex);
    // The device list belongs to no single device, so its failure is kept under ID 0, where
    // readDeviceIDs() looks it up.
    const auto key = std::make_pair(selector == kDeviceList ? 0u : deviceID, selector);
    if (status == 0)
        m_failures.erase(key);
    else
        m_failures[key] = {status, atSize};
}

void SyntheticAudioDeviceBackend::setOpenFailure(uint32_t deviceID, int status)
{
    std::lock_guard lk(m_mutex);
    if (status == 0)
        m_openFailures.remove(deviceID);
    else
        m_openFailures[deviceID] = status;
}

// Affects streams that are open now; start() zeroes the counters, so frames dropped before it
// leave no gap.
void SyntheticAudioDeviceBackend::dropFrames(uint32_t deviceID, uint64_t frames)
{
    std::lock_guard lk(m_mutex);
    for (Stream* s : m_streams)
        if (s->deviceID() == deviceID)
            s->drop(frames);
}

double SyntheticAudioDeviceBackend::now() const
{
    std::lock_guard lk(m_mutex);
    return m_now;
}

void SyntheticAudioDeviceBackend::advanceTo(double hostSeconds)
{
    std::lock_guard lk(m_mutex);
    // Deliver in host-time order across streams, one block at a time would be exact; streams
    // are independent devices, so per-stream order is all a listener can observe.
    m_now = std::max(m_now, hostSeconds);
    // Looping over a copy lets a sink open a stream from its callback without invalidating the
    // iteration. Inputs go first, so a source that plays what a sink received finds the input up
    // to m_now.
    const std::vector<Stream*> streams = m_streams;
    for (Stream* s : streams)
        s->deliverUntil(m_now);
    const std::vector<OutputStream*> outputs = m_outputStreams;
    for (OutputStream* s : outputs) {
        // keepOutput is read from the current device entry, not the stream's copy, so another
        // addDevice() can switch recording while a stream is open.
        const auto it = m_devices.find(s->deviceID());
        const bool keep = it != m_devices.end() && it->second.keepOutput;
        s->pullUntil(m_now, keep ? &m_received[s->deviceID()] : nullptr);
    }
}

QByteArray SyntheticAudioDeviceBackend::receivedOutput(uint32_t deviceID) const
{
    std::lock_guard lk(m_mutex);
    return m_received.value(deviceID);
}

void SyntheticAudioDeviceBackend::clearReceivedOutput(uint32_t deviceID)
{
    std::lock_guard lk(m_mutex);
    m_received.remove(deviceID);
}

int SyntheticAudioDeviceBackend::runningStreamCount() const
{
    std::lock_guard lk(m_mutex);
    return int(std::count_if(m_streams.begin(), m_streams.end(), [](Stream* s) { return s->running(); }) +
               std::count_if(m_outputStreams.begin(), m_outputStreams.end(),
                             [](OutputStream* s) { return s->running(); }));
}

// The caller holds the lock. atSize is written when a failure is set and left alone otherwise,
// which is why readInputChannels() presets it to false.
int SyntheticAudioDeviceBackend::failure(uint32_t deviceID, uint32_t selector, bool* atSize) const
{
    const auto it = m_failures.find({deviceID, selector});
    if (it == m_failures.end())
        return 0;
    if (atSize)
        *atSize = it->second.atSize;
    return it->second.status;
}

int SyntheticAudioDeviceBackend::readDeviceIDs(std::vector<uint32_t>& ids, bool* failedAtSize)
{
    std::lock_guard lk(m_mutex);
    ids.clear();
    if (const int st = failure(0, kDeviceList, failedAtSize))
        return st;
    for (const auto& [id, d] : m_devices)
        ids.push_back(id);
    return 0;
}

int SyntheticAudioDeviceBackend::readDeviceUID(uint32_t deviceID, QString& uid)
{
    std::lock_guard lk(m_mutex);
    const auto it = m_devices.find(deviceID);
    if (it == m_devices.end())
        return kUnknownDevice;
    // An unknown device takes precedence over a set failure; uid stays untouched in both cases.
    if (const int st = failure(deviceID, kDeviceUID, nullptr))
        return st;
    uid = it->second.uniqueID;
    return 0;
}

int SyntheticAudioDeviceBackend::readDeviceName(uint32_t deviceID, QString& name)
{
    std::lock_guard lk(m_mutex);
    const auto it = m_devices.find(deviceID);
    if (it == m_devices.end())
        return kUnknownDevice;
    if (const int st = failure(deviceID, kDeviceName, nullptr))
        return st;
    name = it->second.name;
    return 0;
}

int SyntheticAudioDeviceBackend::readInputChannels(uint32_t deviceID, uint64_t& channels, bool* failedAtSize)
{
    std::lock_guard lk(m_mutex);
    const auto it = m_devices.find(deviceID);
    if (failedAtSize)
        *failedAtSize = false;
    if (it == m_devices.end())
        return kUnknownDevice;
    if (const int st = failure(deviceID, kStreamConfiguration, failedAtSize))
        return st;
    channels = it->second.inputChannels;
    return 0;
}

int SyntheticAudioDeviceBackend::readDefaultDevice(uint32_t selector, uint32_t& deviceID)
{
    std::lock_guard lk(m_mutex);
    const auto it = m_defaults.constFind(selector);
    if (it == m_defaults.constEnd())
        return kUnknownDevice;
    deviceID = *it;
    return 0;
}

double SyntheticAudioDeviceBackend::deviceSampleRate(uint32_t deviceID)
{
    std::lock_guard lk(m_mutex);
    const auto it = m_devices.find(deviceID);
    return it == m_devices.end() ? 0 : it->second.sampleRate;
}

std::unique_ptr<AudioInputStream>
SyntheticAudioDeviceBackend::openInputStream(uint32_t deviceID, uint32_t channels, double sampleRate,
                                             uint32_t framesPerBuffer, AudioInputSink* sink, int* status)
{
    std::lock_guard lk(m_mutex);
    const auto it = m_devices.find(deviceID);
    // The first reason found decides the status: unknown device, then a failure from
    // setOpenFailure(), then arguments that don't fit the device, which also report
    // kUnknownDevice.
    int st = it == m_devices.end() ? kUnknownDevice : m_openFailures.value(deviceID, 0);
    if (st == 0 && (channels == 0 || channels > it->second.inputChannels || !sink))
        st = kUnknownDevice;
    if (status)
        *status = st;
    if (st != 0)
        return nullptr;
    auto stream = std::make_unique<Stream>(this, it->second, channels, sampleRate, framesPerBuffer, sink);
    m_streams.push_back(stream.get());
    return stream;
}

void SyntheticAudioDeviceBackend::streamClosed(Stream* stream)
{
    std::lock_guard lk(m_mutex);
    m_streams.erase(std::remove(m_streams.begin(), m_streams.end(), stream), m_streams.end());
}

std::unique_ptr<AudioOutputStream>
SyntheticAudioDeviceBackend::openOutputStream(uint32_t deviceID, uint32_t channels, double sampleRate,
                                              AudioSampleFormat format, uint32_t framesPerBuffer,
                                              AudioOutputSource* source, int* status)
{
    std::lock_guard lk(m_mutex);
    const auto it = m_devices.find(deviceID);
    int st = it == m_devices.end() ? kUnknownDevice : m_openFailures.value(deviceID, 0);
    // The negated comparison refuses a NaN rate along with zero and negative ones.
    if (st == 0 && (channels == 0 || channels > it->second.outputChannels || !source || !(sampleRate > 0)))
        st = kUnknownDevice;
    if (status)
        *status = st;
    if (st != 0)
        return nullptr;
    auto stream = std::make_unique<OutputStream>(this, it->second, channels, sampleRate, format,
                                                 framesPerBuffer, source);
    m_outputStreams.push_back(stream.get());
    return stream;
}

void SyntheticAudioDeviceBackend::outputStreamClosed(OutputStream* stream)
{
    // Compares the pointer without dereferencing it, as the stream is already being destroyed.
    std::lock_guard lk(m_mutex);
    m_outputStreams.erase(std::remove(m_outputStreams.begin(), m_outputStreams.end(), stream),
                          m_outputStreams.end());
}
