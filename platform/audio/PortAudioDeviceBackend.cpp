/*
 * Presents PortAudio's devices and streams through the backend interface, using PortAudio's device
 * index as the device ID. Reads of a single device check m_initialized, look the device up and
 * return an error status if there is none. Opening a stream builds a wrapper that is the
 * callback's user data and counts itself in m_openStreams, which keeps refresh from restarting
 * PortAudio under it. Input blocks pass through a smoothed host clock to the sink; output blocks
 * are filled by the source. Wrappers hold a plain backend pointer, so the backend must outlive
 * them.
 */
#include "platform/audio/PortAudioDeviceBackend.h"

#include <QFile>
#include <cmath>
#include <ctime>
#include <portaudio.h>

namespace
{
constexpr int kInvalidDevice = paInvalidDevice;

// Returns null for an index past the end. Callers check m_initialized first, and an index holds
// only until PortAudio is initialized again.
const PaDeviceInfo* deviceInfo(uint32_t id)
{
    if (id >= uint32_t(Pa_GetDeviceCount()))
        return nullptr;
    return Pa_GetDeviceInfo(PaDeviceIndex(id));
}

uint64_t monotonicNanoseconds()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}
} // namespace

// Stamps each callback's block with a host time that follows the device's sample clock: ALSA
// may run several 128-frame callbacks back to back out of one larger period, so the time of
// the call itself jitters by up to a period. The stamp is the anchor time plus the frames since
// the anchor, pulled slowly toward the measured time so that it still follows the device's
// real rate against the host clock.
class PortAudioDeviceBackend::Stream : public AudioInputStream
{
public:
    Stream(PortAudioDeviceBackend* backend, double rate, AudioInputSink* sink)
        : m_backend(backend), m_rate(rate), m_sink(sink)
    {
    }
    ~Stream() override
    {
        if (m_stream) {
            // The count drops only after the close, so refresh cannot terminate PortAudio while
            // this stream still exists.
            Pa_CloseStream(m_stream);
            m_backend->m_openStreams.fetch_sub(1);
        }
    }
    // The callback's user data is this object, so it exists before the stream opens.
    PaError open(const PaStreamParameters& in, uint32_t framesPerBuffer)
    {
        const PaError err = Pa_OpenStream(&m_stream, &in, nullptr, m_rate, framesPerBuffer, paClipOff,
                                          &Stream::callback, this);
        // A failed open leaves no handle and no count, so the destructor has nothing to undo.
        if (err != paNoError)
            m_stream = nullptr;
        else
            m_backend->m_openStreams.fetch_add(1);
        return err;
    }
    int start() override
    {
        // The clock is reset before the start because the callback may run before Pa_StartStream
        // returns. A negative anchor means that no block has been timed yet.
        m_sampleTime = 0;
        m_anchorHost = -1;
        return Pa_StartStream(m_stream);
    }
    int stop() override { return Pa_StopStream(m_stream); }

    static int callback(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
                        PaStreamCallbackFlags flags, void* user)
    {
        static_cast<Stream*>(user)->process(static_cast<const float* const*>(input), uint32_t(frames), flags);
        return paContinue;
    }

private:
    void process(const float* const* input, uint32_t frames, PaStreamCallbackFlags flags)
    {
        if (!input)
            return;
        const double now = double(monotonicNanoseconds()) * 1e-9;
        // Predicts the host time at the end of this block. With an anchor of 100 s at sample 0, a
        // rate of 48000 and a sample time of 47872, a block of 128 frames ends at 101 s.
        double expected = m_anchorHost + (m_sampleTime + frames - m_anchorSample) / m_rate;
        if (flags & paInputOverflow) {
            // Frames were lost: skip the sample time by the measured shortfall so that the
            // capture's dropped-sample check sees the gap.
            const double lost = std::floor((now - expected) * m_rate);
            // Without an anchor the prediction means nothing, so the first block skips no frames.
            // At 48000 a block measured 10 ms late moves the sample time on by about 480 frames.
            if (m_anchorHost >= 0 && lost > 0)
                m_sampleTime += lost;
            // Predicted again from the moved sample time, so the gap is not also taken for clock
            // drift below.
            expected = m_anchorHost + (m_sampleTime + frames - m_anchorSample) / m_rate;
        }
        // The first block, or a difference above a quarter of a second, sets the anchor anew
        // instead of pulling it. The anchor then is the host time of sample 0, chosen so that this
        // block ends exactly now; the sample time is not changed.
        if (m_anchorHost < 0 || std::fabs(now - expected) > 0.25) {
            m_anchorHost = now - (m_sampleTime + frames) / m_rate;
            m_anchorSample = 0;
            expected = now;
        } else {
            // Each block corrects 0.5% of the error: one that is 2 ms late moves the anchor by 10
            // µs. Jitter is mostly averaged out while a lasting drift is still followed.
            m_anchorHost += (now - expected) * 0.005;
            expected = m_anchorHost + (m_sampleTime + frames - m_anchorSample) / m_rate;
        }
        AudioTimeStamp ts;
        ts.mSampleTime = m_sampleTime;
        ts.mHostTime = uint64_t(std::llround(expected * 1e9));
        ts.mFlags = AudioTimeStamp::kSampleTimeValid | AudioTimeStamp::kHostTimeValid;
        // Advanced after the stamp is filled, so mSampleTime is the block's first frame while
        // mHostTime is its end.
        m_sampleTime += frames;
        m_sink->audioInput(input, frames, ts);
    }

    PortAudioDeviceBackend* m_backend;
    PaStream* m_stream = nullptr;
    double m_rate;
    AudioInputSink* m_sink;
    // Callback thread only.
    double m_sampleTime = 0;
    double m_anchorHost = -1;
    double m_anchorSample = 0;
};

PortAudioDeviceBackend::PortAudioDeviceBackend()
{
    // The card list is read before PortAudio scans, so a card that arrives in between shows up as
    // a change at the next refresh.
    m_cardList = alsaCardList();
    m_initError = Pa_Initialize();
    m_initialized = m_initError == paNoError;
}

PortAudioDeviceBackend::~PortAudioDeviceBackend()
{
    if (m_initialized)
        Pa_Terminate();
}

QByteArray PortAudioDeviceBackend::alsaCardList()
{
    QFile f(QStringLiteral("/proc/asound/cards"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

void PortAudioDeviceBackend::refresh()
{
    const QByteArray cards = alsaCardList();
    // Restarting PortAudio would close its open streams, so the refresh is put off. m_cardList
    // keeps the old list in that case, and a later call still sees the difference.
    if (cards == m_cardList || m_openStreams.load() > 0)
        return;
    m_cardList = cards;
    if (m_initialized)
        Pa_Terminate();
    m_initError = Pa_Initialize();
    m_initialized = m_initError == paNoError;
}

int PortAudioDeviceBackend::readDeviceIDs(std::vector<uint32_t>& ids, bool* failedAtSize)
{
    ids.clear();
    // Set before the checks so that both early returns report a failed size read; after a success
    // the flag has no meaning.
    if (failedAtSize)
        *failedAtSize = true;
    if (!m_initialized)
        return m_initError;
    const PaDeviceIndex count = Pa_GetDeviceCount();
    if (count < 0)
        return count;
    for (PaDeviceIndex i = 0; i < count; ++i)
        ids.push_back(uint32_t(i));
    return 0;
}

int PortAudioDeviceBackend::readDeviceUID(uint32_t deviceID, QString& uid)
{
    const PaDeviceInfo* info = m_initialized ? deviceInfo(deviceID) : nullptr;
    if (!info)
        return kInvalidDevice;
    const PaHostApiInfo* api = Pa_GetHostApiInfo(info->hostApi);
    // Built from the host API and device names and not from the index, which can shift when
    // devices come or go.
    uid = QString::fromUtf8(api ? api->name : "?") + QLatin1Char(':') + QString::fromUtf8(info->name);
    return 0;
}

int PortAudioDeviceBackend::readDeviceName(uint32_t deviceID, QString& name)
{
    const PaDeviceInfo* info = m_initialized ? deviceInfo(deviceID) : nullptr;
    if (!info)
        return kInvalidDevice;
    name = QString::fromUtf8(info->name);
    return 0;
}

int PortAudioDeviceBackend::readInputChannels(uint32_t deviceID, uint64_t& channels, bool* failedAtSize)
{
    if (failedAtSize)
        *failedAtSize = true;
    const PaDeviceInfo* info = m_initialized ? deviceInfo(deviceID) : nullptr;
    if (!info)
        return kInvalidDevice;
    // An output-only device succeeds with 0 channels.
    channels = uint64_t(std::max(0, info->maxInputChannels));
    return 0;
}

int PortAudioDeviceBackend::readDefaultDevice(uint32_t selector, uint32_t& deviceID)
{
    if (!m_initialized)
        return m_initError;
    const PaDeviceIndex i =
        selector == kDefaultInputDevice ? Pa_GetDefaultInputDevice() : Pa_GetDefaultOutputDevice();
    // "No device" is a negative index and must be caught before the unsigned conversion below.
    // deviceID is left unchanged on failure.
    if (i == paNoDevice)
        return kInvalidDevice;
    deviceID = uint32_t(i);
    return 0;
}

double PortAudioDeviceBackend::deviceSampleRate(uint32_t deviceID)
{
    const PaDeviceInfo* info = m_initialized ? deviceInfo(deviceID) : nullptr;
    return info ? info->defaultSampleRate : 0;
}

std::unique_ptr<AudioInputStream>
PortAudioDeviceBackend::openInputStream(uint32_t deviceID, uint32_t channels, double sampleRate,
                                        uint32_t framesPerBuffer, AudioInputSink* sink, int* status)
{
    const PaDeviceInfo* info = m_initialized ? deviceInfo(deviceID) : nullptr;
    // A missing device or sink is refused before PortAudio is called; if PortAudio did not start,
    // its own error is reported instead. The channel count is left for Pa_OpenStream to judge.
    if (!info || !sink) {
        if (status)
            *status = m_initialized ? kInvalidDevice : m_initError;
        return nullptr;
    }
    PaStreamParameters in{};
    in.device = PaDeviceIndex(deviceID);
    in.channelCount = int(channels);
    // Non-interleaved samples make the callback's input an array of channel pointers, which is
    // what Stream::callback casts it to.
    in.sampleFormat = paFloat32 | paNonInterleaved;
    in.suggestedLatency = info->defaultLowInputLatency;
    auto stream = std::make_unique<Stream>(this, sampleRate, sink);
    const PaError err = stream->open(in, framesPerBuffer);
    if (status)
        *status = err;
    // Returning here destroys the wrapper, which holds no handle after a failed open.
    if (err != paNoError)
        return nullptr;
    return stream;
}

// Output streams stamp each callback with the sample time only: the source renders on its own
// time line, and PortAudio's output times are not comparable across host APIs.
class PortAudioDeviceBackend::OutputStream : public AudioOutputStream
{
public:
    OutputStream(PortAudioDeviceBackend* backend, AudioOutputSource* source)
        : m_backend(backend), m_source(source)
    {
    }
    ~OutputStream() override
    {
        if (m_stream) {
            Pa_CloseStream(m_stream);
            m_backend->m_openStreams.fetch_sub(1);
        }
    }
    PaError open(const PaStreamParameters& out, double rate, uint32_t framesPerBuffer)
    {
        const PaError err = Pa_OpenStream(&m_stream, nullptr, &out, rate, framesPerBuffer, paClipOff,
                                          &OutputStream::callback, this);
        if (err != paNoError)
            m_stream = nullptr;
        else
            m_backend->m_openStreams.fetch_add(1);
        return err;
    }
    int start() override
    {
        // Reset before the start, since the first callback may come before Pa_StartStream returns.
        m_sampleTime = 0;
        return Pa_StartStream(m_stream);
    }
    int stop() override { return Pa_StopStream(m_stream); }

    static int callback(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                        PaStreamCallbackFlags, void* user)
    {
        auto* self = static_cast<OutputStream*>(user);
        AudioTimeStamp ts;
        ts.mSampleTime = self->m_sampleTime;
        ts.mHostTime = monotonicNanoseconds();
        ts.mFlags = AudioTimeStamp::kSampleTimeValid | AudioTimeStamp::kHostTimeValid;
        self->m_source->audioOutput(output, uint32_t(frames), ts);
        // Counted after the source has filled the block, so the first callback is stamped 0 and,
        // with 128 frames, the next one 128.
        self->m_sampleTime += double(frames);
        return paContinue;
    }

private:
    PortAudioDeviceBackend* m_backend;
    AudioOutputSource* m_source;
    PaStream* m_stream = nullptr;
    double m_sampleTime = 0;
};

std::unique_ptr<AudioOutputStream>
PortAudioDeviceBackend::openOutputStream(uint32_t deviceID, uint32_t channels, double sampleRate,
                                         AudioSampleFormat format, uint32_t framesPerBuffer,
                                         AudioOutputSource* source, int* status)
{
    const PaDeviceInfo* info = m_initialized ? deviceInfo(deviceID) : nullptr;
    // Zero channels or more than the device offers are refused here, with the same status as an
    // unknown device.
    if (!info || !source || channels == 0 || int(channels) > info->maxOutputChannels) {
        if (status)
            *status = m_initialized ? kInvalidDevice : m_initError;
        return nullptr;
    }
    PaStreamParameters out{};
    out.device = PaDeviceIndex(deviceID);
    out.channelCount = int(channels);
    // No paNonInterleaved flag is set, so the source gets a single buffer of interleaved frames in
    // the format it asked for.
    out.sampleFormat = format == AudioSampleFormat::Int16   ? paInt16
                       : format == AudioSampleFormat::Int32 ? paInt32
                                                            : paFloat32;
    out.suggestedLatency = info->defaultLowOutputLatency;
    auto stream = std::make_unique<OutputStream>(this, source);
    const PaError err = stream->open(out, sampleRate, framesPerBuffer);
    if (status)
        *status = err;
    if (err != paNoError)
        return nullptr;
    return stream;
}
