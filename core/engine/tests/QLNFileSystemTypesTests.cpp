// The shared file-system table: names to categories and volume types, magic numbers, and the
// type of a real path.
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "core/engine/QLNFileSystemTypes.h"

TEST(QLNFileSystemTypes, NamesFallIntoTheirCategories)
{
    struct Case {
        const char* name;
        QLNVolumeCategory category;
        const char* volumeType;
    };
    // The nfs rows expect the type name itself back, because the NFS category has no volume text
    // of its own. "nfs4" and "hfsplus" are matched by their beginnings, "nfs" and "hfs".
    for (const Case& k : {
             Case{"smbfs", QLNVolumeCategory::SMB, "SMB Volume"},
             Case{"cifs", QLNVolumeCategory::SMB, "SMB Volume"},
             Case{"smb3", QLNVolumeCategory::SMB, "SMB Volume"},
             Case{"nfs", QLNVolumeCategory::NFS, "nfs"},
             Case{"nfs4", QLNVolumeCategory::NFS, "nfs4"},
             Case{"hfsplus", QLNVolumeCategory::HFS, "Local HFS Volume"},
             Case{"vfat", QLNVolumeCategory::FAT32, "Local FAT32 Volume"},
             Case{"exfat", QLNVolumeCategory::ExFat, "Local ExFat Volume"},
             Case{"acfs", QLNVolumeCategory::Xsan, "Xsan Volume"},
             Case{"AvidUnityISIS", QLNVolumeCategory::AvidISIS, "Avid ISIS"},
             Case{"ext4", QLNVolumeCategory::Other, "ext4"},
             Case{"", QLNVolumeCategory::Unknown, "Unknown Volume Type"},
         }) {
        const QString name = QString::fromLatin1(k.name);
        EXPECT_EQ(QLNFileSystemTypes::volumeCategoryForFileSystemTypeName(name), k.category) << k.name;
        EXPECT_EQ(QLNFileSystemTypes::volumeTypeForFileSystemTypeName(name),
                  QString::fromLatin1(k.volumeType))
            << k.name;
    }
    EXPECT_EQ(QLNFileSystemTypes::fileSystemTypeNameForMagic(0xFF534D42), QStringLiteral("cifs"));
    EXPECT_EQ(QLNFileSystemTypes::fileSystemTypeNameForMagic(0xFE534D42), QStringLiteral("smb3"));
    EXPECT_EQ(QLNFileSystemTypes::fileSystemTypeNameForMagic(0x6969), QStringLiteral("nfs"));
    // A number with no case in the switch gives an empty name, not a placeholder.
    EXPECT_TRUE(QLNFileSystemTypes::fileSystemTypeNameForMagic(0x1234).isEmpty());
}

TEST(QLNFileSystemTypes, PathsAreLookedUpInTheMountTable)
{
    // The magic number switch has no entry that gives "proc", so this answer can come only from
    // the mount table.
    EXPECT_EQ(QLNFileSystemTypes::fileSystemTypeNameAtPath(QStringLiteral("/proc/self/status")),
              QStringLiteral("proc"));
    // For a missing path statfs fails, and the lookup ends before the mount table is consulted.
    EXPECT_TRUE(QLNFileSystemTypes::fileSystemTypeNameAtPath(QStringLiteral("/proc/self/none")).isEmpty());
    EXPECT_TRUE(QLNFileSystemTypes::fileSystemTypeNameAtPath(QString()).isEmpty());
    // The file system of the temporary directory differs between machines, so only the presence of
    // a name is checked.
    EXPECT_FALSE(QLNFileSystemTypes::fileSystemTypeNameAtPath(QDir::tempPath()).isEmpty());
}

// Run by the test below in a mount namespace of its own: the table is read before a mount and
// must be read again after it (a mount point with a space is written escaped in the table).
TEST(QLNFileSystemTypes, DISABLED_MountsAndUnmountsAreSeenInANamespace)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The kernel writes the space as \040, which the parser turns back into 0 * 64 + 4 * 8 + 0 =
    // 32. Without that step the mount point would not match the path.
    const QString point = dir.filePath(QStringLiteral("mount point"));
    ASSERT_TRUE(QDir().mkpath(point));
    // This lookup must come before the mount: it makes sure the table is already open and parsed,
    // so the next one has to notice the change instead of reading the table for the first time.
    const QString before = QLNFileSystemTypes::fileSystemTypeNameAtPath(point);
    ASSERT_FALSE(before.isEmpty());
    // ramfs needs no backing device, and its name is not in the magic number switch either.
    ASSERT_EQ(::mount("none", QFile::encodeName(point).constData(), "ramfs", 0, nullptr), 0) << errno;
    EXPECT_EQ(QLNFileSystemTypes::fileSystemTypeNameAtPath(point), QStringLiteral("ramfs"));
    // The trailing "/." disappears when the path is made canonical, so it still equals the mount
    // point.
    EXPECT_EQ(QLNFileSystemTypes::fileSystemTypeNameAtPath(point + QStringLiteral("/.")),
              QStringLiteral("ramfs"));
    // Once unmounted, the path belongs to the outer mount again. It also lets QTemporaryDir remove
    // the directory, which a live mount would prevent.
    ASSERT_EQ(::umount2(QFile::encodeName(point).constData(), 0), 0) << errno;
    EXPECT_EQ(QLNFileSystemTypes::fileSystemTypeNameAtPath(point), before);
}

// Runs this same test binary again under unshare -m, with the filter set to the disabled test, so
// its mounts stay out of the namespace of the main run.
TEST(QLNFileSystemTypes, TheKeptMountTableFollowsMountsAndUnmounts)
{
    QProcess p;
    p.start(
        QStringLiteral("unshare"),
        {QStringLiteral("-m"), QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget(),
         QStringLiteral("--gtest_also_run_disabled_tests"),
         QStringLiteral("--gtest_filter=QLNFileSystemTypes.DISABLED_MountsAndUnmountsAreSeenInANamespace")});
    ASSERT_TRUE(p.waitForStarted(60000));
    ASSERT_TRUE(p.waitForFinished(240000));
    const QByteArray output = p.readAllStandardOutput() + p.readAllStandardError();
    // Without a "[ RUN" line the child never reached the test, for example for lack of privileges,
    // and the test is skipped. A failure after that line still counts.
    if (p.exitCode() != 0 && !output.contains("[ RUN      ]"))
        GTEST_SKIP() << "no mount namespace here: " << output.toStdString();
    EXPECT_EQ(p.exitCode(), 0) << output.toStdString();
    // A filter that matches nothing can also exit with 0, so the passed count is checked too.
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}
