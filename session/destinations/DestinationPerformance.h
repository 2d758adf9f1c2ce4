/*
 * Keeps the latest display values of one source and tells listeners when one of them changes. The
 * setters all go through the private set, which drops equal values, stores a new one and then
 * emits the single shared signal changed. As that signal carries no argument, a listener has to
 * read back the properties it shows. The remaining space has accessors but no Q_PROPERTY, yet
 * setting it emits changed as well.
 */
#pragma once
// The speed and buffer figures of one source recording to a destination, the write speed its
// recording needs and the text of the space and time left on the destination's volume. A display
// model: every property has a change signal. Main thread.
#include <QColor>
#include <QObject>
#include <QString>

class DestinationPerformance : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString sourceUniqueID READ sourceUniqueID WRITE setSourceUniqueID NOTIFY changed)
    Q_PROPERTY(QString displayName READ displayName WRITE setDisplayName NOTIFY changed)
    Q_PROPERTY(QString audioVideoPresetDisplayName READ audioVideoPresetDisplayName WRITE
                   setAudioVideoPresetDisplayName NOTIFY changed)
    Q_PROPERTY(QString fileWritersRequiredSpeedAsString READ fileWritersRequiredSpeedAsString WRITE
                   setFileWritersRequiredSpeedAsString NOTIFY changed)
    Q_PROPERTY(double fileWritersSpeed READ fileWritersSpeed WRITE setFileWritersSpeed NOTIFY changed)
    Q_PROPERTY(double fileWritersBuffer READ fileWritersBuffer WRITE setFileWritersBuffer NOTIFY changed)
    Q_PROPERTY(double encoderSpeed READ encoderSpeed WRITE setEncoderSpeed NOTIFY changed)
    Q_PROPERTY(double encoderBuffer READ encoderBuffer WRITE setEncoderBuffer NOTIFY changed)
    Q_PROPERTY(double fileWritersRequiredSpeed READ fileWritersRequiredSpeed WRITE setFileWritersRequiredSpeed
                   NOTIFY changed)
    Q_PROPERTY(bool hasWarningMessage READ hasWarningMessage WRITE setHasWarningMessage NOTIFY changed)
    Q_PROPERTY(bool showFileWriterSpeed READ showFileWriterSpeed WRITE setShowFileWriterSpeed NOTIFY changed)
    Q_PROPERTY(bool showRecordStatus READ showRecordStatus WRITE setShowRecordStatus NOTIFY changed)

public:
    // The remaining-space text with its colour (none until the first volume reading).
    struct RemainingSpace {
        // Empty until a first value is set, which lets a reader tell "not measured yet" from
        // "N/A".
        QString string;
        QColor color;
        // Used by set, so a new colour with the same text still counts as a change.
        bool operator==(const RemainingSpace&) const = default;
    };

    using QObject::QObject;

    // Figures back to 0 and the required speed to "N/A".
    void clearValues();
    // Figures to -1 (none seen yet), the required speed to "N/A", no warning.
    void clearPeakValues();

    QString sourceUniqueID() const { return m_sourceUniqueID; }
    void setSourceUniqueID(const QString& v) { set(m_sourceUniqueID, v); }
    QString displayName() const { return m_displayName; }
    void setDisplayName(const QString& v) { set(m_displayName, v); }
    QString audioVideoPresetDisplayName() const { return m_presetDisplayName; }
    void setAudioVideoPresetDisplayName(const QString& v) { set(m_presetDisplayName, v); }
    QString fileWritersRequiredSpeedAsString() const { return m_requiredSpeedText; }
    // Independent of the number: setting one does not update the other, so a caller has to set
    // both to keep them in step.
    void setFileWritersRequiredSpeedAsString(const QString& v) { set(m_requiredSpeedText, v); }
    RemainingSpace remainingSpaceDescription() const { return m_remainingSpace; }
    void setRemainingSpaceDescription(const RemainingSpace& v) { set(m_remainingSpace, v); }
    double fileWritersSpeed() const { return m_fileWritersSpeed; }
    void setFileWritersSpeed(double v) { set(m_fileWritersSpeed, v); }
    double fileWritersBuffer() const { return m_fileWritersBuffer; }
    void setFileWritersBuffer(double v) { set(m_fileWritersBuffer, v); }
    double encoderSpeed() const { return m_encoderSpeed; }
    void setEncoderSpeed(double v) { set(m_encoderSpeed, v); }
    double encoderBuffer() const { return m_encoderBuffer; }
    void setEncoderBuffer(double v) { set(m_encoderBuffer, v); }
    // Megabytes per second.
    double fileWritersRequiredSpeed() const { return m_requiredSpeed; }
    void setFileWritersRequiredSpeed(double v) { set(m_requiredSpeed, v); }
    bool hasWarningMessage() const { return m_hasWarningMessage; }
    void setHasWarningMessage(bool v) { set(m_hasWarningMessage, v); }
    bool showFileWriterSpeed() const { return m_showFileWriterSpeed; }
    void setShowFileWriterSpeed(bool v) { set(m_showFileWriterSpeed, v); }
    bool showRecordStatus() const { return m_showRecordStatus; }
    void setShowRecordStatus(bool v) { set(m_showRecordStatus, v); }

signals:
    void changed();

private:
    // Stores before it emits, so a slot that reads the property back gets the new value. The
    // comparison is exact, also for doubles: with 5 stored, setting 5 is silent and setting 5.001
    // emits. Both arguments must have the same type T, or deduction fails.
    template <typename T> void set(T& member, const T& value)
    {
        if (member == value)
            return;
        member = value;
        emit changed();
    }
    // Writes the value to the five numbers and "N/A" to the required speed text; names, flags and
    // remaining space stay. Each value that differs emits on its own: on a new object, -1 gives
    // five signals, as the text is already "N/A".
    void setFigures(double value);

    QString m_sourceUniqueID;
    QString m_displayName;
    QString m_presetDisplayName;
    // Same text as setFigures writes, so clearValues on a new object changes nothing and stays
    // silent.
    QString m_requiredSpeedText = QStringLiteral("N/A");
    RemainingSpace m_remainingSpace;
    double m_fileWritersSpeed = 0;
    double m_fileWritersBuffer = 0;
    double m_encoderSpeed = 0;
    double m_encoderBuffer = 0;
    double m_requiredSpeed = 0;
    bool m_hasWarningMessage = false;
    // The only flag that starts true: the writer speed is shown until someone turns it off.
    bool m_showFileWriterSpeed = true;
    bool m_showRecordStatus = false;
};
