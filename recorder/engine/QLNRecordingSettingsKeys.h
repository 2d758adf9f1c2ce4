#pragma once
// Keys of the recording settings: one dictionary per destination, made by the session from a
// destination and its audio/video preset, plus the keys this subsystem adds. Each value is the
// key's own name. The sidecar keys live with the sidecars.
#include <QString>

#include "recorder/metadata/QLNSidecarSettingsKeys.h"

// Destination keys.
inline const QString DestinationUniqueID = QStringLiteral("DestinationUniqueID");
inline const QString DestinationDisplayName = QStringLiteral("DestinationDisplayName");
// Only 0 (movie files) is recorded.
inline const QString DestinationFormatType = QStringLiteral("DestinationFormatType");
inline const QString DestinationEraseExistingFiles = QStringLiteral("DestinationEraseExistingFiles");
inline const QString DestinationTokensV3 = QStringLiteral("DestinationTokensV3");
// 0 growing file, 1 fragmented asset-writer movie, -1 asset-writer movie.
inline const QString DestinationQTEditWhileIngestType = QStringLiteral("DestinationQTEditWhileIngestType");
inline const QString DestinationQTIsSwitchFileEnabled = QStringLiteral("DestinationQTIsSwitchFileEnabled");
inline const QString DestinationQTSwitchFileInterval = QStringLiteral("DestinationQTSwitchFileInterval");
inline const QString DestinationQTFileType = QStringLiteral("DestinationQTFileType");
inline const QString DestinationEmbeddedMetadata = QStringLiteral("DestinationEmbeddedMetadata");
inline const QString DestinationQTEditWhileIngestDuration =
    QStringLiteral("DestinationQTEditWhileIngestDuration");
inline const QString DestinationQTEditWhileIngestLoop = QStringLiteral("DestinationQTEditWhileIngestLoop");
inline const QString DestinationQTEditWhileIngestUpdate =
    QStringLiteral("DestinationQTEditWhileIngestUpdate");
inline const QString DestinationQTEditWhileIngestAutoSplit =
    QStringLiteral("DestinationQTEditWhileIngestAutoSplit");

// Audio/video preset keys (the first element of audioVideoEncoderArray).
inline const QString AudioVideoPresetName = QStringLiteral("AudioVideoPresetName");
inline const QString AudioVideoPresetVideoEncoderClass = QStringLiteral("AudioVideoPresetVideoEncoderClass");
inline const QString AudioVideoPresetVideoEncoderSettings =
    QStringLiteral("AudioVideoPresetVideoEncoderSettings");
inline const QString AudioVideoPresetAudioTracks = QStringLiteral("AudioVideoPresetAudioTracks");
inline const QString AudioVideoPresetAudioEncoderClass = QStringLiteral("AudioVideoPresetAudioEncoderClass");
inline const QString AudioVideoPresetAudioEncoderSettings =
    QStringLiteral("AudioVideoPresetAudioEncoderSettings");
inline const QString AudioVideoPresetAudioTrackChannelMap =
    QStringLiteral("AudioVideoPresetAudioTrackChannelMap");
// 1 centre, 2 left, 3 right, 4 left surround, 5 right surround, 6 left centre, 7 right centre,
// 8 LFE, 9 mono.
inline const QString AudioVideoPresetAudioTrackTag = QStringLiteral("AudioVideoPresetAudioTrackTag");
// Input channel counted from 1.
inline const QString AudioVideoPresetAudioTrackDeviceChannel =
    QStringLiteral("AudioVideoPresetAudioTrackDeviceChannel");

// Recorder keys.
inline const QString localPath = QStringLiteral("localPath");
inline const QString fileName = QStringLiteral("fileName");
inline const QString reelName = QStringLiteral("reelName");
inline const QString audioVideoEncoderArray = QStringLiteral("audioVideoEncoderArray");
inline const QString force169AspectRatio = QStringLiteral("force169AspectRatio");
inline const QString shouldAppend = QStringLiteral("shouldAppend");
inline const QString appendFilePath = QStringLiteral("appendFilePath");
inline const QString appendFrameIndex = QStringLiteral("appendFrameIndex");
inline const QString loopIndex = QStringLiteral("loopIndex");
inline const QString writeGlobalTimecode = QStringLiteral("writeGlobalTimecode");
inline const QString preallocateOnXsan = QStringLiteral("preallocateOnXsan");
inline const QString classicIncreaseDuration = QStringLiteral("classicIncreaseDuration");

// Performance figures.
inline const QString performanceInput = QStringLiteral("performanceInput");
inline const QString performanceDestinations = QStringLiteral("performanceDestinations");
inline const QString performanceUniqueID = QStringLiteral("performanceUniqueID");
inline const QString performanceEncoder = QStringLiteral("performanceEncoder");
inline const QString performanceFileWriter = QStringLiteral("performanceFileWriter");
inline const QString performanceSpeed = QStringLiteral("performanceSpeed");
inline const QString performanceBuffer = QStringLiteral("performanceBuffer");
inline const QString performanceRequiredSpeed = QStringLiteral("performanceRequiredSpeed");

// Keys of the stored destination and preset dictionaries that the session reads and writes
// beside the recording settings.
inline const QString DestinationIgnoreClosedCaptions = QStringLiteral("DestinationIgnoreClosedCaptions");
inline const QString DestinationMXFMuxingMode = QStringLiteral("DestinationMXFMuxingMode");
inline const QString DestinationPresetUniqueIDs = QStringLiteral("DestinationPresetUniqueIDs");
inline const QString DestinationPresetDisplayName = QStringLiteral("DestinationPresetDisplayName");
inline const QString DestinationQTPath = QStringLiteral("DestinationQTPath");
// Read, never written: the folder of storage destinations falls back to its default.
inline const QString DestinationLocalStoragePath = QStringLiteral("DestinationLocalStoragePath");
// Read only: YES stands for the MPEG-4 file type in older dictionaries.
inline const QString DestinationQTUseMP4Extension = QStringLiteral("DestinationQTUseMP4Extension");
inline const QString DestinationHasCustomSplitInterval = QStringLiteral("DestinationHasCustomSplitInterval");
inline const QString DestinationAmazonS3BucketName = QStringLiteral("DestinationAmazonS3BucketName");
inline const QString DestinationAmazonS3AccessKeyID = QStringLiteral("DestinationAmazonS3AccessKeyID");
// The two secrets are read from older dictionaries only; they live in the credential store.
inline const QString DestinationAmazonS3SecretKey = QStringLiteral("DestinationAmazonS3SecretKey");
inline const QString DestinationAmazonS3RemotePath = QStringLiteral("DestinationAmazonS3RemotePath");
inline const QString DestinationFTPHost = QStringLiteral("DestinationFTPHost");
inline const QString DestinationFTPPort = QStringLiteral("DestinationFTPPort");
inline const QString DestinationFTPUser = QStringLiteral("DestinationFTPUser");
inline const QString DestinationFTPPassword = QStringLiteral("DestinationFTPPassword");
inline const QString DestinationFTPRemotePath = QStringLiteral("DestinationFTPRemotePath");

inline const QString AudioVideoPresetIsGroupTitle = QStringLiteral("AudioVideoPresetIsGroupTitle");
inline const QString AudioVideoPresetIsRecommendedPreset =
    QStringLiteral("AudioVideoPresetIsRecommendedPreset");
inline const QString AudioVideoPresetUniqueID = QStringLiteral("AudioVideoPresetUniqueID");
// Three-letter language code of the track.
inline const QString AudioVideoPresetAudioTrackLanguage =
    QStringLiteral("AudioVideoPresetAudioTrackLanguage");
// Channels of the track: 1 to 8, 16, 32, 64 or 128.
inline const QString AudioVideoPresetAudioTrackTypeKey = QStringLiteral("AudioVideoPresetAudioTrackTypeKey");
