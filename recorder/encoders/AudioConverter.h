#pragma once
// The recorder's audio converter, in the shape of the platform's pull converter: the caller asks
// for a number of output packets and the converter pulls interleaved linear PCM through an input
// callback until it has them. Two roads:
// - linear PCM to linear PCM at the same rate: channel picking, sample size, alignment and byte
//   order, done here sample by sample;
// - linear PCM to AAC: channel picking into planar float (swresample only when the rates
//   differ), encoded by libavcodec's native "aac" encoder in frames of 1024.
// An input callback answering 0 packets with status 0 ends the stream: the AAC road then flushes
// its tail and gives nothing more until reset. Any other status ends the fill with that status
// and the packets made so far.
//
// Not thread-safe: one caller (the encoding queue) at a time.
#include <QByteArray>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/media/AudioStreamBasicDescription.h"
#include "platform/media/AudioStreamPacketDescription.h"
#include "platform/media/MediaTypes.h"

// The platform's converter status codes (four-character codes, as the log lines print them).
inline constexpr OSStatus kAudioConverterErr_FormatNotSupported = OSStatus(fourCC("fmt?"));
inline constexpr OSStatus kAudioConverterErr_PropertyNotSupported = OSStatus(fourCC("prop"));
inline constexpr OSStatus kAudioConverterErr_BadPropertySizeError = OSStatus(fourCC("!siz"));
inline constexpr OSStatus kAudioConverterErr_InvalidOutputSize = OSStatus(fourCC("insz"));
inline constexpr OSStatus kAudio_ParamError = -50;

class AudioConverter
{
public:
    // Interleaved input handed by the callback: dataByteSize bytes of numberChannels channels.
    struct InputBuffer {
        const uint8_t* data = nullptr;
        uint32_t dataByteSize = 0;
        uint32_t numberChannels = 0;
    };
    // In: packets wanted; out: packets handed (frames, for linear PCM).
    using InputDataProc = std::function<OSStatus(uint32_t& ioNumberDataPackets, InputBuffer& data)>;
    struct OutputBuffer {
        uint8_t* data = nullptr;
        uint32_t dataByteSize = 0; // in: capacity; out: bytes written
        uint32_t numberChannels = 0;
    };

    // The input must be interleaved integer or float linear PCM with channels; the output linear
    // integer PCM of 8 to 32 bits at the input's rate, or AAC at a rate and channel count the
    // encoder supports. Failures answer nullptr and kAudioConverterErr_FormatNotSupported.
    static std::unique_ptr<AudioConverter> create(const AudioStreamBasicDescription& input,
                                                  const AudioStreamBasicDescription& output,
                                                  OSStatus* status = nullptr);
    ~AudioConverter();
    AudioConverter(const AudioConverter&) = delete;
    AudioConverter& operator=(const AudioConverter&) = delete;

    const AudioStreamBasicDescription& inputFormat() const { return m_input; }
    const AudioStreamBasicDescription& outputFormat() const { return m_output; }

    // For each output channel the input channel it takes, -1 for silence. Without a map output
    // channel i takes input channel i (silence past the input's channels). The map must have one
    // entry per output channel and entries below the input's channel count.
    OSStatus setChannelMap(const std::vector<int32_t>& map);
    // AAC only: bits per second, at most 160,000 per channel.
    OSStatus setEncodeBitRate(uint32_t bitsPerSecond);
    uint32_t encodeBitRate() const { return m_bitRate; }
    // Largest packet the converter can produce, in bytes.
    uint32_t maximumOutputPacketSize() const;
    // AAC: the AudioSpecificConfig of the stream (what MP4/QuickTime store in their esds); empty
    // for linear PCM.
    QByteArray compressionMagicCookie() const;
    // Output frames the encoder puts before the first input sample (AAC priming); 0 for PCM.
    uint32_t primingFrames() const;
    // Drops pending input and starts a fresh stream (a new encoder for AAC).
    OSStatus reset();

    // Fills out with up to ioOutputDataPacketSize packets; packetDescriptions (AAC) needs room
    // for as many entries.
    OSStatus fillComplexBuffer(const InputDataProc& inputProc, uint32_t& ioOutputDataPacketSize,
                               OutputBuffer& out, AudioStreamPacketDescription* packetDescriptions);

private:
    struct AAC;
    AudioConverter(const AudioStreamBasicDescription& input, const AudioStreamBasicDescription& output);
    OSStatus openEncoder();
    OSStatus fillPCM(const InputDataProc& inputProc, uint32_t& ioOutputDataPacketSize, OutputBuffer& out);
    OSStatus fillAAC(const InputDataProc& inputProc, uint32_t& ioOutputDataPacketSize, OutputBuffer& out,
                     AudioStreamPacketDescription* packetDescriptions);
    // Input sample of frame/channel as a left-justified signed 32-bit value.
    int32_t readSample(const uint8_t* frame, int32_t channel) const;
    float readSampleFloat(const uint8_t* frame, int32_t channel) const;
    void writeSample(uint8_t* out, int32_t value) const;
    // Converts frames of input into the AAC staging planes (resampling when needed).
    OSStatus appendAACInput(const uint8_t* data, uint32_t frames);

    AudioStreamBasicDescription m_input;
    AudioStreamBasicDescription m_output;
    std::vector<int32_t> m_channelMap;
    uint32_t m_inBytesPerSample = 0;
    uint32_t m_outBytesPerSample = 0;
    bool m_identicalPCM = false; // same sample layout: bytes are copied as they are
    uint32_t m_bitRate = 0;

    // PCM: input handed by the callback and not yet converted (points into the caller's buffer,
    // which stays alive until the callback is asked again).
    const uint8_t* m_pendingInput = nullptr;
    uint32_t m_pendingFrames = 0;

    std::unique_ptr<AAC> m_aac;
};
