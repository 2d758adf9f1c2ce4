// The description step of the information load: each chosen stream's parameters become a
// format description, with the first packets read (and kept for reading) where the parameters
// say too little. Every byte read from a packet or extradata is bounds-checked first: these
// are the bytes of whatever file the operator dropped in.
#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "core/engine/QLNIOLibSystemUtilities.h"
#include "media/ffmpeg/QLNFFmpegMovieAssetReader.h"
#include "media/ffmpeg/QLNMPEG2Utilities.h"
#include "platform/captions/QLNCCUtilities.h"
#include "platform/captions/QLNVANCPacket.h"
#include "platform/media/AudioSpecificConfig.h"
#include "platform/media/FFmpeg.h"

namespace
{

// FFmpeg's codec tags are little-endian four-character codes.
constexpr uint32_t descFFTag(const char (&s)[5])
{
    // The casts to uint8_t stop a character above 0x7F from being sign-extended over the other
    // bytes. "v210" gives 0x30313276.
    return uint32_t(uint8_t(s[0])) | (uint32_t(uint8_t(s[1])) << 8) | (uint32_t(uint8_t(s[2])) << 16) |
           (uint32_t(uint8_t(s[3])) << 24);
}

// The tag as the platform writes four-character codes (most significant character first).
constexpr FourCharCode descFourCCFromFFTag(uint32_t tag)
{
    // A plain byte swap: 0x30313276, FFmpeg's "v210", becomes 0x76323130.
    return ((tag & 0xFF) << 24) | ((tag & 0xFF00) << 8) | ((tag >> 8) & 0xFF00) | (tag >> 24);
}

// An exact, case-sensitive match. Four characters are read from each string without a length
// check, so shorter strings must not be listed; a trailing space counts, as in "dvc ".
bool descTagIsOneOf(uint32_t tag, std::initializer_list<const char*> tags)
{
    for (const char* t : tags) {
        const uint32_t v = uint32_t(uint8_t(t[0])) | (uint32_t(uint8_t(t[1])) << 8) |
                           (uint32_t(uint8_t(t[2])) << 16) | (uint32_t(uint8_t(t[3])) << 24);
        if (v == tag)
            return true;
    }
    return false;
}

// A copy, so the result doesn't depend on the stream staying open. Missing extradata gives an
// empty array.
QByteArray descExtradataOf(const AVStream* stream)
{
    const AVCodecParameters* p = stream->codecpar;
    if (!p->extradata || p->extradata_size <= 0)
        return {};
    return QByteArray(reinterpret_cast<const char*>(p->extradata), p->extradata_size);
}

// Reads four bytes unchecked: the bounds test belongs to the caller.
uint32_t descReadBE32(const uint8_t* p)
{
    return qFromBigEndian<uint32_t>(p);
}

// Overwrites four bytes that must already exist, as the array isn't grown. Callers size it first.
void descPutBE32(QByteArray* data, int offset, uint32_t value)
{
    qToBigEndian<uint32_t>(value, reinterpret_cast<uint8_t*>(data->data()) + offset);
}

// A/52 table 5.18: 16-bit words per sync frame by frmsizecod, for 48, 44.1 and 32 kHz.
constexpr uint16_t kAC3FrameWords[38][3] = {
    {64, 69, 96},       {64, 70, 96},       {80, 87, 120},      {80, 88, 120},      {96, 104, 144},
    {96, 105, 144},     {112, 121, 168},    {112, 122, 168},    {128, 139, 192},    {128, 140, 192},
    {160, 174, 240},    {160, 175, 240},    {192, 208, 288},    {192, 209, 288},    {224, 243, 336},
    {224, 244, 336},    {256, 278, 384},    {256, 279, 384},    {320, 348, 480},    {320, 349, 480},
    {384, 417, 576},    {384, 418, 576},    {448, 487, 672},    {448, 488, 672},    {512, 557, 768},
    {512, 558, 768},    {640, 696, 960},    {640, 697, 960},    {768, 835, 1152},   {768, 836, 1152},
    {896, 975, 1344},   {896, 976, 1344},   {1024, 1114, 1536}, {1024, 1115, 1536}, {1152, 1253, 1728},
    {1152, 1254, 1728}, {1280, 1393, 1920}, {1280, 1394, 1920},
};

// A QuickTime colour table ('ctab' body: seed, flags, last index, then index and 16-bit red, green
// and blue per entry) from FFmpeg's palette of native 0xAARRGGBB words.
QByteArray colorTableAtomFromPalette(const uint8_t* palette, int entries)
{
    // The zero fill supplies the seed and flags. For 256 entries the body takes 8 + 2048 = 2056
    // bytes.
    QByteArray atom(8 + 8 * entries, '\0');
    auto* out = reinterpret_cast<uint8_t*>(atom.data());
    // The table stores the last index rather than the count, so 256 entries are written as 255.
    qToBigEndian<uint16_t>(uint16_t(entries - 1), out + 6);
    for (int i = 0; i < entries; ++i) {
        uint32_t argb = 0;
        // Copied rather than read through a cast pointer, because the side data need not be
        // aligned for a 32-bit load.
        std::memcpy(&argb, palette + 4 * i, 4);
        uint8_t* entry = out + 8 + 8 * i;
        qToBigEndian<uint16_t>(uint16_t(i), entry);
        // The shift runs 16, 8, 0 for red, green and blue, and alpha is dropped. Multiplying by
        // 0x101 repeats the byte, so 0x80 becomes 0x8080 and 0xFF reaches the full 0xFFFF.
        for (int c = 0; c < 3; ++c)
            qToBigEndian<uint16_t>(uint16_t(((argb >> (16 - 8 * c)) & 0xFF) * 0x101), entry + 2 + 2 * c);
    }
    return atom;
}

// The body of the first atom of that type in the stream's extradata read as a list of atoms (size,
// type, body); empty when there is none or the list runs past its end.
QByteArray descAtomFromList(const AVStream* stream, const char (&type)[5])
{
    const uint8_t* e = stream->codecpar->extradata;
    const int64_t n = e ? stream->codecpar->extradata_size : 0;
    const uint32_t wanted = qFromBigEndian<uint32_t>(reinterpret_cast<const uint8_t*>(type));
    // Offsets are 64-bit so that adding a 32-bit atom size can't overflow. The loop ends when
    // fewer than eight bytes, one atom header, remain.
    for (int64_t at = 0; at + 8 <= n;) {
        const uint32_t size = descReadBE32(e + at);
        // A size below 8 can't cover the header, and a size of 0 would keep the loop on the same
        // atom for good. Either that or an atom running past the end stops the search.
        if (size < 8 || at + int64_t(size) > n)
            break;
        if (descReadBE32(e + at + 4) == wanted)
            return QByteArray(reinterpret_cast<const char*>(e + at + 8), int(size - 8));
        at += size;
    }
    return {};
}

} // namespace

// --- helpers ---

bool QLNFFmpegMovieAssetReader::insertColorTable(AVStream* stream, int depth, QVariantMap* atoms)
{
    // FFmpeg hands the table over beside the first packet: it goes into the description, where
    // the samples' decoder finds it. Without one the pictures would come out wrong.
    const AVPacketPtr packet = firstPacketForStreamIndex(stream->index);
    size_t size = 0;
    const uint8_t* palette =
        packet ? av_packet_get_side_data(packet.get(), AV_PKT_DATA_PALETTE, &size) : nullptr;
    // AVPALETTE_SIZE is 1024 bytes, 256 entries of four. Having that much makes the read below
    // stay in bounds for depths up to 8.
    if (!palette || size < AVPALETTE_SIZE)
        return false;
    // Masking with 0x1F removes the 32 that marks grey depths: 34 becomes 2 and gives 4 entries,
    // 40 becomes 8 and gives 256.
    atoms->insert(QStringLiteral("ctab"), colorTableAtomFromPalette(palette, 1 << (depth & 0x1F)));
    return true;
}

// The fallback for streams that don't declare their sample depth. It answers 0 when the format
// tells nothing.
int32_t QLNFFmpegMovieAssetReader::bitsPerRawSampleFromPixelFormat(int pixelFormat)
{
    if (pixelFormat < 0 || pixelFormat >= AV_PIX_FMT_NB)
        return 0;
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(AVPixelFormat(pixelFormat));
    // A hardware format describes a surface handle, not samples, so its component depths say
    // nothing about the pictures.
    if (!d || (d->flags & AV_PIX_FMT_FLAG_HWACCEL))
        return 0;
    int depth = 0;
    // The deepest component decides, so a 10-bit 4:2:0 format answers 10.
    for (int i = 0; i < d->nb_components; ++i)
        depth = std::max(depth, d->comp[i].depth);
    return depth;
}

// Finds out how NAL units are delimited: format 1 is length-prefixed with nal_length_size bytes,
// format 2 is start codes. When neither can be shown, format keeps its default. The caption search
// in H.264 packets depends on the result.
QLNH26xFormat QLNFFmpegMovieAssetReader::probe_h26x_from_stream(const AVStream* stream)
{
    QLNH26xFormat f;
    if (!stream)
        return f;
    const AVCodecParameters* p = stream->codecpar;
    f.is_h264 = p->codec_id == AV_CODEC_ID_H264;
    f.is_hevc = p->codec_id == AV_CODEC_ID_HEVC;
    if (!f.is_h264 && !f.is_hevc)
        return f;
    const uint8_t* e = p->extradata;
    const int n = e ? p->extradata_size : 0;
    // A leading 1 is the version byte of an avcC or hvcC record. The minimum lengths keep the
    // reads of byte 4 and byte 21 inside the extradata.
    if (n > 0 && e[0] == 1) {
        if (f.is_h264 && n >= 7) {
            f.format = 1;
            // The low two bits store the length size minus one, so 0xFF means 4-byte lengths.
            f.nal_length_size = (e[4] & 3) + 1;
            return f;
        }
        if (f.is_hevc && n >= 23) {
            f.format = 1;
            f.nal_length_size = (e[21] & 3) + 1;
            return f;
        }
    } else if (n <= 0 || (n >= 3 && e[0] == 0 && e[1] == 0 && e[2] == 1) ||
               (n >= 4 && e[0] == 0 && e[1] == 0 && e[2] == 0 && e[3] == 1)) {
        // Start codes are assumed when there is no extradata, or when it begins with 00 00 01 or
        // 00 00 00 01 itself.
        f.format = 2;
        return f;
    }
    // Extradata that settles nothing, such as a record cut short, leaves the tag as the last
    // evidence. These four tags go with length-prefixed units, and 4 bytes is taken as the length
    // size.
    if (descTagIsOneOf(p->codec_tag, {"avc1", "avc3", "hvc1", "hev1"})) {
        f.format = 1;
        f.nal_length_size = 4;
    }
    return f;
}

// Writes a tag and its size in the MPEG-4 expandable form, held to four size bytes: seven bits
// each, the top bit set on all but the last. A size of 300 becomes 80 80 82 2C. The header
// therefore takes 5 bytes whatever the size, which the cookie's sums count on; sizes must fit 28
// bits.
void QLNFFmpegMovieAssetReader::appendDescriptorWithTag(uint8_t tag, uint32_t size, QByteArray* data)
{
    data->append(char(tag));
    data->append(char(0x80 | ((size >> 21) & 0x7F)));
    data->append(char(0x80 | ((size >> 14) & 0x7F)));
    data->append(char(0x80 | ((size >> 7) & 0x7F)));
    data->append(char(size & 0x7F));
}

// Wraps the decoder's AudioSpecificConfig in nested MPEG-4 descriptors, as in an 'esds' atom. Each
// outer size must count all that follows inside it, so adding or removing a field means changing
// these sums.
QByteArray QLNFFmpegMovieAssetReader::audioAACMagicCookieFromExtradata(const uint8_t* extradata,
                                                                       int extradataSize)
{
    if (!extradata || extradataSize <= 0)
        return {};
    const uint32_t n = uint32_t(extradataSize);
    QByteArray c;
    // 26 is 3 bytes of ES fields, the 5-byte header of the next descriptor and the 18 that it adds
    // to n. For a 2-byte config the three sizes are 28, 20 and 2, and the cookie is 33 bytes long.
    appendDescriptorWithTag(3, n + 26, &c);
    c.append(QByteArray(3, '\0')); // ES_ID 0, flags 0
    // 18 is 13 bytes of fixed fields plus the 5-byte header of the descriptor that holds the
    // config.
    appendDescriptorWithTag(4, n + 18, &c);
    c.append(char(0x40)); // MPEG-4 audio
    c.append(char(0x15)); // audio stream, not upstream, reserved bit
    // The decoder buffer size and the maximum and average bit rates, left at zero.
    c.append(QByteArray(3 + 4 + 4, '\0'));
    appendDescriptorWithTag(5, n, &c);
    c.append(reinterpret_cast<const char*>(extradata), extradataSize);
    return c;
}

// The table counts 16-bit words, hence the doubling: frmsizecod 20 at 48 kHz (fscod 0) is 384
// words, or 768 bytes. Codes outside the table answer 0.
uint32_t QLNFFmpegMovieAssetReader::ac3FrameSizeForCodes(int frmsizecod, int fscod)
{
    if (frmsizecod < 0 || frmsizecod > 37 || fscod < 0 || fscod > 2)
        return 0;
    return 2u * kAC3FrameWords[frmsizecod][fscod];
}

// --- the step ---

bool QLNFFmpegMovieAssetReader::createFormatDescriptions()
{
    if (!m_formatContext || !m_videoStream)
        return false;
    AVFormatContext* f = m_formatContext.get();

    // Sized for the largest possible number of audio streams and cut to the real one after the
    // loop.
    m_audioFormatDescriptionArray.assign(f->nb_streams, nullptr);
    m_numberOfAudioStreams = 0;
    m_numberOfAudioChannels = 0;
    for (unsigned i = 0; i < f->nb_streams; ++i) {
        AVStream* s = f->streams[i];
        if (s->codecpar->codec_type != AVMEDIA_TYPE_AUDIO)
            continue;
        FormatDescriptionRef d = createAudioFormatDescriptionFromAudioStream(s);
        // Clears whatever the stream still holds, before a new record is attached or the stream is
        // passed over.
        removeOpaquePointer(s);
        if (!d) {
            logMessage(QStringLiteral("MovieAssetReader: Error: %1 has an incompatible audio track")
                           .arg(fileURL().fileName()),
                       1, true);
            // An audio stream that can't be described is logged and skipped; it doesn't fail the
            // load.
            continue;
        }
        // Slots count accepted audio streams, not file streams: if stream 1 is refused and stream
        // 2 accepted, stream 2 gets slot 0. The stream's record keeps the slot, which ties it to
        // its entry in the array.
        const int64_t slot = m_numberOfAudioStreams++;
        m_audioFormatDescriptionArray[size_t(slot)] = std::move(d);
        setOpaquePointer({{isBeyondOutPoint, false}, {QStringLiteral("index"), qlonglong(slot)}}, s);
        m_numberOfAudioChannels += s->codecpar->ch_layout.nb_channels;
    }
    m_audioFormatDescriptionArray.resize(size_t(m_numberOfAudioStreams));
    m_hasAudio = m_numberOfAudioStreams > 0;

    const AVCodecParameters* vp = m_videoStream->codecpar;
    // The depth the stream declares wins; the pixel format is asked when it declares none.
    m_bitsPerRawSample =
        vp->bits_per_raw_sample > 0 ? vp->bits_per_raw_sample : bitsPerRawSampleFromPixelFormat(vp->format);
    const AVPixFmtDescriptor* pixel =
        vp->format >= 0 ? av_pix_fmt_desc_get(AVPixelFormat(vp->format)) : nullptr;
    // Must be known before the video description is made, because the ProRes case reads
    // m_hasAlpha.
    m_hasAlpha = pixel && (pixel->flags & AV_PIX_FMT_FLAG_ALPHA);

    // Also needed first: the search for H.264 captions takes the NAL length size from here.
    m_h26xFormat = probe_h26x_from_stream(m_videoStream);
    bool foundEmbeddedCaptions = false;
    m_videoFormatDescription =
        createVideoFormatDescriptionFromVideoStream(m_videoStream, &foundEmbeddedCaptions);
    // Video is the one description the load can't do without, so its failure ends the step and
    // marks the asset invalid. The audio results gathered above stay as they are.
    if (!m_videoFormatDescription) {
        m_validationError = 6;
        m_isValid = false;
        return false;
    }
    m_isValid = true;
    m_hasVideo = true;

    // A caption stream that can't be described is dropped, so later code sees no caption stream at
    // all. The data stream below is treated the same way.
    if (m_ccStream) {
        m_closedCaptionFormatDescription = createClosedCaptionFormatDescriptionFromCCStream(m_ccStream);
        if (!m_closedCaptionFormatDescription)
            m_ccStream = nullptr;
    }
    if (m_quickTimeDataStream) {
        m_quickTimeDataFormatDescription =
            createVANCFormatDescriptionFromQuickTimeDataStream(m_quickTimeDataStream);
        if (!m_quickTimeDataFormatDescription)
            m_quickTimeDataStream = nullptr;
    }
    // A null result is accepted here: the asset loads without a timecode description.
    if (m_tmcdStream)
        m_timeCodeFormatDescription = createTimecodeFormatDescriptionFromTimecodeStream(m_tmcdStream);
    // Captions found inside the video get a description of their own, unless a separate caption
    // stream already has one.
    if (foundEmbeddedCaptions && !m_closedCaptionFormatDescription)
        createCCSampleFormatDescription();
    return true;
}

// --- video ---

bool QLNFFmpegMovieAssetReader::mpeg2ProfileAndFields(AVStream* stream, int32_t* profile,
                                                      bool* foundEmbeddedCaptions)
{
    // The result says whether *profile was set; false is not an error. The field order is written
    // back into the stream's parameters, where videoFormatExtensions reads it later, so this has
    // to run before that.
    AVCodecParameters* p = stream->codecpar;
    const uint32_t tag = p->codec_tag;
    if (descTagIsOneOf(tag, {"xdv1", "xdv4", "xdv5", "xdv6", "xdv7", "xdv8", "xdv9", "xdva", "xdvd", "xdve",
                             "xdvf", "xdhd", "xdh2", "xd51", "xd54", "xd55", "xd59", "xd5a", "xd5d", "xd5e",
                             "xd5f", "hdv1", "hdv4", "hdv5", "hdv6", "hdv7", "hdv8", "hdv9", "hdva"})) {
        // Overrides whatever field order the demuxer reported for these tags.
        p->field_order = AV_FIELD_PROGRESSIVE;
        *profile = int32_t(descFourCCFromFFTag(tag));
        return true;
    }
    // For these tags the profile is known but the field order stays as the demuxer gave it.
    if (descTagIsOneOf(tag, {"xdv2", "xdv3", "xdvb", "xdvc", "xd5b", "xd5c", "hdv2", "hdv3"})) {
        *profile = int32_t(descFourCCFromFFTag(tag));
        return true;
    }
    if (descTagIsOneOf(tag, {"mx3n", "mx3p", "mx4n", "mx4p", "mx5n", "mx5p"})) {
        if (p->width != 720 || p->height == 512 || p->height == 608)
            return false;
        // A height of 486 becomes a coded height of 512 with 486 lines to show, bottom field
        // first. A height of 576 becomes 608 with 576 lines to show, top field first. The coded
        // height goes into the description, and m_decodedFrameSize keeps the visible one.
        const bool ntsc = p->height <= 512;
        p->height = ntsc ? 512 : 608;
        m_decodedFrameSize.setHeight(ntsc ? 486 : 576);
        p->field_order = ntsc ? AV_FIELD_BB : AV_FIELD_TT;
        *profile = int32_t(descFourCCFromFFTag(tag));
        return true;
    }

    const bool mxf = m_assetType == QLNAssetTypeMXF;
    // Other containers with a known field order need nothing more, which spares reading a packet.
    if (!mxf && m_assetType != QLNAssetTypeMPEG2Movie && p->field_order != AV_FIELD_UNKNOWN)
        return false;
    const AVPacketPtr packet = firstPacketForStreamIndex(stream->index);
    if (!packet)
        return false;
    bool hasProfile = false;
    int32_t order = 0;
    // A known order is left alone here. The parser's value is cast straight to FFmpeg's
    // enumeration, so it has to use the same numbering; zero counts as not found.
    if (p->field_order == AV_FIELD_UNKNOWN &&
        QLNMPEG2Utilities::parseBufferForFieldOrder(packet->data, size_t(packet->size), &order) && order > 0)
        p->field_order = AVFieldOrder(order);
    if (mxf) {
        int32_t w = 0, h = 0, rate = 0;
        // Recognises the profile from the bitstream itself by its width, height and rate. 720 x
        // 512 at 75000 gives 'mx3n', and 720 x 608 at 125000 gives 'mx5p'.
        if (QLNMPEG2Utilities::parseBufferForWidthHeightBitrate(packet->data, size_t(packet->size), &w, &h,
                                                                &rate) &&
            w == 720 && (h == 512 || h == 608) && (rate == 75000 || rate == 100000 || rate == 125000)) {
            const char level = rate == 75000 ? '3' : rate == 100000 ? '4' : '5';
            const char system = h == 512 ? 'n' : 'p';
            *profile = int32_t((uint32_t('m') << 24) | (uint32_t('x') << 16) | (uint32_t(level) << 8) |
                               uint32_t(system));
            hasProfile = true;
            m_decodedFrameSize.setHeight(h == 512 ? 486 : 576);
            // For these profiles the order in the bitstream replaces even one that the container
            // has declared.
            if (QLNMPEG2Utilities::parseBufferForFieldOrder(packet->data, size_t(packet->size), &order) &&
                order > 0)
                p->field_order = AVFieldOrder(order);
        }
    }
    // A null pointer means that the caller doesn't want the search for captions.
    if (foundEmbeddedCaptions) {
        *foundEmbeddedCaptions = false;
        // A separate caption stream takes precedence, so the pictures aren't searched when there
        // is one.
        if (!m_ccStream) {
            // Tries to extract caption data first and asks the caption parser only if that finds
            // none. sawUserData receives the parser's return value, while its flag is the answer.
            const auto look = [&](const AVPacket* pkt, bool* sawUserData) {
                const MediaTime pts = MediaTime::make(pkt->pts, stream->time_base.den);
                if (QLNCCUtilities::extractCCDataFromMPEG2Packet(pkt->data, size_t(pkt->size), pts))
                    return true;
                bool flag = false;
                *sawUserData = QLNMPEG2Utilities::parseBufferForCaptions(pkt->data, size_t(pkt->size), &flag);
                return flag;
            };
            bool sawUserData = false;
            *foundEmbeddedCaptions = look(packet.get(), &sawUserData);
            // A second packet is read only when the first had no captions and the parser returned
            // false for it. This limits the search to two packets.
            if (!*foundEmbeddedCaptions && !sawUserData) {
                if (const AVPacketPtr next = nextPacketForStreamIndex(stream->index, true))
                    *foundEmbeddedCaptions = look(next.get(), &sawUserData);
            }
        }
    }
    return hasProfile;
}

// Finds the DV flavour from the tag or, failing that, from the size of the first packet. A false
// result makes the whole video description fail.
bool QLNFFmpegMovieAssetReader::dvSubtype(AVStream* stream, FourCharCode* subtype)
{
    AVCodecParameters* p = stream->codecpar;
    const uint32_t tag = p->codec_tag;
    // These tags settle the subtype without reading a packet, and their field order is set to
    // bottom first.
    if (descTagIsOneOf(tag, {"dvc ", "dv5n", "dv5p", "dvpp", "dvcp"})) {
        p->field_order = AV_FIELD_BB;
        *subtype = descFourCCFromFFTag(tag);
        return true;
    }
    // The field order stays as the demuxer reported it for these.
    if (descTagIsOneOf(tag, {"dvh2", "dvh3", "dvh5", "dvh6", "dvhp", "dvhq"})) {
        *subtype = descFourCCFromFFTag(tag);
        return true;
    }
    const AVPacketPtr packet = firstPacketForStreamIndex(stream->index);
    if (!packet)
        return false;
    const uint8_t* b = packet->data;
    bool bottomFirst = true;
    // DV frames have a fixed size for each flavour, so the packet's length narrows the choice.
    // Every header byte read below lies well inside the 144000 bytes its case has established.
    switch (packet->size) {
    case 120000:
        *subtype = fourCC("dvc ");
        break;
    // Two flavours share this size. All three header tests must hold for 'dvpp'; otherwise it is
    // 'dvcp'.
    case 144000:
        *subtype =
            ((b[3] & 0x80) && (b[451] & 0x1F) == 0 && (b[4] & 0x07) != 0) ? fourCC("dvpp") : fourCC("dvcp");
        break;
    case 240000:
        // The size alone is ambiguous here: a height of 720 means 'dvhp', any other height 'dv5n'.
        // The 288000-byte case splits the same way.
        bottomFirst = p->height != 720;
        *subtype = bottomFirst ? fourCC("dv5n") : fourCC("dvhp");
        break;
    case 288000:
        bottomFirst = p->height != 720;
        *subtype = bottomFirst ? fourCC("dv5p") : fourCC("dvhq");
        break;
    case 480000:
        bottomFirst = false;
        *subtype = fourCC("dvh6");
        break;
    case 576000:
        bottomFirst = false;
        *subtype = fourCC("dvh5");
        break;
    default:
        return false;
    }
    // Flavours that aren't bottom first keep the field order they came with; it isn't reset.
    if (bottomFirst)
        p->field_order = AV_FIELD_BB;
    return true;
}

// Builds or finds the "ARES" atom and leaves it in the stream's record, where
// takeVideoExtensionAtoms collects it. It also settles an unknown field order, so it must run
// before videoFormatExtensions.
void QLNFFmpegMovieAssetReader::dnxhdAtoms(AVStream* stream)
{
    AVCodecParameters* p = stream->codecpar;
    QByteArray payload;
    uint32_t compressionID = 0;
    if (m_assetType != QLNAssetTypeUnknown) {
        // The compression ID sits in bytes 40-43 of the frame header.
        if (const AVPacketPtr packet = firstPacketForStreamIndex(stream->index); packet && packet->size >= 44)
            compressionID = descReadBE32(packet->data + 40);
    } else {
        // With an unknown asset type the atom is looked for in the extradata and, if present,
        // passed on unchanged. Its compression ID sits at offset 8, the same place it is written
        // to below.
        payload = descAtomFromList(stream, "ARES");
        if (payload.size() >= 12)
            compressionID = descReadBE32(reinterpret_cast<const uint8_t*>(payload.constData()) + 8);
    }
    if (p->field_order == AV_FIELD_UNKNOWN) {
        // The IDs 1241 to 1244 and 1260 are taken as interlaced. An ID that couldn't be read stays
        // 0 and so counts as progressive.
        const bool interlacedID = (compressionID >= 1241 && compressionID <= 1244) || compressionID == 1260;
        p->field_order = interlacedID ? AV_FIELD_TT : AV_FIELD_PROGRESSIVE;
    }
    if (payload.isEmpty()) {
        const bool interlaced = p->field_order == AV_FIELD_TT;
        // Without an atom from the file one is built, and the zero fill covers the fields not set
        // below. All numbers in it are big-endian.
        payload = QByteArray(112, '\0');
        payload.replace(0, 8, "ARES0001");
        descPutBE32(&payload, 8, compressionID);
        descPutBE32(&payload, 12, uint32_t(p->width));
        // The height is that of one stored picture: interlaced 1080 is written as 540 lines, with
        // 2 in the next field, and progressive 1080 as 1080 lines, with 1.
        descPutBE32(&payload, 16, uint32_t(interlaced ? p->height / 2 : p->height));
        descPutBE32(&payload, 20, interlaced ? 2 : 1);
        descPutBE32(&payload, 28, interlaced ? 4 : (p->height == 1080 ? 5 : 6));
    }
    setOpaquePointer({{QStringLiteral("ARES"), payload}}, stream);
}

// What the codec of a video stream gives its description.
struct QLNFFmpegMovieAssetReader::VideoCodecDescription {
    // Stays 0 until a codec case sets it. Callers must look at the result of the describe step
    // before using it.
    FourCharCode subtype = 0;
    int32_t profile = 0;
    // The profile counts only when this is set.
    bool hasProfile = false;
    QString atomName; // the extension atom that carries the stream's extradata
    bool alpha = false;
    // Zero means that no depth is written into the description.
    int depth = 0;
    // Filled in the codec step for codecs with special atoms, otherwise by takeVideoExtensionAtoms
    // from the stream's extradata.
    QVariantMap atoms;
};

// Looks for captions in the first packet and then in at most one more.
bool QLNFFmpegMovieAssetReader::h264CarriesCaptions(AVStream* stream)
{
    // Four-byte lengths are assumed unless the probe found length-prefixed units and their size.
    const int lengthSize = m_h26xFormat.format == 1 ? m_h26xFormat.nal_length_size : 4;
    const auto carriesCaptions = [&](const AVPacketPtr& packet) {
        return packet &&
               QLNCCUtilities::extractCCDataFromH264Packet(packet->data, size_t(packet->size), lengthSize);
    };
    if (carriesCaptions(firstPacketForStreamIndex(stream->index)))
        return true;
    AVPacketPtr next;
    // Asks up to five times, but stops at the first packet obtained. If none comes, the null
    // packet counts as having no captions.
    for (int attempt = 0; attempt < 5 && !next; ++attempt)
        next = nextPacketForStreamIndex(stream->index, true);
    return carriesCaptions(next);
}

bool QLNFFmpegMovieAssetReader::describeH264(AVStream* stream, bool* foundEmbeddedCaptions,
                                             VideoCodecDescription& codec)
{
    const uint32_t tag = stream->codecpar->codec_tag;
    // These tags keep their own subtype and get no avcC atom. Every other H.264 tag is described
    // as 'avc1', with the extradata as its avcC.
    if (descTagIsOneOf(tag, {"ai12", "ai13", "ai15", "ai16", "ai1p", "ai1q", "ai22", "ai23", "ai25", "ai26",
                             "ai2p", "ai2q", "ai52", "ai53", "ai55", "ai56", "ai5p", "ai5q"})) {
        codec.subtype = descFourCCFromFFTag(tag);
        m_isIFrameOnlyCodec = true;
    } else {
        codec.subtype = fourCC("avc1");
        codec.atomName = QStringLiteral("avcC");
    }
    // The test for a caption stream comes first, so no packets are read when there is one.
    if (foundEmbeddedCaptions)
        *foundEmbeddedCaptions = !m_ccStream && h264CarriesCaptions(stream);
    return true;
}

// The fallback for codecs that describeVideoCodec doesn't know. False means unsupported, and the
// video description then fails.
bool QLNFFmpegMovieAssetReader::describeQuickTimeCodec(AVStream* stream, VideoCodecDescription& codec)
{
    AVCodecParameters* p = stream->codecpar;
    switch (p->codec_id) {
    case AV_CODEC_ID_QTRLE: {
        // Animation: the sample description's depth says how the pixels are laid out. The
        // indexed depths (2, 4 and 8-bit colour, 2 to 8-bit grey) need their colour table.
        const int d = p->bits_per_coded_sample;
        const bool indexed = d == 2 || d == 4 || d == 8 || d == 34 || d == 36 || d == 40;
        if (!(d == 1 || d == 33 || d == 16 || d == 24 || d == 32 || indexed))
            return false;
        // An indexed picture without its table is refused rather than described wrongly.
        if (indexed && !insertColorTable(stream, d, &codec.atoms))
            return false;
        codec.subtype = fourCC("rle ");
        codec.depth = d;
        return true;
    }
    case AV_CODEC_ID_CINEPAK: {
        // Cinepak decodes to RGB unless its depth is 8, where the pictures index a colour table.
        const int d = p->bits_per_coded_sample;
        if (d == 8 && !insertColorTable(stream, d, &codec.atoms))
            return false;
        codec.subtype = fourCC("cvid");
        // A depth outside 1 to 64 is treated as unknown, and no depth is written.
        codec.depth = d > 0 && d <= 64 ? d : 0;
        return true;
    }
    case AV_CODEC_ID_SVQ1:
        codec.subtype = fourCC("SVQ1");
        return true;
    case AV_CODEC_ID_SVQ3: {
        // The sequence header (SEQH) sits in the description's "SMI " atom, which FFmpeg hands
        // over as an atom list; without it the pictures cannot be decoded.
        const QByteArray smi = descAtomFromList(stream, "SMI ");
        // A missing atom comes back empty and fails this test too.
        if (!smi.contains("SEQH"))
            return false;
        codec.atoms.insert(QStringLiteral("SMI "), smi);
        codec.subtype = fourCC("SVQ3");
        return true;
    }
    case AV_CODEC_ID_H263:
        codec.subtype = fourCC("h263");
        return true;
    default:
        return false;
    }
}

// Chooses the subtype, the atom and the depth for the stream's codec and sets the reader's codec
// flags along the way. Some cases read packets and change the stream's parameters, so the caller
// reads those afterwards.
bool QLNFFmpegMovieAssetReader::describeVideoCodec(AVStream* stream, bool* foundEmbeddedCaptions,
                                                   VideoCodecDescription& codec)
{
    AVCodecParameters* p = stream->codecpar;
    const uint32_t tag = p->codec_tag;
    switch (p->codec_id) {
    case AV_CODEC_ID_MPEG1VIDEO:
        codec.subtype = fourCC("mp1v");
        return true;
    case AV_CODEC_ID_MPEG2VIDEO:
        codec.subtype = fourCC("mp2v");
        // The return value becomes hasProfile and nothing more: MPEG-2 video without a known
        // profile is still described.
        codec.hasProfile = mpeg2ProfileAndFields(stream, &codec.profile, foundEmbeddedCaptions);
        return true;
    case AV_CODEC_ID_MJPEG:
        codec.subtype = fourCC("jpeg");
        m_isIFrameOnlyCodec = true;
        return true;
    case AV_CODEC_ID_MPEG4:
        codec.subtype = fourCC("mp4v");
        codec.atomName = QStringLiteral("esds");
        return true;
    case AV_CODEC_ID_RAWVIDEO:
    case AV_CODEC_ID_V210:
        // The tag decides, not the codec ID, so raw video with any other tag is refused.
        if (tag == descFFTag("v210"))
            codec.subtype = fourCC("v210");
        else if (tag == descFFTag("2vuy"))
            codec.subtype = fourCC("2vuy");
        else
            return false;
        m_isUncompressed = true;
        m_isIFrameOnlyCodec = true;
        return true;
    case AV_CODEC_ID_DVVIDEO:
        if (!dvSubtype(stream, &codec.subtype))
            return false;
        m_isIFrameOnlyCodec = true;
        return true;
    case AV_CODEC_ID_H264:
        return describeH264(stream, foundEmbeddedCaptions, codec);
    case AV_CODEC_ID_FFV1:
        codec.subtype = fourCC("FFVH");
        return true;
    case AV_CODEC_ID_JPEG2000:
        codec.subtype = fourCC("AVj2");
        m_isIFrameOnlyCodec = true;
        return true;
    case AV_CODEC_ID_DNXHD:
        // Asked before any packet is read; a refusal makes the video description fail.
        if (!shouldCreateVideoFormatDescriptionForDNxHD())
            return false;
        codec.subtype = fourCC("AVdn");
        dnxhdAtoms(stream);
        m_isIFrameOnlyCodec = true;
        return true;
    case AV_CODEC_ID_PRORES:
        if (!descTagIsOneOf(tag, {"apch", "apcn", "apco", "apcs", "ap4h", "ap4x"}))
            return false;
        codec.subtype = descFourCCFromFFTag(tag);
        m_isIFrameOnlyCodec = true;
        // All three must hold: a 4444 subtype, a pixel format with alpha, and an ARM machine.
        // m_hasAlpha was set earlier in createFormatDescriptions.
        codec.alpha = (codec.subtype == fourCC("ap4h") || codec.subtype == fourCC("ap4x")) && m_hasAlpha &&
                      QLNIOLibSystemUtilities::isRunningOnARM();
        return true;
    case AV_CODEC_ID_VP9:
        codec.subtype = fourCC("vp09");
        m_isIFrameOnlyCodec = true;
        return true;
    case AV_CODEC_ID_HEVC:
        // Used for every HEVC stream, whatever its own tag says.
        codec.subtype = fourCC("hvc1");
        codec.atomName = QStringLiteral("hvcC");
        return true;
    case AV_CODEC_ID_SPEEDHQ:
        codec.subtype = fourCC("SHQ2");
        return true;
    case AV_CODEC_ID_AV1:
        codec.subtype = fourCC("av01");
        m_isIFrameOnlyCodec = true;
        return true;
    default:
        return describeQuickTimeCodec(stream, codec);
    }
}

// Works from the stream's parameters after the codec step has corrected them. Anything unknown is
// left out rather than given a default.
QVariantMap QLNFFmpegMovieAssetReader::videoFormatExtensions(AVStream* stream,
                                                             const VideoCodecDescription& codec)
{
    AVCodecParameters* p = stream->codecpar;
    QVariantMap extensions;
    if (codec.subtype == fourCC("mp2v") && codec.hasProfile)
        extensions.insert(kCMFormatDescriptionConformsToMPEG2VideoProfile, codec.profile);
    // A ratio of 1:1 or an unknown one (0 as numerator) writes nothing. A ratio such as 64:45 is
    // written as it stands.
    const AVRational sar = av_guess_sample_aspect_ratio(m_formatContext.get(), stream, nullptr);
    if (sar.num >= 2 && sar.den > 0)
        extensions.insert(kCMFormatDescriptionExtension_PixelAspectRatio,
                          QVariantMap{{kCMFormatDescriptionKey_PixelAspectRatioHorizontalSpacing, sar.num},
                                      {kCMFormatDescriptionKey_PixelAspectRatioVerticalSpacing, sar.den}});
    switch (p->field_order) {
    case AV_FIELD_PROGRESSIVE:
        extensions.insert(kCMFormatDescriptionExtension_FieldCount, 1);
        break;
    case AV_FIELD_TT:
    case AV_FIELD_BB:
    case AV_FIELD_TB:
    case AV_FIELD_BT: {
        // Indexed by the distance from AV_FIELD_TT, so the entries must follow FFmpeg's order TT,
        // BB, TB, BT: AV_FIELD_BB picks the second one.
        static const QString details[] = {kCMFormatDescriptionFieldDetail_TemporalTopFirst,
                                          kCMFormatDescriptionFieldDetail_TemporalBottomFirst,
                                          kCMFormatDescriptionFieldDetail_SpatialFirstLineEarly,
                                          kCMFormatDescriptionFieldDetail_SpatialFirstLineLate};
        extensions.insert(kCMFormatDescriptionExtension_FieldCount, 2);
        extensions.insert(kCMFormatDescriptionExtension_FieldDetail, details[p->field_order - AV_FIELD_TT]);
        break;
    }
    // An unknown field order leaves out the field count as well as the detail.
    default:
        break;
    }
    if (codec.alpha) {
        extensions.insert(kCMFormatDescriptionExtension_ContainsAlphaChannel, 1);
        extensions.insert(kCMFormatDescriptionExtension_Depth, 32);
    }
    if (codec.depth > 0)
        extensions.insert(kCMFormatDescriptionExtension_Depth, codec.depth);
    return extensions;
}

bool QLNFFmpegMovieAssetReader::takeVideoExtensionAtoms(AVStream* stream, VideoCodecDescription& codec)
{
    // An "ARES" entry left by dnxhdAtoms is used as the atoms. The map is copied before the
    // stream's record is removed, since held points into that record.
    if (QVariantMap* held = opaquePointerWithStream(stream); held && held->contains(QStringLiteral("ARES"))) {
        codec.atoms = *held;
        removeOpaquePointer(stream);
    } else if (!codec.atomName.isEmpty()) {
        const QByteArray data = descExtradataOf(stream);
        // An 'avc1' description gets its avcC entry even when there is no extradata, so H.264 is
        // not refused for lacking it. For the other codecs an empty atom is left out and can fail
        // the test below.
        if (!data.isEmpty() || codec.subtype == fourCC("avc1"))
            codec.atoms.insert(codec.atomName, data);
    }
    // These codecs cannot be decoded without their atom.
    return !codec.atoms.isEmpty() || (codec.subtype != fourCC("AVdn") && codec.subtype != fourCC("mp4v") &&
                                      codec.subtype != fourCC("hvc1"));
}

// The steps depend on their order: the codec step may change the height, the field order and
// m_decodedFrameSize, and the extensions and the final size are read after it.
FormatDescriptionRef
QLNFFmpegMovieAssetReader::createVideoFormatDescriptionFromVideoStream(AVStream* stream,
                                                                       bool* foundEmbeddedCaptions)
{
    if (!stream)
        return {};
    AVCodecParameters* p = stream->codecpar;
    // Set before the codec step, which replaces the height where fewer lines are shown than coded.
    m_decodedFrameSize = QSizeF(p->width, p->height);
    VideoCodecDescription codec;
    if (!describeVideoCodec(stream, foundEmbeddedCaptions, codec))
        return {};
    QVariantMap extensions = videoFormatExtensions(stream, codec);
    if (!takeVideoExtensionAtoms(stream, codec))
        return {};
    if (!codec.atoms.isEmpty())
        extensions.insert(kCMFormatDescriptionExtension_SampleDescriptionExtensionAtoms, codec.atoms);
    // Tested this late because the height may have been changed by the codec step.
    if (p->width <= 0 || p->height <= 0)
        return {};
    return FormatDescription::createVideo(codec.subtype, p->width, p->height, extensions);
}

// --- audio ---

bool QLNFFmpegMovieAssetReader::fillDVDLPCM(AVStream* stream, AudioStreamBasicDescription* asbd)
{
    const AVPacketPtr packet = firstPacketForStreamIndex(stream->index);
    if (!packet || packet->size < 3)
        return false; // no packet, or one too short to hold its header
    // One header byte holds the whole format. 0x81 gives 48 kHz from bits 4 and 5, 16 + 4 x 2 = 24
    // bits from the top two, and 2 channels from the low three. A frame is then (2 x 24 + 7) / 8 =
    // 6 bytes.
    const uint8_t h = packet->data[1];
    static constexpr double kRates[4] = {48000, 96000, 44100, 32000};
    asbd->mSampleRate = kRates[(h >> 4) & 3];
    asbd->mBitsPerChannel = 16 + 4 * ((h >> 6) & 3);
    asbd->mChannelsPerFrame = (h & 7) + 1;
    asbd->mBytesPerFrame = (asbd->mChannelsPerFrame * asbd->mBitsPerChannel + 7) / 8;
    asbd->mBytesPerPacket = asbd->mBytesPerFrame;
    asbd->mFramesPerPacket = 1;
    asbd->mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsBigEndian |
                         ((h & 0x40) ? kAudioFormatFlagIsAlignedHigh : kAudioFormatFlagIsPacked);
    return true;
}

// Corrects the stream's rate and channel count from the first AC-3 header and stores the frame
// size in m_ac3FrameSize. False is returned only for an invalid size code; a packet that can't be
// read this way is not an error.
bool QLNFFmpegMovieAssetReader::fillAC3(AVStream* stream, AudioStreamBasicDescription* asbd)
{
    const AVPacketPtr packet = firstPacketForStreamIndex(stream->index);
    if (!packet || packet->size <= 7)
        return true; // the stream's own values stand
    const uint8_t* b = packet->data;
    // The sync word 0B 77 with its bytes swapped and zeros after it: no header can be read from
    // this layout, so the stream's values stand.
    if (b[0] == 0x77 && b[1] == 0x0B && b[2] == 0 && b[3] == 0)
        return true;
    // Byte 4 holds the rate code in its top two bits and the size code in the low six. 0x14 means
    // 48 kHz and size code 20.
    const int fscod = b[4] >> 6;
    const int frmsizecod = b[4] & 0x3F;
    static constexpr double kRates[3] = {48000, 44100, 32000};
    if (fscod < 3)
        asbd->mSampleRate = kRates[fscod];
    const int acmod = b[6] >> 5;
    static constexpr uint32_t kChannels[8] = {2, 1, 2, 3, 3, 4, 4, 5};
    // The LFE flag follows the 3-bit channel mode directly (bit 4) unless optional 2-bit mix
    // fields come between, and each of those moves it two bits down. For 0xE1 the mode is 7, both
    // mix levels are present, the flag is bit 0, and the count is 5 + 1 = 6 channels.
    int lfeBit = 4;
    if ((acmod & 1) && acmod != 1)
        lfeBit -= 2; // cmixlev
    if (acmod & 4)
        lfeBit -= 2; // surmixlev
    if (acmod == 2)
        lfeBit -= 2; // dsurmod
    asbd->mChannelsPerFrame = kChannels[acmod] + ((b[6] >> lfeBit) & 1);
    if (frmsizecod > 37) {
        asbd->mSampleRate = 0;
        return false;
    }
    // fscod 3 is reserved: no frame size to know.
    m_ac3FrameSize = ac3FrameSizeForCodes(frmsizecod, fscod);
    return true;
}

// Starts from the stream's own rate and channel count and lets the codec case fill in the rest.
// Null means unsupported or inconsistent, and the caller then skips the stream.
FormatDescriptionRef QLNFFmpegMovieAssetReader::createAudioFormatDescriptionFromAudioStream(AVStream* stream)
{
    if (!stream || stream->codecpar->codec_type != AVMEDIA_TYPE_AUDIO)
        return {};
    const AVCodecParameters* p = stream->codecpar;
    AudioStreamBasicDescription a;
    a.mSampleRate = p->sample_rate;
    // A negative count would turn into a huge unsigned one, so it is held at 0, which the last
    // check refuses.
    a.mChannelsPerFrame = uint32_t(std::max(0, p->ch_layout.nb_channels));
    QByteArray cookie;

    // For integer samples whose stored size may differ from their nominal one.
    const auto integerPCM = [&](AudioFormatFlags flags) {
        a.mFormatID = kAudioFormatLinearPCM;
        const int bits = av_get_bits_per_sample(p->codec_id);
        const int sampleBits = p->bits_per_raw_sample > 0 ? p->bits_per_raw_sample : bits;
        // The size in the container wins over the sample's own: 24 coded bits give 3 bytes, so a
        // 6-channel frame is 18 bytes. Without it the sample's bits are rounded up to whole bytes.
        const int bytes = p->bits_per_coded_sample > 0 ? p->bits_per_coded_sample / 8 : (sampleBits + 7) / 8;
        a.mBitsPerChannel = uint32_t(std::max(0, bits));
        a.mFormatFlags = flags | (bits % 8 == 0 ? kAudioFormatFlagIsPacked : kAudioFormatFlagIsAlignedHigh);
        a.mFramesPerPacket = 1;
        a.mBytesPerFrame = a.mChannelsPerFrame * uint32_t(std::max(0, bytes));
        a.mBytesPerPacket = a.mBytesPerFrame;
    };
    // For formats whose frame size follows from the codec alone, such as one byte per channel for
    // mu-law. The caller supplies all the flags.
    const auto plainPCM = [&](AudioFormatID format, AudioFormatFlags flags) {
        a.mFormatID = format;
        a.mBitsPerChannel = uint32_t(std::max(0, av_get_bits_per_sample(p->codec_id)));
        a.mFormatFlags = flags;
        a.mFramesPerPacket = 1;
        a.mBytesPerFrame = a.mChannelsPerFrame * (a.mBitsPerChannel / 8);
        a.mBytesPerPacket = a.mBytesPerFrame;
    };

    switch (p->codec_id) {
    case AV_CODEC_ID_PCM_S16LE:
        // In a QuickTime movie this codec is accepted with no tag, 'lpcm' or 'sowt'. Another tag
        // is logged and the stream refused.
        if (m_assetType == QLNAssetTypeQuickTimeMovie && p->codec_tag != 0 &&
            p->codec_tag != descFFTag("lpcm") && p->codec_tag != descFFTag("sowt")) {
            logMessage(QStringLiteral("MovieAssetReader: %1: Unknown audio format (%2)")
                           .arg(fileURL().fileName())
                           .arg(int32_t(p->codec_tag)),
                       0, true);
            return {};
        }
        [[fallthrough]];
    case AV_CODEC_ID_PCM_S8:
    case AV_CODEC_ID_PCM_S32LE:
    case AV_CODEC_ID_PCM_S24LE:
        integerPCM(kAudioFormatFlagIsSignedInteger);
        break;
    case AV_CODEC_ID_PCM_S16BE:
    case AV_CODEC_ID_PCM_S32BE:
    case AV_CODEC_ID_PCM_S24BE:
        integerPCM(kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsBigEndian);
        break;
    case AV_CODEC_ID_PCM_U16LE:
    case AV_CODEC_ID_PCM_U8:
    case AV_CODEC_ID_PCM_U32LE:
    case AV_CODEC_ID_PCM_U24LE:
        integerPCM(0);
        break;
    case AV_CODEC_ID_PCM_U16BE:
    case AV_CODEC_ID_PCM_U32BE:
    case AV_CODEC_ID_PCM_U24BE:
        integerPCM(kAudioFormatFlagIsBigEndian);
        break;
    case AV_CODEC_ID_PCM_MULAW:
        plainPCM(fourCC("ulaw"), 0);
        break;
    case AV_CODEC_ID_PCM_ALAW:
        plainPCM(fourCC("alaw"), 0);
        break;
    case AV_CODEC_ID_PCM_S16LE_PLANAR:
        plainPCM(kAudioFormatLinearPCM, kAudioFormatFlagIsSignedInteger);
        break;
    case AV_CODEC_ID_PCM_DVD:
        a.mFormatID = kAudioFormatLinearPCM;
        // The packet header replaces the stream's rate and channel count and supplies the sizes
        // and flags too.
        if (!fillDVDLPCM(stream, &a))
            return {};
        break;
    case AV_CODEC_ID_PCM_F32BE:
    case AV_CODEC_ID_PCM_F64BE:
        plainPCM(kAudioFormatLinearPCM,
                 kAudioFormatFlagIsFloat | kAudioFormatFlagIsBigEndian | kAudioFormatFlagIsPacked);
        break;
    case AV_CODEC_ID_PCM_F32LE:
    case AV_CODEC_ID_PCM_F64LE:
        plainPCM(kAudioFormatLinearPCM, kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked);
        break;
    case AV_CODEC_ID_ADPCM_IMA_QT:
        a.mFormatID = fourCC("ima4");
        // One packet carries 64 samples for each channel, so mono packets are 34 bytes and stereo
        // ones 68.
        a.mFramesPerPacket = 64;
        // 34 bytes (a 2-byte preamble and 64 4-bit samples) per channel.
        a.mBytesPerPacket = 34 * a.mChannelsPerFrame;
        break;
    case AV_CODEC_ID_MP1:
    case AV_CODEC_ID_MP2:
    case AV_CODEC_ID_MP3:
        a.mFormatID = p->codec_id == AV_CODEC_ID_MP1   ? fourCC(".mp1")
                      : p->codec_id == AV_CODEC_ID_MP2 ? fourCC(".mp2")
                                                       : fourCC(".mp3");
        a.mFramesPerPacket = 1152;
        break;
    case AV_CODEC_ID_AAC:
        a.mFormatID = kAudioFormatMPEG4AAC;
        a.mFramesPerPacket = 1024;
        if (p->extradata && p->extradata_size > 0) {
            // The cookie wraps the raw config, while the parser reads the config itself; both come
            // from the same extradata.
            cookie = audioAACMagicCookieFromExtradata(p->extradata, p->extradata_size);
            const auto config = AudioSpecificConfig::parse(p->extradata, size_t(p->extradata_size));
            const auto filled = config ? config->streamBasicDescription() : std::nullopt;
            if (!filled)
                return {};
            // Replaces the whole description, including the 1024 frames set above, which therefore
            // stand only for streams without extradata. A config that can't be parsed refuses the
            // stream.
            a = *filled;
        }
        break;
    case AV_CODEC_ID_AC3:
        a.mFormatID = kAudioFormatAC3;
        // An AC-3 sync frame holds six blocks of 256 samples.
        a.mFramesPerPacket = 1536;
        if (!fillAC3(stream, &a))
            return {};
        break;
    case AV_CODEC_ID_FLAC:
        a.mFormatID = fourCC("flac");
        a.mFramesPerPacket = 1;
        a.mBitsPerChannel =
            uint32_t(p->bits_per_coded_sample > 0 ? p->bits_per_coded_sample : p->bits_per_raw_sample);
        break;
    case AV_CODEC_ID_ALAC:
        a.mFormatID = kAudioFormatAppleLossless;
        a.mFramesPerPacket = 4096;
        // The extradata is passed on as the cookie without any wrapping.
        cookie = descExtradataOf(stream);
        break;
    default:
        return {};
    }
    // The common gate for all codecs: a description without a format, a rate or channels is not
    // created.
    if (a.mFormatID == 0 || a.mSampleRate <= 0 || a.mChannelsPerFrame == 0)
        return {};
    return FormatDescription::createAudio(a, nullptr, cookie);
}

// --- captions, VANC, timecode ---

FormatDescriptionRef
QLNFFmpegMovieAssetReader::createClosedCaptionFormatDescriptionFromCCStream(AVStream* stream)
{
    // Describes the caption stream and sets m_captioningType to match. On a null result the caller
    // lets go of the stream.
    if (!stream)
        return {};
    const AVCodecParameters* p = stream->codecpar;
    if (p->codec_type == AVMEDIA_TYPE_DATA) {
        // The packet is needed to find the kind of captions. A data stream that yields none gets
        // no description.
        const AVPacketPtr packet = firstPacketForStreamIndex(stream->index);
        if (!packet)
            return {};
        // Made before the scan because it doesn't depend on it: without a recognised packet the
        // description is still returned, and m_captioningType stays as it was.
        FormatDescriptionRef d = FormatDescription::create(kCMMediaType_Metadata, fourCC("VANC"));
        for (const QLNVANCPacketRef& vanc :
             QLNVANCPacket::VANCPacketsWithMXFBuffer(packet->data, size_t(packet->size), fourCC("2vuy"))) {
            const int type = vanc ? vanc->packetType() : 0;
            // The packet types 1 to 3 are stored directly as the captioning type, so the two
            // numberings must agree. The first match ends the scan.
            if (type >= 1 && type <= 3) {
                m_captioningType = uint64_t(type);
                break;
            }
        }
        return d;
    }
    if (p->codec_type != AVMEDIA_TYPE_SUBTITLE)
        return {};
    // The codec ID is AV_CODEC_ID_NONE for such a stream, so the tag is what identifies it.
    if (p->codec_id == AV_CODEC_ID_NONE && p->codec_tag == descFFTag("c708")) {
        m_captioningType = QLNCaptioningTypeCEA708;
        return FormatDescription::createClosedCaption(kCMClosedCaptionFormatType_CEA708);
    }
    if (p->codec_id == AV_CODEC_ID_DVB_SUBTITLE || p->codec_id == AV_CODEC_ID_DVB_TELETEXT) {
        m_captioningType = QLNCaptioningTypeOP47;
        return FormatDescription::create(kCMMediaType_Subtitle, fourCC("txtt"));
    }
    if (p->codec_id == AV_CODEC_ID_EIA_608) {
        m_captioningType = QLNCaptioningTypeCEA608;
        return FormatDescription::createClosedCaption(kCMClosedCaptionFormatType_CEA608);
    }
    return {};
}

// The description is the same for every data stream. Its presence is also what lets
// createCMSampleBufferWithQuickTimeDataPacket produce samples.
FormatDescriptionRef
QLNFFmpegMovieAssetReader::createVANCFormatDescriptionFromQuickTimeDataStream(AVStream* stream)
{
    if (!stream || stream->codecpar->codec_type != AVMEDIA_TYPE_DATA)
        return {};
    return FormatDescription::create(kCMMediaType_Metadata, fourCC("VANC"));
}

// Builds the timecode description from the video's frame duration, not from the timecode stream
// itself, and so needs a video stream with a usable time base.
FormatDescriptionRef
QLNFFmpegMovieAssetReader::createTimecodeFormatDescriptionFromTimecodeStream(AVStream* stream)
{
    if (!stream || stream->codecpar->codec_type != AVMEDIA_TYPE_DATA ||
        stream->codecpar->codec_tag != descFFTag("tmcd"))
        return {};
    const AVDictionaryEntry* entry = av_dict_get(stream->metadata, "timecode", nullptr, 0);
    const QString timecode = entry ? QString::fromUtf8(entry->value) : QString();
    // The semicolon marks drop-frame, as in "01:00:00;00", which has 11 characters. A rate within
    // 0.01 of 23.98 is never treated as drop-frame.
    const bool dropFrame =
        timecode.size() > 10 && timecode.contains(QLatin1Char(';')) && std::fabs(framerate() - 23.98) >= 0.01;
    MediaTime frame;
    if (m_videoStream && m_videoStream->time_base.den > 0) {
        const AVRational tb = m_videoStream->time_base;
        int64_t value = 0;
        // The average frame length in the video stream's ticks: a duration of 300300 over 300
        // frames gives 1001. If a count is missing or the conversion fails, one unit of the time
        // base is taken as the frame.
        if (m_videoStream->nb_frames > 0 && m_videoStream->duration > 0 &&
            valueAtTimeScale(m_videoStream->duration / m_videoStream->nb_frames, tb, &value))
            frame = MediaTime::make(value, tb.den);
        else
            frame = MediaTime::make(tb.num, tb.den);
    }
    // Catches the case without a video stream, where frame was never set, and keeps the division
    // below from meeting a zero.
    if (!frame.isNumeric() || frame.value <= 0)
        return {};
    // Frames per second rounded up, as timecode counts whole frames: with a 1001/30000 frame,
    // (30000 + 1000) / 1001 gives 30.
    const uint32_t quanta = uint32_t((int64_t(frame.timescale) + frame.value - 1) / frame.value);
    return FormatDescription::createTimeCode(kCMTimeCodeFormatType_TimeCode32, frame, quanta,
                                             dropFrame ? kCMTimeCodeFlag_DropFrame : 0);
}
