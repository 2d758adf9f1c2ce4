/*
 * Checks the two text-only helpers against fixed tables, and the methods that query the host
 * against each other or against loose bounds, so that the results do not depend on one particular
 * machine.
 */
#include "core/engine/QLNIOLibSystemUtilities.h"

#include <gtest/gtest.h>

TEST(QLNIOLibSystemUtilities, MachineNamesOfARMProcessors)
{
    const std::pair<const char*, bool> cases[] = {
        {"x86_64", false}, {"i686", false},    {"aarch64", true}, {"arm64", true},
        {"armv7l", true},  {"riscv64", false}, {"", false},
    };
    for (const auto& [machine, arm] : cases)
        EXPECT_EQ(QLNIOLibSystemUtilities::machineNameIsARM(QString::fromLatin1(machine)), arm) << machine;

    // Holds on any processor, since both sides start from the same uname machine name.
    EXPECT_EQ(QLNIOLibSystemUtilities::isRunningOnARM(),
              QLNIOLibSystemUtilities::machineNameIsARM(QLNIOLibSystemUtilities::machineName()));
#if defined(__x86_64__)
    EXPECT_EQ(QLNIOLibSystemUtilities::isRunningRosetta(), QLNIOLibSystemUtilities::isRunningOnARM());
#else
    EXPECT_FALSE(QLNIOLibSystemUtilities::isRunningRosetta());
#endif
}

TEST(QLNIOLibSystemUtilities, PrettyNameOfAnOSReleaseText)
{
    // The second row has no PRETTY_NAME, so NAME and the single-quoted VERSION are joined; the
    // third has escaped quotes inside a quoted value.
    const std::pair<const char*, const char*> cases[] = {
        {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nVERSION_ID=\"12\"\n",
         "Debian GNU/Linux 12 (bookworm)"},
        {"# comment\nNAME=Fedora\nVERSION='39 (Workstation)'\n", "Fedora 39 (Workstation)"},
        {"PRETTY_NAME=\"Say \\\"hi\\\"\"", "Say \"hi\""},
        {"NAME=Alpine", "Alpine"},
        {"garbage without equals", ""},
        {"", ""},
    };
    for (const auto& [text, pretty] : cases)
        EXPECT_EQ(QLNIOLibSystemUtilities::prettyNameFromOSRelease(QString::fromLatin1(text)),
                  QString::fromLatin1(pretty))
            << text;
}

TEST(QLNIOLibSystemUtilities, MachineFactsArePlausible)
{
    EXPECT_FALSE(QLNIOLibSystemUtilities::operatingSystemVersionString().isEmpty());
    EXPECT_FALSE(QLNIOLibSystemUtilities::kernelVersionString().isEmpty());
    EXPECT_GE(QLNIOLibSystemUtilities::processorCount(), 1);
    EXPECT_GE(QLNIOLibSystemUtilities::activeProcessorCount(), 1);
    // An affinity mask can only narrow the set of configured processors.
    EXPECT_LE(QLNIOLibSystemUtilities::activeProcessorCount(), QLNIOLibSystemUtilities::processorCount());
    // 64 << 20 is 67108864 bytes, or 64 MiB; the bound also rules out the 0 that stands for
    // unknown.
    EXPECT_GT(QLNIOLibSystemUtilities::physicalMemory(), uint64_t(64) << 20);
}
