// The viewers' pictures under a virtual X server: 4, 9 and 16 sample-buffer previews of 480x270
// in one window, showing 1080p50 '2vuy' frames as the application hands them over. Three quarters
// show input engines: one capture thread per input tells the engine controller of each frame, and
// the controller's render loop asks every input for its frame at the play head and pushes the
// answer into the engine's pod through its guarded binding (the live path, where the frames are in
// memory and each input answers at once on the loop's thread). The others show output engines,
// each routed to one of the inputs: its device's thread pulls a frame every frame duration and the
// pull pushes the input's picture of that pass into the output's pod. Measures the process's CPU
// (percent of one core, the loop, capture and device threads included) per grid with the machine's
// load average meanwhile, the frames painted against those accepted, the engine threads' cost of
// setPixelBuffer, the allocations of the steady state, the per-frame conversion against a bare
// sws_scale of the same frame to the same size with the same flags (same run), and the GPU
// preview's frames per second at 1080.
#include "AllocationCounter.h"
#include "BenchDisplay.h"
#include "BenchEngineSession.h"
#include "BenchOptions.h"
#include "BenchStats.h"
#include "app/previews/QLNAVSampleBufferDisplayView.h"
#include "app/previews/QLNCVMetalView.h"
#include "app/previews/QLNPreviewDefaults.h"
#include "engines/controller/QLNEngineController.h"
#include "engines/frames/QLNEnginesLog.h"
#include "engines/output/QLNVantrelOutputEngine.h"
#include "engines/shared/QLNEnginePod.h"
#include "platform/foundation/QLNThreadPriority.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/media/FFmpeg.h"
#include "platform/media/PixelBufferPool.h"
#include "platform/media/PixelTransfer.h"
#include "session/model/QLNVantrelSession.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unistd.h>
#include <vector>

extern "C" {
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

namespace
{

constexpr int kFrames = 8; // distinct frames each engine cycles through

// testsrc2 frames as 1080 '2vuy' pixel buffers (ffmpeg writes them raw).
std::vector<PixelBufferRef> testFrames()
{
    QProcess p;
    p.start(QStringLiteral("ffmpeg"),
            {"-v", "error", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=50", "-frames:v",
             QString::number(kFrames), "-pix_fmt", "uyvy422", "-f", "rawvideo", "-"});
    std::vector<PixelBufferRef> frames;
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return frames;
    const QByteArray raw = p.readAllStandardOutput();
    const size_t frameBytes = size_t(1920) * 2 * 1080;
    for (int i = 0; i < kFrames && size_t(raw.size()) >= frameBytes * size_t(i + 1); ++i) {
        PixelBufferRef b = PixelBuffer::create(1920, 1080, kCVPixelFormatType_422YpCbCr8);
        for (int y = 0; y < 1080; ++y)
            std::memcpy(b->baseAddress() + size_t(y) * b->bytesPerRow(),
                        raw.constData() + frameBytes * size_t(i) + size_t(y) * 3840, 3840);
        frames.push_back(b);
    }
    return frames;
}

struct GridResult {
    double cpuPercent = 0;
    uint64_t accepted = 0, painted = 0, drawn = 0, superseded = 0;
    uint64_t acceptedByOutputs = 0; // of accepted: those the outputs' views took
    std::vector<double> callMicros;
    long largeAllocations = 0;
    long mainThreadAllocations = 0;
    long allocations = 0;
    int imageAllocations = 0;
};

// Frame-sized allocations (1 KiB and more) off the main thread: the engines' and the previews'
// queues, where a picture would be copied. The main thread's are its painters' states (QPainter
// makes one per paint), counted apart.
std::atomic<long> g_largeAllocations{0};
std::atomic<long> g_mainThreadAllocations{0};
thread_local bool g_mainThread = false;
void countLarge(size_t n)
{
    if (g_mainThread)
        g_mainThreadAllocations.fetch_add(1, std::memory_order_relaxed);
    else if (n >= 1024)
        g_largeAllocations.fetch_add(1, std::memory_order_relaxed);
}

double monotonicSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

void sleepUntil(double seconds)
{
    timespec t{};
    t.tv_sec = time_t(seconds);
    t.tv_nsec = long((seconds - double(t.tv_sec)) * 1e9);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
    }
}

// The engine's side of setPixelBuffer, timed on the thread that hands the picture over.
class TimedPreview : public engines::QLNPreview
{
public:
    explicit TimedPreview(app::QLNAVSampleBufferDisplayView* view) : m_view(view) {}
    void setPixelBuffer(const PixelBufferRef& pixelBuffer) override
    {
        const auto t0 = std::chrono::steady_clock::now();
        m_view->setPixelBuffer(pixelBuffer);
        const auto t1 = std::chrono::steady_clock::now();
        if (measuring.load(std::memory_order_relaxed) && calls.size() < calls.capacity())
            calls.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
    PixelBufferRef copyPixelBuffer() const override { return m_view->copyPixelBuffer(); }
    void setNumberOfFields(int fields) override { m_view->setNumberOfFields(fields); }

    std::atomic<bool> measuring{false};
    std::vector<double> calls; // reserved before the loop starts; the loop's thread only

private:
    app::QLNAVSampleBufferDisplayView* m_view;
};

// The engine's pod as the engines see it: the preview, and the timecode and meters the pass
// posts to the main queue.
class BenchPod : public PodViewController, public engines::QLNEnginePod
{
public:
    explicit BenchPod(TimedPreview* preview) : m_preview(preview) {}
    void setEngine(QObject*, bool) override {}
    engines::QLNPreview* previewView() const override { return m_preview; }
    void setFrameTimeCode(const std::optional<QLNTimeValue>& tc) override { timecode = tc; }
    void updateVuMetersWithValues(const std::vector<float>&) override {}
    int podIndex() const override { return 0; }
    std::optional<QLNTimeValue> timecode;

private:
    TimedPreview* m_preview;
};

// A live input whose frames are in memory: it answers each request at once, on the loop's
// thread, with the next of its pictures, as an input engine answers from its live frames, and
// keeps what it rendered for each pass for the output routed to it.
class BenchInput : public QLNVantrelInputEngine,
                   public engines::QLNEngineControllerInput,
                   public engines::QLNOutputFrameSource
{
public:
    BenchInput(int index, const std::vector<PixelBufferRef>& pictures, PodViewController* pod)
        : m_index(index)
    {
        setEnabled(true);
        const FormatDescriptionRef format = FormatDescription::createVideoForImageBuffer(
            pictures[0]->pixelFormatType(), int32_t(pictures[0]->width()), int32_t(pictures[0]->height()),
            {});
        for (const PixelBufferRef& p : pictures)
            m_samples.push_back(SampleBuffer::createReadyWithImageBuffer(
                p, format, {MediaTime::make(1, 50), MediaTime::make(0, 50), MediaTime::invalid()}));
        m_slot.store(pod);
    }
    ~BenchInput() override { m_slot.store(nullptr); }
    QString inputUniqueID() const override { return QStringLiteral("bench-%1").arg(m_index); }
    QVariantMap dictionaryRepresentation() const override { return {}; }
    QString displayName() const override { return inputUniqueID(); }
    bool usedByAnOutput() const override { return m_outputs.load() > 0; }
    PodViewController* pod() const override { return m_slot.load(); }
    const engines::QLNEnginePodSlot* enginePodSlot() const override { return &m_slot; }
    bool isReadyForPlaybackAtTimeStamp(double) override { return true; }
    void appendFrameWithInputTimestamp(double ts, double, bool, uint64_t index,
                                       const engines::QLNRenderCompletion& completion) override
    {
        // Each input shows its own picture of the cycle, so neighbours differ.
        engines::QLNTimeStampedFrameRef frame = engines::QLNTimeStampedFrame::createForRendering();
        frame->setVideoSampleBuffer(m_samples[size_t(m_next++ + uint64_t(m_index)) % m_samples.size()]);
        frame->setTimeStamp(ts);
        {
            std::lock_guard g(m_lock);
            m_rendered = frame;
            m_passes[index % kPasses] = {index, std::move(frame)};
        }
        completion(true);
    }
    engines::QLNTimeStampedFrameRef lastRenderedFrame() const override
    {
        std::lock_guard g(m_lock);
        return m_rendered;
    }
    engines::QLNTimeStampedFrameRef lastReceivedFrame() const override { return nullptr; }

    // The output's side: the frame of a pass, waited for in 2 ms steps while it is not rendered yet.
    engines::QLNTimeStampedFrameRef renderedFrameForReplayOutputEngine(engines::QLNReplayOutputEngine*,
                                                                       uint64_t index) override
    {
        for (int wait = 0; wait < 20; ++wait) {
            {
                std::lock_guard g(m_lock);
                const auto& [pass, frame] = m_passes[index % kPasses];
                if (pass == index && frame)
                    return frame;
                if (pass > index && pass != kNoPass)
                    return nullptr; // gone from the queue
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return nullptr;
    }
    bool rendersPassesFrom(uint64_t) const override { return true; }
    void previewViewMeterLevels(std::vector<float>& levels) const override { levels.clear(); }
    void setPreviewAudioVolume(double, engines::QLNReplayOutputEngine*) override {}
    void addOutput(engines::QLNReplayOutputEngine*) override { m_outputs.fetch_add(1); }
    void removeOutput(engines::QLNReplayOutputEngine*) override { m_outputs.fetch_sub(1); }
    void gotoPreviousAvailableFrame() override {}
    void gotoNextAvailableFrame() override {}

private:
    static constexpr size_t kPasses = 16;
    static constexpr uint64_t kNoPass = UINT64_MAX;
    int m_index;
    std::vector<SampleBufferRef> m_samples;
    mutable std::mutex m_lock; // the two below
    engines::QLNTimeStampedFrameRef m_rendered;
    std::pair<uint64_t, engines::QLNTimeStampedFrameRef> m_passes[kPasses] = {
        {kNoPass, nullptr}, {kNoPass, nullptr}, {kNoPass, nullptr}, {kNoPass, nullptr},
        {kNoPass, nullptr}, {kNoPass, nullptr}, {kNoPass, nullptr}, {kNoPass, nullptr},
        {kNoPass, nullptr}, {kNoPass, nullptr}, {kNoPass, nullptr}, {kNoPass, nullptr},
        {kNoPass, nullptr}, {kNoPass, nullptr}, {kNoPass, nullptr}, {kNoPass, nullptr}};
    uint64_t m_next = 0;
    std::atomic<int> m_outputs{0};
    engines::QLNEnginePodSlot m_slot;
};

// The engine controller as the outputs' pulls read it, as the session gives it to them.
class ControllerClock : public engines::QLNOutputEngineClock
{
public:
    explicit ControllerClock(engines::QLNEngineController* controller) : m_controller(controller) {}
    int64_t lastReadyEngineControllerFrameIndex() const override
    {
        return m_controller->lastReadyEngineControllerFrameIndex();
    }
    SampleBufferRef createTimecodeSampleBufferForEngineControllerFrameIndex(uint64_t index) const override
    {
        return m_controller->createTimecodeSampleBufferForEngineControllerFrameIndex(index);
    }

private:
    engines::QLNEngineController* m_controller;
};

// A playout device whose output thread pulls a frame every frame duration.
class PacedOutput : public QLNVideoOutput
{
public:
    explicit PacedOutput(const QString& id) : QLNVideoOutput(id, id, QLNDeviceTypeVirtualOutput) {}
    ~PacedOutput() override { stopPlaybackWithReason(QStringLiteral("bench over")); }
    bool startPlayback(Error*) override
    {
        m_stop = false;
        m_thread = std::thread([this] { run(); });
        setRunning(true);
        return true;
    }
    void stopPlaybackWithReason(const QString&) override
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        setRunning(false);
    }

private:
    void run()
    {
        const QLNDisplayModeRef mode = selectedDisplayMode();
        const auto period =
            std::chrono::nanoseconds(1000000000LL * mode->frameDuration() / mode->timeScale());
        const auto start = std::chrono::steady_clock::now();
        for (uint64_t k = 0; !m_stop; ++k) {
            std::this_thread::sleep_until(start + k * period);
            PulledFrame f;
            pullNextFrame(&f, uint64_t(QLNDisplayMode::audioSamplesPerFrameForDisplayMode(mode, k)), false, 0,
                          k);
        }
    }
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// The first `outputs` views show output engines, each routed to an input shown in another view.
GridResult runGrid(int views, int outputs, double seconds, const std::vector<PixelBufferRef>& frames)
{
    const int columns = views == 4 ? 2 : views == 9 ? 3 : 4;
    QWidget window;
    window.setWindowFlag(Qt::FramelessWindowHint);
    window.resize(columns * 480, ((views + columns - 1) / columns) * 270);
    window.move(0, 0);
    std::vector<std::unique_ptr<app::QLNAVSampleBufferDisplayView>> previews;
    std::vector<std::unique_ptr<TimedPreview>> timed;
    std::vector<std::unique_ptr<BenchPod>> pods;
    for (int i = 0; i < views; ++i) {
        auto v = std::make_unique<app::QLNAVSampleBufferDisplayView>(&window);
        v->setGeometry((i % columns) * 480, (i / columns) * 270, 480, 270);
        v->viewDidAppear();
        timed.push_back(std::make_unique<TimedPreview>(v.get()));
        timed.back()->calls.reserve(size_t(seconds * 60) + 100);
        pods.push_back(std::make_unique<BenchPod>(timed.back().get()));
        previews.push_back(std::move(v));
    }
    window.show();
    bench::runEventLoopFor(500);

    engines::setLogSink([](const QString&, qint64, bool) {});
    UserDefaults defaults{QString()};
    bench::EngineSession session;
    auto ec = bench::makeController(session, defaults, QStringLiteral("1080p50"));
    const double fd = ec->frameDurationInSeconds();
    std::vector<BenchInput*> inputs;
    for (int i = outputs; i < views; ++i) {
        auto in = std::make_shared<BenchInput>(i, frames, pods[size_t(i)].get());
        inputs.push_back(in.get());
        session.engines.push_back(in);
    }
    // The outputs: the engine's pull on its device's thread, pushing into its pod.
    QLNVantrelSession outputSession;
    ControllerClock clock(ec.get());
    std::vector<std::shared_ptr<PacedOutput>> devices;
    std::vector<std::unique_ptr<engines::QLNVantrelOutputEngine>> outputEngines;
    for (int i = 0; i < outputs; ++i) {
        devices.push_back(std::make_shared<PacedOutput>(QStringLiteral("bench-output-%1").arg(i)));
        auto e = std::make_unique<engines::QLNVantrelOutputEngine>(devices.back());
        e->setClock(&clock);
        e->setSession(&outputSession);
        e->applyDisplayMode(QLNDisplayMode::displayModeWithName(QStringLiteral("1080p50")), true);
        e->setInputEngine(inputs[size_t(i) % inputs.size()]);
        e->setPod(pods[size_t(i)].get());
        outputEngines.push_back(std::move(e));
    }
    // The capture threads: frame k of each input due at anchor + k fd, told to the controller as
    // a device's capture thread does.
    std::atomic<bool> stop{false};
    const double anchor = monotonicSeconds() + 0.05;
    std::vector<std::thread> capture;
    for (int i = 0; i < int(inputs.size()); ++i)
        capture.emplace_back([&, i] {
            BenchInput& engine = *inputs[size_t(i)];
            QLNThreadPriority::raiseForCapture();
            for (uint64_t k = 0; !stop.load(); ++k) {
                const double due = anchor + double(k) * fd + i * 0.0001;
                sleepUntil(due);
                const uint64_t st =
                    ec->engineControllerStreamTimeForEngine(engine, k, monotonicSeconds(), int32_t(k));
                ec->setLatestReceivedTimeStamp(double(st) * fd, &engine);
            }
        });
    ec->start();
    for (auto& e : outputEngines)
        e->startOutput(nullptr);
    // One second to warm the pools and the scalers, then the measured window.
    bench::runEventLoopFor(1000);

    GridResult r;
    std::vector<uint64_t> accepted0, painted0, drawn0, superseded0;
    int images0 = 0;
    for (auto& v : previews) {
        accepted0.push_back(v->acceptedCount());
        painted0.push_back(v->paintedCount());
        drawn0.push_back(v->drawnCount());
        superseded0.push_back(v->supersededCount());
        images0 += v->drawingAllocationCount();
    }
    g_largeAllocations.store(0);
    g_mainThreadAllocations.store(0);
    bench::allocationCount.store(0);
    bench::allocationHook.store(&countLarge);
    bench::allocationCounting.store(true);
    for (auto& t : timed)
        t->measuring.store(true);
    const double cpu0 = bench::processCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    bench::runEventLoopFor(int(seconds * 1000));
    const double elapsed = double(wall.nsecsElapsed()) / 1e9;
    const double cpu = bench::processCpuSeconds() - cpu0;
    for (auto& t : timed)
        t->measuring.store(false);
    bench::allocationCounting.store(false);
    bench::allocationHook.store(nullptr);
    r.largeAllocations = g_largeAllocations.load();
    r.mainThreadAllocations = g_mainThreadAllocations.load();
    r.allocations = bench::allocationCount.load();
    // The frames accepted in the window are all painted once their drawing reaches the screen.
    for (auto& e : outputEngines) {
        e->stopOutputWithReason(QStringLiteral("bench over"));
        e->setPod(nullptr);
    }
    stop.store(true);
    for (auto& t : capture)
        t.join();
    ec->stop();
    while (ec->isRunning())
        bench::runEventLoopFor(2);
    bench::runEventLoopFor(300);
    int images = 0;
    for (size_t i = 0; i < previews.size(); ++i) {
        r.accepted += previews[i]->acceptedCount() - accepted0[i];
        if (i < size_t(outputs))
            r.acceptedByOutputs += previews[i]->acceptedCount() - accepted0[i];
        r.painted += previews[i]->paintedCount() - painted0[i];
        r.drawn += previews[i]->drawnCount() - drawn0[i];
        r.superseded += previews[i]->supersededCount() - superseded0[i];
        images += previews[i]->drawingAllocationCount();
    }
    r.imageAllocations = images - images0;
    r.cpuPercent = 100.0 * cpu / elapsed;
    for (auto& t : timed)
        r.callMicros.insert(r.callMicros.end(), t->calls.begin(), t->calls.end());
    outputEngines.clear();
    devices.clear();
    ec.reset();
    session.engines.clear();
    engines::setLogSink({});
    return r;
}

// Ours: the view's drawing step (the transfer into a pooled 480x270 BGRA image). The peer: a bare
// sws_scale of the same frame to the same size with the same flags (fast bilinear, the preview's),
// matrices and rows (the first field).
double convertRatio(const PixelBufferRef& frame, int iterations)
{
    auto pool = PixelBufferPool::create({{kCVPixelBufferPoolMinimumBufferCountKey, 3}},
                                        {{kCVPixelBufferPixelFormatTypeKey, kCVPixelFormatType_32BGRA},
                                         {kCVPixelBufferWidthKey, 480},
                                         {kCVPixelBufferHeightKey, 270}});
    PixelTransfer transfer;
    transfer.setScalingMode(kVTScalingMode_Letterbox);
    transfer.setFastDownscaling(true);
    bool failed = false;
    auto ours = [&] {
        PixelBufferRef image = pool->createPixelBuffer();
        failed |= !image || transfer.transferImage(*frame, *image) != kCVReturnSuccess;
    };
    SwsContext* sws =
        sws_getContext(1920, 1080, AV_PIX_FMT_UYVY422, 480, 270, AV_PIX_FMT_BGRA,
                       SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
    sws_setColorspaceDetails(sws, sws_getCoefficients(SWS_CS_ITU709), 0, sws_getCoefficients(SWS_CS_ITU601),
                             1, 0, 1 << 16, 1 << 16);
    // Aligned as our pool's images are, so that swscale takes its fast paths for both.
    auto* out = static_cast<uint8_t*>(av_malloc(size_t(480) * 4 * 270));
    auto bare = [&] {
        // The first field, as the preview reads a picture shrunk to a quarter of its height.
        const uint8_t* src[4] = {frame->baseAddress(), nullptr, nullptr, nullptr};
        const int srcStride[4] = {int(frame->bytesPerRow()) * 2, 0, 0, 0};
        uint8_t* dst[4] = {out, nullptr, nullptr, nullptr};
        const int dstStride[4] = {480 * 4, 0, 0, 0};
        sws_scale(sws, src, srcStride, 0, 540, dst, dstStride);
    };
    // One call of each in turn, the median of each: on a loaded machine both see the same load.
    auto once = [](auto&& f) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
    };
    for (int i = 0; i < 5; ++i) {
        ours();
        bare();
    }
    std::vector<double> a, b;
    for (int i = 0; i < iterations; ++i) {
        a.push_back(once(ours));
        b.push_back(once(bare));
    }
    sws_freeContext(sws);
    av_free(out);
    if (failed)
        std::fprintf(stderr, "pod-preview-bench: the transfer failed\n");
    const double oursMedian = bench::percentile(a, 0.5), bareMedian = bench::percentile(b, 0.5);
    std::printf("figure convert_us %.1f us\n", oursMedian);
    std::printf("figure swscale_us %.1f us\n", bareMedian);
    return failed ? 0 : oursMedian / bareMedian;
}

double glViewFps(const std::vector<PixelBufferRef>& frames, double seconds)
{
    app::QLNCVMetalView view;
    if (!view.isValid())
        return 0;
    view.setWindowFlag(Qt::FramelessWindowHint);
    view.resize(1920, 1080);
    view.move(0, 0);
    view.show();
    view.viewDidAppear();
    bench::runEventLoopFor(300);
    const uint64_t draws0 = view.drawCount();
    QElapsedTimer wall;
    wall.start();
    for (int k = 0; wall.elapsed() < qint64(seconds * 1000); ++k) {
        view.setPixelBuffer(frames[size_t(k % int(frames.size()))]);
        view.repaint(); // draws, reads back and paints
    }
    return double(view.drawCount() - draws0) / (double(wall.nsecsElapsed()) / 1e9);
}

} // namespace

int main(int argc, char** argv)
{
    std::string secondsText = "30";
    std::string glSecondsText = "5";
    std::string outputsText = "yes";
    const int parsed = bench::parseOptions(
        argc, argv,
        "4, 9 and 16 sample-buffer previews of 480x270 showing input engines' 1080p50 '2vuy' frames "
        "through the engine controller's render loop, a quarter of them output engines' pulls of those "
        "frames on their devices' threads, under a virtual X server (started with xvfb-run when there "
        "is no display)",
        {{"--seconds", "S", "measured seconds per grid", &secondsText},
         {"--gl-seconds", "S", "seconds of the GPU preview's 1080 draws", &glSecondsText},
         {"--outputs", "yes|no", "a quarter of each grid's views show outputs (no: inputs only)",
          &outputsText}});
    if (parsed >= 0)
        return parsed;
    int seconds = 0, glSeconds = 0;
    if (!bench::positiveNumber(argv[0], "--seconds", secondsText, &seconds) ||
        !bench::positiveNumber(argv[0], "--gl-seconds", glSecondsText, &glSeconds))
        return 2;
    if (outputsText != "yes" && outputsText != "no") {
        std::fprintf(stderr, "%s: --outputs takes yes or no\n", argv[0]);
        return 2;
    }
    // The windows are drawn by a real X server: a virtual one of our own when there is none.
    if (!bench::onXServer(argc, argv, "pod-preview-bench"))
        return 1;
    QStandardPaths::setTestModeEnabled(true);
    g_mainThread = true;
    QApplication application(argc, argv);
    QTemporaryDir store;
    UserDefaults::standardUserDefaults().setStorePath(store.filePath(QStringLiteral("defaults.plist")));
    app::registerPreviewDefaults(UserDefaults::standardUserDefaults()); // 16 ms, as the application has it

    const std::vector<PixelBufferRef> frames = testFrames();
    if (frames.size() != size_t(kFrames)) {
        std::fprintf(stderr, "pod-preview-bench: ffmpeg did not make the test frames\n");
        return 1;
    }
    GridResult last;
    for (const int views : {4, 9, 16}) {
        const double loadBefore = bench::loadAverage();
        GridResult r = runGrid(views, outputsText == "no" ? 0 : views / 4, seconds, frames);
        std::printf("figure load_average_%d %.1f load\n", views, std::max(loadBefore, bench::loadAverage()));
        std::printf("figure preview_cpu_percent_%d %.1f %%\n", views, r.cpuPercent);
        std::printf("figure frames_accepted_%d %llu frames\n", views,
                    static_cast<unsigned long long>(r.accepted));
        std::printf("figure frames_accepted_outputs_%d %llu frames\n", views,
                    static_cast<unsigned long long>(r.acceptedByOutputs));
        std::printf("figure frames_painted_%d %llu frames\n", views,
                    static_cast<unsigned long long>(r.painted));
        // Accepted frames dropped as a preview's queue was eight frames behind.
        std::printf("figure frames_superseded_%d %llu frames\n", views,
                    static_cast<unsigned long long>(r.superseded));
        std::fflush(stdout);
        if (views == 16) {
            std::printf("figure preview_cpu_percent_per_view %.2f %%\n", r.cpuPercent / views);
            std::printf("figure setpixelbuffer_us_p99 %.1f us\n", bench::percentile(r.callMicros, 0.99));
            std::printf("figure setpixelbuffer_us_p50 %.1f us\n", bench::percentile(r.callMicros, 0.5));
            // Frame-sized allocations off the main thread and the drawing pools' new images while
            // frames stream; beside them the small ones (descriptions, wrappers, posted calls) of
            // the engines and queues, and the main thread's (painters), per frame.
            std::printf("figure steady_state_allocations %ld allocations\n",
                        r.largeAllocations + r.imageAllocations);
            const double frames = r.accepted ? double(r.accepted) : 1.0;
            std::printf("figure steady_state_small_allocations_per_frame %.1f allocations\n",
                        double(r.allocations - r.largeAllocations - r.mainThreadAllocations) / frames);
            std::printf("figure paint_allocations_per_frame %.1f allocations\n",
                        double(r.mainThreadAllocations) / frames);
        }
        last = std::move(r);
    }
    std::printf("ratio convert_vs_swscale %.3f\n", convertRatio(frames[0], 300));
    std::printf("figure gl_view_fps_1080 %.1f fps\n", glViewFps(frames, glSeconds));
    return 0;
}
