#pragma once
// What the process runs on: the processor family (the device controller uses it to decide
// whether device plug-ins must carry ARM code), whether it runs translated, and the machine
// facts the diagnostics and the performance figures show.
#include <QString>
#include <cstdint>

class QLNIOLibSystemUtilities
{
public:
    // True when the machine name the kernel reports (uname) is not "x86_64" and names an ARM
    // processor ("arm..." or "aarch64"); false when uname fails.
    static bool isRunningOnARM();
    // True on an ARM machine when this program was built for x86: it then runs through a
    // binary translator (Rosetta for Linux, FEX, box64).
    static bool isRunningRosetta();
    // The machine name as uname reports it, empty when uname fails.
    static QString machineName();

    // PRETTY_NAME of /etc/os-release (falling back to /usr/lib/os-release), or
    // "<sysname> <release>" from uname when neither is readable.
    static QString operatingSystemVersionString();
    // The kernel release ("6.1.0-18-amd64").
    static QString kernelVersionString();
    // Processors configured in the machine, and those this process may run on (its affinity).
    static int processorCount();
    static int activeProcessorCount();
    // Bytes of physical memory, 0 when unknown.
    static uint64_t physicalMemory();

    // Exposed for tests: the decision of isRunningOnARM for a machine name, and PRETTY_NAME
    // (or NAME VERSION) of an os-release text, empty when it has neither.
    static bool machineNameIsARM(const QString& machine);
    static QString prettyNameFromOSRelease(const QString& text);
};
