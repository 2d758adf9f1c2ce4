/*
 * Keeps one device and the outputs made for it on request, in two lists: the device's own list for
 * those the delegate hears about, and a private list for hidden ones. Creation looks a given
 * identifier up in both before it makes anything, and a hidden output can move to the device's
 * list but not back. One mutex covers the list changes, the delegate pointer and the reported
 * flag; delegate calls and playback stops happen after it is released.
 */
#include "QLNVirtualOutputPlugin.h"

#include <QUuid>
#include <algorithm>

#include "QLNVirtualOutput.h"

QLNVirtualOutputPlugin::QLNVirtualOutputPlugin()
    : m_device(std::make_shared<QLNDevice>(QStringLiteral("Virtual Outputs"), QStringLiteral("virtualoutput"),
                                           QLNDeviceTypeVirtualOutput))
{
}

QLNVirtualOutputPlugin::~QLNVirtualOutputPlugin()
{
    stop();
}

void QLNVirtualOutputPlugin::setDelegate(QLNDeviceControllerDelegate* delegate)
{
    std::lock_guard g(m_lock);
    m_delegate = delegate;
}

QLNDeviceControllerDelegate* QLNVirtualOutputPlugin::delegate() const
{
    std::lock_guard g(m_lock);
    return m_delegate;
}

// Reports the device once in the plug-in's lifetime, however often a search runs. The flag is set
// under the lock, so two searches at once can't both report; a search without a delegate leaves it
// clear, and a later one still reports.
void QLNVirtualOutputPlugin::searchCards()
{
    QLNDeviceControllerDelegate* d = nullptr;
    {
        std::lock_guard g(m_lock);
        if (m_reported || !m_delegate)
            return;
        m_reported = true;
        d = m_delegate;
    }
    d->deviceAppeared(m_device);
}

bool QLNVirtualOutputPlugin::stop()
{
    // Hidden outputs are missing from the device's list, so they are added here or they would keep
    // running.
    QList<QLNVideoOutputRef> all = m_device->outputs();
    {
        std::lock_guard g(m_lock);
        for (const auto& o : std::as_const(m_hiddenOutputs))
            all.append(o);
    }
    for (const QLNVideoOutputRef& o : all)
        o->stopPlaybackWithReason(QStringLiteral("plug-in stopped"));
    return true;
}

QLNVideoOutputRef QLNVirtualOutputPlugin::createVirtualOutputWithName(const QString& name,
                                                                      const QString& uniqueID, bool hidden)
{
    std::shared_ptr<QLNVirtualOutput> output;
    QLNDeviceControllerDelegate* d = nullptr;
    {
        std::lock_guard g(m_lock);
        QList<QLNVideoOutputRef> listed = m_device->outputs();
        if (!uniqueID.isEmpty()) {
            // An identifier match wins over the other arguments: name and hidden are ignored for
            // an output already listed.
            for (const QLNVideoOutputRef& o : listed)
                if (o->uniqueID() == uniqueID)
                    return o;
            const auto known = std::find_if(m_hiddenOutputs.begin(), m_hiddenOutputs.end(),
                                            [&](const auto& o) { return o->uniqueID() == uniqueID; });
            if (known != m_hiddenOutputs.end()) {
                if (hidden)
                    return *known;
                // A session's hidden output asked for again as a listed one (a saved output made
                // again at launch) is listed from now on: answered hidden, no session would see it.
                output = *known;
                m_hiddenOutputs.erase(known);
                output->setHidden(false);
            }
        }
        if (!output) {
            QString outputName = name;
            if (outputName.isEmpty()) {
                QStringList names;
                for (const QLNVideoOutputRef& o : listed)
                    names << o->name();
                for (const auto& o : std::as_const(m_hiddenOutputs))
                    names << o->name();
                // The empty name forces a first pass; with "Virtual Output 1" taken by a listed or
                // hidden output, the second pass settles on "Virtual Output 2".
                for (int k = 1; outputName.isEmpty() || names.contains(outputName); ++k)
                    outputName = QStringLiteral("Virtual Output %1").arg(k);
            }
            const QString id = uniqueID.isEmpty() ? QStringLiteral("virtualoutput-") +
                                                        QUuid::createUuid().toString(QUuid::WithoutBraces)
                                                  : uniqueID;
            output = std::make_shared<QLNVirtualOutput>(outputName, id, hidden);
            if (hidden) {
                m_hiddenOutputs.append(output);
                return output;
            }
        }
        listed.append(output);
        m_device->setOutputs(listed);
        d = m_delegate;
    }
    // Called without the lock: the mutex isn't recursive, so a delegate that calls back into the
    // plug-in would otherwise deadlock.
    if (d)
        d->outputsAdded({output});
    return output;
}

QLNVideoOutputRef QLNVirtualOutputPlugin::addVideoOuputWithName(const QString& name, const QString& uniqueID,
                                                                const QVariant&, const QVariantMap&, bool)
{
    return createVirtualOutputWithName(name, uniqueID, false);
}

void QLNVirtualOutputPlugin::removeVideoOutput(const QLNVideoOutputRef& output, bool)
{
    if (!output)
        return;
    bool listed = false;
    QLNDeviceControllerDelegate* d = nullptr;
    {
        std::lock_guard g(m_lock);
        QList<QLNVideoOutputRef> outputs = m_device->outputs();
        listed = outputs.removeAll(output) > 0;
        if (listed)
            m_device->setOutputs(outputs);
        // The decrement makes the loop look at the same index again after a removal shifts the
        // rest down.
        for (qsizetype i = 0; i < m_hiddenOutputs.size(); ++i)
            if (m_hiddenOutputs.at(i) == output)
                m_hiddenOutputs.removeAt(i--);
        d = m_delegate;
    }
    output->stopPlaybackWithReason(QStringLiteral("output removed"));
    if (listed && d)
        d->outputsRemoved({output});
}
