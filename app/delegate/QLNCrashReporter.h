#pragma once
// The crash reporter: a handler of the fatal signals that writes the signal and a backtrace into
// "Vantrel Crash.txt" of a folder (the technical-log folder), then lets the signal end the
// process as it would have. The next start finds the file, keeps it under a dated name and warns.
// Everything the handler needs is prepared by start(); it only writes.
#include <QString>

namespace app
{

class QLNCrashReporter
{
public:
    static inline const QString kReportFileName = QStringLiteral("Vantrel Crash.txt");

    // Installs the handlers, writing into folder. Answers the report a previous run left there
    // (its new, dated path), or empty when the last run ended normally.
    static QString start(const QString& folder, const QString& applicationName);
    static bool isStarted();
    // A crash for tests: a null write.
    [[noreturn]] static void crashForTesting();
};

} // namespace app
