#pragma once
// What the program's information list would say about it: its name, versions, identifier and
// download page. These are build constants; tests make others (a build without a short version,
// a beta build, a duplicated application's identifier).
#include <QString>

struct QLNBundleInfo {
    QString name;               // CFBundleName
    QString shortVersionString; // CFBundleShortVersionString ("3.1", "3.1b4")
    QString version;            // CFBundleVersion, the build version
    QString identifier;         // CFBundleIdentifier
    QString applicationDownloadURL;
    QString crashReporterIdentifier;
    QString crashReporterBetaIdentifier;

    // The build's own constants.
    static QLNBundleInfo mainBundle();
};
