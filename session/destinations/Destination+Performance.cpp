// The performance records and warning lists a destination keeps per source, and the text of the
// space and recording time left on its volume.
#include <QStorageInfo>
#include <cmath>
#include <memory>

#include "platform/devices/QLNTimeFormatter.h"
#include "platform/foundation/Dispatch.h"
#include "session/destinations/Destination.h"

DestinationPerformance*
Destination::createDestinationPerformanceForSourceUniqueID(const QString& sourceUniqueID)
{
    auto it = m_performances.find(sourceUniqueID);
    if (it != m_performances.end())
        return it->second.get();
    auto record = std::make_shared<DestinationPerformance>();
    record->setSourceUniqueID(sourceUniqueID);
    record->setDisplayName(displayName().value_or(QString()));
    record->setAudioVideoPresetDisplayName(audioVideoPresetDisplayName());
    return m_performances.emplace(sourceUniqueID, std::move(record)).first->second.get();
}

void Destination::setEncoderBufferValue(double value, const QString& sourceUniqueID)
{
    createDestinationPerformanceForSourceUniqueID(sourceUniqueID)->setEncoderBuffer(value);
}

void Destination::setEncoderSpeedValue(double value, const QString& sourceUniqueID)
{
    createDestinationPerformanceForSourceUniqueID(sourceUniqueID)->setEncoderSpeed(value);
}

void Destination::setFileWritersBufferValue(double value, const QString& sourceUniqueID)
{
    createDestinationPerformanceForSourceUniqueID(sourceUniqueID)->setFileWritersBuffer(value);
}

void Destination::setFileWritersSpeedValue(double value, const QString& sourceUniqueID)
{
    createDestinationPerformanceForSourceUniqueID(sourceUniqueID)->setFileWritersSpeed(value);
}

QString Destination::requiredSpeedText(double megabytesPerSecond)
{
    // Toward zero at the hundredths; the tiny bias keeps 0.29 (28.999... hundredths) at 0.29.
    const double hundredths = std::trunc(megabytesPerSecond * 100.0 + 1e-7);
    QString number = QString::number(hundredths / 100.0, 'f', 2);
    while (number.endsWith(QLatin1Char('0')))
        number.chop(1);
    if (number.endsWith(QLatin1Char('.')))
        number.chop(1);
    return number + QStringLiteral(" MB/s");
}

void Destination::setFileWritersRequiredSpeedValue(double value, const QString& sourceUniqueID)
{
    if (!(value > 0))
        return;
    DestinationPerformance* record = createDestinationPerformanceForSourceUniqueID(sourceUniqueID);
    record->setFileWritersRequiredSpeedAsString(requiredSpeedText(value));
    record->setFileWritersRequiredSpeed(value);
}

void Destination::updateShowingFileWriterSpeedForDestinationPerformanceWithSourceUniqueID(
    const QString& sourceUniqueID)
{
    createDestinationPerformanceForSourceUniqueID(sourceUniqueID)
        ->setShowFileWriterSpeed(editWhileIngestType() == 0);
}

void Destination::showPerformanceDestinationRecordStatus(bool show, const QString& sourceUniqueID)
{
    createDestinationPerformanceForSourceUniqueID(sourceUniqueID)->setShowRecordStatus(show);
}

void Destination::clearPerformanceValuesWithSourceUniqueID(const QString& sourceUniqueID)
{
    if (auto it = m_performances.find(sourceUniqueID); it != m_performances.end())
        it->second->clearValues();
}

void Destination::clearPerformancePeakValuesWithSourceUniqueID(const QString& sourceUniqueID)
{
    if (auto it = m_performances.find(sourceUniqueID); it != m_performances.end())
        it->second->clearPeakValues();
}

void Destination::clearPerformancePeakValues()
{
    for (auto& [id, record] : m_performances)
        record->clearPeakValues();
}

void Destination::addWarningMessage(const WarningMessage& message, const QString& sourceUniqueID)
{
    m_warnings[sourceUniqueID].append(message);
    createDestinationPerformanceForSourceUniqueID(sourceUniqueID)->setHasWarningMessage(true);
}

void Destination::clearWarningMessagesForSourceWithUniqueID(const QString& sourceUniqueID)
{
    m_warnings.erase(sourceUniqueID);
    if (auto it = m_performances.find(sourceUniqueID); it != m_performances.end())
        it->second->setHasWarningMessage(false);
}

bool Destination::hasWarningMessagesForSourceUniqueID(const QString& sourceUniqueID) const
{
    auto it = m_warnings.find(sourceUniqueID);
    return it != m_warnings.end() && !it->second.isEmpty();
}

std::optional<WarningMessage>
Destination::lastWarningMessageForSourceUniqueID(const QString& sourceUniqueID) const
{
    auto it = m_warnings.find(sourceUniqueID);
    if (it == m_warnings.end() || it->second.isEmpty())
        return std::nullopt;
    return it->second.last();
}

DestinationPerformance::RemainingSpace Destination::remainingSpaceText(double freeBytes, double totalBytes,
                                                                       double requiredSpeed)
{
    // Below one gigabyte before rounding (999,999,999 bytes is not "1 GB"), else rounded.
    const double gigabytes = freeBytes / 1000000000.0;
    QString text = gigabytes < 1 ? QStringLiteral(" < 1 GB")
                                 : QStringLiteral("%1 GB").arg(qint64(std::round(gigabytes)));

    // A volume that reports no size counts as full rather than dividing by zero.
    const double percentFree = totalBytes > 0 ? 100.0 / totalBytes * freeBytes : 0;
    QColor color = QColor::fromRgbF(0.8f, 0.8f, 0.8f, 1.0f);
    if (percentFree <= 10)
        color = QColor(Qt::red);
    else if (percentFree <= 20)
        color = QColor::fromRgbF(1.0f, 0.5f, 0.0f, 1.0f); // orange

    if (freeBytes > 0 && requiredSpeed > 0) {
        const double secondsLeft = freeBytes / (requiredSpeed * 1000000.0);
        if (secondsLeft > 86400) {
            text += QStringLiteral(" ( > 24h)");
        } else {
            QLNTimeFormatter formatter;
            formatter.setFormat(QLNTimeFormatter::Duration);
            text += QStringLiteral(" (%1)").arg(formatter.stringForSeconds(secondsLeft));
        }
    }
    return {text, color};
}

void Destination::displayStorageRemainingInfosWithDict(const std::optional<QVariantMap>& attributes)
{
    if (!attributes) {
        for (auto& [id, record] : m_performances)
            record->setRemainingSpaceDescription({QStringLiteral("N/A"), QColor(Qt::red)});
        return;
    }
    const double freeBytes = attributes->value(QStringLiteral("NSFileSystemFreeSize")).toDouble();
    const double totalBytes = attributes->value(QStringLiteral("NSFileSystemSize")).toDouble();
    for (auto& [id, record] : m_performances)
        record->setRemainingSpaceDescription(
            remainingSpaceText(freeBytes, totalBytes, record->fileWritersRequiredSpeed()));
}

void Destination::updateRemainingDiskSpace()
{
    const QString path = destinationPath();
    std::weak_ptr<Destination*> self = m_self;
    dispatch::global()->async([path, self] {
        std::optional<QVariantMap> attributes;
        const QStorageInfo info(path);
        if (info.isValid() && info.isReady())
            attributes = QVariantMap{{QStringLiteral("NSFileSystemSize"), info.bytesTotal()},
                                     {QStringLiteral("NSFileSystemFreeSize"), info.bytesAvailable()}};
        dispatch::main()->async([self, attributes] {
            const std::shared_ptr<Destination*> alive = self.lock();
            if (!alive)
                return;
            Destination* d = *alive;
            d->setAttributesOfFileSystem(attributes.value_or(QVariantMap()));
            d->displayStorageRemainingInfosWithDict(attributes);
        });
    });
}
