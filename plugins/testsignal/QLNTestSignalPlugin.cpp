/*
 * Creates the single device and its inputs on the first search and keeps them until the plug-in is
 * destroyed. The delegate is optional: with one set, it can supply the input count and is told
 * about the device; without one, the search still fills devices().
 */
#include "QLNTestSignalPlugin.h"

#include "QLNTestSignalInput.h"

QLNTestSignalPlugin::QLNTestSignalPlugin() = default;

QLNTestSignalPlugin::~QLNTestSignalPlugin()
{
    // The inputs are shared pointers that others may still hold, so releasing the device here need
    // not end their capture.
    stop();
}

QList<QLNDeviceRef> QLNTestSignalPlugin::devices() const
{
    return m_device ? QList<QLNDeviceRef>{m_device} : QList<QLNDeviceRef>{};
}

int QLNTestSignalPlugin::numberOfInputs() const
{
    bool ok = false;
    int n = 0;
    if (m_delegate)
        if (const std::optional<QVariantMap> options = m_delegate->searchOptionsForDeviceType(deviceType()))
            n = options->value(QStringLiteral("numberOfInputs")).toInt(&ok);
    // A missing, non-numeric, zero or negative value falls through to the next source: option 0
    // with environment value 20 gives 20, capped to 16.
    if (!ok || n <= 0)
        n = qEnvironmentVariableIntValue("VANTREL_TESTSIGNAL_INPUTS", &ok);
    if (!ok || n <= 0)
        n = kDefaultNumberOfInputs;
    return std::min(n, kMaximumNumberOfInputs);
}

void QLNTestSignalPlugin::searchCards()
{
    if (m_device)
        return; // found once; its inputs stay for the life of the plug-in
    m_device = std::make_shared<QLNDevice>(QStringLiteral("Test Signal"), QStringLiteral("testsignal"),
                                           deviceType());
    QList<QLNVideoInputRef> inputs;
    for (int i = 0; i < numberOfInputs(); ++i)
        inputs.append(std::make_shared<QLNTestSignalInput>(i));
    m_device->setInputs(inputs);
    if (m_delegate) {
        m_delegate->logMessage(QStringLiteral("Test Signal: %1 inputs").arg(inputs.size()), 2, false);
        m_delegate->deviceAppeared(m_device);
    }
}

bool QLNTestSignalPlugin::stop()
{
    if (m_device)
        for (const QLNVideoInputRef& input : m_device->inputs())
            input->stopCaptureWithReason(QStringLiteral("plug-in stopped"));
    return true;
}
