#pragma once
// A group of outputs that is itself an output; the group's delegate is pulled for each member's
// frames in turn. Dictionary form (user defaults "HighFrameRateOutputs"): {"name", "uniqueID",
// "outputUniqueIDs": [string]}.
#include <QStringList>

#include "platform/devices/QLNVideoOutput.h"

class QLNMultiDevicesOutput : public QLNVideoOutput, private QLNVideoOutputDelegate
{
    Q_OBJECT
    Q_PROPERTY(QVariantMap dictionaryRepresentation READ dictionaryRepresentation NOTIFY
                   dictionaryRepresentationChanged)

public:
    explicit QLNMultiDevicesOutput(const QList<QLNVideoOutputRef>& outputs, QObject* parent = nullptr);
    static std::shared_ptr<QLNMultiDevicesOutput> fromDictionaryRepresentation(const QVariantMap& dictionary);
    ~QLNMultiDevicesOutput() override;

    QVariantMap dictionaryRepresentation() const;
    QList<QLNVideoOutputRef> outputs() const;
    QStringList outputUniqueIDs() const;
    void outputsDidAppear(const QList<QLNVideoOutputRef>& outputs);
    void outputsDisappear(const QList<QLNVideoOutputRef>& outputs);
    void removeAllOutputs();
    // Takes a member out of the group for good (also from the saved member list).
    void removeOutput(const QLNVideoOutputRef& output);

    bool startPlayback(Error* error = nullptr) override;
    void stopPlaybackWithReason(const QString& reason) override;

signals:
    void dictionaryRepresentationChanged();

private:
    QLNMultiDevicesOutput(QString name, QString uniqueID, QStringList memberIDs);
    void videoOutputCopyNextPixelBuffer(QLNVideoOutput* output, PixelBufferRef* pixelBuffer,
                                        const void** audioSamples, uint64_t numberOfSamples,
                                        SampleBufferRef* closedCaptionBuffer,
                                        SampleBufferRef* timecodeSampleBuffer,
                                        std::vector<QLNVANCPacketRef>* additionalVANCPackets, bool preroll,
                                        uint64_t outputPTS, uint64_t streamTimeInFrames) override;
    void videoOutputLogMessage(QLNVideoOutput* output, const QString& text, int level, bool show) override;
    void attach(const QLNVideoOutputRef& output);

    QStringList m_memberIDs;
    QList<QLNVideoOutputRef> m_outputs;
    std::mutex m_pullLock;
    uint64_t m_frameCount = 0;
};
