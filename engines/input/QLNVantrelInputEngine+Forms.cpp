// The session and user-defaults dictionaries, REST and pasteboard forms, warnings, the log and
// the performance figures.
// (Placeholder definitions until the forms concern is built.)
#include "core/tokens/QLNToken.h"
#include "engines/frames/QLNEnginesLog.h"
#include "engines/input/QLNVantrelInputEngine.h"
#include "engines/input/QLNVantrelInputEngineRecorder.h"

namespace engines
{

void QLNVantrelInputEngine::restoreFromEngineDictionary(const QVariantMap& d)
{
    setInputUniqueID(d.value(QStringLiteral("InputUniqueID")).toString());
    setInputDisplayName(d.value(QStringLiteral("InputDisplayName")).toString());
    setCustomInputDisplayName(d.value(QStringLiteral("CustomDisplayName")).toString());
    if (d.contains(QStringLiteral("InputDeviceType")))
        setDeviceType(d.value(QStringLiteral("InputDeviceType")).toInt());
    const QString absolute = d.value(QStringLiteral("TimeStampedFramesAbsoluteFilePath")).toString();
    if (!absolute.isEmpty())
        setTimeStampedFramesURL(QUrl::fromLocalFile(absolute));
}

QVariantMap QLNVantrelInputEngine::dictionaryRepresentation() const
{
    QVariantMap d;
    if (const QString name = displayName(); !name.isEmpty())
        d.insert(QStringLiteral("DisplayName"), name);
    if (const QString custom = customInputDisplayName(); !custom.isEmpty())
        d.insert(QStringLiteral("CustomDisplayName"), custom);
    d.insert(QStringLiteral("Enabled"), isEnabled());
    if (const QString id = inputUniqueID(); !id.isEmpty())
        d.insert(QStringLiteral("InputUniqueID"), id);
    if (const QUrl url = timeStampedFramesURL(); url.isValid())
        d.insert(QStringLiteral("TimeStampedFramesAbsoluteFilePath"), url.toLocalFile());
    if (const QString name = inputDisplayName(); !name.isEmpty())
        d.insert(QStringLiteral("InputDisplayName"), name);
    d.insert(QStringLiteral("InputDeviceType"), qlonglong(deviceType()));
    return d;
}

QVariantMap QLNVantrelInputEngine::userDefaultsDictionaryRepresentation() const
{
    return {};
}

void QLNVantrelInputEngine::updateUserDefaults() {}

QStringList QLNVantrelInputEngine::writableTypesForPasteboard() const
{
    return {QStringLiteral("application/x-com.quillonmedia.vantrel.inputType")};
}

QVariantMap QLNVantrelInputEngine::pasteboardPropertyListForType(const QString&) const
{
    return {};
}

QVariantMap QLNVantrelInputEngine::JSONDescription() const
{
    return {};
}

void QLNVantrelInputEngine::addWarning(const QString& warning)
{
    {
        std::lock_guard g(m_warningsLock);
        m_warnings.append(warning);
    }
    emit warningsChanged();
}

void QLNVantrelInputEngine::insertWarnings(const QStringList&, const QLNIndexSet&) {}

void QLNVantrelInputEngine::removeWarningsAtIndexes(const QLNIndexSet&) {}

void QLNVantrelInputEngine::clearWarnings()
{
    {
        std::lock_guard g(m_warningsLock);
        m_warnings.clear();
    }
    emit warningsChanged();
}

QStringList QLNVantrelInputEngine::warnings() const
{
    std::lock_guard g(m_warningsLock);
    return m_warnings;
}

bool QLNVantrelInputEngine::hasWarnings() const
{
    std::lock_guard g(m_warningsLock);
    return !m_warnings.isEmpty();
}

QString QLNVantrelInputEngine::warningString() const
{
    std::lock_guard g(m_warningsLock);
    return m_warnings.join(QLatin1Char('\n'));
}

void QLNVantrelInputEngine::logMessage(const QString& text, int64_t level, bool show)
{
    engines::logMessage(text, level, show);
}

void QLNVantrelInputEngine::logMessage(const QString& text, int32_t, const QString&, int64_t level, bool show)
{
    engines::logMessage(text, level, show);
}

void QLNVantrelInputEngine::fileHandleFailedToWriteData(QLNFileHandle*, const QByteArray&,
                                                        const QString& errorMessage)
{
    logMessage(QStringLiteral("%1 %2").arg(displayName(), errorMessage), 0, true);
}

void QLNVantrelInputEngine::updatePerformanceIndicatorValues() {}

void QLNVantrelInputEngine::clearPerformancePeakValues() {}

QVariantMap QLNVantrelInputEngine::performanceIndicatorValues() const
{
    return {};
}

void QLNVantrelInputEngine::setPerformanceIndicatorValues(const QVariantMap&) {}

double QLNVantrelInputEngine::inputPerformance() const
{
    return 0;
}

void QLNVantrelInputEngine::setInputPerformance(double) {}

double QLNVantrelInputEngine::encoderBuffer() const
{
    return 0;
}

double QLNVantrelInputEngine::encoding() const
{
    return 0;
}

double QLNVantrelInputEngine::writeBuffer() const
{
    return 0;
}

double QLNVantrelInputEngine::writing() const
{
    return 0;
}

double QLNVantrelInputEngine::writeNeeded() const
{
    return 0;
}

QString QLNVantrelInputEngine::engineShortDescription() const
{
    return displayName();
}

QDateTime QLNVantrelInputEngine::recordedFileLastModificationDate() const
{
    return {};
}

QVariantList QLNVantrelInputEngine::subDevices() const
{
    return {};
}

bool QLNVantrelInputEngine::isHFR() const
{
    return deviceType() == 14;
}

int QLNVantrelInputEngine::podIndex() const
{
    return -1;
}

QString QLNVantrelInputEngine::stringValueWithTokens(const QVariantList& tokens,
                                                     const QString& timecodeString,
                                                     const QString& destinationName,
                                                     const QString& recordingName, const QDateTime&,
                                                     bool validFileName, const QString& AVPresetName,
                                                     uint64_t counter) const
{
    QLNTokenValues v;
    const QLNVideoInputRef input = selectedInputRef();
    v.sourceName = input ? input->name() : displayName();
    v.inputName = displayName();
    v.destinationName = destinationName;
    v.recordingName = recordingName;
    v.AVPresetName = AVPresetName;
    v.timecodeString = timecodeString;
    v.counter = counter;
    return QLNToken::stringValueWithTokens(tokens, v, validFileName);
}

void QLNVantrelInputEngine::logAliveVideoFrames() const {}

void QLNVantrelInputEngine::simulateReadingIssues() {}

void QLNVantrelInputEngine::printInfo() const {}

} // namespace engines
