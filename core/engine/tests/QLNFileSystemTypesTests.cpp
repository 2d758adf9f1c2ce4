// The shared file-system table: names to categories and volume types, magic numbers, and the
// type of a real path.
#include <gtest/gtest.h>

#include <QDir>

#include "core/engine/QLNFileSystemTypes.h"

TEST(QLNFileSystemTypes, NamesFallIntoTheirCategories)
{
    struct Case {
        const char* name;
        QLNVolumeCategory category;
        const char* volumeType;
    };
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
    EXPECT_TRUE(QLNFileSystemTypes::fileSystemTypeNameForMagic(0x1234).isEmpty());
}

TEST(QLNFileSystemTypes, PathsAreLookedUpInTheMountTable)
{
    EXPECT_EQ(QLNFileSystemTypes::fileSystemTypeNameAtPath(QStringLiteral("/proc/self/status")),
              QStringLiteral("proc"));
    EXPECT_TRUE(QLNFileSystemTypes::fileSystemTypeNameAtPath(QStringLiteral("/proc/self/none")).isEmpty());
    EXPECT_TRUE(QLNFileSystemTypes::fileSystemTypeNameAtPath(QString()).isEmpty());
    EXPECT_FALSE(QLNFileSystemTypes::fileSystemTypeNameAtPath(QDir::tempPath()).isEmpty());
}
