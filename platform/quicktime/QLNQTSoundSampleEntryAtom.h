#pragma once
// Sound sample description, versions 0, 1 and 2. Version 2 (used for linear PCM "lpcm") carries
// the sample rate as a 64-bit float and the stream's layout explicitly; the channel layout
// extension ("chan") follows the fields.
#include "platform/media/AudioStreamBasicDescription.h"
#include "platform/quicktime/QLNQTSampleEntryAtom.h"

#include <optional>

class QLNQTSoundSampleEntryAtom : public QLNQTSampleEntryAtom
{
public:
    struct ChannelDescription {
        quint32 label = 0;
        quint32 flags = 0;
        float coordinates[3] = {0, 0, 0};
        bool operator==(const ChannelDescription&) const = default;
    };
    struct ChannelLayout {
        AudioChannelLayoutTag tag = kAudioChannelLayoutTag_UseChannelDescriptions;
        quint32 bitmap = 0;
        std::vector<ChannelDescription> descriptions;
        bool operator==(const ChannelLayout&) const = default;
    };

    explicit QLNQTSoundSampleEntryAtom(quint32 format);
    // A version 2 description of a linear PCM stream ("lpcm", flags taken from the description).
    static std::shared_ptr<QLNQTSoundSampleEntryAtom> makeLinearPCM(const AudioStreamBasicDescription& asbd);

    quint16 version() const { return m_version; }
    void setVersion(quint16 v) { m_version = v; }
    quint32 channelCount() const { return m_version == 2 ? m_v2Channels : m_channels; }
    quint32 bitsPerChannel() const { return m_version == 2 ? m_v2Bits : m_sampleSize; }
    double sampleRate() const { return m_version == 2 ? m_v2SampleRate : m_sampleRate; }
    qint16 compressionID() const { return m_compressionID; }
    // Version 1: samples per packet, bytes per packet, bytes per frame, bytes per sample.
    quint32 samplesPerPacket() const { return m_samplesPerPacket; }
    quint32 bytesPerPacket() const { return m_version == 2 ? m_v2BytesPerPacket : m_bytesPerPacket; }
    quint32 bytesPerFrame() const { return m_bytesPerFrame; }
    quint32 bytesPerSample() const { return m_bytesPerSample; }
    // Version 2.
    quint32 formatSpecificFlags() const { return m_v2Flags; }
    quint32 framesPerPacket() const { return m_version == 2 ? m_v2FramesPerPacket : m_samplesPerPacket; }

    // The stream as the audio layer describes it (linear PCM and compressed formats alike).
    AudioStreamBasicDescription streamDescription() const;

    std::optional<ChannelLayout> channelLayout() const;
    void setChannelLayout(const ChannelLayout& layout);

protected:
    bool parseEntryFields(QLNQTByteReader& reader, Error* error) override;
    void writeEntryFields(QByteArray& out) const override;

private:
    quint16 m_version = 0;
    quint16 m_revision = 0;
    quint32 m_vendor = 0;
    quint16 m_channels = 2;
    quint16 m_sampleSize = 16;
    qint16 m_compressionID = 0;
    quint16 m_packetSize = 0;
    double m_sampleRate = 0;
    quint32 m_samplesPerPacket = 0;
    quint32 m_bytesPerPacket = 0;
    quint32 m_bytesPerFrame = 0;
    quint32 m_bytesPerSample = 0;
    quint32 m_v2StructSize = 72;
    double m_v2SampleRate = 0;
    quint32 m_v2Channels = 0;
    quint32 m_v2Bits = 0;
    quint32 m_v2Flags = 0;
    quint32 m_v2BytesPerPacket = 0;
    quint32 m_v2FramesPerPacket = 0;
};
