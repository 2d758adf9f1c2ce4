// Opening a movie file under the demuxer and the media-information load.
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <cerrno>
#include <cmath>
#include <mutex>

#include "core/audio/QLNMutex.h"
#include "core/log/QLNMaskedURL.h"
#include "media/ffmpeg/QLNFFmpegMovieAssetReader.h"
#include "media/readers/QLNEngineValidation.h"
#include "media/readers/QLNMediaInfoValidator.h"
#include "media/readers/QLNStreamingSRTUtilities.h"
#include "platform/devices/QLNTimeValue.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/media/FFmpeg.h"

namespace
{

QString openAVErrorText(int code)
{
    char text[64] = {};
    // av_strerror writes a generic text even for a code it does not know, so its result needs no
    // check.
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

// Network protocols only: a playlist or a demuxer that opens further inputs named by the stream
// (HLS segments, references, concat lists) must not reach local files or pipes through it.
constexpr const char* kOpenStreamProtocols = "tcp,udp,rtp,srtp,tls,http,https,httpproxy,crypto,rtmp,rtmps,"
                                             "rtmpt,rtmpts,rtmpe,rtmpte,ffrtmphttp,ffrtmpcrypt,srt";

// FFmpeg asks during every blocking network step; non-zero gives up. Runs on the thread inside
// FFmpeg and touches only the stream context.
int openStreamInterruptCallback(void* opaque)
{
    auto* context = static_cast<QLNStreamContext*>(opaque);
    // The flag is sticky: once set, each further call gives up at once until openStreamInput()
    // clears it for a new connection.
    if (!context || context->aborting.load())
        return 1;
    const double now = QLNStreamContext::monotonicSeconds();
    const double timeout = context->connectionTimeout.load();
    // Until answerStreamOpen() sets isOpen, time counts from the start of the connection, so
    // opening the input and reading the stream information share one timeout. With a timeout of 10
    // and a connection begun at 100, the first call after 110 gives up.
    const double since =
        context->isOpen.load() ? context->lastDataTimestamp.load() : context->connectionTimestamp.load();
    if (now > since + timeout) {
        // Kept in the context so that open() can tell a stream that was given up (code 17) from
        // one without usable stream information (code 5).
        context->aborting.store(true);
        return 1;
    }
    return 0;
}

bool openIsTimecodeStream(const AVStream* s)
{
    return s->codecpar->codec_type == AVMEDIA_TYPE_DATA &&
           s->codecpar->codec_tag == MKTAG('t', 'm', 'c', 'd');
}

} // namespace

// Entries are lower case without a dot, because canOpenAssetWithMediaURL() looks up the
// lower-cased bare suffix.
const QStringList& QLNFFmpegMovieAssetReader::supportedMediaFileExtensions()
{
    // No "m4p": protected MPEG-4 carries content that cannot be decrypted here, so such files are
    // declined like the audio reader declines them.
    static const QStringList extensions{"mov", "mxf", "dv",  "avi", "m2t", "m2ts", "ts",
                                        "mkv", "mp4", "m4v", "ts",  "ts2", "webm"};
    return extensions;
}

// These are prefixes for isLiveStreamURL(): "http" also admits https, and "rtmp" admits rtmps and
// rtmpt. A new entry therefore admits each scheme that begins with it. srt is absent because it
// has its own test there.
const QStringList& QLNFFmpegMovieAssetReader::supportedStreamURLSchemes()
{
    static const QStringList schemes{"rtmp", "http", "rtsp", "tcp"};
    return schemes;
}

bool QLNFFmpegMovieAssetReader::isLiveStreamURL(const QUrl& url)
{
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty() || url.isLocalFile())
        return false;
    const QString scheme = url.scheme();
    // An srt URL is decided here alone, by its mode, and does not reach the prefix test.
    if (scheme == QLatin1String("srt"))
        return QLNStreamingSRTUtilities::isSRTInCallerModeWithURL(url);
    for (const QString& s : supportedStreamURLSchemes())
        if (scheme.startsWith(s))
            return true;
    return false;
}

// A quick answer from the URL alone, without reading the file: yes means worth trying, and open()
// finds out whether the content really is a movie.
bool QLNFFmpegMovieAssetReader::canOpenAssetWithMediaURL(const QUrl& url)
{
    if (!url.isValid())
        return false;
    // Every test below answers yes alone: the extension, the cheapest, goes first.
    if (supportedMediaFileExtensions().contains(QFileInfo(url.path()).suffix().toLower()))
        return true;
    if (url.isLocalFile()) {
        static const QMimeDatabase database;
        // MatchExtension keeps the lookup to the file name, so a slow volume is not read for it.
        const QMimeType type = database.mimeTypeForFile(url.toLocalFile(), QMimeDatabase::MatchExtension);
        if (mimeTypeIsOfFamily(type, QLatin1String("video/")))
            return true;
    }
    // No file type codes on this system: the 'MooV' test never answers.
    return isLiveStreamURL(url);
}

// Opens the input, probes its streams and picks the ones to read; on failure m_validationError
// holds the reason. loadInfo() calls this with m_readerLock already held, so that lock must be
// recursive. A second call on an open file just returns true, while a live stream has its timeout
// restarted, or answers false if it was given up meanwhile.
bool QLNFFmpegMovieAssetReader::open()
{
    std::lock_guard guard(m_readerLock);
    const bool live = isLiveStream();
    if (m_isOpen)
        return live ? answerStreamOpen() : true;
    if (!(live ? openStreamInput() : openFileInput()))
        return false;

    // Set before probing because answerStreamOpen() hands this value on and returns it. The stream
    // context's own isOpen stays false until then, which keeps the probe under the connection
    // timeout.
    m_isOpen = true;
    QLNMutex& shared = QLNMutex::sharedMutex();
    // Unlocked by hand, so nothing between the two calls may return early; the failure path below
    // runs after the unlock.
    shared.lock();
    const int found = avformat_find_stream_info(m_formatContext.get(), nullptr);
    shared.unlock();
    if (found < 0) {
        logMessage(QStringLiteral("MovieAssetReader: Error: Could not find stream informations"), 0, false);
        m_validationError = live && m_streamContext.aborting.load() ? 17 : 5;
        close();
        return false;
    }
    const int video = av_find_best_stream(m_formatContext.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    // Cover art shows up as a video stream, so an audio file whose best video stream is its
    // picture is refused with code 7 like a file without video.
    if (video < 0 || (m_formatContext->streams[video]->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
        logMessage(QStringLiteral("MovieAssetReader: Error: No video track"), 0, false);
        m_validationError = 7;
        close();
        return false;
    }
    // The stream belongs to m_formatContext and is valid just as long as that context.
    m_videoStream = m_formatContext->streams[video];
    chooseStreamsAndAssetType();
    if (!live)
        return true;
    // Must follow chooseStreamsAndAssetType(), which sets a type from the container's name; the
    // live type replaces it after the caption stream has been chosen by container.
    setAssetType(QLNAssetTypeLiveStream);
    if (answerStreamOpen())
        return true;
    // Gave up while the stream information came in: what was read is no stream to play.
    m_validationError = 17;
    close();
    return false;
}

// Logs the time since the connection began, then moves the stream from the connection timeout to
// the data timeout. Between 3 and 20 seconds, both excluded, the message is a warning: 4.2 warns,
// while 2.5 and 25 are logged as ordinary.
bool QLNFFmpegMovieAssetReader::answerStreamOpen()
{
    const double elapsed = QLNStreamContext::monotonicSeconds() - m_streamContext.connectionTimestamp.load();
    const QString url = QLNMaskedURL::stringWithURL(fileURL());
    if (elapsed > 3 && elapsed < 20)
        logMessage(QStringLiteral("MovieAssetReader: Warning: Open stream clip %1 took %2 second(s)")
                       .arg(url)
                       .arg(elapsed, 0, 'f', 2),
                   1, false);
    else
        logMessage(QStringLiteral("MovieAssetReader: Open stream clip %1 took %2 second(s)")
                       .arg(url)
                       .arg(elapsed, 0, 'f', 2),
                   2, false);
    if (m_streamContext.aborting.load())
        return false;
    // From here the timeout counts from the last packet, not from the connection.
    m_streamContext.lastDataTimestamp.store(QLNStreamContext::monotonicSeconds());
    // Stored after lastDataTimestamp: the interrupt callback switches to that time as soon as
    // isOpen is true and would otherwise measure from the older value set at connection.
    m_streamContext.isOpen.store(m_isOpen);
    return m_isOpen;
}

// Connects to the stream and reads its header; each failure here gives code 17. m_formatContext is
// set on success alone.
bool QLNFFmpegMovieAssetReader::openStreamInput()
{
    static std::once_flag networkInitialised;
    std::call_once(networkInitialised, [] { avformat_network_init(); });

    // The whole stream context must be filled in before avformat_open_input, since the interrupt
    // callback reads it from inside that call. Clearing aborting lets a reader that gave up
    // earlier try again.
    const double now = QLNStreamContext::monotonicSeconds();
    m_streamContext.connectionTimestamp.store(now);
    m_streamContext.connectionTimeout.store(m_streamConnectionTimeout);
    m_streamContext.isOpen.store(m_isOpen);
    m_streamContext.aborting.store(false);
    m_streamContext.lastDataTimestamp.store(now);
    m_streamContext.assetReader = this;

    AVFormatContext* ctx = avformat_alloc_context();
    if (!ctx) {
        m_validationError = 17;
        return false;
    }
    // FFmpeg keeps the plain address of m_streamContext, so that member must stay in place as long
    // as the format context exists.
    ctx->interrupt_callback = {&openStreamInterruptCallback, &m_streamContext};
    // Far less than the 10485760 bytes allowed for a file: on a stream, probing waits for the data
    // to arrive.
    ctx->probesize = 512000;
    ctx->flags |= AVFMT_FLAG_GENPTS;
    AVDictionary* options = nullptr;
    if (!UserDefaults::standardUserDefaults().boolForKey(QStringLiteral("ffmpeg_enable_advanced_editlist")))
        av_dict_set(&options, "advanced_editlist", "0", 0);
    av_dict_set(&options, "protocol_whitelist", kOpenStreamProtocols, 0);
    const QByteArray url = fileURL().toString(QUrl::FullyEncoded).toUtf8();
    const int ret = avformat_open_input(&ctx, url.constData(), nullptr, &options);
    // avformat_open_input leaves the options it did not use in this dictionary; owning it from
    // here frees it on the failure path too.
    const AVDictionaryPtr unused(options);
    if (ret < 0) {
        // avformat_open_input has freed the context.
        m_validationError = 17;
        logMessage(
            QStringLiteral("MovieAssetReader: Error: Failed to open stream clip with url: %1, error: %2")
                .arg(QLNMaskedURL::stringWithURL(fileURL()), openAVErrorText(ret)),
            0, true);
        return false;
    }
    // A leftover is logged, not treated as an error: advanced_editlist belongs to the
    // QuickTime/MP4 demuxer, so other containers leave it behind. The log names just the first
    // one.
    if (const AVDictionaryEntry* left = av_dict_get(unused.get(), "", nullptr, AV_DICT_IGNORE_SUFFIX))
        av_log(nullptr, AV_LOG_ERROR, "Option %s not found.\n", left->key);
    m_formatContext.reset(ctx);
    return true;
}

// Opens the file through m_fileContext and lets the demuxer read by its callbacks. Each failure
// after the file is open closes it again before returning, and the members take ownership once
// everything has worked.
bool QLNFFmpegMovieAssetReader::openFileInput()
{
    const QString path = fileURL().toLocalFile();
    setLastFileModificationDate(lastModificationDateForFileAtURL(fileURL()));
    m_fileContext.cacheDropQueue = QLNFileContext::sharedCacheDropQueue();
    if (!m_fileContext.openFile(path, m_isOnSMB || m_isOnNFS || m_isOnAvidVolume)) {
        // Read first, because building and logging the message may overwrite errno.
        const int error = errno;
        m_validationError = error == ENOENT ? 1 : -1;
        logMessage(QStringLiteral("MovieAssetReader: Error: Failed to open file with url: %1, error: %2")
                       .arg(QLNMaskedURL::stringWithURL(fileURL()))
                       .arg(error),
                   0, true);
        return false;
    }
    AVIOContextPtr io = makeAVIOContext(int(m_fileContext.demuxerBufferSize), false, &m_fileContext,
                                        &QLNFileContext::readPacket, nullptr, &QLNFileContext::seek);
    // Without an I/O context no format context is made either, so the one test below covers both
    // failures.
    AVFormatContext* ctx = io ? avformat_alloc_context() : nullptr;
    if (!ctx) {
        m_validationError = -1;
        m_fileContext.closeFile();
        return false;
    }
    // The format context borrows the I/O context. AVFMT_FLAG_CUSTOM_IO below tells FFmpeg not to
    // close it, so it must outlive the format context and is freed by this class.
    ctx->pb = io.get();
    ctx->probesize = 10485760;
    // Side data stays on the packets by default in this FFmpeg.
    ctx->flags |= AVFMT_FLAG_GENPTS | AVFMT_FLAG_CUSTOM_IO;
    AVDictionary* options = nullptr;
    if (!UserDefaults::standardUserDefaults().boolForKey(QStringLiteral("ffmpeg_enable_advanced_editlist")))
        av_dict_set(&options, "advanced_editlist", "0", 0);
    // A demuxer that opens further inputs named by the file (playlists, references, concat
    // lists) may only open local files: a movie must not make the reader reach the network.
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    // With pb set, the bytes come from m_fileContext; the path serves as the name, whose extension
    // can help in recognising the format.
    const int ret = avformat_open_input(&ctx, QFile::encodeName(path).constData(), nullptr, &options);
    const AVDictionaryPtr unused(options);
    if (ret < 0) {
        // avformat_open_input has freed the context; the custom I/O is ours.
        logMessage(QStringLiteral("MovieAssetReader: Could not open file %1... (Error: %2, desc: %3)")
                       .arg(path)
                       .arg(ret)
                       .arg(openAVErrorText(ret)),
                   0, false);
        // Code 10 is for content no demuxer accepts, 1 for a missing file and -1 for the rest.
        m_validationError = (ret == AVERROR_DEMUXER_NOT_FOUND || ret == AVERROR_INVALIDDATA) ? 10
                            : ret == AVERROR(ENOENT)                                         ? 1
                                                                                             : -1;
        // The I/O context goes first, since its callbacks work on the file context closed next.
        io.reset();
        m_fileContext.closeFile();
        return false;
    }
    if (const AVDictionaryEntry* left = av_dict_get(unused.get(), "", nullptr, AV_DICT_IGNORE_SUFFIX))
        av_log(nullptr, AV_LOG_ERROR, "Option %s not found.\n", left->key);
    m_formatContext.reset(ctx);
    m_ioContext = std::move(io);
    return true;
}

void QLNFFmpegMovieAssetReader::chooseStreamsAndAssetType()
{
    AVFormatContext* ctx = m_formatContext.get();
    // The demuxer's descriptive name is matched, not the file extension: an MP4 file reports
    // "QuickTime / MOV" and gets the QuickTime type. The first match below wins, and a missing
    // name leaves the type unknown.
    const QString name =
        QString::fromUtf8(ctx->iformat && ctx->iformat->long_name ? ctx->iformat->long_name : "");
    uint64_t type = QLNAssetTypeUnknown;
    if (name.contains(QLatin1String("QuickTime")))
        type = QLNAssetTypeQuickTimeMovie;
    else if (name.startsWith(QLatin1String("MXF")))
        type = QLNAssetTypeMXF;
    else if (name.contains(QLatin1String("DV")))
        type = QLNAssetTypeDV;
    else if (name.contains(QLatin1String("MPEG-TS")) || name.contains(QLatin1String("MPEG-2")))
        type = QLNAssetTypeMPEG2Movie;
    else if (name.contains(QLatin1String("AVI")))
        type = QLNAssetTypeAVI;
    else if (name.contains(QLatin1String("Matroska")))
        type = QLNAssetTypeMKV;
    setAssetType(type);

    // A QuickTime timecode track is a data stream too: it is never the caption or VANC stream.
    const AVMediaType ccType = type == QLNAssetTypeMXF ? AVMEDIA_TYPE_DATA : AVMEDIA_TYPE_SUBTITLE;
    m_ccStream = m_quickTimeDataStream = m_tmcdStream = nullptr;
    // The first stream of each kind wins. In a QuickTime movie with video, tmcd, data and subtitle
    // streams, the subtitle becomes m_ccStream and the data stream m_quickTimeDataStream; in MXF
    // the first data stream that is not tmcd becomes m_ccStream.
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        AVStream* s = ctx->streams[i];
        const bool tmcd = openIsTimecodeStream(s);
        if (tmcd && !m_tmcdStream)
            m_tmcdStream = s;
        if (!tmcd && s->codecpar->codec_type == ccType && !m_ccStream)
            m_ccStream = s;
        if (!tmcd && type == QLNAssetTypeQuickTimeMovie && s->codecpar->codec_type == AVMEDIA_TYPE_DATA &&
            !m_quickTimeDataStream)
            m_quickTimeDataStream = s;
    }
}

void QLNFFmpegMovieAssetReader::loadInfoWithMetadata(bool loadMetadata, bool validateUsingMediaInfo,
                                                     CompletionHandler completionHandler)
{
    runLoadOnLoadInfoQueue(
        [this, loadMetadata, validateUsingMediaInfo] { loadInfo(loadMetadata, validateUsingMediaInfo); },
        std::move(completionHandler));
}

// Holds m_readerLock for the whole load, the MediaInfo check included. m_isValid is cleared first,
// so a failed open() leaves the reader invalid with the code open() has set.
void QLNFFmpegMovieAssetReader::loadInfo(bool withMetadata, bool validateUsingMediaInfo)
{
    std::lock_guard guard(m_readerLock);
    const bool mediaInfoDefault =
        UserDefaults::standardUserDefaults().boolForKey(QStringLiteral("ValidateWithMediaInfo"));
    QLNOSLog::Interval interval(QLNEngineValidation::engineValidationOSLog(),
                                QStringLiteral("Engine Validation"), m_sourceDescription);
    m_isValid = false;
    m_fileContext.keepsReadsCached = true; // what is read from here on is read again soon
    if (open())
        loadOpenedInfo(withMetadata);
    m_fileContext.keepsReadsCached = false;
    // Ends before the MediaInfo check, so a file logged as valid here can still fail with code 21.
    interval.end(m_isValid ? QStringLiteral("Valid") : QStringLiteral("Invalid"));
    // The check needs both the caller's flag and the user default.
    if (!m_isValid || !validateUsingMediaInfo || !mediaInfoDefault || isLiveStream())
        return;
    const std::unique_ptr<QLNMediaInfoValidator> validator = QLNMediaInfoValidator::create();
    if (!validator) {
        // What cannot be established counts as valid.
        logMessage(
            QStringLiteral("MovieAssetReader: Warning: MediaInfo is not available, %1 is not checked for "
                           "truncation")
                .arg(fileURL().fileName()),
            1, false);
        return;
    }
    if (!validator->validateFileAtURL(fileURL())) {
        m_isValid = false;
        m_validationError = 21;
    }
}

void QLNFFmpegMovieAssetReader::loadOpenedInfo(bool withMetadata)
{
    const bool live = isLiveStream();
    // A file fails with code 6 when neither the video stream nor the container has a duration; one
    // of the two is enough.
    if ((m_videoStream->duration <= 0 || m_videoStream->duration == AV_NOPTS_VALUE) &&
        (m_formatContext->duration <= 0 || m_formatContext->duration == AV_NOPTS_VALUE) && !live) {
        m_validationError = 6;
        return;
    }
    // Comes first because the dimensions below and the timecode step use the descriptions.
    if (!createFormatDescriptions())
        return; // code 6
    loadDurationAndPoints();

    AVStream* v = m_videoStream;
    // An average of 20 or less beside a higher r_frame_rate is distrusted: 15 against 30 becomes
    // 30, while 18 against 18 stays. The stream itself is changed, so later readers of
    // avg_frame_rate see the new value.
    if (v->avg_frame_rate.num == 0 || (av_q2d(v->avg_frame_rate) <= 20.0 && av_q2d(v->r_frame_rate) > 20.0))
        v->avg_frame_rate = v->r_frame_rate;
    // Loading goes on after this failure and the next one; if both apply, code 24 replaces 22.
    if (v->avg_frame_rate.num == 0 || v->avg_frame_rate.den == 0) {
        m_isValid = false;
        m_validationError = 22;
    }
    const auto dims = m_videoFormatDescription->dimensions();
    if (dims.width == 0 || dims.height == 0) {
        m_isValid = false;
        m_validationError = 24;
    }
    const int32_t field = fieldOrder();
    m_fieldBasedAVPacket = false;
    // Interlaced video whose r_frame_rate is twice the average carries one field per packet: 50
    // against 25 gives 2, 25 against 25 gives 1. Unknown and progressive orders are not above
    // AV_FIELD_PROGRESSIVE and stay false.
    if (field > AV_FIELD_PROGRESSIVE && v->avg_frame_rate.num > 0 && v->r_frame_rate.den > 0)
        m_fieldBasedAVPacket = std::lround(av_q2d(v->r_frame_rate) / av_q2d(v->avg_frame_rate)) == 2;

    loadFirstTimecode();
    // Reads the local file's header again; a live stream has its own asset type and so does not
    // get here.
    if (withMetadata && m_assetType == QLNAssetTypeQuickTimeMovie)
        loadMetadata();
}

void QLNFFmpegMovieAssetReader::loadDurationAndPoints()
{
    AVStream* v = m_videoStream;
    const AVRational tb = v->time_base;
    if (!isLiveStream() || isSeekableLiveStream()) {
        MediaTime duration;
        int64_t value = 0;
        // The video stream's own duration is preferred; otherwise the container's, in
        // microseconds, is converted. At a timescale of 600, a container duration of 1500000
        // becomes 900. A live stream that cannot seek gets no duration or in and out points here.
        if (v->duration > 0 && v->duration != AV_NOPTS_VALUE && valueAtTimeScale(v->duration, tb, &value))
            duration = MediaTime::make(value, tb.den);
        else
            duration = MediaTime::make(m_formatContext->duration, AV_TIME_BASE)
                           .convertScale(tb.den, MediaTimeRoundingMethod::QuickTime);
        m_duration = duration;
        setInPoint(MediaTime::make(0, tb.den));
        setStartPosition(MediaTime::make(0, tb.den));
        setOutPoint(duration);
    }
    int64_t start = 0;
    if (v->start_time == AV_NOPTS_VALUE || !valueAtTimeScale(v->start_time, tb, &start))
        start = 0;
    m_startOffset = MediaTime::make(start, tb.den);
    setOpaquePointer({{isBeyondOutPoint, false}}, v);
}

void QLNFFmpegMovieAssetReader::loadFirstTimecode()
{
    const double rate = framerate();
    auto frameNumberOf = [rate](const QString& text, bool* drop) -> int32_t {
        *drop = text.contains(QLatin1Char(';')) && std::fabs(rate - 23.98) >= 0.01;
        return QLNTimeValue::frameNumberFromString(text, rate, *drop).value_or(0);
    };
    bool drop = false;
    if (m_timeCodeFormatDescription && m_tmcdStream) {
        const AVDictionaryEntry* e = av_dict_get(m_tmcdStream->metadata, "timecode", nullptr, 0);
        const QString text = e ? QString::fromUtf8(e->value) : QString();
        // 11 characters is the length of "HH:MM:SS:FF"; shorter text is ignored.
        if (text.size() >= 11)
            m_firstFrameNumber = frameNumberOf(text, &drop);
    }
    const AVDictionaryEntry* container = av_dict_get(m_formatContext->metadata, "timecode", nullptr, 0);
    // Zero also means that nothing was found, so a timecode track starting at zero leads on to the
    // container's tag.
    if (m_firstFrameNumber != 0 || !container)
        return;
    m_firstFrameNumber = frameNumberOf(QString::fromUtf8(container->value), &drop);
    const AVRational tb = m_videoStream->time_base;
    // One tick of the time base is the fallback frame length. With frame count and duration known,
    // the mean is used: 300300 ticks of 1/30000 over 300 frames give 1001/30000.
    MediaTime frame = MediaTime::make(tb.num, tb.den);
    int64_t value = 0;
    if (m_videoStream->nb_frames > 0 && m_videoStream->duration > 0 &&
        valueAtTimeScale(m_videoStream->duration / m_videoStream->nb_frames, tb, &value))
        frame = MediaTime::make(value, tb.den);
    if (frame.value <= 0 || frame.timescale <= 0) {
        m_timeCodeFormatDescription.reset();
        return;
    }
    // Rounded up to whole frames per second: 30000 and 1001 give 31000 / 1001 = 30, where plain
    // division would give 29.
    const uint32_t quanta = uint32_t((int64_t(frame.timescale) + frame.value - 1) / frame.value);
    m_timeCodeFormatDescription = FormatDescription::createTimeCode(
        kCMTimeCodeFormatType_TimeCode32, frame, quanta, drop ? kCMTimeCodeFlag_DropFrame : 0);
}

// Keeps the height and stretches the width by the first pixel aspect ratio found: the stream's,
// the codec's, then the MPEG-2 header's. Without an open stream the base class answers.
QSizeF QLNFFmpegMovieAssetReader::displaySize() const
{
    if (!m_videoStream)
        return QLNAssetReader::displaySize();
    const AVCodecParameters* p = m_videoStream->codecpar;
    const QSizeF coded = decodedFrameSize();
    double width = coded.width();
    const double height = coded.height();
    const AVRational sar = m_videoStream->sample_aspect_ratio;
    // A numerator of 0 (unknown) or 1 (as in square pixels) leaves the width alone. With 64:45,
    // 720x576 becomes 1024x576.
    if (sar.num >= 2 && sar.den > 0)
        return {width * sar.num / sar.den, height};
    if (p->sample_aspect_ratio.num >= 2 && p->sample_aspect_ratio.den > 0)
        return {width * p->sample_aspect_ratio.num / p->sample_aspect_ratio.den, height};
    // The extradata must begin with an MPEG-2 sequence header, 00 00 01 B3. The upper half of byte
    // 7 is its aspect code, and 3 means a 16:9 picture; the size test keeps that byte in range.
    if (p->codec_id == AV_CODEC_ID_MPEG2VIDEO && p->extradata && p->extradata_size >= 8 &&
        p->extradata[0] == 0 && p->extradata[1] == 0 && p->extradata[2] == 1 && p->extradata[3] == 0xB3 &&
        (p->extradata[7] >> 4) == 3) {
        const int w = int(width);
        const int h = int(height);
        // A frame already 16:9 is left alone: 1920 * 9 / 16 is 1080. For 720x576 the sum gives
        // 405, so the width becomes 1024; integer division makes it 853 for a height of 480.
        if (h != w * 9 / 16)
            width = h * 16 / 9;
    }
    return {width, height};
}
