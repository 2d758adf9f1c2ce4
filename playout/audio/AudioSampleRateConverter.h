#pragma once
// Converts audio of one stream description into linear PCM of another: channels (dropped or left
// silent by position), sample format (packed 24-bit and big-endian too), interleaving and sample
// rate, over libswresample. AAC and
// Apple Lossless inputs are decoded by libavcodec from their magic cookie first.
//
// Push-pull: push() and pushPacket() hand input over, pull() takes output frames. When the rates
// differ the converter starts with a short run of silence, so that after each push the output
// that the input's duration calls for is already there despite the filter's delay; pull() with
// exact = true still pads the front should it ever fall short, so callers that count frames
// get exactly what they asked for.
//
// Nothing allocates once warm except on a decoded format change. Not thread-safe.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/media/AudioStreamBasicDescription.h"

#include "platform/media/FFmpegFwd.h"

class AudioSampleRateConverter
{
public:
    // Planes of a buffer: one per channel for a non-interleaved format, else one.
    static uint32_t planeCount(const AudioStreamBasicDescription& f)
    {
        return f.isNonInterleaved() ? f.mChannelsPerFrame : 1;
    }
    // Bytes of one frame in one plane.
    static uint32_t planeFrameBytes(const AudioStreamBasicDescription& f)
    {
        return f.isNonInterleaved() ? f.mBitsPerChannel / 8 : f.mBytesPerFrame;
    }
    // Whether the converter takes (input) or gives (output) the format.
    static bool supportsInput(const AudioStreamBasicDescription& f);
    static bool supportsOutput(const AudioStreamBasicDescription& f);

    // nullptr with *error for a format it cannot take or a cookie the decoder refuses.
    static std::unique_ptr<AudioSampleRateConverter> create(const AudioStreamBasicDescription& input,
                                                            const AudioStreamBasicDescription& output,
                                                            const QByteArray& magicCookie = {},
                                                            QString* error = nullptr);
    AudioSampleRateConverter(const AudioSampleRateConverter&) = delete;
    AudioSampleRateConverter& operator=(const AudioSampleRateConverter&) = delete;

    const AudioStreamBasicDescription& inputFormat() const { return m_input; }
    const AudioStreamBasicDescription& outputFormat() const { return m_output; }
    bool isDecoding() const { return m_decoder != nullptr; }

    // Linear PCM input: `frames` frames in planeCount(input) planes. False on a conversion error.
    bool push(const uint8_t* const* planes, uint32_t frames);
    // One compressed packet; false when the decoder refuses it (the packet is lost).
    bool pushPacket(const uint8_t* data, uint32_t size);
    // Up to `frames` output frames into planeCount(output) planes; answers the frames written,
    // -1 on an error. With exact, missing frames become leading silence and `frames` is answered.
    int pull(uint8_t* const* planes, uint32_t frames, bool exact);
    // Output frames ready to pull.
    int64_t availableFrames() const;
    // Forgets buffered input and output (a seek, a new sync time).
    void reset();

    QString lastError() const { return m_lastError; }

private:
    AudioSampleRateConverter() = default;
    bool configureResampler(int inputFormat, int inputChannels, int inputRate, QString* error);
    bool pushFrame(const AVFrame* frame);
    // Input not natively readable by swresample: 24-bit or big-endian integers widened to 32-bit,
    // big-endian floats byte-swapped.
    const uint8_t* const* widen(const uint8_t* const* planes, uint32_t frames);
    // `frames` frames of m_narrowPlanes (libswresample's format) into the output format.
    void narrow(uint8_t* const* planes, uint32_t frames) const;

    AudioStreamBasicDescription m_input;
    AudioStreamBasicDescription m_output;
    SwrContextPtr m_swr;
    AVCodecContextPtr m_decoder;
    AVFramePtr m_frame;
    AVPacketPtr m_packet;
    int m_swrInputFormat = -1;
    int m_swrInputChannels = 0;
    int m_swrInputRate = 0;
    bool m_needsWidening = false;
    bool m_swapsFloatInput = false;
    // What libswresample writes; when m_narrowsOutput, narrow() turns it into the output format.
    int m_swrOutputFormat = -1;
    bool m_narrowsOutput = false;
    std::vector<uint8_t> m_scratch;
    std::vector<uint8_t> m_narrowScratch;
    std::vector<uint8_t*> m_narrowPlanes;
    std::vector<const uint8_t*> m_scratchPlanes;
    std::vector<uint8_t*> m_pullPlanes;
    QString m_lastError;
};
