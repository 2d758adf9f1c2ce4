/*
 * Runs one libavcodec encoder behind a callback interface. open() must come first: it stores the
 * settings and callback and builds the buffer pool and the codec context. encodeFrame() then takes
 * a pooled buffer, converts the picture into it and passes it to encodeConvertedFrame(), which
 * numbers the frame and uses that number as its pts. receivePackets() finds the waiting entry in
 * m_pending by the packet's pts and so pairs each delivered packet with its timing and source
 * frame. Completing or abandoning frames marks the context as used up, and the next submission
 * opens a new one from the stored settings.
 */
#include "recorder/encoders/QLNCompressionSession.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

#include "platform/foundation/QLNThreadPriority.h"
#include "platform/media/FFmpeg.h"
#include "platform/media/PixelFormat.h"
#include "platform/media/PixelTransfer.h"

// The header repeats FFmpeg's value as a plain number, so the build stops here if the two ever
// differ.
static_assert(QLNCompressionSession::kUnknownProfile == FF_PROFILE_UNKNOWN);

namespace
{

// Only running out of memory gets a platform status. Other FFmpeg errors pass through as their own
// negative codes, so callers can receive values beyond the kVT constants.
int32_t statusForAVError(int ret)
{
    return ret == AVERROR(ENOMEM) ? kVTAllocationFailedErr : int32_t(ret);
}

// Values 1 and 2 are the two field orders. Anything else, 0 and 3 included, counts as progressive.
bool isInterlaced(int64_t fieldDominance)
{
    return fieldDominance == 1 || fieldDominance == 2;
}

} // namespace

QLNCompressionSession::QLNCompressionSession() : m_input(makeAVFrame()), m_packet(makeAVPacket()) {}

QLNCompressionSession::~QLNCompressionSession() = default;

bool QLNCompressionSession::open(const Settings& settings, OutputCallback callback, QString* error,
                                 int32_t* status)
{
    // Kept as members because encodeConvertedFrame() may open the encoder again much later,
    // without the caller passing the settings a second time.
    m_settings = settings;
    m_callback = std::move(callback);
    if (m_settings.width <= 0 || m_settings.height <= 0 || m_settings.pixelFormat == AV_PIX_FMT_NONE) {
        if (error)
            *error = QStringLiteral("Invalid encode size %1x%2").arg(m_settings.width).arg(m_settings.height);
        if (status)
            *status = kVTParameterErrStatus;
        return false;
    }
    // The alignment of 64 must equal the one in acquireInputFrame(), or the planes would not fit
    // the buffer. Rows are rounded up to it: an 8-bit 4:2:0 picture 1000 pixels wide takes 1024
    // bytes per luma row and 512 per chroma row.
    const int size =
        av_image_get_buffer_size(m_settings.pixelFormat, m_settings.width, m_settings.height, 64);
    if (size <= 0) {
        if (error)
            *error = ffError(size, "av_image_get_buffer_size").localizedDescription();
        if (status)
            *status = kVTParameterErrStatus;
        return false;
    }
    m_poolSize = size;
    m_pool.reset(av_buffer_pool_init(size_t(size) + 64, nullptr));
    return openContext(error, status);
}

// Builds a fresh context from m_settings, both for open() and for the first frame after a flush or
// invalidate(). m_context is set only at the very end, so isOpen() stays false after a failure.
// m_nextIndex is deliberately left alone and goes on counting across contexts.
bool QLNCompressionSession::openContext(QString* error, int32_t* status)
{
    m_context.reset();
    m_pending.clear();
    m_flushed = false;
    const AVCodec* codec = avcodec_find_encoder_by_name(m_settings.encoderName.constData());
    if (!codec) {
        if (error)
            *error = QStringLiteral("No encoder named %1").arg(QString::fromLatin1(m_settings.encoderName));
        if (status)
            *status = kVTCouldNotFindVideoEncoderErr;
        return false;
    }
    AVCodecContextPtr ctx = makeAVCodecContext(codec);
    if (!ctx) {
        if (status)
            *status = kVTAllocationFailedErr;
        if (error)
            *error = QStringLiteral("Could not allocate the encoder");
        return false;
    }
    ctx->width = m_settings.width;
    ctx->height = m_settings.height;
    ctx->pix_fmt = m_settings.pixelFormat;
    const MediaTime& fr = m_settings.frameRate;
    if (fr.isNumeric() && fr.value > 0 && fr.timescale > 0) {
        ctx->framerate = AVRational{int(fr.value), int(fr.timescale)};
        // The time base is the inverse of the frame rate, so one pts tick is one frame, which
        // suits the frame index used as pts. 30000/1001 frames per second gives a tick of
        // 1001/30000 s.
        ctx->time_base = AVRational{int(fr.timescale), int(fr.value)};
    } else {
        // Without a usable rate the encoder still needs a valid time base, so 25 frames per second
        // is assumed.
        ctx->framerate = AVRational{25, 1};
        ctx->time_base = AVRational{1, 25};
    }
    ctx->profile = m_settings.profile;
    ctx->thread_count = m_settings.threadCount;
    // A thread type or bit rate of 0 leaves the codec's own default in place.
    if (m_settings.threadType)
        ctx->thread_type = m_settings.threadType;
    if (m_settings.bitRate > 0)
        ctx->bit_rate = m_settings.bitRate;
    ctx->sample_aspect_ratio = m_settings.sampleAspectRatio;
    ctx->color_primaries = m_settings.colorPrimaries;
    ctx->color_trc = m_settings.colorTransfer;
    ctx->colorspace = m_settings.colorSpace;
    ctx->color_range = AVCOL_RANGE_MPEG;
    // A dominance of 0 matches no branch and leaves the context's field order at its default.
    if (m_settings.fieldDominance == 1)
        ctx->field_order = AV_FIELD_BB;
    else if (m_settings.fieldDominance == 2)
        ctx->field_order = AV_FIELD_TT;
    else if (m_settings.fieldDominance == 3)
        ctx->field_order = AV_FIELD_PROGRESSIVE;
    // With codeFields off, an interlaced picture is coded as a progressive one, and its dominance
    // matters only for the field order above and for convert().
    if (isInterlaced(m_settings.fieldDominance) && m_settings.codeFields)
        ctx->flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
    if (m_settings.globalHeader)
        ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* options = nullptr;
    for (const auto& [key, value] : m_settings.options)
        FF_CHECK(nullptr, av_dict_set, &options, key.constData(), value.constData(), 0);
    AVDictionaryPtr held(options);
    Error ffErr;
    // avcodec_open2 frees the dictionary it is given and puts back one with the entries it did not
    // use. Ownership therefore leaves held for the call and returns to it afterwards, so the
    // remainder is freed on success and failure alike.
    options = held.release();
    // The codec's worker threads are made here and take the calling thread's priority: ahead of
    // ordinary programs, so that a busy machine does not starve the recording's encoders.
    const int nice = QLNThreadPriority::raiseForEncoding();
    const bool opened = FF_CHECK(&ffErr, avcodec_open2, ctx.get(), codec, &options);
    // Restored before the result is looked at, so the calling thread gets its priority back on the
    // failure path too.
    QLNThreadPriority::restoreNice(nice);
    held.reset(options);
    if (!opened) {
        if (error)
            *error = ffErr.localizedDescription();
        if (status)
            *status = statusForAVError(int(ffErr.code()));
        return false;
    }
    m_context = std::move(ctx);
    return true;
}

// Returns a copy, which stays valid after the context is replaced. It is empty while no context is
// open or when the codec has made no global header.
QByteArray QLNCompressionSession::extradata() const
{
    if (!m_context || !m_context->extradata || m_context->extradata_size <= 0)
        return {};
    return QByteArray(reinterpret_cast<const char*>(m_context->extradata), m_context->extradata_size);
}

// Points m_input at a buffer from the pool. Only this session's own reference to the previous
// buffer is dropped: a buffer that a pending frame still refers to stays out of the pool, so its
// pixels are not overwritten while the encoder may read them.
AVFrame* QLNCompressionSession::acquireInputFrame(QString* error)
{
    av_frame_unref(m_input.get());
    AVBufferRef* buffer = av_buffer_pool_get(m_pool.get());
    if (!buffer) {
        if (error)
            *error = QStringLiteral("Out of memory for a frame");
        return nullptr;
    }
    // The frame now owns the buffer reference, and the next av_frame_unref gives it back.
    m_input->buf[0] = buffer;
    av_image_fill_arrays(m_input->data, m_input->linesize, buffer->data, m_settings.pixelFormat,
                         m_settings.width, m_settings.height, 64);
    m_input->format = m_settings.pixelFormat;
    m_input->width = m_settings.width;
    m_input->height = m_settings.height;
    return m_input.get();
}

bool QLNCompressionSession::convert(const PixelBuffer& image, AVFrame* dst, QString* error)
{
    const OSType format = image.pixelFormatType();
    const int w = m_settings.width, h = m_settings.height;
    const bool sameSize = image.width() == w && image.height() == h;
    // Fast paths for the capture formats into planar 10-bit 4:2:2 (what the ProRes encoders take).
    if (sameSize && m_settings.pixelFormat == AV_PIX_FMT_YUV422P10 && (w % 2) == 0) {
        if (format == kCVPixelFormatType_422YpCbCr8) {
            const uint8_t* base = image.baseAddress();
            const size_t bpr = image.bytesPerRow();
            for (int y = 0; y < h; ++y) {
                const uint8_t* s = base + size_t(y) * bpr;
                auto* py = reinterpret_cast<uint16_t*>(dst->data[0] + size_t(y) * size_t(dst->linesize[0]));
                auto* pu = reinterpret_cast<uint16_t*>(dst->data[1] + size_t(y) * size_t(dst->linesize[1]));
                auto* pv = reinterpret_cast<uint16_t*>(dst->data[2] + size_t(y) * size_t(dst->linesize[2]));
                for (int x = 0; x < w / 2; ++x) {
                    // Four bytes hold Cb, Y0, Cr, Y1 for two pixels. Shifting by 2 takes 8-bit
                    // video levels to their 10-bit equals: 16 becomes 64, 128 becomes 512 and 235
                    // becomes 940.
                    pu[x] = uint16_t(s[4 * x] << 2);
                    py[2 * x] = uint16_t(s[4 * x + 1] << 2);
                    pv[x] = uint16_t(s[4 * x + 2] << 2);
                    py[2 * x + 1] = uint16_t(s[4 * x + 3] << 2);
                }
            }
            return true;
        }
        if (format == kCVPixelFormatType_422YpCbCr10) {
            PixelTransfer::unpackV210(image.baseAddress(), image.bytesPerRow(), w, h,
                                      reinterpret_cast<uint16_t*>(dst->data[0]), size_t(dst->linesize[0]),
                                      reinterpret_cast<uint16_t*>(dst->data[1]), size_t(dst->linesize[1]),
                                      reinterpret_cast<uint16_t*>(dst->data[2]), size_t(dst->linesize[2]));
            return true;
        }
    }
    const AVFrame* src = image.avFrame();
    const AVPixelFormat srcFormat = avPixelFormatForPixelFormat(format);
    if (!src || srcFormat == AV_PIX_FMT_NONE) {
        if (error)
            *error = QStringLiteral("Pixel format %1 cannot be encoded").arg(pixelFormatString(format));
        return false;
    }
    // Interlaced pictures are converted field by field, so no line of one field reaches the other
    // when chroma is subsampled vertically or the picture is scaled.
    const bool fieldWise =
        isInterlaced(m_settings.fieldDominance) && (image.height() % 2) == 0 && (h % 2) == 0;
    // The scaler is kept between frames and rebuilt when the source format, source size or field
    // mode changes.
    if (!m_sws || m_swsSourceFormat != format || m_swsSourceWidth != image.width() ||
        m_swsSourceHeight != image.height() || m_swsFieldWise != fieldWise) {
        // In field mode the scaler is made for a single field, so a 1080-line picture uses one
        // built for 540 lines and runs it twice.
        const int div = fieldWise ? 2 : 1;
        m_sws.reset(sws_getContext(image.width(), image.height() / div, srcFormat, w, h / div,
                                   m_settings.pixelFormat, sameSize ? SWS_POINT : SWS_BICUBIC, nullptr,
                                   nullptr, nullptr));
        // The key is stored even if creation failed. That does no harm, because a null m_sws alone
        // makes the next call try again.
        m_swsSourceFormat = format;
        m_swsSourceWidth = image.width();
        m_swsSourceHeight = image.height();
        m_swsFieldWise = fieldWise;
        if (!m_sws) {
            if (error)
                *error = QStringLiteral("Cannot convert %1 for the encoder").arg(pixelFormatString(format));
            return false;
        }
    }
    Error ffErr;
    if (!fieldWise) {
        if (FF_CHECK(&ffErr, sws_scale, m_sws.get(), src->data, src->linesize, 0, image.height(), dst->data,
                     dst->linesize))
            return true;
        if (error)
            *error = ffErr.localizedDescription();
        return false;
    }
    for (int field = 0; field < 2; ++field) {
        const uint8_t* s[4] = {};
        int sl[4] = {};
        uint8_t* d[4] = {};
        int dl[4] = {};
        for (int p = 0; p < 4; ++p) {
            if (src->data[p]) {
                s[p] = src->data[p] + field * src->linesize[p];
                sl[p] = src->linesize[p] * 2;
            }
            if (dst->data[p]) {
                d[p] = dst->data[p] + field * dst->linesize[p];
                dl[p] = dst->linesize[p] * 2;
            }
        }
        if (!FF_CHECK(&ffErr, sws_scale, m_sws.get(), s, sl, 0, image.height() / 2, d, dl)) {
            if (error)
                *error = ffErr.localizedDescription();
            return false;
        }
    }
    return true;
}

int32_t QLNCompressionSession::encodeFrame(const PixelBuffer& image, const SampleTimingInfo& timing,
                                           bool forceKeyFrame, QString* error)
{
    if (!m_pool)
        return kVTParameterErrStatus;
    AVFrame* frame = acquireInputFrame(error);
    if (!frame)
        return kVTAllocationFailedErr;
    if (!convert(image, frame, error))
        return kVTPixelTransferNotSupportedErrStatus;
    return encodeConvertedFrame(frame, timing, forceKeyFrame, error);
}

// Takes its own reference to the source's data, so the caller may release or reuse its frame after
// the call.
int32_t QLNCompressionSession::encodeConvertedFrame(const AVFrame* source, const SampleTimingInfo& timing,
                                                    bool forceKeyFrame, QString* error)
{
    // A drained encoder accepts no further input, so a frame after completeFrames() or
    // abandonFrames() starts a new context.
    if (!m_context || m_flushed) {
        int32_t status = 0;
        if (!openContext(error, &status))
            return status ? status : kVTParameterErrStatus;
    }
    Pending pending;
    // Never reused, even across contexts, so a packet's pts can match one pending entry at most.
    pending.index = m_nextIndex++;
    pending.timing = timing;
    if (!m_spareFrames.empty()) {
        pending.frame = std::move(m_spareFrames.back());
        m_spareFrames.pop_back();
    } else {
        pending.frame = makeAVFrame();
    }
    if (!pending.frame || av_frame_ref(pending.frame.get(), source) < 0)
        return kVTAllocationFailedErr;
    // Points at the AVFrame itself rather than at the vector's element, so it survives the move
    // into m_pending and any erasing of older entries below.
    AVFrame* f = pending.frame.get();
    f->pts = pending.index;
    // Written in both cases, because av_frame_ref also copied the picture type of the source,
    // which would otherwise steer the encoder.
    f->pict_type = forceKeyFrame ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    f->interlaced_frame = isInterlaced(m_settings.fieldDominance) && m_settings.codeFields ? 1 : 0;
    f->top_field_first = m_settings.fieldDominance == 2 ? 1 : 0;
    // Some encoders (prores) write the frame's colour into the bitstream, not the context's.
    f->color_primaries = m_settings.colorPrimaries;
    f->color_trc = m_settings.colorTransfer;
    f->colorspace = m_settings.colorSpace;
    f->color_range = AVCOL_RANGE_MPEG;
    f->sample_aspect_ratio = m_settings.sampleAspectRatio;
    m_pending.push_back(std::move(pending));
    for (;;) {
        Error ffErr;
        const int ret = avcodec_send_frame(m_context.get(), f);
        if (ret == AVERROR(EAGAIN)) {
            // Output must be taken before more input is accepted.
            const int32_t st = receivePackets(error);
            if (st)
                return st;
            continue;
        }
        if (!ffCheck(ret, "avcodec_send_frame", &ffErr)) {
            // The refused frame is still the last entry, since receivePackets() removes only
            // entries whose packets have come out.
            m_pending.pop_back();
            if (error)
                *error = ffErr.localizedDescription();
            return statusForAVError(ret);
        }
        break;
    }
    // An encoder with delay may have nothing to give yet. The call then returns 0 without a
    // callback, and the frame stays pending.
    return receivePackets(error);
}

int32_t QLNCompressionSession::receivePackets(QString* error)
{
    for (;;) {
        const int ret = avcodec_receive_packet(m_context.get(), m_packet.get());
        // Both codes are a normal end: the encoder wants more input, or it has been drained.
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
            return 0;
        Error ffErr;
        if (!ffCheck(ret, "avcodec_receive_packet", &ffErr)) {
            if (error)
                *error = ffErr.localizedDescription();
            return statusForAVError(ret);
        }
        // Packets may leave in another order than the frames came in. With 7, 8 and 9 pending, a
        // packet with pts 9 picks the third entry and leaves the others waiting.
        auto it = m_pending.begin();
        while (it != m_pending.end() && it->index != m_packet->pts)
            ++it;
        if (it != m_pending.end()) {
            Output out;
            out.packet = m_packet.get();
            out.timing = it->timing;
            out.sourceFrame = it->frame.get();
            // The packet and frame are only lent for the duration of the call, so a callback that
            // keeps them must take references. It must not submit, complete or abandon frames on
            // this session, as the iterator is used again below.
            if (m_callback)
                m_callback(out);
            // Lets go of the picture's buffer but keeps the empty AVFrame for a later submission.
            av_frame_unref(it->frame.get());
            m_spareFrames.push_back(std::move(it->frame));
            m_pending.erase(it);
        }
        av_packet_unref(m_packet.get());
    }
}

int32_t QLNCompressionSession::completeFrames(QString* error)
{
    if (!m_context || m_flushed)
        return 0;
    Error ffErr;
    // A null frame tells the encoder to drain. m_flushed is set before the result is checked, so
    // even a failed drain leads to a new context.
    const int ret = avcodec_send_frame(m_context.get(), nullptr);
    m_flushed = true;
    if (!ffCheck(ret, "avcodec_send_frame", &ffErr) && ret != AVERROR_EOF) {
        if (error)
            *error = ffErr.localizedDescription();
        return statusForAVError(ret);
    }
    const int32_t status = receivePackets(error);
    // Entries left here got no packet. Their frames are recycled without a callback.
    for (Pending& p : m_pending) {
        av_frame_unref(p.frame.get());
        m_spareFrames.push_back(std::move(p.frame));
    }
    m_pending.clear();
    return status;
}

// Does not drain the encoder. Packets still inside it vanish when openContext() replaces the
// context.
void QLNCompressionSession::abandonFrames()
{
    for (Pending& p : m_pending) {
        av_frame_unref(p.frame.get());
        m_spareFrames.push_back(std::move(p.frame));
    }
    m_pending.clear();
    if (m_context)
        m_flushed = true; // the next frame starts a fresh encoder
}

void QLNCompressionSession::invalidate()
{
    abandonFrames();
    m_context.reset();
    // abandonFrames() has just set the flag, but with no context left there is nothing flushed.
    // Settings, callback and pool remain, so a later encodeFrame() opens the encoder again.
    m_flushed = false;
    av_frame_unref(m_input.get());
}
