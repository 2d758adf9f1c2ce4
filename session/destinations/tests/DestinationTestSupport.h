#pragma once
// Peer scripts and plist fixtures of the destination tests.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>

#include "platform/foundation/PropertyList.h"
#include "platform/testing/TestStrings.h"

namespace destinationtest
{

// Runs a script of the test data folder with Debian's Python; its standard output, or a failure.
inline QByteArray runPeer(const QString& script, const QStringList& args, bool* ok)
{
    QProcess py;
    py.start(q("/usr/bin/python3"), QStringList{QDir(q(VANTREL_TEST_DATA_DIR)).filePath(script)} + args);
    *ok = py.waitForFinished(60000) && py.exitStatus() == QProcess::NormalExit && py.exitCode() == 0;
    if (!*ok)
        ADD_FAILURE() << script.toStdString() << ": " << py.readAllStandardError().toStdString();
    return py.readAllStandardOutput();
}

// The fixtures made by plistlib, read back through our reader.
class Fixtures
{
public:
    Fixtures()
    {
        bool ok = false;
        runPeer(q("destination_fixtures.py"), {m_dir.path()}, &ok);
        m_ok = ok;
    }
    bool ok() const { return m_ok; }
    QVariantMap operator[](const char* name) const
    {
        Error error;
        const QVariant v = PropertyList::readFile(QDir(m_dir.path()).filePath(q(name) + q(".plist")), &error);
        EXPECT_TRUE(v.isValid()) << name << ": " << error.description().toStdString();
        return v.toMap();
    }

private:
    QTemporaryDir m_dir;
    bool m_ok = false;
};

inline bool fileContains(const QString& path, const QByteArray& needle)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) && f.readAll().contains(needle);
}

} // namespace destinationtest
