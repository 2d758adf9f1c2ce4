#pragma once
// The caption operations of the caption framework: caption sample buffers (empty, from A/53
// data, joined, split, conformed to CEA-708) and the extraction of A/53 caption data from
// compressed H.264 and MPEG-2 samples.
//
// Caption samples are single samples of media type 'clcp' whose data is one QuickTime caption
// atom: 'c708' samples hold a 'ccdp' atom with one caption distribution packet, 'c608' samples a
// 'cdat' atom (field 1 byte pairs, followed by a 'cdt2' atom when there are field 2 pairs). Every
// buffer returned is new and belongs to the caller; all operations are thread-safe.
#include <QByteArray>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/captions/QLNCCData.h"
#include "platform/media/SampleBuffer.h"

class QLNCCUtilities
{
public:
    static constexpr FourCharCode kCDPAtomType = fourCC("ccdp");
    static constexpr FourCharCode kCEA608Field1AtomType = fourCC("cdat");
    static constexpr FourCharCode kCEA608Field2AtomType = fourCC("cdt2");

    // The largest caption sample of one frame, in bytes: a 'ccdp' atom holding a packet with every
    // section at that rate. Larger than any 'cdat' sample of one frame.
    static size_t closedCaptionMaxSampleSizeForFrameDuration(const MediaTime& frameDuration);

    // One frame without characters: a 'cdat' atom with one null pair (0x80 0x80), or a CDP with
    // null CEA-608 pairs for both fields and DTVCC padding. The counter goes into the CDP.
    static SampleBufferRef createEmptyCEA608SampleBufferWithPTS(const MediaTime& pts,
                                                                const MediaTime& frameDuration,
                                                                uint16_t sequenceCounter = 0);
    static SampleBufferRef createEmptyCEA708SampleBufferWithPTS(const MediaTime& pts,
                                                                const MediaTime& frameDuration,
                                                                uint16_t sequenceCounter = 0);

    // A CEA-708 sample carrying a frame's A/53 cc_data triplets (a trailing partial triplet is
    // ignored), timed at the video sample's presentation time for one frame duration (the
    // timing's duration when frameDuration is not a number). Triplets beyond what one CDP at that
    // rate can carry are dropped, padding first. None for empty data.
    static SampleBufferRef createCEA708SampleBufferWithSampleTimingInfo(const SampleTimingInfo& timing,
                                                                        const MediaTime& frameDuration,
                                                                        uint16_t sequenceCounter,
                                                                        const QByteArray& a53Data);

    // The caption data of two consecutive frames as one frame of frameDuration at the first's
    // presentation time (source at twice the output rate). Two 'c608' samples give a 'c608' sample
    // with all pairs; otherwise a CDP. Either input may be null; none when neither is a caption
    // sample.
    static SampleBufferRef createConcatenatedSampleBufferWithSampleBuffer(const SampleBufferRef& first,
                                                                          const SampleBufferRef& second,
                                                                          const MediaTime& frameDuration);
    // One frame's caption data as two frames of frameDuration (output at twice the source rate):
    // field 1 CEA-608 data goes to the first, field 2 to the second, DTVCC data is halved in order.
    // False (and both outputs null) when the sample is not a readable caption sample.
    static bool splitSampleBuffer(const SampleBufferRef& sampleBuffer, SampleBufferRef* first,
                                  SampleBufferRef* second, const MediaTime& frameDuration);

    // The A/53 caption data of the GA94 SEI messages (user data registered by ITU-T T.35) of one
    // H.264 access unit, in length-prefixed (AVCC, nalLengthSize 1, 2 or 4) or Annex B form
    // (detected by a leading start code); emulation-prevention bytes are removed before parsing.
    // None when the sample carries no caption triplets.
    static std::optional<QLNCCData> extractCCDataFromH264Packet(const uint8_t* data, size_t size,
                                                                int nalLengthSize = 4);
    static std::optional<QLNCCData> extractCCDataFromH264Packet(const QByteArray& data, int nalLengthSize = 4)
    {
        return extractCCDataFromH264Packet(reinterpret_cast<const uint8_t*>(data.constData()),
                                           size_t(data.size()), nalLengthSize);
    }
    // The A/53 caption data of the GA94 picture user data (start code 0x000001B2) of one MPEG-2
    // sample; the data keeps the given presentation time.
    static std::optional<QLNCCData> extractCCDataFromMPEG2Packet(const uint8_t* data, size_t size,
                                                                 const MediaTime& pts);
    static std::optional<QLNCCData> extractCCDataFromMPEG2Packet(const QByteArray& data, const MediaTime& pts)
    {
        return extractCCDataFromMPEG2Packet(reinterpret_cast<const uint8_t*>(data.constData()),
                                            size_t(data.size()), pts);
    }

    // A 'c608' sample as a 'c708' CDP sample for an HD output, same timing; the same buffer when
    // it already is CEA-708 or is not a caption sample it can read.
    static SampleBufferRef conformSampleBufferToCEA708(const SampleBufferRef& sampleBuffer,
                                                       const MediaTime& frameDuration);

    // The building blocks the packetizer and the VANC packets share.
    // A caption sample of one atom (subtype c608 or c708) timed at pts for duration.
    static SampleBufferRef createCaptionSampleBuffer(FourCharCode subtype, const QByteArray& atoms,
                                                     const MediaTime& pts, const MediaTime& duration);
    // An atom of that type around the payload.
    static QByteArray atom(FourCharCode type, const QByteArray& payload);
    // A CDP for frameDuration carrying the triplets (608 first, then DTVCC, padded or cut to the
    // rate's cc_count).
    static QByteArray cdpWithTriplets(const QByteArray& triplets, const MediaTime& frameDuration,
                                      uint16_t sequenceCounter);
    // The triplets of a caption sample (CDP triplets, or 'cdat'/'cdt2' pairs as 0xFC/0xFD
    // triplets) and the CDP's sequence counter; none when the sample is not readable captions.
    static std::optional<QByteArray> tripletsFromCaptionSampleBuffer(const SampleBufferRef& sampleBuffer,
                                                                     uint16_t* sequenceCounter = nullptr,
                                                                     bool* isCDP = nullptr);
    // The contiguous bytes of a sample's data; empty when it has none.
    static QByteArray sampleBytes(const SampleBufferRef& sampleBuffer);
};
