#pragma once
// Where and how one recording of an input is written: folder, file-name tokens, container and
// file type, the audio/video presets to encode with, growing-file behaviour, captions, metadata
// and the remote-storage fields. It has a stored dictionary form (with the migrations of older
// token lists, preset identifiers and file-type flags) and makes the recording-settings
// dictionary that the recorder engine records from.
//
// The S3 secret key and the FTP password live in the credential store under the destination's
// unique identifier and never in any dictionary; an older dictionary that still holds one has it
// moved into the store on reading. Main thread, except firstPresetVideoEncoderClass.
#include <QDataStream>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "recorder/engine/QLNEncoderRegistry.h"
#include "session/destinations/DestinationPerformance.h"
#include "session/destinations/WarningMessage.h"

class Destination;
using DestinationRef = std::shared_ptr<Destination>;

class Destination
{
public:
    // Plain literals, not exported constants: the two older token lists.
    static inline const QString TokensV2Key = QStringLiteral("DestinationTokensV2");
    static inline const QString TokensKey = QStringLiteral("DestinationTokens");
    // Services under which the two secrets are filed (the account is the unique identifier).
    static inline const QString AmazonS3SecretKeyService = QStringLiteral("DestinationAmazonS3SecretKey");
    static inline const QString FTPPasswordService = QStringLiteral("DestinationFTPPassword");

    Destination();
    explicit Destination(const QVariantMap& dictionary);

    // Keys that are absent, or hold a value of the wrong type, leave the current value.
    void loadFromDict(const QVariantMap& dictionary);
    // Every stored key but DestinationLocalStoragePath and the secrets; both token forms.
    QVariantMap dictionary() const;
    // A new destination with a new identifier that takes over the recording fields, the presets,
    // the tokens and the remote-storage fields (secrets filed under the new identifier); metadata,
    // sidecar, captions, local storage and the custom-interval flag keep their defaults.
    DestinationRef copy() const;
    // The archive holds the destination dictionary as its one object.
    void encodeWithCoder(QDataStream& out) const;
    static DestinationRef initWithCoder(QDataStream& in);

    // The user's Movies folder, "~/Movies" when the platform names none.
    static QString defaultDestinationPath();

    // --- presets ---
    void addAudioVideoPresetUniqueID(const QString& uniqueID);
    void removeAudioVideoPresetUniqueID(const QString& uniqueID);
    void replaceAudioVideoPresetUniqueIDAtIndex(int index, const QString& uniqueID);
    void removeAllAudioVideoPresetUniqueIDs();
    QStringList audioVideoPresetUniqueIDs() const;
    // The name of the first known preset of the list (in the preset controller's order), else the
    // stored text.
    QString audioVideoPresetDisplayName() const;
    void setAudioVideoPresetDisplayName(const QString& name);
    // Any thread.
    std::optional<QLNVideoEncoderClass> firstPresetVideoEncoderClass() const;

    // --- recording ---
    // destinationPath for types 0 and 1, localStoragePath for 2, none otherwise.
    std::optional<QString> path() const;
    QVariantMap recordingSettingsWithAudioVideoPresetsDictionaries(const QVariantList& presets) const;
    QVariantMap recordingSetting() const;

    // --- remote control ---
    QVariantMap JSONDescription() const;
    void updateWithDictionary(const QVariantMap& dictionary);

    // --- properties ---
    const QString& destinationUniqueID() const { return m_uniqueID; }
    void setDestinationUniqueID(const QString& id) { m_uniqueID = id; }
    const std::optional<QString>& displayName() const { return m_displayName; }
    // Passes the name on to every performance record.
    void setDisplayName(const std::optional<QString>& name);
    // An empty proposal keeps the current name; always accepted.
    bool validateDisplayName(std::optional<QString>& proposed) const;
    int32_t destinationType() const { return m_destinationType; }
    void setDestinationType(int32_t type) { m_destinationType = type; }
    // QString literals and QLNToken values.
    const QVariantList& tokens() const { return m_tokens; }
    void setTokens(const QVariantList& tokens) { m_tokens = tokens; }
    const QString& destinationPath() const { return m_destinationPath; }
    void setDestinationPath(const QString& path) { m_destinationPath = path; }
    const QString& localStoragePath() const { return m_localStoragePath; }
    void setLocalStoragePath(const QString& path) { m_localStoragePath = path; }
    const QString& fileType() const { return m_fileType; }
    void setFileType(const QString& type) { m_fileType = type; }
    const std::optional<QString>& mxfMuxingMode() const { return m_mxfMuxingMode; }
    void setMxfMuxingMode(const std::optional<QString>& mode) { m_mxfMuxingMode = mode; }
    int32_t editWhileIngestType() const { return m_editWhileIngestType; }
    void setEditWhileIngestType(int32_t type) { m_editWhileIngestType = type; }
    double editWhileIngestDuration() const { return m_editWhileIngestDuration; }
    void setEditWhileIngestDuration(double seconds) { m_editWhileIngestDuration = seconds; }
    bool editWhileIngestLoop() const { return m_editWhileIngestLoop; }
    void setEditWhileIngestLoop(bool v) { m_editWhileIngestLoop = v; }
    bool updateMovieDurationWhenStopping() const { return m_updateMovieDurationWhenStopping; }
    void setUpdateMovieDurationWhenStopping(bool v) { m_updateMovieDurationWhenStopping = v; }
    bool autoSplitWhenReachingDuration() const { return m_autoSplitWhenReachingDuration; }
    void setAutoSplitWhenReachingDuration(bool v) { m_autoSplitWhenReachingDuration = v; }
    bool isAutoSplitEnabled() const { return m_isAutoSplitEnabled; }
    void setIsAutoSplitEnabled(bool v) { m_isAutoSplitEnabled = v; }
    double splitFileInterval() const { return m_splitFileInterval; }
    void setSplitFileInterval(double seconds) { m_splitFileInterval = seconds; }
    bool hasCustomSplitInterval() const { return m_hasCustomSplitInterval; }
    void setHasCustomSplitInterval(bool v) { m_hasCustomSplitInterval = v; }
    bool eraseExistingFiles() const { return m_eraseExistingFiles; }
    void setEraseExistingFiles(bool v) { m_eraseExistingFiles = v; }
    bool ignoreCC() const { return m_ignoreCC; }
    void setIgnoreCC(bool v) { m_ignoreCC = v; }
    bool embeddedMetadata() const { return m_embeddedMetadata; }
    void setEmbeddedMetadata(bool v) { m_embeddedMetadata = v; }
    bool sidecarMetadata() const { return m_sidecarMetadata; }
    void setSidecarMetadata(bool v) { m_sidecarMetadata = v; }
    const QString& metadataLocationPath() const { return m_metadataLocationPath; }
    void setMetadataLocationPath(const QString& path) { m_metadataLocationPath = path; }
    bool sameMetadataPathAsMovie() const { return m_sameMetadataPathAsMovie; }
    void setSameMetadataPathAsMovie(bool v) { m_sameMetadataPathAsMovie = v; }
    int64_t sidecarType() const { return m_sidecarType; }
    void setSidecarType(int64_t type) { m_sidecarType = type; }
    int32_t sidecarCreation() const { return m_sidecarCreation; }
    void setSidecarCreation(int32_t when) { m_sidecarCreation = when; }
    const QString& amazonS3BucketName() const { return m_amazonS3BucketName; }
    void setAmazonS3BucketName(const QString& v) { m_amazonS3BucketName = v; }
    const QString& amazonS3AccessKeyID() const { return m_amazonS3AccessKeyID; }
    void setAmazonS3AccessKeyID(const QString& v) { m_amazonS3AccessKeyID = v; }
    // Read from and written to the credential store.
    QString amazonS3SecretKey() const;
    void setAmazonS3SecretKey(const QString& secret);
    const QString& amazonS3RemotePath() const { return m_amazonS3RemotePath; }
    void setAmazonS3RemotePath(const QString& v) { m_amazonS3RemotePath = v; }
    const QString& FTPHost() const { return m_FTPHost; }
    void setFTPHost(const QString& v) { m_FTPHost = v; }
    const QString& FTPPort() const { return m_FTPPort; }
    void setFTPPort(const QString& v) { m_FTPPort = v; }
    const QString& FTPUser() const { return m_FTPUser; }
    void setFTPUser(const QString& v) { m_FTPUser = v; }
    // Read from and written to the credential store.
    QString FTPPassword() const;
    void setFTPPassword(const QString& secret);
    const QString& FTPRemotePath() const { return m_FTPRemotePath; }
    void setFTPRemotePath(const QString& v) { m_FTPRemotePath = v; }
    bool isEditing() const { return m_isEditing; }
    void setIsEditing(bool v) { m_isEditing = v; }
    // "NSFileSystemSize" and "NSFileSystemFreeSize" (bytes) of the volume of destinationPath.
    const QVariantMap& attributesOfFileSystem() const { return m_attributesOfFileSystem; }
    void refreshAttributesOfFileSystem();

    // --- performance records and warnings per source (Destination+Performance), main thread ---
    // Neither is part of the stored dictionary.
    DestinationPerformance* createDestinationPerformanceForSourceUniqueID(const QString& sourceUniqueID);
    const std::map<QString, std::shared_ptr<DestinationPerformance>>& performancesDict() const
    {
        return m_performances;
    }
    const std::map<QString, QList<WarningMessage>>& warningMessageDict() const { return m_warnings; }
    void setEncoderBufferValue(double value, const QString& sourceUniqueID);
    void setEncoderSpeedValue(double value, const QString& sourceUniqueID);
    void setFileWritersBufferValue(double value, const QString& sourceUniqueID);
    void setFileWritersSpeedValue(double value, const QString& sourceUniqueID);
    // Megabytes per second; a value of 0 or less changes nothing.
    void setFileWritersRequiredSpeedValue(double value, const QString& sourceUniqueID);
    void
    updateShowingFileWriterSpeedForDestinationPerformanceWithSourceUniqueID(const QString& sourceUniqueID);
    void showPerformanceDestinationRecordStatus(bool show, const QString& sourceUniqueID);
    void clearPerformanceValuesWithSourceUniqueID(const QString& sourceUniqueID);
    void clearPerformancePeakValuesWithSourceUniqueID(const QString& sourceUniqueID);
    void clearPerformancePeakValues();
    void addWarningMessage(const WarningMessage& message, const QString& sourceUniqueID);
    void clearWarningMessagesForSourceWithUniqueID(const QString& sourceUniqueID);
    bool hasWarningMessagesForSourceUniqueID(const QString& sourceUniqueID) const;
    std::optional<WarningMessage> lastWarningMessageForSourceUniqueID(const QString& sourceUniqueID) const;
    // Reads the volume of destinationPath on a background queue, then on the main queue stores
    // the attributes and shows them.
    void updateRemainingDiskSpace();
    // Every record's remaining-space text from the volume's attributes ("N/A" without them).
    void displayStorageRemainingInfosWithDict(const std::optional<QVariantMap>& attributes);
    void setAttributesOfFileSystem(const QVariantMap& attributes) { m_attributesOfFileSystem = attributes; }
    // The remaining-space text of one free size and required speed (megabytes per second).
    static DestinationPerformance::RemainingSpace remainingSpaceText(double freeBytes, double totalBytes,
                                                                     double requiredSpeed);
    // A write speed as shown: at most 2 fraction digits, toward zero, then " MB/s" (also the
    // session's total).
    static QString requiredSpeedText(double megabytesPerSecond);

private:
    void readTokens(const QVariantMap& d);
    void storePresetDisplayName();

    QString m_uniqueID;
    std::optional<QString> m_displayName;
    int32_t m_destinationType = 0;
    mutable std::mutex m_presetLock; // guards m_presetIDs
    QStringList m_presetIDs;
    QString m_presetDisplayName;
    QVariantList m_tokens;
    QString m_destinationPath;
    QString m_localStoragePath;
    QString m_fileType;
    std::optional<QString> m_mxfMuxingMode;
    int32_t m_editWhileIngestType = 0;
    double m_editWhileIngestDuration = 3600.0;
    bool m_editWhileIngestLoop = false;
    bool m_updateMovieDurationWhenStopping = true;
    bool m_autoSplitWhenReachingDuration = true;
    bool m_isAutoSplitEnabled = false;
    double m_splitFileInterval = 3600.0;
    bool m_hasCustomSplitInterval = false;
    bool m_eraseExistingFiles = false;
    bool m_ignoreCC = false;
    bool m_embeddedMetadata = false;
    bool m_sidecarMetadata = false;
    QString m_metadataLocationPath;
    bool m_sameMetadataPathAsMovie = true;
    int64_t m_sidecarType = 1;
    int32_t m_sidecarCreation = 2;
    QString m_amazonS3BucketName;
    QString m_amazonS3AccessKeyID;
    QString m_amazonS3RemotePath;
    QString m_FTPHost;
    QString m_FTPPort;
    QString m_FTPUser;
    QString m_FTPRemotePath;
    bool m_isEditing = false;
    QVariantMap m_attributesOfFileSystem;
    std::map<QString, std::shared_ptr<DestinationPerformance>> m_performances;
    std::map<QString, QList<WarningMessage>> m_warnings;
    // Lets a volume reading in flight know the destination is gone.
    std::shared_ptr<Destination*> m_self = std::make_shared<Destination*>(this);
};
