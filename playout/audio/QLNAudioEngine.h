#pragma once
// Mixes one or more audio inputs into one output format: each input is converted to the mix's
// float form at the output rate, routed through a matrix of (input channels + 1) x (output
// channels + 1) levels (per-input-channel levels, crosspoints, per-output levels and a master),
// optionally time-stretched without changing pitch (varispeed), and then either rendered on the
// feeding thread and handed to the output callback (pull mode) or played to the default output
// device (device mode). One input at unity, unrouted, unstretched, in pull mode is only
// converted.
//
// Threads: configuration and prepare on one thread before feeding; feeding on the caller's
// thread; in device mode the device's thread renders. Each ring has one writer and one reader.
// Matrix changes (setVolume:forInputChannel:, setOutputVolume:) may come from any thread and are
// taken by the next render.
#include <QList>
#include <QString>
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/audio/AudioDeviceBackend.h"
#include "platform/media/AudioStreamBasicDescription.h"
#include "platform/media/FormatDescription.h"
#include "platform/media/MediaTime.h"
#include "platform/media/SampleBuffer.h"
#include "playout/audio/QLNAudioEngineCrosspoint.h"
#include "playout/audio/QLNAudioInputContext.h"

namespace RubberBand
{
class RubberBandStretcher;
}

struct AudioComponentDescription {
    uint32_t componentType = 0;
    uint32_t componentSubType = 0;
    uint32_t componentManufacturer = 0;
    uint32_t componentFlags = 0;
    uint32_t componentFlagsMask = 0;
};

class QLNAudioEngine : private AudioOutputSource
{
public:
    enum EngineMode : int32_t { kDeviceMode = 0, kPullMode = 1 };
    using OutputCallback = std::function<void(const uint8_t* bytes, size_t byteCount)>;

    static constexpr uint32_t kMaximumFramesPerSlice = 4096;
    static constexpr uint32_t kMaximumFramesPerPull = 2048;
    static constexpr uint32_t kDeviceStartSilence = 600;
    // Device mode: converted frames an input may hold ahead of the mix (a slice and its rest).
    static constexpr uint32_t kRenderStageFrames = 2 * kMaximumFramesPerSlice + 64;
    // The decoder delay that an AAC input buffered ahead of the sync time is padded to.
    static constexpr int64_t kAACPrimingFrames = 2112;
    // Silence pushed through the stretcher at finish, at most, to bring out its last window.
    static constexpr uint64_t kFinishSilenceFrames = 4 * kMaximumFramesPerSlice;

    QLNAudioEngine();
    ~QLNAudioEngine() override;
    QLNAudioEngine(const QLNAudioEngine&) = delete;
    QLNAudioEngine& operator=(const QLNAudioEngine&) = delete;

    // Configuration, before prepare.
    void setOutputFormat(const AudioStreamBasicDescription& format) { m_outputFormat = format; }
    const AudioStreamBasicDescription& outputFormat() const { return m_outputFormat; }
    void setEngineMode(int32_t mode) { m_engineMode = mode; }
    int32_t engineMode() const { return m_engineMode; }
    void setName(const QString& name) { m_name = name; }
    QString name() const { return m_name; }
    void setEnableVarispeed(bool enable) { m_enableVarispeed = enable; }
    bool enableVarispeed() const { return m_enableVarispeed; }
    void setAudioEffectComponentSubType(uint32_t t) { m_effectSubType = t; }
    void setAudioEffectComponentManufacturer(uint32_t m) { m_effectManufacturer = m; }
    uint32_t audioEffectComponentSubType() const { return m_effectSubType; }
    uint32_t audioEffectComponentManufacturer() const { return m_effectManufacturer; }
    void setCrossPoints(const QList<QLNAudioEngineCrosspointRef>& crossPoints)
    {
        m_crossPoints = crossPoints;
    }
    const QList<QLNAudioEngineCrosspointRef>& crossPoints() const { return m_crossPoints; }
    void setOutputCallback(OutputCallback callback) { m_outputCallback = std::move(callback); }
    // Device mode plays through this backend's default output device (audiooutput::backend()
    // when none is set).
    void setDeviceBackend(std::shared_ptr<AudioDeviceBackend> backend) { m_backend = std::move(backend); }

    void addInputWithAudioStreamBasicDescription(const AudioStreamBasicDescription& format, double volume,
                                                 uint64_t outputChannelOffset);
    void addInputWithFormatDescription(const FormatDescriptionRef& description, double volume,
                                       uint64_t outputChannelOffset);
    void addInputWithFormatDescription(const FormatDescriptionRef& description, double volume);
    const std::vector<std::unique_ptr<QLNAudioInputContext>>& inputs() const { return m_inputs; }
    uint64_t numberOfInputChannels() const { return m_numberOfInputChannels; }

    AudioComponentDescription audioEffectComponentDescription() const;
    // No effect units exist here: a described effect cannot be added (logged), nil otherwise.
    bool addAudioEffectWithDescription(const AudioComponentDescription& description);
    void* audioEffectView() const { return nullptr; }

    bool prepare();
    bool start();
    bool startGraph();
    void stopGraph();
    bool stop();
    void pause();
    void resume();
    void finish();
    bool isRunning() const { return m_isRunning.load(); }
    bool shouldUseGraph() const { return m_shouldUseGraph; }
    bool isFinishing() const { return m_finishing; }

    void processBuffer(const SampleBufferRef& buffer, size_t inputIndex, bool sync);
    // `samples` interleaved frames of the input's format, fed without sync.
    void processAudioBuffer(const void* data, size_t samples, size_t trackIndex);

    void setSyncTime(const MediaTime& time);
    MediaTime syncTime() const { return m_syncTime; }

    void setVolumeForInputChannel(uint64_t inputChannel, double volume);
    void setOutputVolume(double volume);
    double outputVolume() const { return m_outputVolume; }
    void setVarispeed(double speed);
    double varispeed() const { return m_varispeed; }

    QList<float> vuMeterLevels() const;
    // Writes one reading per channel of the first input (at most that many), unfiltered.
    void getLevelMeterDBValues(float* values) const;

    QString graphString() const;
    static QString stringFromFourCharCode(uint32_t code);
    // The stretcher's option bits (librubberband's), for peers that stretch the same way.
    static int stretcherOptions();
    // Frames rendered on the pull-mode time line.
    double renderSampleTime() const { return m_sampleTime; }
    // The matrix as the mixer holds it ((inputs + 1) x (outputs + 1), master last); empty without graph.
    std::vector<float> mixerLevels() const;

private:
    struct Gain {
        uint32_t input;
        uint32_t output;
        float gain;
    };

    // What prepare settles for the graph: the mix's rate and channels and the device it opens.
    struct GraphSetup {
        bool device = false;
        uint32_t deviceID = 0;
        int deviceStatus = 0;
        double rate = 0;
        uint32_t outputs = 0;
    };

    // The steps of prepare, in order.
    void resetPreparation();
    bool prepareWithoutGraph();
    bool prepareMixFormat(GraphSetup& setup);
    bool prepareGraphInput(size_t index, const GraphSetup& setup);
    void prepareLevels(const GraphSetup& setup);
    void allocateRenderBuffers(const GraphSetup& setup);

    void logError(const QString& text, qint64 level = 0, bool show = true) const;
    bool failGraph(const QString& message, int status);
    bool formatsEqual(AudioStreamBasicDescription a, AudioStreamBasicDescription b) const;
    void fillVolumeMatrix(std::vector<float>& levels, uint32_t inputs, uint32_t outputs, float master);
    void logMatrix(const std::vector<float>& levels, uint32_t inputs, uint32_t outputs) const;
    void rebuildGains(); // holds m_matrixMutex
    uint32_t outputChannels() const { return m_mixFormat.mChannelsPerFrame; }

    void feedPull(QLNAudioInputContext& ctx, const uint8_t* data, size_t bytes, int64_t frames,
                  const SampleBuffer* buffer, bool sync);
    // `frames` frames of the ring format (ctx.outputFormat), one plane per ring.
    void feedDevice(QLNAudioInputContext& ctx, const uint8_t* const* planes, uint64_t frames);
    void feedDeviceCompressed(QLNAudioInputContext& ctx, const uint8_t* data, size_t bytes,
                              const SampleBuffer* buffer);
    // Device mode, render thread: `frames` frames of an input at the mix's rate into m_inputScratch.
    void takeDeviceInput(QLNAudioInputContext& ctx, uint32_t firstChannel, uint32_t frames);
    bool align(QLNAudioInputContext& ctx, int64_t presentation, int64_t durationAtOutput,
               int64_t* dropFrames);
    void writeSilence(QLNAudioInputContext& ctx, uint64_t frames);
    void emitSilence(uint64_t frames);
    void processGraph();
    void resetStretcher();
    uint64_t samplesAvailableForProcessing() const;
    // Mixes n frames (n <= kMaximumFramesPerSlice) of every input into m_mix.
    void mixInputs(uint32_t frames);
    // Points m_inputPointers at n frames of an input (silence for what is missing when padding).
    void takeInput(QLNAudioInputContext& ctx, uint32_t firstChannel, uint32_t frames, bool pad);
    // Renders n frames of the final mix (after varispeed) into m_out; answers the frames made.
    uint32_t renderSlice(uint32_t frames);
    void deliver(uint32_t frames);
    void audioOutput(void* data, uint32_t frames, const AudioTimeStamp& timeStamp) override;

    int32_t m_engineMode = kPullMode;
    uint32_t m_effectSubType = 0;
    uint32_t m_effectManufacturer = 0;
    AudioStreamBasicDescription m_outputFormat;
    std::vector<std::unique_ptr<QLNAudioInputContext>> m_inputs;
    uint64_t m_numberOfInputChannels = 0;
    double m_sampleTime = 0;
    MediaTime m_syncTime = MediaTime::make(0, 48000);
    bool m_shouldUseGraph = false;
    bool m_finishing = false;
    bool m_prepared = false;
    QList<QLNAudioEngineCrosspointRef> m_crossPoints;
    bool m_enableVarispeed = false;
    std::atomic<bool> m_isRunning{false};
    double m_outputVolume = 1.0;
    double m_varispeed = 1.0;
    QString m_name = QStringLiteral("Audio Engine");
    OutputCallback m_outputCallback;
    std::shared_ptr<AudioDeviceBackend> m_backend;
    std::unique_ptr<AudioOutputStream> m_stream;

    // The mix: float, non-interleaved, output channels at the output (device) rate.
    AudioStreamBasicDescription m_mixFormat;
    std::unique_ptr<AudioSampleRateConverter> m_finalConverter; // mix to the output format
    bool m_interleavesOutput = false; // the output is the mix as interleaved float: no converter
    std::unique_ptr<RubberBand::RubberBandStretcher> m_stretcher;
    std::atomic<double> m_pendingVarispeed{1.0};
    std::atomic<bool> m_varispeedChanged{false};
    std::atomic<bool> m_resetStretcher{false};
    // Output frames the stretcher owes for the input it was given (its delay), on the render thread.
    double m_stretchOwed = 0;

    mutable std::mutex m_matrixMutex; // guards m_levels and m_gains (held briefly by renders)
    std::vector<float> m_levels;
    std::vector<Gain> m_gains;
    std::vector<Gain> m_renderGains; // the render's copy
    std::atomic<bool> m_gainsChanged{false};
    std::atomic<float> m_deviceGain{1.0f};

    std::vector<std::vector<float>> m_inputScratch; // per input channel
    // A slice's samples per input channel: in its ring (pull mode, a full slice) or the scratch.
    std::vector<const float*> m_inputPointers;
    std::vector<QLNCircularBuffer*> m_inputRings; // pull mode: consumed after the slice is mixed
    std::vector<uint64_t> m_inputConsumed;
    std::vector<std::vector<float>> m_mix; // per output channel, a slice
    std::vector<float*> m_mixPointers;
    std::vector<std::vector<float>> m_stretched; // per output channel, a pull
    std::vector<float*> m_stretchedPointers;
    std::vector<uint8_t> m_out; // the final format, a pull
    std::vector<uint8_t*> m_outPlanes;
    std::vector<uint8_t> m_silence; // device mode, 2002 frames of the first input
    std::vector<uint8_t> m_convertScratch;
    std::vector<const uint8_t*> m_convertPlanes;
    std::vector<uint8_t*> m_convertOutPlanes;
    std::unique_ptr<std::atomic<float>[]> m_meterPower; // mean square, per input channel
    bool m_loggedDeviceUnderrun = false;
};
