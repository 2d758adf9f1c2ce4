/*
 * Reads a capture node through FFmpeg, decodes its packets and delivers each converted picture as
 * a numbered video frame. startCapture opens the device and decoder, builds the pixel buffer pool
 * and hands them in a Run to a new thread; captureLoop then reads, decodes, scales and calls
 * deliverFrame there until the run's stop flag is set or a read fails. m_runLock covers the start
 * as well as the flag, so a stop from another thread waits until a start in progress is over.
 */
#include "QLNV4L2Input.h"

#include <chrono>
#include <ctime>
#include <pthread.h>

extern "C" {
#include <libavdevice/avdevice.h>
}

#include "platform/devices/QLNDeviceThread.h"
#include "platform/foundation/Dispatch.h"
#include "platform/media/FFmpeg.h"
#include "platform/media/FormatDescription.h"
#include "platform/media/PixelBufferPool.h"
#include "platform/media/PixelTransfer.h"
#include "platform/media/SampleBuffer.h"

// The state of one capture. m_run and the capture thread share ownership, and each start makes a
// fresh one, so a stop flag set for an earlier run cannot end a later one.
struct QLNV4L2Input::Run {
    bool stop = false; // guarded by m_runLock
    AVFormatInputPtr format;
    AVCodecContextPtr decoder;
    int streamIndex = -1;
    QLNDisplayModeRef mode;
    OSType pixelFormat = kCVPixelFormatType_422YpCbCr8;
    std::shared_ptr<PixelBufferPool> pool;
    FormatDescriptionRef videoFormat;
    PixelTransfer transfer;
};

namespace
{

void registerDevicesOnce()
{
    // Inputs may start on different threads at once. The registration has to come before
    // av_find_input_format, which otherwise does not find the libavdevice formats.
    static std::once_flag once;
    std::call_once(once, [] { avdevice_register_all(); });
}

// Seconds since 1 January 2001 (the system time of the frame callbacks).
double systemTimeNow()
{
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    // The constant is the 11323 days from 1970 to 2001 times 86400 seconds.
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9 - 978307200.0;
}

} // namespace

QLNV4L2Input::QLNV4L2Input(QString name, QString uniqueID, QString devicePath, QObject* parent)
    : QLNVideoInput(std::move(name), std::move(uniqueID), 11, parent), m_devicePath(std::move(devicePath))
{
    // Gives the input a mode from the beginning, because startCapture takes its default size and
    // rate from the selected one.
    applyDeviceDisplayModeUsingInfoFromQLNDisplayMode(
        QLNDisplayMode::displayModeWithName(QStringLiteral("720p30")));
    setConnectionDescription(m_devicePath);
}

QLNV4L2Input::~QLNV4L2Input()
{
    // The capture thread uses this object, and destroying a std::thread that is still joinable
    // would end the process.
    stopCaptureWithReason(QStringLiteral("input released"));
}

bool QLNV4L2Input::startCapture(Error* error)
{
    std::lock_guard g(m_runLock);
    if (m_thread.joinable())
        return true;
    registerDevicesOnce();
    // Reports one text through the error, the log and the notification, and returns false so that
    // callers can return its result. The run is still a local then: leaving startCapture frees
    // what was opened, and a later start begins afresh.
    auto fail = [&](const Error& e) {
        const QString text = QStringLiteral("%1 failed to start: %2").arg(name(), e.localizedDescription());
        setError(error, Error::make(QStringLiteral("QLNV4L2ErrorDomain"), 1, text));
        logMessage(text, 0, false);
        notifyFailedToStart();
        return false;
    };

    auto run = std::make_shared<Run>();
    run->mode = selectedDisplayMode();
    run->pixelFormat = bufferFormat();
    const QVariantMap s = settingsDictionary();
    // The mode's values are used just when the key is missing; an empty string in the settings is
    // passed on as it is. A 1280x720 mode at 30 frames per second asks for "1280x720" and
    // "30.000".
    const QByteArray size = s.value(QStringLiteral("videoSize"),
                                    QStringLiteral("%1x%2").arg(run->mode->width()).arg(run->mode->height()))
                                .toString()
                                .toLatin1();
    const QByteArray rate =
        s.value(QStringLiteral("frameRate"), QString::number(run->mode->frameRate(), 'f', 3))
            .toString()
            .toLatin1();
    const QByteArray inputFormat = s.value(QStringLiteral("inputFormat")).toString().toLatin1();
    AVDictionaryPtr options =
        avDictionary({{"video_size", size.constData()}, {"framerate", rate.constData()}});
    if (!inputFormat.isEmpty()) {
        // av_dict_set may replace the dictionary pointer, so the owner lets go of it first and
        // takes the resulting one back.
        AVDictionary* d = options.release();
        FF_CHECK(nullptr, av_dict_set, &d, "input_format", inputFormat.constData(), 0);
        options.reset(d);
    }

    Error e;
    const AVInputFormat* v4l2 = av_find_input_format("video4linux2");
    if (!v4l2)
        return fail(Error::make(FFmpegErrorDomain, AVERROR_DEMUXER_NOT_FOUND,
                                QStringLiteral("libavdevice has no video4linux2 input")));
    AVDictionary* d = options.release();
    run->format = openAVFormatInput(m_devicePath, v4l2, &d, &e);
    // Ownership returns before the result is checked, so the options are freed on failure too.
    options.reset(d);
    if (!run->format)
        return fail(e);
    run->format->flags |= AVFMT_FLAG_NONBLOCK; // reads answer EAGAIN, so a stop is seen at once
    if (!FF_CHECK(&e, avformat_find_stream_info, run->format.get(), nullptr))
        return fail(e);
    run->streamIndex = av_find_best_stream(run->format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (run->streamIndex < 0)
        return fail(ffError(run->streamIndex, "av_find_best_stream"));
    const AVCodecParameters* par = run->format->streams[run->streamIndex]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    if (!codec)
        return fail(Error::make(
            FFmpegErrorDomain, AVERROR_DECODER_NOT_FOUND,
            QStringLiteral("no decoder for %1").arg(QString::fromLatin1(avcodec_get_name(par->codec_id)))));
    run->decoder = makeAVCodecContext(codec);
    // If no context could be made, neither FFmpeg call runs and e stays empty; the out of memory
    // error below stands in for it.
    if (!run->decoder || !FF_CHECK(&e, avcodec_parameters_to_context, run->decoder.get(), par) ||
        !FF_CHECK(&e, avcodec_open2, run->decoder.get(), codec, nullptr))
        return fail(
            e.code() ? e
                     : Error::make(FFmpegErrorDomain, AVERROR(ENOMEM), QStringLiteral("no decoder context")));

    // The buffers have the mode's size and format, not the device's, so a device that answers with
    // another size still yields frames of the selected mode.
    run->pool = PixelBufferPool::create({{kCVPixelBufferPoolMinimumBufferCountKey, bufferUsage()}},
                                        {{kCVPixelBufferPixelFormatTypeKey, qlonglong(run->pixelFormat)},
                                         {kCVPixelBufferWidthKey, run->mode->width()},
                                         {kCVPixelBufferHeightKey, run->mode->height()},
                                         {kCVPixelBufferPlaneAlignmentKey, 16}},
                                        &e);
    if (!run->pool)
        return fail(e);
    run->videoFormat = FormatDescription::createVideoForImageBuffer(run->pixelFormat, run->mode->width(),
                                                                    run->mode->height(), {});
    // Keeps the aspect ratio: a 640x480 picture in a 1280x720 buffer is scaled by 1.5 to 960x720,
    // leaving 160 columns free on either side.
    run->transfer.setScalingMode(kVTScalingMode_Letterbox);
    setConnectionDescription(QStringLiteral("%1 %2x%3 %4")
                                 .arg(m_devicePath)
                                 .arg(par->width)
                                 .arg(par->height)
                                 .arg(QString::fromLatin1(avcodec_get_name(par->codec_id))));
    // Set before the lock is released, since stopCaptureWithReason reaches the stop flag through
    // m_run. The thread's lambda holds its own reference to the run.
    m_run = run;
    m_thread = std::thread([this, run] { captureLoop(run); });
    setRunning(true);
    notifyDidStart();
    return true;
}

void QLNV4L2Input::stopCaptureWithReason(const QString& reason)
{
    // A false result ends the call here, without a log line or a change of the running state.
    if (!stopDeviceThread(m_runLock, m_wake, m_thread, [this] { m_run->stop = true; }))
        return;
    logMessage(QStringLiteral("%1 stopped: %2").arg(name(), reason), 2, false);
    setRunning(false);
}

void QLNV4L2Input::captureLoop(const std::shared_ptr<Run>& runRef)
{
    pthread_setname_np(pthread_self(), "v4l2.capture");
    Run& run = *runRef;
    AVPacketPtr packet = makeAVPacket();
    AVFramePtr frame = makeAVFrame();
    const MediaTime fd = run.mode->frameDurationAsCMTime();
    uint64_t frameIndex = 0;
    auto stopped = [&] {
        std::lock_guard g(m_runLock);
        return run.stop;
    };

    while (!stopped()) {
        const int ret = av_read_frame(run.format.get(), packet.get());
        if (ret == AVERROR(EAGAIN)) {
            // No packet is ready yet. The short wait keeps the loop from spinning, and the
            // predicate catches a stop that was set before the wait began.
            std::unique_lock g(m_runLock);
            m_wake.wait_for(g, std::chrono::milliseconds(2), [&run] { return run.stop; });
            continue;
        }
        Error e;
        // Any other error, end of file included, ends the loop.
        if (!ffCheck(ret, "av_read_frame", &e)) {
            logMessage(QStringLiteral("%1: capture ended: %2").arg(name(), e.localizedDescription()), 0,
                       true);
            break;
        }
        if (packet->stream_index != run.streamIndex) {
            av_packet_unref(packet.get());
            continue;
        }
        // Both times are taken before decoding, so they leave out the time spent on decoding and
        // scaling. Frames that come from the same packet share them.
        const double arrival = dispatch::hostTimeSeconds();
        const double systemTime = systemTimeNow();
        const bool sent =
            ffCheck(avcodec_send_packet(run.decoder.get(), packet.get()), "avcodec_send_packet", &e);
        // The decoder keeps its own reference to the data it needs, so the packet is released
        // whether or not it was accepted. A rejected packet is skipped and capture goes on.
        av_packet_unref(packet.get());
        if (!sent)
            continue;
        // One packet can yield no frame or several. The loop ends when the decoder wants more
        // input, which is no failure, hence no error object.
        while (ffCheck(avcodec_receive_frame(run.decoder.get(), frame.get()), "avcodec_receive_frame",
                       nullptr)) {
            PixelBufferRef source = PixelBuffer::createWithAVFrame(frame.get(), 0, &e);
            PixelBufferRef pixels = source ? run.pool->createPixelBuffer(&e) : nullptr;
            if (pixels && run.transfer.transferImage(*source, *pixels, &e) == 0) {
                const SampleTimingInfo timing{
                    fd, MediaTime::make(CMTimeValue(frameIndex) * fd.value, fd.timescale),
                    MediaTime::invalid()};
                if (SampleBufferRef video =
                        SampleBuffer::createReadyWithImageBuffer(pixels, run.videoFormat, timing))
                    deliverFrame(video, nullptr, nullptr, nullptr, systemTime, arrival, frameIndex);
                // A picture that fails to convert takes no number, so the timestamps stay without
                // a gap: after frame 4 and a dropped picture comes frame 5. At 1/30 second a
                // frame, frame 90 is stamped 3 seconds.
                ++frameIndex;
            } else {
                logMessage(QStringLiteral("%1: frame dropped: %2").arg(name(), e.localizedDescription()), 1,
                           false);
            }
            av_frame_unref(frame.get());
        }
    }
}
