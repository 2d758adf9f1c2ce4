#pragma once
// One numbered audio channel of a collection of channels, with its mute flag; its dictionary
// form has "isMuted" (signed) and "channelNumber" (unsigned).
#include <QObject>
#include <QVariantMap>

class Channel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(qint64 isMuted READ isMuted WRITE setIsMuted NOTIFY isMutedChanged)
    Q_PROPERTY(quint64 channelNumber READ channelNumber WRITE setChannelNumber NOTIFY channelNumberChanged)

public:
    explicit Channel(QObject* parent = nullptr) : QObject(parent) {}
    // A default channel, then the keys that are present.
    explicit Channel(const QVariantMap& dictionary, QObject* parent = nullptr);
    QVariantMap dictionary() const;
    QString channelNumberAsString() const { return QString::number(m_channelNumber); }
    qint64 isMuted() const { return m_isMuted; }
    void setIsMuted(qint64 muted);
    quint64 channelNumber() const { return m_channelNumber; }
    void setChannelNumber(quint64 number);

signals:
    void isMutedChanged();
    void channelNumberChanged();

private:
    qint64 m_isMuted = 0;
    quint64 m_channelNumber = 0;
};
