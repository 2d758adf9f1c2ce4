#pragma once
// The files the benchmarks read: movies that ffmpeg makes once, and the page cache dropped so
// a run reads from the disk.
#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <cstdio>

namespace bench
{

// Runs ffmpeg with args and the output path unless path exists already. ffmpeg writes
// path.part.<suffix> (so a format it guesses from the name stays the same) and the file is renamed
// into place: an interrupted run leaves no half movie to be taken for a whole one.
inline bool makeFFmpegFixture(const QString& path, const QStringList& args)
{
    if (QFileInfo(path).size() > 0)
        return true;
    const QString partial = path + ".part." + QFileInfo(path).suffix();
    QProcess p;
    p.start(QStringLiteral("ffmpeg"),
            QStringList{"-y", "-hide_banner", "-loglevel", "error"} + args + QStringList{partial});
    p.waitForFinished(-1);
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        std::fprintf(stderr, "ffmpeg failed for %s: %s\n", qPrintable(path),
                     p.readAllStandardError().constData());
        return false;
    }
    return QFile::rename(partial, path);
}

// Drops the file's pages from the page cache, writing back what is dirty first so that all of
// them can go.
inline void evictFromPageCache(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

} // namespace bench
