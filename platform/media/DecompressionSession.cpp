/*
 * Decodes compressed video samples with libavcodec and answers each through its handler with a
 * pixel buffer or an error. A sample becomes a packet and a pending request; pictures coming out
 * are matched to requests by presentation time, converted to the session's format, given colour
 * attachments and delivered. Handlers run inside the calls that submit or drain, and may submit
 * again, so a request leaves the pending list before its handler runs. The pending list and codec
 * have no lock here, so calls from different threads must not overlap; the store of parked pools
 * is shared by sessions and has one.
 */
#include "platform/media/DecompressionSession.h"

#include <QtEndian>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <vector>

extern "C" {
#include <libavutil/mastering_display_metadata.h>
#include <libavutil/mathematics.h>
#include <libavutil/pixdesc.h>
}

#include "platform/foundation/Dispatch.h"
#include "platform/media/FFmpeg.h"
#include "platform/media/MediaTypes.h"

namespace
{

struct CodecTypeOverride {
    FourCharCode type;
    AVCodecID id;
};

// Codes the container tag table does not name (or names for another codec).
constexpr CodecTypeOverride kCodecTypeOverrides[] = {
    {fourCC("mp2v"), AV_CODEC_ID_MPEG2VIDEO}, {fourCC("mp1v"), AV_CODEC_ID_MPEG1VIDEO},
    {fourCC("mp4v"), AV_CODEC_ID_MPEG4},      {fourCC("FFV1"), AV_CODEC_ID_FFV1},
    {fourCC("FFVH"), AV_CODEC_ID_FFVHUFF},    {fourCC("vp09"), AV_CODEC_ID_VP9},
    {fourCC("av01"), AV_CODEC_ID_AV1},        {fourCC("dmb1"), AV_CODEC_ID_MJPEG},
};

// Pools of sessions that ended, kept a little while for the next session of the same pictures: a
// playlist opens a session for each item, and each would otherwise allocate its pool's buffers
// anew while the other items play. A parked pool nobody takes goes after kParkedPoolLifetime, so
// the memory of pictures no longer played is given back.
constexpr size_t kMaximumParkedPools = 2;
constexpr auto kParkedPoolLifetime = std::chrono::seconds(10);

struct ParkedPools {
    struct Parked {
        std::shared_ptr<PixelBufferPool> pool;
        // Names one parking, not the pool. A pool that is taken and parked again gets a new id, so
        // the timer of its first parking finds nothing and cannot drop it early.
        uint64_t id;
    };
    std::mutex lock;
    // Oldest first: parkPool() appends at the back and evicts from the front.
    std::vector<Parked> parked;
    uint64_t lastID = 0;
};

ParkedPools& parkedPools()
{
    // Never destroyed: sessions may end on other threads while the process exits.
    static ParkedPools* pools = new ParkedPools;
    return *pools;
}

// Takes over the caller's reference, so callers must move their pointer in. A copy left behind
// would raise the use count to 2, and the pool would be taken for a shared one and not parked.
void parkPool(std::shared_ptr<PixelBufferPool> pool)
{
    // A pool others still decode into (shared by sessions side by side) lives on with them.
    if (!pool || pool.use_count() > 1)
        return;
    ParkedPools& p = parkedPools();
    // Lives outside the locked scope, so an evicted pool frees its buffers after the lock is
    // released.
    std::shared_ptr<PixelBufferPool> dropped;
    uint64_t id = 0;
    {
        std::lock_guard lk(p.lock);
        id = ++p.lastID;
        if (p.parked.size() >= kMaximumParkedPools) {
            dropped = std::move(p.parked.front().pool);
            p.parked.erase(p.parked.begin());
        }
        p.parked.push_back({std::move(pool), id});
    }
    // The timer captures only the id, so waiting for it does not keep the pool alive once another
    // session has taken and released it.
    dispatch::global(dispatch::Priority::Background)->after(kParkedPoolLifetime, [id] {
        ParkedPools& p = parkedPools();
        std::shared_ptr<PixelBufferPool> expired; // its buffers are freed outside the lock
        // Locked after `expired` is declared: locals are destroyed in reverse order, so the unlock
        // comes first.
        std::lock_guard lk(p.lock);
        for (auto it = p.parked.begin(); it != p.parked.end(); ++it)
            if (it->id == id) {
                expired = std::move(it->pool);
                p.parked.erase(it);
                break;
            }
    });
}

// Both attribute maps must be equal, as they fix the size, format and minimum count of the buffers
// the pool hands out. The newest parked pool is tried first, and null means the caller has to
// create one.
std::shared_ptr<PixelBufferPool> takeParkedPool(const QVariantMap& poolAttributes,
                                                const QVariantMap& attributes)
{
    ParkedPools& p = parkedPools();
    std::lock_guard lk(p.lock);
    for (auto it = p.parked.rbegin(); it != p.parked.rend(); ++it)
        if (it->pool->attributes() == poolAttributes && it->pool->pixelBufferAttributes() == attributes) {
            std::shared_ptr<PixelBufferPool> pool = std::move(it->pool);
            // A reverse iterator's base() points one element past it, so the next one's base() is
            // the matched element itself. The erase invalidates the loop's iterator, hence the
            // immediate return.
            p.parked.erase(std::next(it).base());
            return pool;
        }
    return nullptr;
}

// Has to list the same six formats as supportedPixelFormats(): this test decides what create()
// accepts, the other list is what callers are told.
bool isProducedFormat(OSType format)
{
    return format == kCVPixelFormatType_422YpCbCr8 || format == kCVPixelFormatType_422YpCbCr10 ||
           format == kCVPixelFormatType_422YpCbCr16 || format == kCVPixelFormatType_4444AYpCbCr16 ||
           format == kCVPixelFormatType_32BGRA || format == kCVPixelFormatType_32ARGB;
}

// The format a decoded picture is first converted into when the transfer cannot read it as it is.
OSType stagingFormatForFrame(const AVFrame* frame)
{
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(AVPixelFormat(frame->format));
    if (!desc)
        return kCVPixelFormatType_422YpCbCr8;
    if (desc->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL))
        return kCVPixelFormatType_32BGRA;
    // Deep pictures keep full chroma only when they have it: 4:4:4 at 12 bits goes to the 4:4:4
    // format, 4:2:0 at 10 bits to the 4:2:2 one. The component count is tested because a grey
    // format also reports no chroma subsampling.
    if (desc->comp[0].depth > 8)
        return desc->log2_chroma_w == 0 && desc->nb_components >= 3
                   ? kCVPixelFormatType_444YpCbCr10BiPlanarVideoRange
                   : kCVPixelFormatType_422YpCbCr10BiPlanarVideoRange;
    return kCVPixelFormatType_422YpCbCr8;
}

// Bilinear when the size changes; a format change alone interpolates chroma like ffmpeg's own
// conversions, so the same picture comes out.
int scalerFlags(int srcW, int srcH, int dstW, int dstH)
{
    return srcW == dstW && srcH == dstH ? SWS_BICUBIC : SWS_BILINEAR;
}

// FFmpeg's tags hold the code in file byte order, first character lowest.
uint32_t codecTagForCodecType(FourCharCode t)
{
    // For example 'avc1', held as 0x61766331, becomes 0x31637661.
    return MKTAG(t >> 24, (t >> 16) & 0xff, (t >> 8) & 0xff, t & 0xff);
}

// A QuickTime colour table ('ctab' body: seed, flags, last index, then index and 16-bit red, green
// and blue per entry) as libavcodec's palette; empty when the table is short or malformed.
QByteArray paletteFromColorTable(const QByteArray& table)
{
    if (table.size() < 8)
        return {};
    const auto* in = reinterpret_cast<const uint8_t*>(table.constData());
    const int last = qFromBigEndian<uint16_t>(in + 6);
    // The header gives the last index, not a count: 255 means 256 entries, which needs 8 + 8 * 256
    // = 2056 bytes.
    if (last > 255 || table.size() < 8 + 8 * (last + 1))
        return {};
    // Always the full size libavcodec expects; entries beyond the table's last one stay zero.
    QByteArray palette(AVPALETTE_SIZE, '\0');
    for (int i = 0; i <= last; ++i) {
        const uint8_t* entry = in + 8 + 8 * i;
        // Bytes 2, 4 and 6 are the high bytes of the 16-bit red, green and blue, so a red of
        // 0x80FF becomes 0x80. The index stored in bytes 0 and 1 is not used: an entry's place in
        // the table decides. Alpha is set to opaque, as the table has none.
        const uint32_t argb = 0xFF000000u | (uint32_t(entry[2]) << 16) | (uint32_t(entry[4]) << 8) | entry[6];
        // Copied in native byte order, which is how libavcodec reads its 32-bit palette entries.
        std::memcpy(palette.data() + 4 * i, &argb, 4);
    }
    return palette;
}

} // namespace

AVCodecID DecompressionSession::codecIDForCodecType(FourCharCode codecType)
{
    // Searched before FFmpeg's table, so an entry here wins where both know the code.
    for (const CodecTypeOverride& o : kCodecTypeOverrides)
        if (o.type == codecType)
            return o.id;
    // av_codec_get_id() needs the list of tables to end in null. For an unknown code it gives
    // AV_CODEC_ID_NONE, which open() reports as no decoder found.
    const AVCodecTag* const tables[] = {avformat_get_mov_video_tags(), nullptr};
    return av_codec_get_id(tables, codecTagForCodecType(codecType));
}

QList<OSType> DecompressionSession::supportedPixelFormats()
{
    return {kCVPixelFormatType_4444AYpCbCr16, kCVPixelFormatType_422YpCbCr16, kCVPixelFormatType_422YpCbCr10,
            kCVPixelFormatType_422YpCbCr8,    kCVPixelFormatType_32BGRA,      kCVPixelFormatType_32ARGB};
}

// Everything open() reads, such as the description, thread settings, extradata and palette, has to
// be stored in the session before it is called. Any failure returns null, and the half-built
// session is destroyed on the way out.
std::unique_ptr<DecompressionSession>
DecompressionSession::create(const FormatDescriptionRef& formatDescription, const QVariantMap& decoderOptions,
                             const QVariantMap& destinationAttributes, OSStatus* status)
{
    // No hardware decoder to enable here.
    setStatus(status, kVTParameterErr);
    if (!formatDescription || formatDescription->mediaType() != kCMMediaType_Video)
        return nullptr;
    const OSType format = OSType(destinationAttributes.value(kCVPixelBufferPixelFormatTypeKey).toLongLong());
    if (!isProducedFormat(format)) {
        setStatus(status, kVTCouldNotFindVideoDecoderErr);
        return nullptr;
    }
    std::unique_ptr<DecompressionSession> session(new DecompressionSession);
    session->m_formatDescription = formatDescription;
    session->m_pixelFormat = format;
    session->m_width = std::max(0, destinationAttributes.value(kCVPixelBufferWidthKey).toInt());
    session->m_height = std::max(0, destinationAttributes.value(kCVPixelBufferHeightKey).toInt());
    // A fixed size counts only when both sides are given: 640 by 0 becomes 0 by 0, which convert()
    // takes as each picture's own size.
    if (!session->m_width || !session->m_height)
        session->m_width = session->m_height = 0;
    session->m_destinationAttributes = destinationAttributes;
    session->m_realTime = decoderOptions.value(kDecoderOption_RealTime).toBool();
    session->m_threadCount = std::max(0, decoderOptions.value(kDecoderOption_ThreadCount).toInt());
    const QVariantMap atoms =
        formatDescription->extension(kCMFormatDescriptionExtension_SampleDescriptionExtensionAtoms).toMap();
    // Sorenson Video 3 finds its sequence header (SEQH) in the "SMI " atom's body.
    for (const char* name : {"avcC", "hvcC", "SMI "})
        if (atoms.contains(QLatin1String(name)))
            session->m_extradata = atoms.value(QLatin1String(name)).toByteArray();
    if (atoms.contains(QStringLiteral("ctab")))
        session->m_palette = paletteFromColorTable(atoms.value(QStringLiteral("ctab")).toByteArray());
    session->m_pending.reserve(kMaximumPendingRequests + 1);
    session->m_packet = makeAVPacket();
    session->m_frame = makeAVFrame();
    if (!session->m_packet || !session->m_frame || !session->open(status))
        return nullptr;
    setStatus(status, 0);
    return session;
}

size_t DecompressionSession::parkedPoolCount()
{
    ParkedPools& p = parkedPools();
    std::lock_guard lk(p.lock);
    return p.parked.size();
}

// The codec is closed by invalidate() before any member is destroyed, so it never outlives
// m_pictures, which supplies its picture memory.
DecompressionSession::~DecompressionSession()
{
    invalidate();
    parkPool(std::move(m_pool));
}

// Also called by setProperty() to rebuild the codec for another resolution level. The new context
// stays local until every step has worked, so a failure leaves m_codec as the caller had it.
bool DecompressionSession::open(OSStatus* status)
{
    const AVCodecID id = codecIDForCodecType(m_formatDescription->mediaSubType());
    m_decoder = id == AV_CODEC_ID_NONE ? nullptr : avcodec_find_decoder(id);
    if (!m_decoder) {
        setStatus(status, kVTCouldNotFindVideoDecoderErr);
        return false;
    }
    AVCodecContextPtr codec = makeAVCodecContext(m_decoder);
    if (!codec) {
        setStatus(status, kVTVideoDecoderMalfunctionErr);
        return false;
    }
    const VideoDimensions dims = m_formatDescription->dimensions();
    codec->width = dims.width;
    codec->height = dims.height;
    // Decoders read the tag (ProRes takes its profile and bit depth from it) and the sample
    // description's depth (Animation needs it to know its pixel layout).
    codec->codec_tag = codecTagForCodecType(m_formatDescription->mediaSubType());
    bool hasDepth = false;
    const int depth = m_formatDescription->extension(kCMFormatDescriptionExtension_Depth).toInt(&hasDepth);
    if (hasDepth && depth > 0 && depth <= 64)
        codec->bits_per_coded_sample = depth;
    // Each lowres level halves both sides of the decoded picture, and the level is held to what
    // this decoder offers.
    codec->lowres = std::min(m_lowres, int(m_decoder->max_lowres));
    // A count of 0 leaves the choice to libavcodec.
    codec->thread_count = m_threadCount;
    // Frame threads delay the output by about a picture for each extra thread. Slice threads work
    // within one picture and add no such delay, which is what real-time use needs.
    if (m_realTime)
        codec->thread_type = FF_THREAD_SLICE;
    if (!m_extradata.isEmpty()) {
        // Allocated with FFmpeg's allocator because the codec context frees it. The zeroed padding
        // is required, as bitstream readers may read past the end of the data.
        codec->extradata =
            static_cast<uint8_t*>(av_mallocz(size_t(m_extradata.size()) + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!codec->extradata) {
            setStatus(status, kVTVideoDecoderMalfunctionErr);
            return false;
        }
        memcpy(codec->extradata, m_extradata.constData(), size_t(m_extradata.size()));
        codec->extradata_size = int(m_extradata.size());
    }
    m_pictures.install(codec.get());
    // A fresh context has not seen the palette, so the next packet must carry it again.
    m_paletteSent = false;
    if (!FF_CHECK(nullptr, avcodec_open2, codec.get(), m_decoder, nullptr)) {
        setStatus(status, kVTVideoDecoderUnsupportedDataFormatErr);
        return false;
    }
    // The conversion runs on as many threads as the decoding: on one it would set the pace.
    m_scaler.setThreadCount(codec->thread_count);
    m_codec = std::move(codec);
    return true;
}

int DecompressionSession::threadCount() const
{
    return m_codec ? m_codec->thread_count : 0;
}

// Waiting requests are discarded without their handlers being called. Where each must be answered,
// waitForAsynchronousFrames() has to come first. Afterwards decodeFrame() refuses with
// kVTInvalidSessionErr.
void DecompressionSession::invalidate()
{
    m_pending.clear();
    m_codec.reset();
}

// An error return means the handler was not taken up and will not run. Once the arguments are
// accepted the call returns 0, and failures arrive through the handler, either during this call or
// during a later one that brings the picture out.
OSStatus DecompressionSession::decodeFrame(const SampleBufferRef& sampleBuffer, VTDecodeFrameFlags flags,
                                           OutputHandler outputHandler)
{
    if (!m_codec)
        return kVTInvalidSessionErr;
    if (!sampleBuffer || !outputHandler)
        return kVTParameterErr;
    const MediaTime pts = sampleBuffer->presentationTimeStamp();
    const MediaTime dts = sampleBuffer->decodeTimeStamp();
    // Only the time's value is kept, as pictures are matched on that bare number and m_timescale
    // turns it back into a time. The sequence number records the order of submission for
    // failSkippedRequests().
    Request request{pts.isValid() ? pts.value : AV_NOPTS_VALUE, flags, sampleBuffer->duration(),
                    std::move(outputHandler), ++m_lastSequence};
    // The packet carries the value unscaled, and this tells the codec its unit: a time of
    // 3003/30000 sends 3003 with a time base of 1/30000.
    if (pts.isValid() && pts.timescale > 0 && pts.timescale != m_timescale) {
        m_timescale = pts.timescale;
        m_codec->pkt_timebase = AVRational{1, m_timescale};
    }

    // libavcodec reads past the end of a packet: hand it padded memory of its own.
    const BlockBufferRef data = sampleBuffer->dataBuffer();
    const size_t size = data ? data->dataLength() : 0;
    if (!data || !m_packetBuffers.fill(m_packet.get(), *data, size)) {
        // A sample with no bytes, or with too many for a packet's int size plus padding, is bad
        // data. Any other failure to fill the packet counts as a malfunction.
        request.handler(size == 0 || size > size_t(INT_MAX) - AV_INPUT_BUFFER_PADDING_SIZE
                            ? kVTVideoDecoderBadDataErr
                            : kVTVideoDecoderMalfunctionErr,
                        0, nullptr, pts, request.duration);
        return 0;
    }
    // Goes out with the first packet after open(). If the side data cannot be allocated the flag
    // stays clear, and the next packet tries again.
    if (!m_paletteSent && !m_palette.isEmpty()) {
        uint8_t* palette = av_packet_new_side_data(m_packet.get(), AV_PKT_DATA_PALETTE, AVPALETTE_SIZE);
        if (palette) {
            std::memcpy(palette, m_palette.constData(), AVPALETTE_SIZE);
            m_paletteSent = true;
        }
    }
    m_packet->pts = request.pts;
    m_packet->dts = dts.isValid() ? dts.value : AV_NOPTS_VALUE;
    m_packet->duration = request.duration.isValid() ? request.duration.value : 0;

    int ret = avcodec_send_packet(m_codec.get(), m_packet.get());
    // EAGAIN means finished pictures must be taken out before the codec accepts more input, so
    // they are delivered and the packet is offered again.
    while (ret == AVERROR(EAGAIN)) {
        receiveFrames();
        ret = avcodec_send_packet(m_codec.get(), m_packet.get());
    }
    // Right after success and failure alike: libavcodec keeps a reference or copy of its own for
    // whatever it accepted.
    m_packetBuffers.release(m_packet.get());
    // Under frame threads the codec took the packet, and an error is that of an earlier packet
    // whose thread has just finished: its request fails once a later picture passes it. Otherwise
    // the error is this packet's own.
    if (ret < 0 && !(m_codec && (m_codec->active_thread_type & FF_THREAD_FRAME))) {
        request.handler(ret == AVERROR_INVALIDDATA ? kVTVideoDecoderBadDataErr
                        : ret == AVERROR(ENOMEM)   ? kVTDecoderAllocationFailedErr
                                                   : kVTVideoDecoderMalfunctionErr,
                        0, nullptr, pts, request.duration);
        return 0;
    }
    // Bounds the list when the codec never returns some pictures. The oldest request is answered
    // as dropped, without an error, and is taken out first because its handler may submit and
    // change the list.
    if (m_pending.size() >= kMaximumPendingRequests) {
        Request oldest = std::move(m_pending.front());
        m_pending.erase(m_pending.begin());
        oldest.handler(0, kVTDecodeInfo_FrameDropped, nullptr, MediaTime::make(oldest.pts, m_timescale),
                       oldest.duration);
    }
    m_pending.push_back(std::move(request));
    receiveFrames();
    return 0;
}

// Delivers whatever the codec has ready, which may be no picture or several, until it asks for
// input or reports the end. The codec pointer is tested on each round because a handler may have
// ended the session.
void DecompressionSession::receiveFrames()
{
    // Consecutive errors taken out, each an earlier packet's (frame threads, draining): the
    // pictures behind them still come.
    size_t errors = 0;
    while (m_codec) {
        const int ret = avcodec_receive_frame(m_codec.get(), m_frame.get());
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
            return;
        if (ret < 0) {
            // Ends the loop should the codec keep returning errors without ever asking for input.
            // Any picture in between starts the count again.
            if (++errors > kMaximumPendingRequests)
                return;
            continue;
        }
        errors = 0;
        auto match = requestForPicture(m_frame.get());
        if (match == m_pending.end()) {
            // A picture of no waiting request's time (its request failed or was pushed out).
            av_frame_unref(m_frame.get());
            continue;
        }
        // Moved out and erased at once, since the handlers called below can change m_pending and
        // would leave `match` dangling.
        Request request = std::move(*match);
        m_pending.erase(match);
        // Converted before any handler runs: a handler may submit again, and the codec reuses
        // the frame.
        OSStatus status = 0;
        PixelBufferRef image;
        if (!(request.flags & kVTDecodeFrame_DoNotOutputFrame))
            image = convert(m_frame.get(), &status);
        av_frame_unref(m_frame.get());
        // Comes before deliver() so that answers go out in order of time: with 0 and 40 waiting
        // and picture 40 arriving, request 0 gets its error first, then 40 its image.
        failSkippedRequests(request.sequence, request.pts);
        deliver(request, image, status);
    }
}

// Returns the end iterator when nothing fits, and the caller then discards the picture. Among
// waiting requests of equal time, the one queued first is chosen.
std::vector<DecompressionSession::Request>::iterator
DecompressionSession::requestForPicture(const AVFrame* frame)
{
    // The packet's own time comes through on its picture; the codec's guess only where it has none.
    for (const int64_t t : {frame->pts, frame->best_effort_timestamp}) {
        if (t == AV_NOPTS_VALUE)
            continue;
        auto match =
            std::find_if(m_pending.begin(), m_pending.end(), [t](const Request& r) { return r.pts == t; });
        if (match != m_pending.end())
            return match;
    }
    // A picture without a time answers the oldest request without one.
    if (frame->pts != AV_NOPTS_VALUE)
        return m_pending.end();
    return std::find_if(m_pending.begin(), m_pending.end(),
                        [](const Request& r) { return r.pts == AV_NOPTS_VALUE; });
}

void DecompressionSession::failSkippedRequests(uint64_t before, int64_t pts)
{
    // The codec gives its pictures in presentation order: a request sent before this picture's
    // with an earlier time has no picture coming (its packet failed or made none). Searched again
    // after each answer, as a handler may submit.
    if (pts == AV_NOPTS_VALUE)
        return;
    for (;;) {
        auto skipped = std::find_if(m_pending.begin(), m_pending.end(), [&](const Request& r) {
            // Both tests are needed. With samples sent as 0, 120, 40, picture 40 fails a 0 still
            // waiting but spares 120, whose turn comes later. The sequence test spares requests
            // sent after this picture's with an earlier time, as after a jump back, because their
            // pictures can still come.
            return r.sequence < before && r.pts != AV_NOPTS_VALUE && r.pts < pts;
        });
        if (skipped == m_pending.end())
            return;
        Request request = std::move(*skipped);
        m_pending.erase(skipped);
        const MediaTime t = MediaTime::make(request.pts, m_timescale);
        // A request that wanted no image has lost nothing, so it gets the same dropped answer as
        // in deliver().
        if (request.flags & kVTDecodeFrame_DoNotOutputFrame)
            request.handler(0, kVTDecodeInfo_FrameDropped, nullptr, t, request.duration);
        else
            request.handler(kVTVideoDecoderBadDataErr, 0, nullptr, t, request.duration);
    }
}

// Expects a request already taken out of m_pending. An image means success, so `status` counts
// only without one. A request without a time is answered with time 0, which keeps the no-time
// marker from being passed on as a real value.
void DecompressionSession::deliver(Request& request, const PixelBufferRef& image, OSStatus status)
{
    const MediaTime pts = MediaTime::make(request.pts == AV_NOPTS_VALUE ? 0 : request.pts, m_timescale);
    if (request.flags & kVTDecodeFrame_DoNotOutputFrame) {
        request.handler(0, kVTDecodeInfo_FrameDropped, nullptr, pts, request.duration);
        return;
    }
    request.handler(image ? 0 : status, 0, image, pts, request.duration);
}

// Returns a picture in the session's format and size, or null with the reason in `status`. The
// result is a copy in a buffer from m_pool, so the caller can release the decoded frame straight
// away.
PixelBufferRef DecompressionSession::convert(const AVFrame* frame, OSStatus* status)
{
    *status = kVTVideoDecoderMalfunctionErr;
    const int outW = m_width ? m_width : frame->width;
    const int outH = m_height ? m_height : frame->height;
    // Without a fixed size, a stream that changes its dimensions switches pools here. A pool given
    // through setPixelBufferPool() is replaced too when its size or format does not fit.
    if (!m_pool || m_pool->width() != outW || m_pool->height() != outH ||
        m_pool->pixelFormatType() != m_pixelFormat) {
        QVariantMap attributes = m_destinationAttributes;
        attributes.insert(kCVPixelBufferWidthKey, outW);
        attributes.insert(kCVPixelBufferHeightKey, outH);
        QVariantMap poolAttributes;
        if (m_minimumBufferCount > 0)
            poolAttributes.insert(kCVPixelBufferPoolMinimumBufferCountKey, m_minimumBufferCount);
        // The old pool goes to the store, where this or another session can find it if the stream
        // returns to that size. The move leaves m_pool empty for the search that follows.
        parkPool(std::move(m_pool));
        m_pool = takeParkedPool(poolAttributes, attributes);
        if (!m_pool)
            m_pool = PixelBufferPool::create(poolAttributes, attributes);
        if (!m_pool)
            return nullptr;
    }
    PixelBufferRef destination = m_pool->createPixelBuffer();
    if (!destination)
        return nullptr;
    const QVariantMap aperture =
        m_transferProperties.value(kVTPixelTransferPropertyKey_DestinationCleanAperture).toMap();
    const AVPixelFormat sourceFormat = AVPixelFormat(frame->format);
    const AVPixelFormat destinationFormat = avPixelFormatForPixelFormat(m_pixelFormat);
    // Each picture sets up the scaler from its own size and format: a stream may change both.
    if (aperture.isEmpty() && destinationFormat != AV_PIX_FMT_NONE && sws_isSupportedInput(sourceFormat) &&
        sws_isSupportedOutput(destinationFormat)) {
        // The scaler takes up to four planes; those the format does not have stay null.
        uint8_t* planes[4] = {};
        int strides[4] = {};
        for (int p = 0; p < destination->planeCount() && p < 4; ++p) {
            planes[p] = destination->baseAddressOfPlane(p);
            strides[p] = int(destination->bytesPerRowOfPlane(p));
        }
        if (!m_scaler.scale({frame->width, frame->height, sourceFormat, outW, outH, destinationFormat,
                             scalerFlags(frame->width, frame->height, outW, outH)},
                            frame->data, frame->linesize, planes, strides))
            return nullptr;
        attachColour(frame, *destination);
        *status = 0;
        return destination;
    }

    // From here on the pixel transfer does the work, because an aperture is set or the scaler
    // lacks one of the formats. It reads the decoded frame directly where that can be wrapped, and
    // otherwise a staged copy.
    PixelBufferRef source = PixelBuffer::createWithAVFrame(frame);
    if (!source) {
        const OSType staging = stagingFormatForFrame(frame);
        // Staging keeps the decoded size and changes only the pixel format; scaling and placement
        // are left to the transfer below. The staging pool therefore follows the frame's size, not
        // the output's.
        if (!m_stagingPool || m_stagingPool->width() != frame->width ||
            m_stagingPool->height() != frame->height || m_stagingPool->pixelFormatType() != staging) {
            m_stagingPool =
                PixelBufferPool::create({}, {{kCVPixelBufferPixelFormatTypeKey, qlonglong(staging)},
                                             {kCVPixelBufferWidthKey, frame->width},
                                             {kCVPixelBufferHeightKey, frame->height}});
            if (!m_stagingPool)
                return nullptr;
        }
        source = m_stagingPool->createPixelBuffer();
        if (!source || !sws_isSupportedInput(sourceFormat))
            return nullptr;
        uint8_t* planes[4] = {};
        int strides[4] = {};
        for (int p = 0; p < source->planeCount() && p < 4; ++p) {
            planes[p] = source->baseAddressOfPlane(p);
            strides[p] = int(source->bytesPerRowOfPlane(p));
        }
        if (!m_scaler.scale({frame->width, frame->height, sourceFormat, frame->width, frame->height,
                             avPixelFormatForPixelFormat(staging), SWS_BICUBIC},
                            frame->data, frame->linesize, planes, strides))
            return nullptr;
    }
    // Pooled buffers may still hold an earlier picture, so the destination is blackened before the
    // transfer; otherwise its remains could show outside the aperture.
    if (!aperture.isEmpty())
        destination->fillBlack(true);
    m_transfer.setScalingMode(m_transferProperties.value(kVTPixelTransferPropertyKey_ScalingMode).toString());
    m_transfer.setDestinationCleanAperture(aperture);
    const CVReturn ret = m_transfer.transferImage(*source, *destination);
    if (ret != kCVReturnSuccess) {
        *status = ret;
        return nullptr;
    }
    attachColour(frame, *destination);
    *status = 0;
    return destination;
}

namespace
{

// What a picture's colour attachments are made of, in bytes, to compare with the last picture's
// without building the attachments again.
struct ColourSource {
    int primaries, transfer, matrix;
    int hasMastering, hasLight;
    AVMasteringDisplayMetadata mastering;
    AVContentLightMetadata light;
};

// Makes equal colour information give equal bytes: metadata that is absent or too short stays
// zero, and the flags tell it apart from metadata whose values are zero.
void colourSourceOf(const AVFrame* frame, ColourSource* c)
{
    std::memset(c, 0, sizeof *c); // padding too: the bytes are compared
    c->primaries = frame->color_primaries;
    c->transfer = frame->color_trc;
    c->matrix = frame->colorspace;
    if (const AVFrameSideData* sd = av_frame_get_side_data(frame, AV_FRAME_DATA_MASTERING_DISPLAY_METADATA);
        sd && sd->size >= sizeof(AVMasteringDisplayMetadata)) {
        const auto* m = reinterpret_cast<const AVMasteringDisplayMetadata*>(sd->data);
        // The platform's volume has both halves; a stream that sends one has none to give.
        if (m->has_primaries && m->has_luminance) {
            c->hasMastering = 1;
            std::memcpy(&c->mastering, m, sizeof *m);
        }
    }
    if (const AVFrameSideData* sd = av_frame_get_side_data(frame, AV_FRAME_DATA_CONTENT_LIGHT_LEVEL);
        sd && sd->size >= sizeof(AVContentLightMetadata)) {
        c->hasLight = 1;
        std::memcpy(&c->light, sd->data, sizeof c->light);
    }
}

// A rational in the given units (per one), rounded and held to what the field can carry.
uint32_t colourInUnits(AVRational r, int64_t unitsPerOne, uint32_t maximum)
{
    // Values that are zero, negative or without a proper denominator are written as 0, which also
    // keeps av_rescale() from getting a divisor it cannot use. A white point of 3127/10000 in
    // units of 50000 gives 15635, and a luminance of 1000/1 in units of 10000 gives 10000000.
    if (r.den <= 0 || r.num <= 0)
        return 0;
    return uint32_t(std::min<int64_t>(av_rescale(r.num, unitsPerOne, r.den), maximum));
}

void appendColourBigEndian16(QByteArray& d, uint32_t v)
{
    // The cast to char keeps the low byte: 15635 is 0x3D13 and is written as 3D 13.
    d.append(char(v >> 8)).append(char(v));
}

void appendColourBigEndian32(QByteArray& d, uint32_t v)
{
    d.append(char(v >> 24)).append(char(v >> 16)).append(char(v >> 8)).append(char(v));
}

} // namespace

// Codes without a case, unspecified ones included, add no key, so the attachments never claim a
// colour space that the stream did not state or that has no counterpart here.
QVariantMap DecompressionSession::colourAttachmentsForFrame(const AVFrame* frame)
{
    QVariantMap a;
    if (!frame)
        return a;
    switch (frame->color_primaries) {
    case AVCOL_PRI_BT709:
        a.insert(kCVImageBufferColorPrimariesKey, kCVImageBufferColorPrimaries_ITU_R_709_2);
        break;
    case AVCOL_PRI_BT470BG:
        a.insert(kCVImageBufferColorPrimariesKey, kCVImageBufferColorPrimaries_EBU_3213);
        break;
    case AVCOL_PRI_SMPTE170M:
    case AVCOL_PRI_SMPTE240M:
        a.insert(kCVImageBufferColorPrimariesKey, kCVImageBufferColorPrimaries_SMPTE_C);
        break;
    case AVCOL_PRI_BT2020:
        a.insert(kCVImageBufferColorPrimariesKey, kCVImageBufferColorPrimaries_ITU_R_2020);
        break;
    default:
        break;
    }
    switch (frame->color_trc) {
    // These four share one curve and differ only in the standard or bit depth they are named for,
    // so one constant covers them.
    case AVCOL_TRC_BT709:
    case AVCOL_TRC_SMPTE170M:
    case AVCOL_TRC_BT2020_10:
    case AVCOL_TRC_BT2020_12:
        a.insert(kCVImageBufferTransferFunctionKey, kCVImageBufferTransferFunction_ITU_R_709_2);
        break;
    case AVCOL_TRC_SMPTE2084:
        a.insert(kCVImageBufferTransferFunctionKey, kCVImageBufferTransferFunction_SMPTE_ST_2084_PQ);
        break;
    case AVCOL_TRC_ARIB_STD_B67:
        a.insert(kCVImageBufferTransferFunctionKey, kCVImageBufferTransferFunction_ITU_R_2100_HLG);
        break;
    default:
        break;
    }
    switch (frame->colorspace) {
    case AVCOL_SPC_BT709:
        a.insert(kCVImageBufferYCbCrMatrixKey, kCVImageBufferYCbCrMatrix_ITU_R_709_2);
        break;
    // Both codes stand for the same BT.601 coefficients, under their 625-line and 525-line names.
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
        a.insert(kCVImageBufferYCbCrMatrixKey, kCVImageBufferYCbCrMatrix_ITU_R_601_4);
        break;
    case AVCOL_SPC_BT2020_NCL:
        a.insert(kCVImageBufferYCbCrMatrixKey, kCVImageBufferYCbCrMatrix_ITU_R_2020);
        break;
    default:
        break;
    }
    ColourSource c; // filled whole, padding too
    colourSourceOf(frame, &c);
    if (c.hasMastering) {
        // FFmpeg's primaries are red, green, blue; the platform's volume starts with green.
        const AVMasteringDisplayMetadata& m = c.mastering;
        // 24 bytes in all: x and y of green, blue and red at two bytes each (12), the white point
        // (4), then maximum and minimum luminance at four bytes each (8). Chromaticities count in
        // steps of 0.00002, luminances in steps of 0.0001 candela per square metre.
        QByteArray d;
        d.reserve(24);
        for (const int primary : {1, 2, 0})
            for (const int axis : {0, 1})
                appendColourBigEndian16(d, colourInUnits(m.display_primaries[primary][axis], 50000, 0xFFFF));
        appendColourBigEndian16(d, colourInUnits(m.white_point[0], 50000, 0xFFFF));
        appendColourBigEndian16(d, colourInUnits(m.white_point[1], 50000, 0xFFFF));
        appendColourBigEndian32(d, colourInUnits(m.max_luminance, 10000, 0xFFFFFFFF));
        appendColourBigEndian32(d, colourInUnits(m.min_luminance, 10000, 0xFFFFFFFF));
        a.insert(kCVImageBufferMasteringDisplayColorVolumeKey, d);
    }
    if (c.hasLight) {
        // Four bytes, the maximum content level before the maximum frame average. Values are
        // capped to 16 bits, so 70000 becomes 65535 instead of wrapping to 4464.
        QByteArray d;
        d.reserve(4);
        appendColourBigEndian16(d, std::min(c.light.MaxCLL, 0xFFFFu));
        appendColourBigEndian16(d, std::min(c.light.MaxFALL, 0xFFFFu));
        a.insert(kCVImageBufferContentLightLevelInfoKey, d);
    }
    return a;
}

void DecompressionSession::attachColour(const AVFrame* frame, PixelBuffer& image)
{
    ColourSource c; // filled whole, padding too
    colourSourceOf(frame, &c);
    const QByteArrayView bytes(reinterpret_cast<const char*>(&c), sizeof c);
    // Neighbouring pictures mostly share their colour, so the map is rebuilt only when the bytes
    // differ from the last picture's. The stored bytes and the map must change together, or a
    // later picture would get the wrong attachments.
    if (m_colourSource.isEmpty() || bytes != QByteArrayView(m_colourSource)) {
        m_colourSource = bytes.toByteArray();
        m_colourAttachments = colourAttachmentsForFrame(frame);
    }
    if (!m_colourAttachments.isEmpty())
        image.setAttachments(m_colourAttachments, AttachmentMode::ShouldPropagate);
}

// Answers every waiting request before it returns, and leaves the codec ready for a new run of
// samples. That run has to begin with a sync sample, as the flush drops the reference pictures.
OSStatus DecompressionSession::waitForAsynchronousFrames()
{
    if (!m_codec)
        return kVTInvalidSessionErr;
    // A null packet starts draining: the codec then gives out the pictures it was holding back,
    // until it reports the end.
    if (avcodec_send_packet(m_codec.get(), nullptr) >= 0)
        receiveFrames();
    // The drained codec has nothing more to give, so what still waits has no picture. The front is
    // looked up anew each time, as a handler can change the list.
    while (!m_pending.empty()) {
        Request request = std::move(m_pending.front());
        m_pending.erase(m_pending.begin());
        request.handler(kVTVideoDecoderBadDataErr, 0, nullptr, MediaTime::make(request.pts, m_timescale),
                        request.duration);
    }
    // A draining codec takes no packets until it is flushed. The pointer is tested again because a
    // handler may have ended the session meanwhile.
    if (m_codec)
        avcodec_flush_buffers(m_codec.get());
    return 0;
}

// The replaced pool is parked for other sessions unless someone still shares it. A null pool is
// allowed: convert() then finds or creates one for the next picture.
void DecompressionSession::setPixelBufferPool(std::shared_ptr<PixelBufferPool> pool)
{
    parkPool(std::move(m_pool));
    m_pool = std::move(pool);
}

OSStatus DecompressionSession::setProperty(const QString& key, const QVariant& value)
{
    if (key == kVTDecompressionPropertyKey_PixelTransferProperties) {
        m_transferProperties = value.toMap();
        return 0;
    }
    if (key == kVTDecompressionPropertyKey_MinimumOutputBufferCount) {
        m_minimumBufferCount = std::clamp(value.toInt(), 0, PixelBufferPool::kMaximumMinimumBufferCount);
        // convert() compares only a pool's size and format and would not notice a new minimum, so
        // the pool is let go here and the next picture gets one made with it.
        m_pool.reset();
        return 0;
    }
    if (key == kVTDecompressionPropertyKey_ReducedResolutionDecode) {
        if (!m_decoder || m_decoder->max_lowres <= 0)
            return kVTPropertyNotSupportedErr;
        const QVariantMap wanted = value.toMap();
        const int w = wanted.value(kVTDecompressionResolutionKey_Width).toInt();
        const int h = wanted.value(kVTDecompressionResolutionKey_Height).toInt();
        const VideoDimensions dims = m_formatDescription->dimensions();
        // Picks the strongest reduction that is still no smaller than wanted on either side: for
        // 1920x1080 with 480x270 wanted, level 1 gives 960x540, level 2 gives 480x270, and level 3
        // would be too small. Missing or zero sizes leave level 0, full resolution.
        int level = 0;
        if (w > 0 && h > 0)
            while (level < m_decoder->max_lowres && AV_CEIL_RSHIFT(dims.width, level + 1) >= w &&
                   AV_CEIL_RSHIFT(dims.height, level + 1) >= h)
                ++level;
        // Setting the level already in use succeeds without a rebuild, even while requests wait.
        if (level == m_lowres)
            return 0;
        // The rebuild discards the old codec, and with it the pictures these requests wait for.
        if (!m_pending.empty())
            return kVTParameterErr;
        // Stored before open(), which reads it. The new codec has no reference pictures, so
        // decoding must go on from a sync sample. If opening fails the session has no codec, and
        // decodeFrame() reports it as invalid.
        m_lowres = level;
        OSStatus status = 0;
        m_codec.reset();
        return open(&status) ? 0 : status;
    }
    return kVTPropertyNotSupportedErr;
}

OSStatus DecompressionSession::copyProperty(const QString& key, QVariant* value) const
{
    if (!value)
        return kVTParameterErr;
    if (key == kVTDecompressionPropertyKey_SupportedPixelFormatsOrderedByQuality) {
        QVariantList list;
        for (OSType f : supportedPixelFormats())
            list.append(qlonglong(f));
        *value = list;
        return 0;
    }
    if (key == kVTDecompressionPropertyKey_PixelFormatsWithReducedResolutionSupport) {
        if (!m_decoder || m_decoder->max_lowres <= 0)
            return kVTPropertyNotSupportedErr;
        // The reduction happens in the decoder, ahead of the conversion, so every output format
        // works with it.
        return copyProperty(kVTDecompressionPropertyKey_SupportedPixelFormatsOrderedByQuality, value);
    }
    if (key == kVTDecompressionPropertyKey_ReducedResolutionDecode) {
        if (!m_decoder || m_decoder->max_lowres <= 0)
            return kVTPropertyNotSupportedErr;
        // Reports the size actually decoded, not the one asked for, and rounds up as libavcodec
        // does: a width of 1918 at level 2 gives 480.
        const VideoDimensions dims = m_formatDescription->dimensions();
        *value = QVariantMap{{kVTDecompressionResolutionKey_Width, AV_CEIL_RSHIFT(dims.width, m_lowres)},
                             {kVTDecompressionResolutionKey_Height, AV_CEIL_RSHIFT(dims.height, m_lowres)}};
        return 0;
    }
    if (key == kVTDecompressionPropertyKey_PixelTransferProperties) {
        *value = m_transferProperties;
        return 0;
    }
    // No hardware decoder exists here to report on.
    return kVTPropertyNotSupportedErr;
}
