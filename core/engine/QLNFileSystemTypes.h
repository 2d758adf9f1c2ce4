#pragma once
// The one table of file systems that the recorder's destinations, the readers and the export
// destinations share: the type name of the file system holding a path (from the kernel's mount
// table, else the statfs magic number), and the volume categories the system tells apart.
#include <QString>

enum class QLNVolumeCategory {
    Unknown, // the path could not be examined
    Other,   // a local file system with no category of its own (ext4, xfs, tmpfs, ...)
    HFS,
    FAT32,
    ExFat,
    Xsan,
    AFP,
    SMB, // smbfs, cifs, smb3
    NFS,
    Omneon,
    AvidISIS,
};

class QLNFileSystemTypes
{
public:
    // The type name of the file system holding the path ("ext4", "cifs", "nfs4", ...), empty
    // when the path does not exist or cannot be examined.
    static QString fileSystemTypeNameAtPath(const QString& path);
    // The name of a statfs magic number, empty when unknown.
    static QString fileSystemTypeNameForMagic(long magic);

    static QLNVolumeCategory volumeCategoryForFileSystemTypeName(const QString& typeName);
    // "Local HFS Volume", "SMB Volume", ..., the type name itself for other file systems, and
    // "Unknown Volume Type" for an empty name.
    static QString volumeTypeForFileSystemTypeName(const QString& typeName);
};
