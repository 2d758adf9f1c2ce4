/*
 * Makes small JPEGs from video frames, one request at a time under m_thumbnailLock. A request is
 * first checked against the last picture, which may be answered again. Otherwise the frame, on ARM
 * after a 10-bit to 8-bit conversion, goes to a Session that is rebuilt when the settings differ
 * from those it was made with. encode then scales into the session's BGRA buffer and compresses
 * that. The remembered picture, frame and time change only after a successful encode.
 */
#include "recorder/encoders/QLNThumbnailEncoder.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <sys/utsname.h>
#include <turbojpeg.h>

namespace
{

// Stands in for a picture on failure. The length is given explicitly because the bytes are data,
// not text. It is not stored as the last picture, so a failure does not hold back the next
// attempt.
const QByteArray& fallbackData()
{
    static const QByteArray endOfImage("\xFF\xD9", 2);
    return endOfImage;
}

// Seconds of the monotonic host clock.
double mediaTime()
{
    // A monotonic clock keeps the interval between pictures right when the wall clock is set
    // forwards or backwards.
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

QString fourCharText(uint32_t code)
{
    // Reads the code from its highest byte down and stops at the first zero byte: 0x42475241 gives
    // "BGRA", while a small numeric code such as 32 gives an empty string.
    QString s;
    for (int i = 3; i >= 0; --i) {
        const char c = char((code >> (8 * i)) & 0xFF);
        if (c == 0)
            break;
        s.append(QLatin1Char(c));
    }
    return s;
}

// requestedThumbnailWidth is left out on purpose. It is derived from the other values and still 0
// when a request is compared, so including it would rebuild the session for every new picture.
bool operator==(const QLNThumbnailSessionCreationSettings& a, const QLNThumbnailSessionCreationSettings& b)
{
    return a.pixelBufferWidth == b.pixelBufferWidth && a.pixelBufferHeight == b.pixelBufferHeight &&
           a.pixelBufferPixelFormat == b.pixelBufferPixelFormat &&
           a.pixelBufferRowBytes == b.pixelBufferRowBytes && a.force169 == b.force169 &&
           a.requestedThumbnailHeight == b.requestedThumbnailHeight &&
           a.compressionFactor == b.compressionFactor;
}

} // namespace

// The compression session: frames are scaled and converted to 32-bit BGRA of the thumbnail size,
// then compressed as baseline JPEG with 4:2:0 chroma.
struct QLNThumbnailEncoder::Session {
    tjhandle compressor = nullptr;
    PixelTransfer scaler;
    // Allocated once per session and overwritten by each frame; its size is the size of the JPEG.
    PixelBufferRef scaled;
    int quality = 75;
    ~Session()
    {
        // Null when createSession drops a session whose compressor could not be made.
        if (compressor)
            tjDestroy(compressor);
    }
};

// Constructor and destructor are defined here because the unique_ptr to Session needs the complete
// type, which the header only declares.
QLNThumbnailEncoder::QLNThumbnailEncoder() = default;
QLNThumbnailEncoder::~QLNThumbnailEncoder() = default;

double QLNThumbnailEncoder::maxAllowedCompressionsPerSeconds() const
{
    std::lock_guard lock(m_thumbnailLock);
    return m_maxAllowedCompressionsPerSeconds;
}

void QLNThumbnailEncoder::setMaxAllowedCompressionsPerSeconds(double value)
{
    std::lock_guard lock(m_thumbnailLock);
    // Stored as given; values below 1 are treated as 1 when the interval is worked out.
    m_maxAllowedCompressionsPerSeconds = value;
}

QLNThumbnailEncoderDelegate* QLNThumbnailEncoder::delegate() const
{
    std::lock_guard lock(m_thumbnailLock);
    return m_delegate;
}

void QLNThumbnailEncoder::setDelegate(QLNThumbnailEncoderDelegate* delegate)
{
    // The delegate is not owned. Since log runs under this same lock, once this returns to another
    // thread no call to the previous delegate is still running.
    std::lock_guard lock(m_thumbnailLock);
    m_delegate = delegate;
}

QLNThumbnailSessionCreationSettings QLNThumbnailEncoder::thumbnailSessionCreationSettings() const
{
    std::lock_guard lock(m_thumbnailLock);
    return m_thumbnailSessionCreationSettings;
}

void QLNThumbnailEncoder::setRunsOnARMForTesting(bool arm)
{
    std::lock_guard lock(m_thumbnailLock);
    m_runsOnARM = arm ? 1 : 0;
}

// Called with m_thumbnailLock held. The mutex is recursive, so a delegate may call the accessors
// from inside its log method without blocking itself.
void QLNThumbnailEncoder::log(int32_t level, bool show, const QString& message)
{
    if (m_delegate)
        m_delegate->logMessageWithLevel(level, show, message);
}

bool QLNThumbnailEncoder::isRunningOnARM()
{
    utsname name{};
    if (uname(&name) != 0)
        return false;
    const QByteArray machine(name.machine);
    return machine != "x86_64" && (machine.startsWith("arm") || machine.startsWith("aarch64"));
}

QSizeF QLNThumbnailEncoder::thumbnailSizeForPixelBufferWithWidth(uint64_t width, uint64_t height,
                                                                 bool force169, uint64_t requestedHeight)
{
    // Forcing 16:9 comes before the 720 test, so a forced 720-wide frame is 16:9 too. 1920x1080 at
    // height 100 gives 177.78, which callers cut to 177. A height of 0 gives width 0, which
    // createSession refuses.
    double ratio;
    if (force169)
        ratio = 16.0 / 9.0;
    else if (width == 720)
        ratio = 4.0 / 3.0;
    else
        ratio = height ? double(width) / double(height) : 0.0;
    return {double(requestedHeight) * ratio, double(requestedHeight)};
}

QString
QLNThumbnailEncoder::stringFromThumbnailSessionCreationSettings(const QLNThumbnailSessionCreationSettings& s)
{
    return QStringLiteral(
               "PixelBuffer %1x%2 (%3) row byte %4%5 -> requested thumbnail %6x%7 using compression %8")
        .arg(s.pixelBufferWidth)
        .arg(s.pixelBufferHeight)
        .arg(fourCharText(s.pixelBufferPixelFormat))
        .arg(s.pixelBufferRowBytes)
        .arg(s.force169 ? QStringLiteral(" [16/9]") : QString())
        .arg(s.requestedThumbnailWidth)
        .arg(s.requestedThumbnailHeight)
        .arg(s.compressionFactor, 0, 'f', 2);
}

bool QLNThumbnailEncoder::createSession(const QLNThumbnailSessionCreationSettings& settings, QSize size)
{
    // The old session goes first, so a failure leaves none and the next picture tries again. The
    // settings are stored only on success and so describe the live session.
    m_thumbnailSession.reset();
    if (size.width() <= 0 || size.height() <= 0)
        return false;
    auto session = std::make_unique<Session>();
    session->compressor = tjInitCompress();
    session->scaled = PixelBuffer::create(size.width(), size.height(), kCVPixelFormatType_32BGRA);
    if (!session->compressor || !session->scaled)
        return false;
    // 0.75 becomes quality 75; 0 is raised to 1 and anything above 1.0 is held at 100, the range
    // TurboJPEG accepts.
    session->quality = std::clamp(int(std::lround(settings.compressionFactor * 100.0)), 1, 100);
    m_thumbnailSession = std::move(session);
    m_thumbnailSessionCreationSettings = settings;
    return true;
}

// Needs a session, which the caller has made sure of. An empty result means failure and is turned
// into the fallback bytes by the caller.
QByteArray QLNThumbnailEncoder::encode(const PixelBuffer& frame)
{
    Session& s = *m_thumbnailSession;
    Error error;
    const CVReturn status = s.scaler.transferImage(frame, *s.scaled, &error);
    if (status != kCVReturnSuccess) {
        log(0, false, QStringLiteral("Failed to create Thumbail %1").arg(status));
        return {};
    }
    const int w = s.scaled->width(), h = s.scaled->height();
    // Compressed straight into the answer's own memory: no copy afterwards.
    QByteArray jpeg(qsizetype(tjBufSize(w, h, TJSAMP_420)), Qt::Uninitialized);
    unsigned char* out = reinterpret_cast<unsigned char*>(jpeg.data());
    // Holds the capacity going in and the bytes written coming out. tjBufSize is the worst case
    // for this size and chroma, and TJFLAG_NOREALLOC keeps TurboJPEG from replacing memory that
    // belongs to the QByteArray.
    unsigned long size = jpeg.size();
    if (tjCompress2(s.compressor, s.scaled->baseAddress(), w, int(s.scaled->bytesPerRow()), h, TJPF_BGRA,
                    &out, &size, TJSAMP_420, s.quality, TJFLAG_NOREALLOC | TJFLAG_ACCURATEDCT) != 0) {
        log(0, false,
            QStringLiteral("Failed to create Thumbail %1")
                .arg(tjGetErrorCode(s.compressor) == TJERR_FATAL ? -1 : 1));
        return {};
    }
    jpeg.resize(qsizetype(size));
    return jpeg;
}

QByteArray QLNThumbnailEncoder::thumbnailDataFromPixelBuffer(const PixelBufferRef& pixelBuffer,
                                                             uint64_t thumbnailHeight,
                                                             double compressionFactor, bool force169)
{
    std::lock_guard lock(m_thumbnailLock);
    if (m_runsOnARM < 0)
        m_runsOnARM = isRunningOnARM() ? 1 : 0;

    if (!m_lastEncodedThumbnailData.isEmpty()) {
        // The default of 100 per second gives 10 ms. The floor of 1 avoids a division by zero and
        // limits the wait to one second. Within the interval even a null frame gets the last
        // picture.
        const double interval = 1.0 / std::max(m_maxAllowedCompressionsPerSeconds, 1.0);
        if (mediaTime() - m_lastCompressionCAMediaTime < interval ||
            pixelBuffer.get() == m_lastEncodedPixelBuffer.get())
            return m_lastEncodedThumbnailData;
    }
    if (!pixelBuffer)
        return fallbackData();

    const PixelBuffer* working = pixelBuffer.get();
    QSizeF thumbnailSize;
    bool sizeComputed = false;
    if (m_runsOnARM == 1 && pixelBuffer->pixelFormatType() == kCVPixelFormatType_422YpCbCr10) {
        thumbnailSize = thumbnailSizeForPixelBufferWithWidth(
            uint64_t(pixelBuffer->width()), uint64_t(pixelBuffer->height()), force169, thumbnailHeight);
        // The size must come from the original frame. A 1920x1080 frame asked at height 405 gives
        // a 720x405 temporary buffer, which the 720 rule would take for 4:3 and turn into a width
        // of 540.
        sizeComputed = true;
        const int tw = int(thumbnailSize.width()), th = int(thumbnailSize.height());
        // Made again when the thumbnail size changes, so the picture is never scaled twice.
        if (!m_tempPixelBuffer || m_tempPixelBuffer->width() != tw || m_tempPixelBuffer->height() != th) {
            Error error;
            m_tempPixelBuffer =
                PixelBuffer::create(tw, th, kCVPixelFormatType_422YpCbCr8,
                                    {{kCVPixelBufferIOSurfacePropertiesKey, QVariantMap()}}, &error);
            if (!m_tempPixelBuffer)
                log(0, false,
                    QStringLiteral(
                        "Thumbnail creation failed. Failed to create temporary pixel buffer. Error: %1")
                        .arg(error.code()));
        }
        if (!m_transferSession)
            m_transferSession = std::make_unique<PixelTransfer>();
        if (!m_tempPixelBuffer)
            return fallbackData();
        Error error;
        const CVReturn status = m_transferSession->transferImage(*pixelBuffer, *m_tempPixelBuffer, &error);
        if (status != kCVReturnSuccess)
            log(0, false,
                QStringLiteral("Thumbnail creation failed. Failed to convert pixelBuffer. Error: %1")
                    .arg(status));
        working = m_tempPixelBuffer.get();
    }

    QLNThumbnailSessionCreationSettings settings;
    // These describe the buffer that is compressed, not always the incoming frame. After the
    // 10-bit conversion, 1920x1080 and 1280x720 inputs with the same thumbnail size can share one
    // session.
    settings.pixelBufferWidth = uint64_t(working->width());
    settings.pixelBufferHeight = uint64_t(working->height());
    settings.pixelBufferPixelFormat = working->pixelFormatType();
    settings.pixelBufferRowBytes = working->bytesPerRow();
    settings.force169 = force169;
    settings.requestedThumbnailHeight = thumbnailHeight;
    settings.compressionFactor = compressionFactor;
    if (!m_thumbnailSession || !(settings == m_thumbnailSessionCreationSettings)) {
        if (!sizeComputed)
            thumbnailSize = thumbnailSizeForPixelBufferWithWidth(
                settings.pixelBufferWidth, settings.pixelBufferHeight, force169, thumbnailHeight);
        settings.requestedThumbnailWidth = uint64_t(thumbnailSize.width());
        log(0, false,
            QStringLiteral("Creating new VTCompressionSession for thumbnail with settings: %1")
                .arg(stringFromThumbnailSessionCreationSettings(settings)));
        if (!createSession(settings, QSize(int(thumbnailSize.width()), int(thumbnailSize.height())))) {
            log(0, false, QStringLiteral("Failed to create Thumbail %1").arg(kVTParameterErr));
            return fallbackData();
        }
    }

    QByteArray data = encode(*working);
    if (data.isEmpty())
        return fallbackData();
    m_lastEncodedThumbnailData = data;
    // Holding the reference keeps the frame alive, so a later frame cannot reuse its address and
    // be mistaken for it.
    m_lastEncodedPixelBuffer = pixelBuffer;
    // Taken after encoding, so the interval runs from the end of one compression to the next
    // request.
    m_lastCompressionCAMediaTime = mediaTime();
    return data;
}
