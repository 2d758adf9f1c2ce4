#include "core/engine/QLNFileSystemTypes.h"

#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

#include <QFile>
#include <QFileInfo>
#include <QStringList>

namespace
{

// The file-system type of the mount holding the path, from the kernel's mount table: the
// longest mount point that is a prefix of the path and has the path's device.
QString fsMountTypeForPath(const QString& path)
{
    struct stat st {
    };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    QFile mountinfo(QStringLiteral("/proc/self/mountinfo"));
    if (!mountinfo.open(QIODevice::ReadOnly))
        return {};
    const QString devKey = QStringLiteral("%1:%2").arg(major(st.st_dev)).arg(minor(st.st_dev));
    QString best;
    qsizetype bestLength = -1;
    const QString canonical = QFileInfo(path).canonicalFilePath();
    for (const QByteArray& raw : mountinfo.readAll().split('\n')) {
        // id parent major:minor root mountpoint options [optional...] - fstype source superoptions
        const QString line = QString::fromUtf8(raw);
        const QStringList fields = line.split(QLatin1Char(' '));
        const qsizetype dash = fields.indexOf(QStringLiteral("-"));
        if (fields.size() < 5 || dash < 0 || dash + 1 >= fields.size() || fields[2] != devKey)
            continue;
        QString mountPoint = fields[4];
        mountPoint.replace(QStringLiteral("\\040"), QStringLiteral(" "));
        const bool prefix = canonical == mountPoint || mountPoint == QLatin1String("/") ||
                            canonical.startsWith(mountPoint + QLatin1Char('/'));
        if (prefix && mountPoint.size() > bestLength) {
            bestLength = mountPoint.size();
            best = fields[dash + 1];
        }
    }
    return best;
}

// Names of the file systems whose statfs magic number is known, for when the mount table does
// not answer.
QString fsTypeNameForMagic(long magic)
{
    switch (static_cast<unsigned long>(magic)) {
    case 0xEF53:
        return QStringLiteral("ext4");
    case 0x58465342:
        return QStringLiteral("xfs");
    case 0x9123683E:
        return QStringLiteral("btrfs");
    case 0x01021994:
        return QStringLiteral("tmpfs");
    case 0x6969:
        return QStringLiteral("nfs");
    case 0xFF534D42:
        return QStringLiteral("cifs");
    case 0xFE534D42:
        return QStringLiteral("smb3");
    case 0x4D44:
        return QStringLiteral("vfat");
    case 0x2011BAB0:
        return QStringLiteral("exfat");
    case 0x5346544E:
        return QStringLiteral("ntfs");
    case 0x482B:
        return QStringLiteral("hfsplus");
    case 0x794C7630:
        return QStringLiteral("overlay");
    case 0x65735546:
        return QStringLiteral("fuse");
    default:
        return {};
    }
}

} // namespace

QString QLNFileSystemTypes::fileSystemTypeNameForMagic(long magic)
{
    return fsTypeNameForMagic(magic);
}

QString QLNFileSystemTypes::fileSystemTypeNameAtPath(const QString& path)
{
    struct statfs fs {
    };
    if (path.isEmpty() || ::statfs(QFile::encodeName(path).constData(), &fs) != 0)
        return {};
    const QString type = fsMountTypeForPath(path);
    return type.isEmpty() ? fsTypeNameForMagic(long(fs.f_type)) : type;
}

QLNVolumeCategory QLNFileSystemTypes::volumeCategoryForFileSystemTypeName(const QString& typeName)
{
    const auto begins = [&](const char* prefix) { return typeName.startsWith(QLatin1String(prefix)); };
    if (typeName.isEmpty())
        return QLNVolumeCategory::Unknown;
    if (begins("hfs"))
        return QLNVolumeCategory::HFS;
    if (begins("msdos") || begins("vfat") || begins("fat"))
        return QLNVolumeCategory::FAT32;
    if (begins("exfat"))
        return QLNVolumeCategory::ExFat;
    if (begins("acfs"))
        return QLNVolumeCategory::Xsan;
    if (begins("afpfs"))
        return QLNVolumeCategory::AFP;
    if (begins("smbfs") || begins("cifs") || begins("smb3"))
        return QLNVolumeCategory::SMB;
    if (begins("nfs"))
        return QLNVolumeCategory::NFS;
    if (begins("omfs"))
        return QLNVolumeCategory::Omneon;
    if (begins("AvidUnityISIS") || begins("avfs"))
        return QLNVolumeCategory::AvidISIS;
    return QLNVolumeCategory::Other;
}

QString QLNFileSystemTypes::volumeTypeForFileSystemTypeName(const QString& typeName)
{
    switch (volumeCategoryForFileSystemTypeName(typeName)) {
    case QLNVolumeCategory::Unknown:
        return QStringLiteral("Unknown Volume Type");
    case QLNVolumeCategory::HFS:
        return QStringLiteral("Local HFS Volume");
    case QLNVolumeCategory::FAT32:
        return QStringLiteral("Local FAT32 Volume");
    case QLNVolumeCategory::ExFat:
        return QStringLiteral("Local ExFat Volume");
    case QLNVolumeCategory::Xsan:
        return QStringLiteral("Xsan Volume");
    case QLNVolumeCategory::AFP:
        return QStringLiteral("AFP Volume");
    case QLNVolumeCategory::SMB:
        return QStringLiteral("SMB Volume");
    case QLNVolumeCategory::Omneon:
        return QStringLiteral("Omneon Volume");
    case QLNVolumeCategory::AvidISIS:
        return QStringLiteral("Avid ISIS");
    case QLNVolumeCategory::NFS:
    case QLNVolumeCategory::Other:
        break;
    }
    return typeName;
}
