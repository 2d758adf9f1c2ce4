#include "core/engine/QLNFileSystemTypes.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <memory>
#include <mutex>
#include <vector>

namespace
{

struct MountEntry {
    dev_t device;
    QString mountPoint;
    QString type;
};
using MountEntries = std::shared_ptr<const std::vector<MountEntry>>;

// A mount table field with the kernel's octal escapes (\040 for a space) undone.
QString unescapedMountField(const QByteArray& field)
{
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' &&
            field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
            out.append(char((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
            i += 3;
        } else {
            out.append(field[i]);
        }
    }
    return QString::fromUtf8(out);
}

// The kernel's mount table, parsed when first asked for and again only after it changed: the
// table kept open answers POLLPRI once a mount or unmount has happened since it was last read.
// Every movie reader looks up its file's volume when made, and reading and parsing the table
// each time cost about 0.1 ms.
class MountTable
{
public:
    static MountTable& shared()
    {
        static MountTable* table = new MountTable; // lives until exit, as its descriptor does
        return *table;
    }

    // The current entries; none when the table cannot be read.
    MountEntries entries()
    {
        std::lock_guard guard(m_lock);
        if (m_fd < 0) {
            m_fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
            m_entries.reset();
        } else {
            pollfd p{m_fd, POLLPRI, 0};
            if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLPRI | POLLERR)))
                m_entries.reset();
        }
        if (!m_entries && m_fd >= 0)
            m_entries = read();
        return m_entries;
    }

private:
    MountEntries read()
    {
        QByteArray text;
        char chunk[16384];
        ssize_t n = 0;
        if (::lseek(m_fd, 0, SEEK_SET) != 0)
            return {};
        while ((n = ::read(m_fd, chunk, sizeof chunk)) > 0)
            text.append(chunk, qsizetype(n));
        if (n < 0)
            return {};
        auto parsed = std::make_shared<std::vector<MountEntry>>();
        for (const QByteArray& line : text.split('\n')) {
            // id parent major:minor root mountpoint options [optional...] - fstype source superoptions
            const QList<QByteArray> fields = line.split(' ');
            const qsizetype dash = fields.indexOf(QByteArrayLiteral("-"));
            if (fields.size() < 5 || dash < 5 || dash + 1 >= fields.size())
                continue;
            const QList<QByteArray> numbers = fields[2].split(':');
            bool majorOK = false, minorOK = false;
            const uint maj = numbers.size() == 2 ? numbers[0].toUInt(&majorOK) : 0;
            const uint min = numbers.size() == 2 ? numbers[1].toUInt(&minorOK) : 0;
            if (!majorOK || !minorOK)
                continue;
            parsed->push_back(
                {makedev(maj, min), unescapedMountField(fields[4]), QString::fromUtf8(fields[dash + 1])});
        }
        return parsed;
    }

    std::mutex m_lock;
    int m_fd = -1;
    MountEntries m_entries;
};

// The file-system type of the mount holding the path, from the kernel's mount table: the
// longest mount point that is a prefix of the path and has the path's device.
QString fsMountTypeForPath(const QString& path)
{
    struct stat st {
    };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    const MountEntries entries = MountTable::shared().entries();
    if (!entries)
        return {};
    QString best;
    qsizetype bestLength = -1;
    QString canonical;
    for (const MountEntry& entry : *entries) {
        if (entry.device != st.st_dev)
            continue;
        if (canonical.isNull())
            canonical = QFileInfo(path).canonicalFilePath();
        const QString& mountPoint = entry.mountPoint;
        const bool prefix = canonical == mountPoint || mountPoint == QLatin1String("/") ||
                            canonical.startsWith(mountPoint + QLatin1Char('/'));
        if (prefix && mountPoint.size() > bestLength) {
            bestLength = mountPoint.size();
            best = entry.type;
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
