/*
 * Decodes the leading bits of an AAC configuration and maps them to a stream description. parse()
 * draws the fields in bitstream order from one reader whose position moves with each read, so the
 * reads cannot be reordered; streamBasicDescription() then works from the stored fields alone. For
 * example, bytes 0x12 0x10 give object type 2, 44100 Hz and 2 channels, hence 1024 frames per
 * packet.
 */
#include "platform/media/AudioSpecificConfig.h"

namespace
{

class AscBitReader
{
public:
    AscBitReader(const uint8_t* data, size_t size) : m_data(data), m_bits(size * 8) {}
    // Takes bits from the most significant end of each byte. A read past the end fails before the
    // position or *value changes.
    bool read(int count, uint32_t* value)
    {
        if (count < 0 || m_position + size_t(count) > m_bits)
            return false;
        uint32_t v = 0;
        for (int i = 0; i < count; ++i, ++m_position)
            v = (v << 1) | ((m_data[m_position / 8] >> (7 - m_position % 8)) & 1u);
        *value = v;
        return true;
    }

private:
    const uint8_t* m_data;
    size_t m_bits;
    size_t m_position = 0;
};

constexpr uint32_t kAscSamplingFrequencies[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                                  22050, 16000, 12000, 11025, 8000,  7350};

bool readAscObjectType(AscBitReader& r, uint32_t* type)
{
    if (!r.read(5, type))
        return false;
    // 31 is an escape: six more bits follow and the type becomes 32 to 95.
    if (*type == 31) {
        uint32_t ext = 0;
        if (!r.read(6, &ext))
            return false;
        *type = 32 + ext;
    }
    return true;
}

bool readAscFrequency(AscBitReader& r, uint32_t* frequency)
{
    uint32_t index = 0;
    if (!r.read(4, &index))
        return false;
    // Index 15 means the rate itself follows as a 24-bit number; 13 and 14 have no table entry and
    // fail.
    if (index == 15)
        return r.read(24, frequency) && *frequency > 0;
    if (index >= 13)
        return false;
    *frequency = kAscSamplingFrequencies[index];
    return true;
}

} // namespace

std::optional<AudioSpecificConfig> AudioSpecificConfig::parse(const uint8_t* data, size_t size)
{
    if (!data || size < 2)
        return std::nullopt;
    AscBitReader r(data, size);
    AudioSpecificConfig c;
    if (!readAscObjectType(r, &c.audioObjectType) || !readAscFrequency(r, &c.samplingFrequency) ||
        !r.read(4, &c.channelConfiguration))
        return std::nullopt;
    if (c.audioObjectType == 5 || c.audioObjectType == 29) {
        // Saved first, because the core object type read next overwrites audioObjectType.
        c.extensionObjectType = c.audioObjectType;
        if (!readAscFrequency(r, &c.extensionSamplingFrequency) || !readAscObjectType(r, &c.audioObjectType))
            return std::nullopt;
    }
    // GASpecificConfig of the object types that have one: its first bit is frameLengthFlag.
    const uint32_t t = c.audioObjectType;
    if (t == 1 || t == 2 || t == 3 || t == 4 || t == 6 || t == 7 || t == 17 || t == 19 || t == 20 ||
        t == 21 || t == 22 || t == 23) {
        uint32_t flag = 0;
        // If the data ends here the flag keeps its default, which selects 1024-sample frames.
        if (r.read(1, &flag))
            c.frameLengthFlag = flag != 0;
    }
    return c;
}

std::optional<AudioStreamBasicDescription> AudioSpecificConfig::streamBasicDescription() const
{
    // The configuration number equals the channel count except for 7, which stands for 8 channels.
    static constexpr uint32_t kChannels[8] = {0, 1, 2, 3, 4, 5, 6, 8};
    if (channelConfiguration == 0 || channelConfiguration >= 8 || samplingFrequency == 0)
        return std::nullopt;
    AudioStreamBasicDescription d;
    d.mFormatID = kAudioFormatMPEG4AAC;
    d.mFormatFlags = audioObjectType;
    d.mSampleRate = samplingFrequency;
    d.mChannelsPerFrame = kChannels[channelConfiguration];
    d.mFramesPerPacket = frameLengthFlag ? 960 : 1024;
    // The packet keeps its duration: a 24000 Hz core extended to 48000 Hz is described as 48000 Hz
    // with 2 * 1024 = 2048 frames.
    if (extensionObjectType == 5 || extensionObjectType == 29) {
        d.mFormatID = extensionObjectType == 29 ? fourCC("aacp") : fourCC("aach");
        d.mFormatFlags = extensionObjectType;
        d.mSampleRate = extensionSamplingFrequency;
        d.mFramesPerPacket *= 2;
    }
    return d;
}
