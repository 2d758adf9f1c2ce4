#pragma once
// One warning about a source recording to a destination: its text and a type code. A value.
#include <QString>
#include <cstdint>

class WarningMessage
{
public:
    WarningMessage() = default;
    WarningMessage(QString message, int32_t warningType) : m_message(std::move(message)), m_type(warningType)
    {
    }

    QString message() const { return m_message; }
    void setMessage(const QString& message) { m_message = message; }
    int32_t warningMessageType() const { return m_type; }
    void setWarningMessageType(int32_t type) { m_type = type; }
    bool operator==(const WarningMessage&) const = default;

private:
    QString m_message;
    int32_t m_type = 0;
};
