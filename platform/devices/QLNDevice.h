#pragma once
// A piece of hardware (a card, a test-signal generator) as its plug-in reports it: its inputs and
// outputs. The lists change on the plug-in's thread; readers get copies.
#include <QList>
#include <QObject>
#include <memory>
#include <mutex>

#include "platform/devices/QLNVideoInput.h"
#include "platform/devices/QLNVideoOutput.h"

class QLNDevice : public QObject
{
    Q_OBJECT

public:
    QLNDevice(QString name, QString uniqueID, int64_t deviceType, QObject* parent = nullptr);

    QString name() const { return m_name; }
    QString uniqueID() const { return m_uniqueID; }
    int64_t deviceType() const { return m_deviceType; }
    QList<QLNVideoInputRef> inputs() const;
    QList<QLNVideoOutputRef> outputs() const;
    void setInputs(const QList<QLNVideoInputRef>& inputs);
    void setOutputs(const QList<QLNVideoOutputRef>& outputs);

signals:
    void inputsChanged();
    void outputsChanged();

private:
    const QString m_name;
    const QString m_uniqueID;
    const int64_t m_deviceType;
    mutable std::mutex m_lock;
    QList<QLNVideoInputRef> m_inputs;
    QList<QLNVideoOutputRef> m_outputs;
};

using QLNDeviceRef = std::shared_ptr<QLNDevice>;
