#pragma once
// A group of inputs that is itself an input (high frame rate: members capture in phase and the
// group hands their frames on in arrival order, each member's hfrPhase its position). Members are
// remembered by unique identifier, so a saved group finds its inputs again when they appear.
// Dictionary form (user defaults "HighFrameRateInputs"): {"name", "uniqueID",
// "inputUniqueIDs": [string]}.
#include <QStringList>

#include "platform/devices/QLNVideoInput.h"

class QLNMultiDevicesInput : public QLNVideoInput, private QLNVideoInputDelegate
{
    Q_OBJECT
    Q_PROPERTY(QVariantMap dictionaryRepresentation READ dictionaryRepresentation NOTIFY
                   dictionaryRepresentationChanged)

public:
    explicit QLNMultiDevicesInput(const QList<QLNVideoInputRef>& inputs, QObject* parent = nullptr);
    // Null when the dictionary has no member list.
    static std::shared_ptr<QLNMultiDevicesInput> fromDictionaryRepresentation(const QVariantMap& dictionary);
    ~QLNMultiDevicesInput() override;

    QVariantMap dictionaryRepresentation() const;
    QList<QLNVideoInputRef> inputs() const;
    QStringList inputUniqueIDs() const;
    // Saved members among the appearing inputs rejoin the group.
    void inputsDidAppear(const QList<QLNVideoInputRef>& inputs);
    void inputsDisappear(const QList<QLNVideoInputRef>& inputs);
    void removeAllInputs();
    // Takes a member out of the group for good (also from the saved member list).
    void removeInput(const QLNVideoInputRef& input);

    bool startCapture(Error* error = nullptr) override;
    void stopCaptureWithReason(const QString& reason) override;

signals:
    void dictionaryRepresentationChanged();

private:
    QLNMultiDevicesInput(QString name, QString uniqueID, QStringList memberIDs);
    void videoInputDidProduceVideoBuffer(QLNVideoInput* input, const SampleBufferRef& video,
                                         const SampleBufferRef& audio, const SampleBufferRef& captions,
                                         const QLNTimeValue* timecode, double systemTime,
                                         double frameAbsoluteTime, uint64_t frameIndex) override;
    void videoInputLogMessage(QLNVideoInput* input, const QString& text, int level, bool show) override;
    void attach(const QLNVideoInputRef& input);

    QStringList m_memberIDs;          // guarded by m_stateLock
    QList<QLNVideoInputRef> m_inputs; // guarded by m_stateLock
    std::mutex m_deliveryLock;        // members call in from their own threads
    uint64_t m_frameCount = 0;
};
