#pragma once
// Python's plistlib as the independent reader and writer our property lists are checked against.
// Values on both sides are reduced to the same line-per-node text ("integer 5", "string <utf-8
// hex>", "real <IEEE bits>", ...), so that a difference of type (3 against 3.0) or of key order
// shows up, which QVariant's numeric equality would hide.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace plistpeer
{

// Our canonical text of a value, keys in QVariantMap order.
QString dump(const QVariant& value);

struct Result {
    bool ok = false;
    QByteArray out;      // stdout
    QString diagnostics; // stderr and exit status when not ok
};

// Runs `python3 -c script args...` and returns its output.
Result python(const QString& script, const QStringList& args = {});

// plistlib.load of each file, reduced to the canonical text (keys in file order); the texts of
// several files are separated by lines "=====". One interpreter for all: it is slow to start.
Result plistlibDump(const QStringList& paths);

} // namespace plistpeer
