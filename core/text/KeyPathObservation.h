#pragma once
// Observing several properties of one object at once, as the platform's key-value observation
// registers an observer for a list of key paths. A key path here is a Q_PROPERTY with a notify
// signal; the observer's method is connected to each of those signals.
#include <QMetaMethod>
#include <QObject>
#include <QStringList>

// Connects the notify signal of each named property of `object` to `method` of `observer`, with
// the same connection type for all. A name without a notifying property is skipped with a
// warning. Answers how many were connected.
int addObserver(QObject* object, QObject* observer, const QStringList& keyPaths, const QMetaMethod& method,
                Qt::ConnectionType type = Qt::AutoConnection);
// Disconnects the notify signals of the named properties from every method of `observer`.
void removeObserver(QObject* object, QObject* observer, const QStringList& keyPaths);
