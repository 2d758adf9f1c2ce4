/*
 * Sets up and controls the mixing of audio inputs into one output, which is either pulled in pull
 * mode or played on a device stream. Inputs are added first; prepare then builds either a direct
 * path, where the input is converted straight to the output format, or a graph of converters,
 * rings, a gain matrix and an optional stretcher. The graph path works out the mix format before
 * the inputs, since they convert to its rate, and opens the device stream last. The matrix in
 * m_levels is flattened into m_gains under m_matrixMutex. Speed changes and, in device mode,
 * stretcher resets are left as flags instead of being applied on the calling thread.
 */
#include "playout/audio/QLNAudioEngine.h"

#include <QLoggingCategory>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <rubberband/RubberBandStretcher.h>

#include "core/audio/AudioLog.h"
#include "core/audio/QLNRecorderEngineAudioUtilities.h"
#include "platform/audio/AudioOutputDevices.h"
#include "platform/media/FFmpeg.h"

// The platform log of the mixer's matrices: detail for a developer, off unless enabled.
Q_LOGGING_CATEGORY(lcAudioEngineMatrix, "vantrel.audio.matrix", QtWarningMsg)

namespace
{
// The platform's status codes, as the graph's failure lines print them.
constexpr int kAudioUnitErr_FormatNotSupported = -10868;
constexpr int kAudioUnitErr_Uninitialized = -10867;
constexpr int kAudioUnitErr_InvalidElement = -10877;
constexpr int kAudioUnitErr_InvalidParameter = -10878;
constexpr int kAudioConverterErr_FormatNotSupported = 0x666d743f; // 'fmt?'
constexpr int kAudio_ParamError = -50;
// The device callback's frames; small enough for low latency, large enough to keep one core idle.
constexpr uint32_t kDeviceFramesPerBuffer = 256;

// Two descriptions of the same sample layout may differ only in whether the packed flag was set,
// so it is derived from the sizes. Interleaved 32-bit stereo with 8 bytes per frame is packed (32
// / 8 * 2); the non-interleaved form needs only 4, because its frame size covers one channel.
AudioStreamBasicDescription withPackedFlag(AudioStreamBasicDescription f)
{
    if (f.isLinearPCM() && f.mChannelsPerFrame > 0 &&
        f.mBytesPerFrame == f.mBitsPerChannel / 8 * (f.isNonInterleaved() ? 1 : f.mChannelsPerFrame))
        f.mFormatFlags |= kAudioFormatFlagIsPacked;
    return f;
}

AudioStreamBasicDescription floatPlanar(double rate, uint32_t channels)
{
    return AudioStreamBasicDescription::linearPCM(rate, channels, 32, true, false, true);
}

// The input is a mean square, a power, hence the factor 10 and not 20: 0.25 gives about -6 dB.
// Silence gives minus infinity, which callers must expect.
float decibels(float meanSquare)
{
    return 10.0f * std::log10(meanSquare);
}
} // namespace

QLNAudioEngine::QLNAudioEngine() = default;

// The stream was opened with this object as its callback, so it is stopped and released before the
// members it uses are destroyed.
QLNAudioEngine::~QLNAudioEngine()
{
    if (m_stream)
        m_stream->stop();
    m_stream.reset();
}

void QLNAudioEngine::logError(const QString& text, qint64 level, bool show) const
{
    audiolog::write(text, level, show);
}

// The message needs two placeholders: the first takes the numeric status, the second its
// four-character form. The result is false in every case, so a preparation step can return this
// call directly.
bool QLNAudioEngine::failGraph(const QString& message, int status)
{
    logError(message.arg(status).arg(stringFromFourCharCode(uint32_t(status))), 0, true);
    logError(QStringLiteral("%1 %2").arg(m_name, graphString()), 0, false);
    m_prepared = false;
    return false;
}

QString QLNAudioEngine::stringFromFourCharCode(uint32_t code)
{
    return QLNRecorderEngineAudioUtilities::stringFromFourCharCode(code);
}

// Both arguments are copies, so normalising their packed flag leaves the caller's descriptions
// alone. The sample rate is compared exactly, without tolerance.
bool QLNAudioEngine::formatsEqual(AudioStreamBasicDescription a, AudioStreamBasicDescription b) const
{
    a = withPackedFlag(a);
    b = withPackedFlag(b);
    return a.mFormatID == b.mFormatID && a.mBitsPerChannel == b.mBitsPerChannel &&
           a.mBytesPerPacket == b.mBytesPerPacket && a.mFormatFlags == b.mFormatFlags &&
           a.mSampleRate == b.mSampleRate && a.mChannelsPerFrame == b.mChannelsPerFrame;
}

// The order of calls matters: an input's channels take the next rows of the matrix, after those of
// the inputs added before it. Any volume other than 1.0 turns the graph on, because the direct
// path has no stage that applies a gain.
void QLNAudioEngine::addInputWithAudioStreamBasicDescription(const AudioStreamBasicDescription& format,
                                                             double volume, uint64_t outputChannelOffset)
{
    auto ctx = std::make_unique<QLNAudioInputContext>();
    ctx->format = format;
    ctx->volume = std::clamp(volume, 0.0, 2.0);
    ctx->outputChannelOffset = outputChannelOffset;
    m_numberOfInputChannels += format.mChannelsPerFrame;
    if (volume != 1.0)
        m_shouldUseGraph = true;
    m_inputs.push_back(std::move(ctx));
}

// A null description, or one without a stream description, still adds an input, with a default
// format. The magic cookie is kept just for AAC and Apple Lossless, whose decoders need it.
void QLNAudioEngine::addInputWithFormatDescription(const FormatDescriptionRef& description, double volume,
                                                   uint64_t outputChannelOffset)
{
    const AudioStreamBasicDescription* asbd = description ? description->streamBasicDescription() : nullptr;
    addInputWithAudioStreamBasicDescription(asbd ? *asbd : AudioStreamBasicDescription{}, volume,
                                            outputChannelOffset);
    if (asbd && (asbd->mFormatID == kAudioFormatMPEG4AAC || asbd->mFormatID == kAudioFormatAppleLossless) &&
        !description->magicCookie().isEmpty())
        m_inputs.back()->magicCookie = description->magicCookie();
}

// Places the input right after the channels added so far: following one stereo input, the next one
// starts at output channel 2.
void QLNAudioEngine::addInputWithFormatDescription(const FormatDescriptionRef& description, double volume)
{
    addInputWithFormatDescription(description, volume, m_numberOfInputChannels);
}

AudioComponentDescription QLNAudioEngine::audioEffectComponentDescription() const
{
    AudioComponentDescription d;
    d.componentType = fourCC("aufx");
    d.componentSubType = m_effectSubType;
    d.componentManufacturer = m_effectManufacturer;
    return d;
}

bool QLNAudioEngine::addAudioEffectWithDescription(const AudioComponentDescription& description)
{
    if (description.componentSubType == 0 || description.componentManufacturer == 0)
        return false;
    // No third-party effect units are loaded on this platform.
    const int status = -1; // no component matches
    logError(QStringLiteral("Could add effect audio unit. Error: %1 '%2'")
                 .arg(status)
                 .arg(stringFromFourCharCode(uint32_t(status))),
             0, false);
    return false;
}

// The text is empty unless the graph is both in use and prepared, because the mix format and the
// stretcher are settled only by then.
QString QLNAudioEngine::graphString() const
{
    if (!m_shouldUseGraph || !m_prepared)
        return QString();
    QStringList nodes;
    nodes << QStringLiteral("matrix mixer %1 x %2 ('aumx' 'mxmx')")
                 .arg(m_numberOfInputChannels)
                 .arg(outputChannels());
    if (m_stretcher)
        nodes << QStringLiteral("varispeed %1 ('aufc' 'nutp')").arg(m_varispeed);
    nodes << (m_engineMode == kDeviceMode ? QStringLiteral("default output ('auou' 'def ')")
                                          : QStringLiteral("generic output ('auou' 'genr')"));
    QString s = QStringLiteral("AudioUnitGraph: %1 inputs, %2 Hz\n")
                    .arg(m_inputs.size())
                    .arg(m_mixFormat.mSampleRate);
    s += nodes.join(QStringLiteral(" -> "));
    return s;
}

// The matrix is stored row by row with one extra row and column: the last column holds input
// levels, the last row output levels, and their corner the master. With 2 inputs and 2 outputs a
// row has 3 entries, so input 1 to output 0 is at index 3 and the master at index 8.
void QLNAudioEngine::fillVolumeMatrix(std::vector<float>& levels, uint32_t inputs, uint32_t outputs,
                                      float master)
{
    const uint32_t cols = outputs + 1;
    levels.assign(size_t(inputs + 1) * cols, 0.0f);
    for (uint32_t i = 0; i < inputs; ++i)
        levels[size_t(i) * cols + outputs] = 1.0f;
    for (uint32_t o = 0; o < outputs; ++o)
        levels[size_t(inputs) * cols + o] = 1.0f;
    levels[size_t(inputs) * cols + outputs] = master;
    // Pairs without a cross point stay at 0 and are silent. Null or out-of-range cross points are
    // skipped, and when two name the same pair the later one wins.
    for (const auto& cp : m_crossPoints)
        if (cp && cp->inputIndex() < inputs && cp->outputIndex() < outputs)
            levels[size_t(cp->inputIndex()) * cols + cp->outputIndex()] = cp->volume();
    logMatrix(levels, inputs, outputs);
}

void QLNAudioEngine::logMatrix(const std::vector<float>& levels, uint32_t inputs, uint32_t outputs) const
{
    // Leaves before any text is built, so the matrix costs almost nothing to log while the
    // category is off.
    if (!lcAudioEngineMatrix().isDebugEnabled())
        return;
    const uint32_t cols = outputs + 1;
    QString text = QStringLiteral("        ");
    for (uint32_t o = 0; o < outputs; ++o)
        text += QString::asprintf("Out[%02i] ", int(o));
    for (uint32_t i = 0; i <= inputs; ++i) {
        text += i < inputs ? QString::asprintf("\nIn[%02i] ", int(i)) : QStringLiteral("\nout x  ");
        for (uint32_t o = 0; o <= outputs; ++o)
            text += QString::asprintf("%0.3f   ", double(levels[size_t(i) * cols + o]));
    }
    qCDebug(lcAudioEngineMatrix).noquote() << QStringLiteral("Matrix:\n%1").arg(text);
}

// Turns the matrix into a flat list of routes, each with the product of its master, input, cross
// point and output levels; a cross point of 0.5 with an output level of 0.5 and the rest at 1
// gives 0.25. The caller must hold m_matrixMutex and m_levels must already be filled for the
// current channel counts.
void QLNAudioEngine::rebuildGains()
{
    const uint32_t ins = uint32_t(m_numberOfInputChannels);
    const uint32_t outs = outputChannels();
    const uint32_t cols = outs + 1;
    // Clearing keeps the capacity that prepareLevels reserved for every input and output pair, so
    // the refill below does not allocate.
    m_gains.clear();
    const float master = m_levels[size_t(ins) * cols + outs];
    for (uint32_t i = 0; i < ins; ++i) {
        const float in = m_levels[size_t(i) * cols + outs];
        for (uint32_t o = 0; o < outs; ++o) {
            const float g = master * in * m_levels[size_t(i) * cols + o] * m_levels[size_t(ins) * cols + o];
            // Silent routes are left out, so the list holds just the pairs that contribute to the
            // mix.
            if (g != 0.0f)
                m_gains.push_back({i, o, g});
        }
    }
    // Raised after the list is complete; the release order lets a thread that reads the flag with
    // acquire order see the finished list.
    m_gainsChanged.store(true, std::memory_order_release);
}

// Hands out a copy made under the lock, so the caller never sees a matrix that is half updated.
std::vector<float> QLNAudioEngine::mixerLevels() const
{
    std::lock_guard lk(m_matrixMutex);
    return m_levels;
}

int QLNAudioEngine::stretcherOptions()
{
    using RB = RubberBand::RubberBandStretcher;
    // The finer engine in its short-window form: its guided phase advance costs about two thirds of
    // the faster engine's per-bin polar work on 16 channels (the distribution's build has no FFTW),
    // keeps a steady tone's pitch as well, and answers a speed change within a shorter window. One
    // thread: the render thread's budget is the whole cost.
    return RB::OptionProcessRealTime | RB::OptionThreadingNever | RB::OptionEngineFiner |
           RB::OptionWindowShort;
}

// Brings the engine back to an unprepared state so that prepare can be called repeatedly. The
// stream goes first, because its callback may still be using the converters, rings and gains
// released below.
void QLNAudioEngine::resetPreparation()
{
    if (m_stream) {
        m_stream->stop();
        m_stream.reset();
    }
    m_isRunning = false;
    m_prepared = false;
    m_finishing = false;
    m_stretcher.reset();
    m_finalConverter.reset();
    m_interleavesOutput = false;
    m_levels.clear();
    m_gains.clear();
    m_renderGains.clear();
    // The flag is combined with its old value, so once the graph has been chosen a later
    // preparation keeps it, even if the volume has gone back to 1.0. More than one input,
    // varispeed, device mode and cross points also need stages that the direct path lacks.
    m_shouldUseGraph = m_shouldUseGraph || m_outputVolume != 1.0 || m_inputs.size() > 1 ||
                       m_enableVarispeed || m_engineMode == kDeviceMode || !m_crossPoints.isEmpty();
    for (auto& ctx : m_inputs) {
        ctx->audioConverter.reset();
        ctx->circularBuffers.clear();
        ctx->rateConversionRemainder = 0;
        ctx->samplesToDrop = 0;
        ctx->audioSyncToken = 0;
        ctx->renderPrimed = false;
        ctx->loggedOversize = false;
        ctx->feedsMixDirectly = false;
    }
}

// The direct path has at most one input, since two or more turn the graph on. Its ring holds data
// already in the output format, and no volume or matrix is applied.
bool QLNAudioEngine::prepareWithoutGraph()
{
    if (!AudioSampleRateConverter::supportsOutput(m_outputFormat)) {
        logError(QStringLiteral("Failed to create AudioConverter. Error: %1")
                     .arg(kAudioConverterErr_FormatNotSupported));
        return false;
    }
    for (auto& ctx : m_inputs) {
        const uint32_t bpp = std::max(1u, m_outputFormat.mBytesPerPacket);
        // Room for 96000 output packets: with 16-bit stereo at 4 bytes each that is 384000 bytes,
        // or two seconds at 48 kHz. The minimum of 1 keeps the size above zero when the format
        // gives no packet size.
        ctx->circularBuffers.push_back(
            std::make_unique<QLNCircularBuffer>(QString(""), uint64_t(bpp) * 96000));
        ctx->outputFormat = ctx->format;
        if (!formatsEqual(ctx->format, m_outputFormat)) {
            ctx->outputFormat = m_outputFormat;
            QString error;
            ctx->audioConverter =
                AudioSampleRateConverter::create(ctx->format, m_outputFormat, ctx->magicCookie, &error);
            if (!ctx->audioConverter) {
                logError(QStringLiteral("Failed to create AudioConverter. Error: %1")
                             .arg(kAudioConverterErr_FormatNotSupported));
                return false;
            }
        } else if (ctx->format.mChannelsPerFrame == 0 || ctx->format.mBytesPerFrame == 0) {
            // Equal formats create no converter that could refuse them, so a format without
            // channels or without a fixed frame size is turned away here.
            logError(QStringLiteral("Failed to create AudioConverter. Error: %1")
                         .arg(kAudioConverterErr_FormatNotSupported));
            return false;
        }
    }
    m_silence.assign(size_t(kMaximumFramesPerSlice) * std::max(1u, m_outputFormat.mBytesPerPacket), 0);
    m_prepared = true;
    return true;
}

// Settles the rate and channels that the inputs, the stretcher and the render buffers are then
// built for, so it has to run before them.
bool QLNAudioEngine::prepareMixFormat(GraphSetup& setup)
{
    // The mix runs at the output's rate with its channels (a device picks them when unset).
    if (setup.device) {
        if (!m_backend)
            m_backend = audiooutput::backend();
        // A failed lookup does not end the preparation here; the status is kept and prepare
        // reports it when it comes to open the stream.
        setup.deviceStatus =
            m_backend->readDefaultDevice(AudioDeviceBackend::kDefaultOutputDevice, setup.deviceID);
    }
    double rate = m_outputFormat.mSampleRate;
    if (!(rate > 0) && setup.device && setup.deviceStatus == 0)
        rate = m_backend->deviceSampleRate(setup.deviceID);
    // Last fallback for the rate: the first input's, then 48000. Testing for not greater than
    // zero, instead of for zero, also catches NaN and negative rates.
    if (!(rate > 0))
        rate = m_inputs.empty() || !(m_inputs.front()->format.mSampleRate > 0)
                   ? 48000.0
                   : m_inputs.front()->format.mSampleRate;
    uint32_t outs = m_outputFormat.mChannelsPerFrame;
    if (setup.device && outs == 0)
        outs = 2;
    setup.rate = rate;
    setup.outputs = outs;
    if (outs == 0 || (!setup.device && !AudioSampleRateConverter::supportsOutput(m_outputFormat)))
        return failGraph(QStringLiteral("Could not set output format on Output AU. Error: %1 '%2'"),
                         kAudioUnitErr_FormatNotSupported);
    m_mixFormat = floatPlanar(rate, outs);
    // This replaces the requested format, so a later prepare starts from the rate and channel
    // count chosen here.
    if (setup.device) {
        // The device side: interleaved float with the mix's channels and rate.
        m_outputFormat = AudioStreamBasicDescription::linearPCM(rate, outs, 32, true);
    } else if (formatsEqual(AudioStreamBasicDescription::linearPCM(rate, outs, 32, true), m_outputFormat)) {
        m_interleavesOutput = true; // the mix interleaved as it is handed over
    } else if (!formatsEqual(m_mixFormat, m_outputFormat)) {
        // Reached when the output is neither interleaved nor planar float at the mix's rate, for
        // example 16-bit samples. An output equal to the planar mix needs no final step at all.
        QString error;
        m_finalConverter = AudioSampleRateConverter::create(m_mixFormat, m_outputFormat, {}, &error);
        if (!m_finalConverter)
            return failGraph(
                QStringLiteral("Could not set output format of the output audio unit. Error: %1 '%2'"),
                kAudioUnitErr_FormatNotSupported);
    }
    return true;
}

// The two modes convert on opposite sides of the ring. In pull mode the ring holds planar float at
// the mix's rate, one ring per channel; in device mode it holds the input's own PCM, one ring per
// plane. Code that counts a ring's bytes as frames must therefore go by ctx.outputFormat.
bool QLNAudioEngine::prepareGraphInput(size_t index, const GraphSetup& setup)
{
    QLNAudioInputContext& ctx = *m_inputs[index];
    const uint32_t channels = ctx.format.mChannelsPerFrame;
    const AudioStreamBasicDescription mixIn = floatPlanar(setup.rate, channels);
    QString error;
    if (!setup.device) {
        ctx.audioConverter = AudioSampleRateConverter::create(ctx.format, mixIn, ctx.magicCookie, &error);
        if (!ctx.audioConverter)
            return failGraph(QStringLiteral("Failed to create AudioConverter. Error: %1 '%2'"),
                             kAudioConverterErr_FormatNotSupported);
        ctx.outputFormat = mixIn;
        // Marks input that is already float at the mix's rate, planar or interleaved, so its
        // samples need no change of value or rate to enter the mix.
        ctx.feedsMixDirectly =
            formatsEqual(ctx.format, mixIn) ||
            formatsEqual(ctx.format, AudioStreamBasicDescription::linearPCM(setup.rate, channels, 32, true));
        // Each ring holds 144000 floats of 4 bytes, 576000 bytes in all, which is three seconds of
        // one channel at 48 kHz.
        for (uint32_t c = 0; c < channels; ++c)
            ctx.circularBuffers.push_back(std::make_unique<QLNCircularBuffer>(
                QStringLiteral("%1 Converter [%2]").arg(m_name).arg(c), uint64_t(4) * 144000));
        return true;
    }
    // The ring holds the input's PCM as fed (a compressed input decoded first, on the feeding
    // thread); the render side converts it to the mix's rate and form.
    ctx.feedDecoder.reset();
    ctx.outputFormat = ctx.format;
    const bool compressed = !ctx.format.isLinearPCM();
    if (compressed && channels > 0) {
        // Decoding changes only the form: the input's own rate and channel count are kept, and the
        // rate change is left to the second converter.
        ctx.outputFormat = AudioStreamBasicDescription::linearPCM(ctx.format.mSampleRate, channels, 32, true);
        ctx.feedDecoder =
            AudioSampleRateConverter::create(ctx.format, ctx.outputFormat, ctx.magicCookie, &error);
        ctx.feedScratch.assign(size_t(kMaximumFramesPerSlice) * channels, 0.0f);
    }
    if (!compressed || ctx.feedDecoder)
        ctx.audioConverter = AudioSampleRateConverter::create(ctx.outputFormat, mixIn, {}, &error);
    // This also catches a compressed input with no channels, for which no decoder was created
    // above.
    if (!ctx.audioConverter || (compressed && !ctx.feedDecoder))
        return failGraph(QStringLiteral("Failed to create AudioConverter. Error: %1 '%2'"),
                         kAudioConverterErr_FormatNotSupported);
    const uint32_t planes = AudioSampleRateConverter::planeCount(ctx.outputFormat);
    // Five seconds of the input at its own rate: mono float at 48 kHz takes 4 * 48000 * 5 = 960000
    // bytes. The rate is rounded first so that the size is a whole number of frames.
    const uint64_t bytes = uint64_t(AudioSampleRateConverter::planeFrameBytes(ctx.outputFormat)) *
                           uint64_t(std::llround(ctx.outputFormat.mSampleRate)) * 5;
    for (uint32_t p = 0; p < planes; ++p)
        ctx.circularBuffers.push_back(
            std::make_unique<QLNCircularBuffer>(QStringLiteral("%1 Input %2").arg(m_name).arg(index), bytes));
    ctx.feedPlanes.assign(planes, nullptr);
    ctx.ringPlanes.assign(planes, nullptr);
    ctx.renderStage.assign(channels, std::vector<float>(kRenderStageFrames));
    ctx.stagePlanes.assign(channels, nullptr);
    ctx.stagedFrames = 0;
    return true;
}

// Without cross points each input channel gets one default route; with them, only the listed pairs
// sound. In device mode the master stays at 1, because the output volume is applied through
// m_deviceGain and would otherwise count twice.
void QLNAudioEngine::prepareLevels(const GraphSetup& setup)
{
    // Levels: (input channels + 1) x (output channels + 1), master last.
    const uint32_t ins = uint32_t(m_numberOfInputChannels);
    const uint32_t outs = setup.outputs;
    const float master = setup.device ? 1.0f : float(m_outputVolume);
    std::lock_guard lk(m_matrixMutex);
    if (!m_crossPoints.isEmpty()) {
        fillVolumeMatrix(m_levels, ins, outs, master);
    } else {
        const uint32_t cols = outs + 1;
        m_levels.assign(size_t(ins + 1) * cols, 0.0f);
        m_levels[size_t(ins) * cols + outs] = master;
        uint32_t b = 0;
        for (const auto& ctx : m_inputs) {
            for (uint32_t c = 0; c < ctx->format.mChannelsPerFrame; ++c) {
                const uint32_t ch = b + c;
                m_levels[size_t(ch) * cols + outs] = 1.0f;
                // In pull mode channels keep their order, so channel 1 of an input at offset 2
                // goes to output 3. In device mode they fold onto a pair, so channel 3 at offset 0
                // goes to output 1. A target past the last output gets no route.
                const uint64_t o = ctx->outputChannelOffset + (setup.device ? c % 2 : c);
                if (o < outs)
                    m_levels[size_t(ch) * cols + o] = 1.0f;
                if (ch < outs)
                    m_levels[size_t(ins) * cols + ch] = float(ctx->volume);
            }
            b += ctx->format.mChannelsPerFrame;
        }
    }
    // Sized for the largest possible number of routes, so later level changes fit into both lists
    // without allocating.
    m_gains.reserve(size_t(ins) * outs);
    m_renderGains.reserve(size_t(ins) * outs);
    rebuildGains();
}

// The pointer arrays refer into the vectors filled here, so those vectors must not be resized
// without setting the pointers again. It runs after the inputs are prepared, because the silence
// buffer is sized from the first input's ring format.
void QLNAudioEngine::allocateRenderBuffers(const GraphSetup& setup)
{
    // Made once here, so that rendering allocates nothing.
    const uint32_t ins = uint32_t(m_numberOfInputChannels);
    const uint32_t outs = setup.outputs;
    m_inputScratch.assign(ins, std::vector<float>(kMaximumFramesPerSlice));
    m_inputPointers.assign(ins, nullptr);
    for (uint32_t i = 0; i < ins; ++i)
        m_inputPointers[i] = m_inputScratch[i].data();
    m_inputRings.assign(ins, nullptr);
    m_inputConsumed.assign(ins, 0);
    m_mix.assign(outs, std::vector<float>(kMaximumFramesPerSlice));
    m_mixPointers.resize(outs);
    for (uint32_t o = 0; o < outs; ++o)
        m_mixPointers[o] = m_mix[o].data();
    m_stretched.assign(outs, std::vector<float>(kMaximumFramesPerSlice));
    m_stretchedPointers.resize(outs);
    for (uint32_t o = 0; o < outs; ++o)
        m_stretchedPointers[o] = m_stretched[o].data();
    const uint32_t planes = AudioSampleRateConverter::planeCount(m_outputFormat);
    const uint32_t planeBytes = AudioSampleRateConverter::planeFrameBytes(m_outputFormat);
    // All planes share one block, one after the other, each with room for a full slice; plane p
    // starts p full slices into it.
    m_out.assign(size_t(planes) * planeBytes * kMaximumFramesPerSlice, 0);
    m_outPlanes.resize(planes);
    for (uint32_t p = 0; p < planes; ++p)
        m_outPlanes[p] = m_out.data() + size_t(p) * planeBytes * kMaximumFramesPerSlice;
    m_convertOutPlanes.resize(ins);
    // At least one entry is made, so the array exists even without inputs. The explicit zeros
    // matter because a plain array of atomics is not guaranteed to start at zero before C++20.
    m_meterPower.reset(new std::atomic<float>[std::max(1u, ins)]);
    for (uint32_t i = 0; i < std::max(1u, ins); ++i)
        m_meterPower[i] = 0.0f;
    m_silence.assign(size_t(setup.device ? 2002 : kMaximumFramesPerSlice) *
                         std::max(1u, m_inputs.empty() ? m_outputFormat.mBytesPerPacket
                                                       : m_inputs.front()->outputFormat.mBytesPerPacket),
                     0);
}

// Can be called again at any time the engine is to be rebuilt; audio waiting in the rings is lost.
// m_prepared becomes true only after every step has succeeded, so a failure part way leaves the
// engine unprepared.
bool QLNAudioEngine::prepare()
{
    resetPreparation();
    if (!m_shouldUseGraph)
        return prepareWithoutGraph();

    GraphSetup setup;
    setup.device = m_engineMode == kDeviceMode;
    if (!prepareMixFormat(setup))
        return false;
    for (size_t i = 0; i < m_inputs.size(); ++i)
        if (!prepareGraphInput(i, setup))
            return false;

    // The result is ignored on purpose of flow: an effect that cannot be added is logged and the
    // graph is prepared without it.
    if (m_effectSubType && m_effectManufacturer)
        addAudioEffectWithDescription(audioEffectComponentDescription());

    // The time ratio is the inverse of the speed: at speed 2 it is 0.5, so half as many frames
    // come out as go in. The pitch scale of 1.0 keeps the pitch.
    if (m_enableVarispeed) {
        m_stretcher = std::make_unique<RubberBand::RubberBandStretcher>(
            size_t(setup.rate), setup.outputs, stretcherOptions(), 1.0 / m_varispeed, 1.0);
        // Lets the stretcher allocate its buffers now; no later process call may pass more frames
        // than this.
        m_stretcher->setMaxProcessSize(kMaximumFramesPerSlice);
    }
    prepareLevels(setup);
    allocateRenderBuffers(setup);

    // Opened once levels and buffers are ready, so the callback cannot meet half-built state. The
    // stream is only opened here; startGraph sets it going.
    if (setup.device) {
        int status = setup.deviceStatus;
        if (status == 0)
            m_stream = m_backend->openOutputStream(setup.deviceID, setup.outputs, setup.rate,
                                                   AudioSampleFormat::Float32, kDeviceFramesPerBuffer, this,
                                                   &status);
        // A failed device lookup also ends here, since it leaves the stream unopened. If no status
        // was given, the parameter error stands in, so the log does not report a failure with code
        // 0.
        if (!m_stream)
            return failGraph(QStringLiteral("Could not get the underlying Output AU. Error: %1 '%2'"),
                             status ? status : kAudio_ParamError);
        m_deviceGain = float(m_outputVolume);
    }
    m_prepared = true;
    return true;
}

// Prepares anew on each call, which drops audio already fed. On the direct path there is nothing
// to run, and m_isRunning stays false.
bool QLNAudioEngine::start()
{
    if (!prepare())
        return false;
    return m_shouldUseGraph ? startGraph() : true;
}

// A pull graph has no stream, so for it starting only sets the flag. With a device the flag
// follows whether the stream really started.
bool QLNAudioEngine::startGraph()
{
    if (!m_shouldUseGraph) {
        m_isRunning = m_prepared;
        return true;
    }
    if (!m_prepared) {
        m_isRunning = false;
        return false;
    }
    const bool ok = !m_stream || m_stream->start() == 0;
    m_isRunning = ok;
    return ok;
}

// The stream is stopped but kept open, so startGraph can start it again without a new prepare.
void QLNAudioEngine::stopGraph()
{
    if (m_isRunning && m_stream)
        m_stream->stop();
    m_isRunning = false;
}

bool QLNAudioEngine::stop()
{
    if (m_engineMode == kDeviceMode)
        stopGraph();
    return false;
}

// Only the flag changes: the device stream is neither stopped nor closed, and resume raises the
// flag again.
void QLNAudioEngine::pause()
{
    m_isRunning = false;
}

// Restarts the first input with fresh silence in its rings, dropping what they held before the
// pause. It does nothing in pull mode, while running, or before prepare has made the rings.
void QLNAudioEngine::resume()
{
    if (m_engineMode != kDeviceMode || m_isRunning || m_inputs.empty() ||
        m_inputs.front()->circularBuffers.empty())
        return;
    QLNAudioInputContext& ctx = *m_inputs.front();
    const uint64_t frameBytes = AudioSampleRateConverter::planeFrameBytes(ctx.outputFormat);
    for (auto& ring : ctx.circularBuffers) {
        ring->reset();
        // The lead-in is capped at the ring's capacity, so the clearing below cannot run past its
        // memory.
        const uint64_t bytes = std::min<uint64_t>(kDeviceStartSilence * frameBytes, ring->byteCapacity());
        std::memset(ring->getWritePointer(), 0, bytes);
        ring->advanceWritePointer(bytes);
    }
    // Set after the rings are filled, so playback resumes on the silence and not on empty rings.
    m_isRunning = true;
}

// Ends a pull: m_finishing is set before the last processGraph call so that the call runs in that
// state. Without a stretcher that call is all there is to do.
void QLNAudioEngine::finish()
{
    if (m_engineMode != kPullMode || !m_prepared)
        return;
    m_finishing = true;
    if (!m_shouldUseGraph)
        return;
    processGraph();
    if (!m_stretcher)
        return;
    // The stretcher holds its last window until more input comes (a final call drops it): push
    // silence until its output covers what went in, at the speeds it went in at, and no further.
    for (float* plane : m_mixPointers)
        std::fill_n(plane, kMaximumFramesPerSlice, 0.0f);
    uint64_t silence = 0;
    // m_stretchOwed counts output frames still due and may hold a fraction. With 1500.7 owed and
    // 600 available at a time, and a pull limit above that, the loop delivers 600, 600 and 300,
    // then stops at 0.7 because no whole frame is left.
    while (m_stretchOwed >= 1.0) {
        const int available = m_stretcher->available();
        if (available > 0) {
            // Each of the three limits is at least 1 here, so every pass that retrieves makes
            // progress.
            const uint32_t n = uint32_t(std::min<double>(
                {double(available), double(kMaximumFramesPerPull), std::floor(m_stretchOwed)}));
            m_stretcher->retrieve(m_stretchedPointers.data(), n);
            m_stretchOwed -= n;
            deliver(n);
            continue;
        }
        // Bounds the loop if the stretcher gives nothing back however much silence it is fed.
        if (silence >= kFinishSilenceFrames)
            break;
        // The lower limit of 1 makes the silence count grow even when the stretcher asks for
        // nothing; the upper one respects the size set with setMaxProcessSize.
        const size_t want = std::clamp<size_t>(m_stretcher->getSamplesRequired(), 1, kMaximumFramesPerSlice);
        m_stretcher->process(m_mixPointers.data(), want, false);
        silence += want;
    }
}

// The frames owed belong to the audio that the reset discards, so both go together; otherwise
// finish would push silence for output that can no longer come. The caller must check that a
// stretcher exists.
void QLNAudioEngine::resetStretcher()
{
    m_stretcher->reset();
    m_stretchOwed = 0;
}

// Moves the engine to a new position on the timeline. The time is kept in frames of the mix's
// rate, so half a second at 48000 becomes 24000; before prepare the output's rate is used, or else
// 48000.
void QLNAudioEngine::setSyncTime(const MediaTime& time)
{
    const int32_t rate = int32_t(std::lround(m_mixFormat.mSampleRate > 0      ? m_mixFormat.mSampleRate
                                             : m_outputFormat.mSampleRate > 0 ? m_outputFormat.mSampleRate
                                                                              : 48000.0));
    m_syncTime = time.convertScale(rate, MediaTimeRoundingMethod::QuickTime);
    for (auto& ctx : m_inputs) {
        ctx->audioSyncToken = 0;
        ctx->renderPrimed = false;
        // A converter that stopped between frames still carries the old position's fraction, so it
        // is reset along with the remainder.
        if (ctx->rateConversionRemainder != 0) {
            ctx->rateConversionRemainder = 0;
            if (ctx->audioConverter)
                ctx->audioConverter->reset();
        }
        if (m_engineMode == kPullMode)
            for (auto& ring : ctx->circularBuffers)
                ring->reset();
    }
    if (m_stretcher) {
        // In device mode the callback may be inside the stretcher at this moment, so the reset is
        // only requested with a flag.
        if (m_engineMode == kPullMode)
            resetStretcher();
        else
            m_resetStretcher = true;
    }
}

// Writes one cross point, from the channel to output 0 or 1 by its parity: with 6 outputs a row
// has 7 entries, so channel 3 is stored at index 3 * 7 + 1 = 22. Prepare must have filled the
// matrix, and the next prepare builds it afresh, dropping this change.
void QLNAudioEngine::setVolumeForInputChannel(uint64_t inputChannel, double volume)
{
    std::lock_guard lk(m_matrixMutex);
    if (m_levels.empty()) {
        logError(QStringLiteral("Could not get Mixer matrix dimensions. Error: %1")
                     .arg(kAudioUnitErr_Uninitialized),
                 0, false);
        return;
    }
    const uint32_t outs = outputChannels();
    // A mono output has no place for odd channels, so those are refused like a channel number past
    // the end.
    if (inputChannel >= m_numberOfInputChannels || inputChannel % 2 >= outs) {
        logError(
            QStringLiteral("Could not set Mixer matrix levels. Error: %1").arg(kAudioUnitErr_InvalidElement),
            0, false);
        return;
    }
    m_levels[size_t(inputChannel) * (outs + 1) + inputChannel % 2] = float(std::clamp(volume, 0.0, 2.0));
    rebuildGains();
}

// In pull mode the value is only stored here and becomes the matrix master at the next prepare.
// With an open device stream the gain changes at once.
void QLNAudioEngine::setOutputVolume(double volume)
{
    // NaN passes the clamp and would turn every output sample into NaN: the volume stays.
    if (std::isnan(volume))
        return;
    const double v = std::clamp(volume, 0.0, 2.0);
    m_outputVolume = v;
    if (m_engineMode == kDeviceMode && m_stream) {
        // The volume is mapped linearly onto decibels: 0.5 gives (50 - 100) * 40 / 100 = -20 dB, a
        // gain of 0.1, and 1.0 gives 0 dB. At zero the curve would still yield -40 dB, so tiny
        // values are set to true silence.
        const double gain =
            v <= std::ldexp(1.0, -23) ? 0.0 : std::pow(10.0, ((v * 100 - 100) * 40 / 100) / 20);
        m_deviceGain = float(gain);
    }
}

void QLNAudioEngine::setVarispeed(double speed)
{
    if (!m_enableVarispeed)
        return;
    // Only NaN differs from itself. It would pass through the clamp below and reach the
    // stretcher's ratio.
    if (!(speed == speed)) {
        logError(QStringLiteral("Could not set varispeed. Error: %1").arg(kAudioUnitErr_InvalidParameter), 0,
                 false);
        return;
    }
    // m_varispeed gives the ratio for the next prepare, while the pending copy is for a stretcher
    // already in use. The flag is raised last; the other way round, a reader could take it
    // together with the old speed.
    m_varispeed = std::clamp(speed, 1.0 / 32, 32.0);
    m_pendingVarispeed = m_varispeed;
    m_varispeedChanged = true;
}

// Reports the first input's channels only, and returns an empty list when no graph is prepared.
// Infinite and undefined values are replaced, so silence reads as -120 dB and the list is always
// finite.
QList<float> QLNAudioEngine::vuMeterLevels() const
{
    QList<float> levels;
    if (!m_prepared || !m_shouldUseGraph || m_inputs.empty() || !m_meterPower)
        return levels;
    const uint32_t channels = m_inputs.front()->format.mChannelsPerFrame;
    for (uint32_t c = 0; c < channels; ++c) {
        float db = decibels(m_meterPower[c].load(std::memory_order_relaxed));
        if (std::isnan(db) || db == -std::numeric_limits<float>::infinity())
            db = -120.0f;
        else if (db == std::numeric_limits<float>::infinity())
            db = 0.0f;
        levels << db;
    }
    return levels;
}

// The caller must provide room for one float per channel of the first input; when there is nothing
// to report the array is left untouched. Unlike vuMeterLevels it passes values on as computed, so
// silence arrives as minus infinity.
void QLNAudioEngine::getLevelMeterDBValues(float* values) const
{
    if (!values || !m_prepared || !m_shouldUseGraph || m_inputs.empty() || !m_meterPower)
        return;
    const uint32_t channels = m_inputs.front()->format.mChannelsPerFrame;
    for (uint32_t c = 0; c < channels; ++c)
        values[c] = decibels(m_meterPower[c].load(std::memory_order_relaxed));
}
