/*
 * Reduces a QVariant tree, and a plist file as Python's plistlib reads it, to the same
 * line-per-node text, so that tests can compare the two as strings. One walker is the C++
 * dumpInto, the other the Python in kDumpScript, which plistlibDump runs through python and
 * peer::runTool. The two must stay in step: a change to the wording or order of lines in one needs
 * the same change in the other.
 */
#include "PlistPeer.h"

#include "platform/testing/PeerTools.h"

#include <QDateTime>
#include <bit>
#include <cmath>

namespace plistpeer
{
namespace
{

// Walks depth first and writes a container's size before its children, so the nesting can be told
// from flat lines: [[], 1] gives "array 2", "array 0", "integer 1".
void dumpInto(const QVariant& v, QStringList& out)
{
    switch (v.typeId()) {
    case QMetaType::QVariantMap: {
        const QVariantMap m = v.toMap();
        out << QStringLiteral("dict %1").arg(m.size());
        for (auto it = m.begin(); it != m.end(); ++it) {
            // Hex keeps a line break inside a key or string from looking like a new node.
            out << QStringLiteral("key ") + QString::fromLatin1(it.key().toUtf8().toHex());
            dumpInto(it.value(), out);
        }
        return;
    }
    case QMetaType::QVariantList: {
        const QVariantList l = v.toList();
        out << QStringLiteral("array %1").arg(l.size());
        for (const QVariant& x : l)
            dumpInto(x, out);
        return;
    }
    case QMetaType::Bool:
        out << (v.toBool() ? QStringLiteral("true") : QStringLiteral("false"));
        return;
    case QMetaType::Int:
    case QMetaType::LongLong:
        out << QStringLiteral("integer %1").arg(v.toLongLong());
        return;
    // Unsigned values have their own branch because 18446744073709551615 does not fit a signed
    // 64-bit integer.
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        out << QStringLiteral("integer %1").arg(v.toULongLong());
        return;
    case QMetaType::Double: {
        const double d = v.toDouble();
        // Printing the bits tells -0.0 from 0.0; NaN is written by name, since many bit patterns
        // mean NaN.
        out << (std::isnan(d) ? QStringLiteral("real nan")
                              : QStringLiteral("real %1").arg(std::bit_cast<qint64>(d)));
        return;
    }
    case QMetaType::QString:
        out << QStringLiteral("string ") + QString::fromLatin1(v.toString().toUtf8().toHex());
        return;
    case QMetaType::QByteArray:
        out << QStringLiteral("data ") + QString::fromLatin1(v.toByteArray().toHex());
        return;
    case QMetaType::QDateTime:
        out << QStringLiteral("date %1").arg(v.toDateTime().toSecsSinceEpoch());
        return;
    // An invalid QVariant lands here too and gives "unexpected " with no type name, so failed
    // reads can be dumped as well.
    default:
        out << QStringLiteral("unexpected %1").arg(QString::fromLatin1(v.typeName()));
    }
}

// bool is tested before int because Python's bool is a subclass of int and True would print as
// "integer 1". An unknown type raises, which ends the script with a failing exit code.
const char* kDumpScript = R"PY(
import calendar, datetime, plistlib, struct, sys

def dump(v, out):
    if isinstance(v, dict):
        out.append("dict %d" % len(v))
        for k, x in v.items():
            out.append("key " + k.encode("utf-8").hex())
            dump(x, out)
    elif isinstance(v, list):
        out.append("array %d" % len(v))
        for x in v:
            dump(x, out)
    elif isinstance(v, bool):
        out.append("true" if v else "false")
    elif isinstance(v, int):
        out.append("integer %d" % v)
    elif isinstance(v, float):
        out.append("real nan" if v != v else "real %d" % struct.unpack("<q", struct.pack("<d", v))[0])
    elif isinstance(v, str):
        out.append("string " + v.encode("utf-8").hex())
    elif isinstance(v, bytes):
        out.append("data " + v.hex())
    elif isinstance(v, datetime.datetime):
        out.append("date %d" % calendar.timegm(v.utctimetuple()))
    else:
        raise TypeError(type(v))

dumps = []
for path in sys.argv[1:]:
    with open(path, "rb") as f:
        out = []
        dump(plistlib.load(f, fmt=plistlib.FMT_XML), out)
        dumps.append("\n".join(out))
sys.stdout.write("\n=====\n".join(dumps))
)PY";

} // namespace

QString dump(const QVariant& value)
{
    QStringList out;
    dumpInto(value, out);
    return out.join(QLatin1Char('\n'));
}

Result python(const QString& script, const QStringList& args)
{
    const peer::ToolRun run =
        peer::runTool(QStringLiteral("python3"), QStringList{QStringLiteral("-c"), script} + args, 120000);
    Result r;
    r.out = run.out;
    // runTool gives exit code -1 for a program that cannot start, is killed or times out, so those
    // count as failures here too.
    r.ok = run.exitCode == 0;
    if (!r.ok)
        r.diagnostics = QStringLiteral("exit %1: %2").arg(run.exitCode).arg(QString::fromUtf8(run.err));
    return r;
}

Result plistlibDump(const QStringList& paths)
{
    return python(QString::fromLatin1(kDumpScript), paths);
}

} // namespace plistpeer
