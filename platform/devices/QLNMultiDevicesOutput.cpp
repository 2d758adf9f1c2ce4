/*
 * Plays one stream through several outputs. Starting the group hands its display mode to each
 * attached member and makes the group their delegate; from then on the members ask for frames, and
 * each request is answered by one pull under the group's own frame count. The saved identifiers
 * give each member its phase and outlast the attached list, which follows the outputs that are
 * present. m_stateLock guards both lists where they are changed or copied out, while m_pullLock
 * keeps the pulls apart.
 */
#include "platform/devices/QLNMultiDevicesOutput.h"

#include <QUuid>

namespace
{
const QString kOutputName = QStringLiteral("name");
const QString kOutputUniqueID = QStringLiteral("uniqueID");
const QString kOutputMembers = QStringLiteral("outputUniqueIDs");
} // namespace

QLNMultiDevicesOutput::QLNMultiDevicesOutput(QString name, QString uniqueID, QStringList memberIDs)
    : QLNVideoOutput(std::move(name), std::move(uniqueID), QLNDeviceTypeMultiDevicesOutput),
      m_memberIDs(std::move(memberIDs))
{
    // Keeps a saved copy of the dictionary current when the group is renamed.
    connect(this, &QLNVideoOutput::nameChanged, this,
            &QLNMultiDevicesOutput::dictionaryRepresentationChanged);
}

QLNMultiDevicesOutput::QLNMultiDevicesOutput(const QList<QLNVideoOutputRef>& outputs, QObject* parent)
    : QLNMultiDevicesOutput(QStringLiteral("HFR Output"), QUuid::createUuid().toString(QUuid::WithoutBraces),
                            {})
{
    setParent(parent);
    for (const QLNVideoOutputRef& output : outputs)
        if (output) {
            // attach reads the phase from this list, so the identifier has to be there first.
            m_memberIDs << output->uniqueID();
            attach(output);
        }
}

std::shared_ptr<QLNMultiDevicesOutput>
QLNMultiDevicesOutput::fromDictionaryRepresentation(const QVariantMap& d)
{
    // A missing member list or an empty identifier gives null. A missing name is accepted and
    // leaves the group's name empty.
    if (!d.value(kOutputMembers).canConvert<QStringList>() || d.value(kOutputUniqueID).toString().isEmpty())
        return nullptr;
    return std::shared_ptr<QLNMultiDevicesOutput>(
        new QLNMultiDevicesOutput(d.value(kOutputName).toString(), d.value(kOutputUniqueID).toString(),
                                  d.value(kOutputMembers).toStringList()));
}

QLNMultiDevicesOutput::~QLNMultiDevicesOutput()
{
    // Members were handed a pointer to this group as owner and perhaps as delegate; both are
    // cleared before it goes away.
    removeAllOutputs();
}

QVariantMap QLNMultiDevicesOutput::dictionaryRepresentation() const
{
    const QString n = name();
    std::lock_guard g(m_stateLock);
    return QVariantMap{{kOutputName, n}, {kOutputUniqueID, uniqueID()}, {kOutputMembers, m_memberIDs}};
}

QList<QLNVideoOutputRef> QLNMultiDevicesOutput::outputs() const
{
    std::lock_guard g(m_stateLock);
    return m_outputs;
}

QStringList QLNMultiDevicesOutput::outputUniqueIDs() const
{
    std::lock_guard g(m_stateLock);
    return m_memberIDs;
}

void QLNMultiDevicesOutput::attach(const QLNVideoOutputRef& output)
{
    {
        std::lock_guard g(m_stateLock);
        // An output announced twice keeps its single place in the list, and its phase is not set
        // again.
        if (m_outputs.contains(output))
            return;
        m_outputs.append(output);
    }
    output->setMultiDevicesOutput(this);
    output->setHfrPhase(int(m_memberIDs.indexOf(output->uniqueID())));
}

void QLNMultiDevicesOutput::outputsDidAppear(const QList<QLNVideoOutputRef>& outputs)
{
    // Outputs whose identifier is not saved here are passed over, so the full list of new devices
    // can be handed in.
    for (const QLNVideoOutputRef& output : outputs)
        if (output && outputUniqueIDs().contains(output->uniqueID()))
            attach(output);
}

void QLNMultiDevicesOutput::outputsDisappear(const QList<QLNVideoOutputRef>& outputs)
{
    for (const QLNVideoOutputRef& output : outputs) {
        bool removed = false;
        {
            std::lock_guard g(m_stateLock);
            // Whether the output was really in the list decides if it is reset below; one that
            // belongs elsewhere keeps its delegate and phase.
            removed = m_outputs.removeOne(output);
        }
        if (removed) {
            output->setDelegate(nullptr);
            output->setMultiDevicesOutput(nullptr);
            output->setHfrPhase(-1);
        }
    }
}

void QLNMultiDevicesOutput::removeOutput(const QLNVideoOutputRef& output)
{
    if (!output)
        return;
    bool forgotten = false;
    {
        std::lock_guard g(m_stateLock);
        forgotten = m_memberIDs.removeAll(output->uniqueID()) > 0;
    }
    outputsDisappear({output});
    // Positions behind the removed output have shifted: with A, B, C saved, removing B moves C
    // from 2 to 1 and leaves A at 0.
    for (const QLNVideoOutputRef& member : outputs())
        member->setHfrPhase(int(outputUniqueIDs().indexOf(member->uniqueID())));
    if (forgotten)
        emit dictionaryRepresentationChanged();
}

void QLNMultiDevicesOutput::removeAllOutputs()
{
    QList<QLNVideoOutputRef> members;
    {
        std::lock_guard g(m_stateLock);
        // Emptying the list in one swap lets the members be reset without the lock. The saved
        // identifiers remain, and no change is signalled.
        members.swap(m_outputs);
    }
    for (const QLNVideoOutputRef& output : members) {
        if (output->delegate() == this)
            output->setDelegate(nullptr);
        output->setMultiDevicesOutput(nullptr);
        output->setHfrPhase(-1);
    }
}

bool QLNMultiDevicesOutput::startPlayback(Error* error)
{
    const QList<QLNVideoOutputRef> members = outputs();
    if (members.isEmpty()) {
        setError(error, Error::make(QStringLiteral("QLNVideoOutputErrorDomain"), 2,
                                    QStringLiteral("%1 has no output").arg(name())));
        return false;
    }
    // Reset before the first member starts, since a member may ask for frames as soon as it runs.
    m_frameCount = 0;
    for (const QLNVideoOutputRef& output : members) {
        output->applyDeviceDisplayModeUsingInfoFromQLNDisplayMode(selectedDisplayMode());
        output->setDelegate(this);
        if (!output->startPlayback(error)) {
            // Stops all members, not just those before the failing one. The error is the one the
            // failing member filled in, and the group's running state and status are not touched.
            for (const QLNVideoOutputRef& started : members)
                started->stopPlaybackWithReason(QStringLiteral("group member failed to start"));
            return false;
        }
    }
    setRunning(true);
    setStatus(QLNVideoOutputStatusPlaying);
    return true;
}

void QLNMultiDevicesOutput::stopPlaybackWithReason(const QString& reason)
{
    for (const QLNVideoOutputRef& output : outputs())
        output->stopPlaybackWithReason(reason);
    setRunning(false);
    setStatus(QLNVideoOutputStatusStopped);
}

void QLNMultiDevicesOutput::videoOutputCopyNextPixelBuffer(
    QLNVideoOutput*, PixelBufferRef* pixelBuffer, const void** audioSamples, uint64_t numberOfSamples,
    SampleBufferRef* closedCaptionBuffer, SampleBufferRef* timecodeSampleBuffer,
    std::vector<QLNVANCPacketRef>* vanc, bool preroll, uint64_t outputPTS, uint64_t)
{
    // Held over the count and the pull, so two members asking at once get different, consecutive
    // frames: with two outputs asking in turn, one gets 0, 2, 4 and the other 1, 3, 5.
    std::lock_guard g(m_pullLock);
    PulledFrame frame;
    // Sample count, preroll flag and time are the asking member's; the frame number is the
    // group's. Preroll requests advance the count too.
    pullNextFrame(&frame, numberOfSamples, preroll, outputPTS, m_frameCount++);
    *pixelBuffer = std::move(frame.pixelBuffer);
    *audioSamples = frame.audioSamples;
    *closedCaptionBuffer = std::move(frame.closedCaptionBuffer);
    *timecodeSampleBuffer = std::move(frame.timecodeSampleBuffer);
    *vanc = std::move(frame.vancPackets);
}

void QLNMultiDevicesOutput::videoOutputLogMessage(QLNVideoOutput*, const QString& text, int level, bool show)
{
    // Passed on as the group's own message; the member that sent it is not named.
    logMessage(text, level, show);
}
