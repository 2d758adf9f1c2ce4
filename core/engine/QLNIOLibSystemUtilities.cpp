/*
 * Answers questions about the host from uname, os-release text, sysconf and the scheduler's
 * affinity mask. Nothing is cached, so each call asks the system again, and a failed query shows
 * up as an empty string, false, a count of 1 or 0 bytes. The ARM test and the os-release parser
 * work on text alone; the methods that query the system pass what they read through them.
 */
#include "core/engine/QLNIOLibSystemUtilities.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <sched.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace
{
enum class Field { SysName, Release, Machine };

QString unameField(Field field)
{
    struct utsname u {
    };
    if (uname(&u) != 0)
        return QString();
    switch (field) {
    case Field::SysName:
        return QString::fromLocal8Bit(u.sysname);
    case Field::Release:
        return QString::fromLocal8Bit(u.release);
    case Field::Machine:
        return QString::fromLocal8Bit(u.machine);
    }
    return QString();
}

// One os-release value: unquoted, with the shell escapes of the format undone.
QString osReleaseValue(QString v)
{
    v = v.trimmed();
    // Only a matching pair of quotes is stripped, and the size test keeps a lone quote character
    // from counting as both ends.
    if (v.size() >= 2 && (v.front() == QLatin1Char('"') || v.front() == QLatin1Char('\'')) &&
        v.back() == v.front())
        v = v.mid(1, v.size() - 2);
    QString out;
    for (qsizetype i = 0; i < v.size(); ++i) {
        if (v[i] == QLatin1Char('\\') && i + 1 < v.size())
            ++i;
        out += v[i];
    }
    return out;
}
} // namespace

bool QLNIOLibSystemUtilities::machineNameIsARM(const QString& machine)
{
    return machine != QLatin1String("x86_64") &&
           (machine.startsWith(QLatin1String("arm")) || machine.startsWith(QLatin1String("aarch64")));
}

QString QLNIOLibSystemUtilities::machineName()
{
    return unameField(Field::Machine);
}

bool QLNIOLibSystemUtilities::isRunningOnARM()
{
    const QString machine = machineName();
    return !machine.isEmpty() && machineNameIsARM(machine);
}

bool QLNIOLibSystemUtilities::isRunningRosetta()
{
#if defined(__x86_64__) || defined(__i386__)
    return isRunningOnARM();
#else
    return false;
#endif
}

QString QLNIOLibSystemUtilities::prettyNameFromOSRelease(const QString& text)
{
    QString pretty, name, version;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // Drops lines without a key before the equals sign, and comments that happen to contain
        // one.
        if (eq <= 0 || line.trimmed().startsWith(QLatin1Char('#')))
            continue;
        const QString key = line.left(eq).trimmed();
        const QString value = osReleaseValue(line.mid(eq + 1));
        if (key == QLatin1String("PRETTY_NAME"))
            pretty = value;
        else if (key == QLatin1String("NAME"))
            name = value;
        else if (key == QLatin1String("VERSION"))
            version = value;
    }
    if (!pretty.isEmpty())
        return pretty;
    // The pattern keeps only non-empty parts, so a missing VERSION leaves no trailing space:
    // NAME=Alpine alone gives "Alpine".
    return QStringList{name, version}.filter(QRegularExpression(QStringLiteral("."))).join(QLatin1Char(' '));
}

QString QLNIOLibSystemUtilities::operatingSystemVersionString()
{
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        QFile f(QString::fromLatin1(path));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QString pretty = prettyNameFromOSRelease(QString::fromUtf8(f.readAll()));
        // A file that opens but yields no name does not end the search: the next path is tried,
        // then uname.
        if (!pretty.isEmpty())
            return pretty;
    }
    return QStringList{unameField(Field::SysName), kernelVersionString()}.join(QLatin1Char(' ')).trimmed();
}

QString QLNIOLibSystemUtilities::kernelVersionString()
{
    return unameField(Field::Release);
}

int QLNIOLibSystemUtilities::processorCount()
{
    const long n = sysconf(_SC_NPROCESSORS_CONF);
    return n > 0 ? int(n) : 1;
}

int QLNIOLibSystemUtilities::activeProcessorCount()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    // The call fails when the kernel's mask is larger than cpu_set_t; the count of online
    // processors then stands in.
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0)
            return n;
    }
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? int(online) : 1;
}

uint64_t QLNIOLibSystemUtilities::physicalMemory()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0)
        return 0;
    // Both factors are widened first, as the product can exceed a 32-bit long.
    return uint64_t(pages) * uint64_t(pageSize);
}
