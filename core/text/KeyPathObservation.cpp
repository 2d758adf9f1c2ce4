#include "core/text/KeyPathObservation.h"

#include <QMetaProperty>
#include <QtDebug>

namespace
{
QMetaMethod notifySignal(const QObject* object, const QString& keyPath)
{
    const QMetaObject* meta = object->metaObject();
    const int index = meta->indexOfProperty(keyPath.toUtf8().constData());
    return index < 0 ? QMetaMethod() : meta->property(index).notifySignal();
}
} // namespace

int addObserver(QObject* object, QObject* observer, const QStringList& keyPaths, const QMetaMethod& method,
                Qt::ConnectionType type)
{
    if (!object || !observer || !method.isValid())
        return 0;
    int connected = 0;
    for (const QString& keyPath : keyPaths) {
        const QMetaMethod signal = notifySignal(object, keyPath);
        if (!signal.isValid()) {
            qWarning().noquote() << object->metaObject()->className() << "has no observable property"
                                 << keyPath;
            continue;
        }
        if (QObject::connect(object, signal, observer, method, type))
            ++connected;
    }
    return connected;
}

void removeObserver(QObject* object, QObject* observer, const QStringList& keyPaths)
{
    if (!object || !observer)
        return;
    for (const QString& keyPath : keyPaths) {
        const QMetaMethod signal = notifySignal(object, keyPath);
        if (signal.isValid())
            QObject::disconnect(object, signal, observer, QMetaMethod());
    }
}
