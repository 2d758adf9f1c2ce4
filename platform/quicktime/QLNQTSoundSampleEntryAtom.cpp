/*
 * Converts sound sample descriptions between their stored fields and the audio layer's stream
 * description. The version field decides the layout: versions 1 and 2 append different blocks to
 * the same leading fields, and the parser and writer branch on it alike. streamDescription() reads
 * the version 2 fields directly, or works out the layout from the format code for older versions.
 * The channel layout lives apart from these fields, in a "chan" extension that is decoded on
 * request and replaced whole when set.
 */
#include "platform/quicktime/QLNQTSoundSampleEntryAtom.h"

#include "platform/quicktime/QLNQTByteReader.h"
#include "platform/quicktime/QLNQTByteWriter.h"
#include "platform/quicktime/QLNQTFullAtom.h"

QLNQTSoundSampleEntryAtom::QLNQTSoundSampleEntryAtom(quint32 format) : QLNQTSampleEntryAtom(format) {}

std::shared_ptr<QLNQTSoundSampleEntryAtom>
QLNQTSoundSampleEntryAtom::makeLinearPCM(const AudioStreamBasicDescription& asbd)
{
    auto a = std::make_shared<QLNQTSoundSampleEntryAtom>(QLNQTType("lpcm"));
    a->m_version = 2;
    // Version 2 puts fixed values in the version 0 fields.
    a->m_channels = 3;
    a->m_sampleSize = 16;
    // The real values go in the m_v2 members below; channelCount(), bitsPerChannel() and
    // sampleRate() choose between the two sets by version, so the 3, 16 and 1.0 here are not
    // reported for this entry.
    a->m_compressionID = -2;
    a->m_packetSize = 0;
    a->m_sampleRate = 1.0;
    a->m_v2SampleRate = asbd.mSampleRate;
    a->m_v2Channels = asbd.mChannelsPerFrame;
    a->m_v2Bits = asbd.mBitsPerChannel;
    a->m_v2Flags = asbd.mFormatFlags;
    a->m_v2BytesPerPacket = asbd.mBytesPerPacket;
    a->m_v2FramesPerPacket = asbd.mFramesPerPacket;
    return a;
}

bool QLNQTSoundSampleEntryAtom::parseEntryFields(QLNQTByteReader& r, Error* error)
{
    m_version = r.u16();
    m_revision = r.u16();
    m_vendor = r.u32();
    m_channels = r.u16();
    m_sampleSize = r.u16();
    m_compressionID = r.s16();
    m_packetSize = r.u16();
    // The rate is 16.16 fixed point and must be read unsigned: 48000 Hz is stored as 0xBB800000,
    // which has its top bit set.
    m_sampleRate = quint32(r.u32()) / 65536.0;
    if (m_version == 1) {
        m_samplesPerPacket = r.u32();
        m_bytesPerPacket = r.u32();
        m_bytesPerFrame = r.u32();
        m_bytesPerSample = r.u32();
    } else if (m_version == 2) {
        // Kept so that it can be written back; it does not limit how much is read here.
        m_v2StructSize = r.u32();
        m_v2SampleRate = r.f64();
        m_v2Channels = r.u32();
        r.skip(4); // 0x7F000000
        m_v2Bits = r.u32();
        m_v2Flags = r.u32();
        m_v2BytesPerPacket = r.u32();
        m_v2FramesPerPacket = r.u32();
    } else if (m_version != 0) {
        // Without a known version the length of the fields is unknown, so the start of the child
        // atoms could not be found.
        return fail(error, QStringLiteral("unknown sound description version %1").arg(m_version));
    }
    // One check at the end covers all the reads above, so the members may already hold partial
    // values when this fails.
    if (!r.ok())
        return fail(error, QStringLiteral("sound description too short"), QLNQTErrorTruncated);
    return true;
}

void QLNQTSoundSampleEntryAtom::writeEntryFields(QByteArray& out) const
{
    QLNQTByteWriter w(out);
    w.u16(m_version);
    w.u16(m_revision);
    w.u32(m_vendor);
    w.u16(m_channels);
    w.u16(m_sampleSize);
    w.s16(m_compressionID);
    w.u16(m_packetSize);
    // 44100 Hz becomes 2890137600, which is more than a signed 32-bit integer holds, hence the
    // 64-bit rounding before the cast.
    w.u32(quint32(qRound64(m_sampleRate * 65536.0)));
    if (m_version == 1) {
        w.u32(m_samplesPerPacket);
        w.u32(m_bytesPerPacket);
        w.u32(m_bytesPerFrame);
        w.u32(m_bytesPerSample);
    } else if (m_version == 2) {
        w.u32(m_v2StructSize);
        w.f64(m_v2SampleRate);
        w.u32(m_v2Channels);
        w.u32(0x7F000000);
        w.u32(m_v2Bits);
        w.u32(m_v2Flags);
        w.u32(m_v2BytesPerPacket);
        w.u32(m_v2FramesPerPacket);
    }
}

// Fills in what the description can tell. A version 0 entry whose format code is not in the table
// below yields only format, rate and channel count; the other fields keep their defaults.
AudioStreamBasicDescription QLNQTSoundSampleEntryAtom::streamDescription() const
{
    AudioStreamBasicDescription d;
    d.mFormatID = dataFormat();
    d.mSampleRate = sampleRate();
    d.mChannelsPerFrame = channelCount();
    if (m_version == 2) {
        d.mBitsPerChannel = m_v2Bits;
        d.mFormatFlags = m_v2Flags;
        d.mBytesPerPacket = m_v2BytesPerPacket;
        d.mFramesPerPacket = m_v2FramesPerPacket;
        // Guards the division; with zero frames per packet mBytesPerFrame keeps its default.
        if (d.mFramesPerPacket)
            d.mBytesPerFrame = d.mBytesPerPacket / d.mFramesPerPacket;
        return d;
    }
    // Older descriptions name the sample layout by their format code.
    struct Layout {
        // Zero bits means that the code does not fix the sample width, so it is taken from
        // m_sampleSize.
        quint32 format, bits, flags;
    };
    static const Layout kLayouts[] = {
        {QLNQTType("twos"), 0, kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsBigEndian},
        {QLNQTType("sowt"), 0, kAudioFormatFlagIsSignedInteger},
        {QLNQTType("in24"), 24, kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsBigEndian},
        {QLNQTType("in32"), 32, kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsBigEndian},
        {QLNQTType("fl32"), 32, kAudioFormatFlagIsFloat | kAudioFormatFlagIsBigEndian},
        {QLNQTType("fl64"), 64, kAudioFormatFlagIsFloat | kAudioFormatFlagIsBigEndian},
        {QLNQTType("raw "), 8, 0},
    };
    const Layout* layout = nullptr;
    for (const auto& l : kLayouts)
        if (l.format == dataFormat())
            layout = &l;
    if (layout) {
        // The audio layer has one format for linear PCM, so the stored code is replaced and its
        // meaning moves into the bits and flags.
        d.mFormatID = kAudioFormatLinearPCM;
        d.mBitsPerChannel = layout->bits ? layout->bits : m_sampleSize;
        d.mFormatFlags = layout->flags | kAudioFormatFlagIsPacked;
        d.mFramesPerPacket = 1;
        // Packed interleaved samples: "in24" in stereo gives 24 / 8 * 2 = 6 bytes per frame, and
        // as many per packet because a packet is one frame.
        d.mBytesPerFrame = d.mBitsPerChannel / 8 * d.mChannelsPerFrame;
        d.mBytesPerPacket = d.mBytesPerFrame;
    } else if (m_version == 1) {
        d.mFramesPerPacket = m_samplesPerPacket;
        // The version 1 field counts the bytes of one channel: 34 bytes with two channels make a
        // 68-byte packet.
        d.mBytesPerPacket = m_bytesPerPacket * d.mChannelsPerFrame;
    }
    return d;
}

std::optional<QLNQTSoundSampleEntryAtom::ChannelLayout> QLNQTSoundSampleEntryAtom::channelLayout() const
{
    // The cast gives null both for a missing extension and for one that is not held as a full
    // atom.
    const auto a = std::dynamic_pointer_cast<QLNQTFullAtom>(extensionWithType(QLNQTType("chan")));
    if (!a)
        return std::nullopt;
    QLNQTByteReader r(a->payload().constData(), a->payload().size());
    ChannelLayout l;
    l.tag = r.u32();
    l.bitmap = r.u32();
    const quint32 count = r.u32();
    // A description takes 20 bytes: label, flags and three floats. The count is checked before the
    // loop so that a large one cannot drive it past the data, and in 64 bits because count * 20
    // can overflow 32.
    if (!r.ok() || quint64(count) * 20 > quint64(r.remaining()))
        return std::nullopt;
    for (quint32 i = 0; i < count; ++i) {
        ChannelDescription d;
        d.label = r.u32();
        d.flags = r.u32();
        for (auto& c : d.coordinates)
            c = r.f32();
        l.descriptions.push_back(d);
    }
    return l;
}

// Writes the fields in the order channelLayout() reads them, with the count taken from the vector.
// The version and flags, both 0, are passed apart from the payload.
void QLNQTSoundSampleEntryAtom::setChannelLayout(const ChannelLayout& layout)
{
    QByteArray p;
    QLNQTByteWriter w(p);
    w.u32(layout.tag);
    w.u32(layout.bitmap);
    w.u32(quint32(layout.descriptions.size()));
    for (const auto& d : layout.descriptions) {
        w.u32(d.label);
        w.u32(d.flags);
        for (float c : d.coordinates)
            w.f32(c);
    }
    setExtension(QLNQTFullAtom::make(QLNQTType("chan"), 0, 0, p));
}
