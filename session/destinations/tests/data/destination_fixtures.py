"""Writes the destination dictionaries that older settings and other writers hold, one plist per case."""
import os
import plistlib
import sys

out = sys.argv[1]
QT = 'com.apple.quicktime-movie'
cases = {
    'v3_over_v2': {
        'DestinationTokensV3': [{'codeName': '$$SourceName', 'displayName': 'SourceName'}, '_', '$$Hour', 7],
        'DestinationTokensV2': ['$$Year', '-'],
        'DestinationTokens': ['Day'],
    },
    'v2_only': {'DestinationTokensV2': ['$$Year', '-'], 'DestinationTokens': ['Day']},
    'oldest': {'DestinationTokens': ['Source Name', ' - ', 'Time code', 'Week', 12]},
    'dnxhd': {'DestinationPresetUniqueIDs': ['DNxHD 145 1080i 50', 'DNxHD 145', 'DNxHD 1450', 3]},
    'mp4_flag': {'DestinationQTUseMP4Extension': True, 'DestinationQTFileType': QT},
    'm4v': {'DestinationQTFileType': 'com.apple.m4v-video'},
    'unknown_file_type': {'DestinationQTFileType': 'public.avi'},
    'wrong_types': {
        'DestinationDisplayName': 5,
        'DestinationQTEditWhileIngestDuration': 'long',
        'DestinationQTFileType': 3,
        'DestinationQTEditWhileIngestLoop': 'yes',
        'DestinationPresetUniqueIDs': 'Apple ProRes 422',
        'DestinationSidecarType': 'CatDV',
        'DestinationQTPath': ['/tmp'],
        'DestinationTokensV3': 'not a list',
        'DestinationUniqueID': 17,
    },
    'secrets': {
        'DestinationUniqueID': 'FIXTURE-SECRETS',
        'DestinationDisplayName': 'Remote',
        'DestinationFTPPassword': 'ftp-clear-value-4711',
        'DestinationAmazonS3SecretKey': 's3-clear-value-0815',
        'DestinationFTPUser': 'operator',
    },
    'unknown_preset': {
        'DestinationPresetUniqueIDs': ['Gone Preset'],
        'DestinationPresetDisplayName': 'Old Preset Name',
    },
    'full': {
        'DestinationUniqueID': 'FIXTURE-FULL',
        'DestinationDisplayName': 'Studio A',
        'DestinationFormatType': 2,
        'DestinationPresetUniqueIDs': ['H.264 720p', 'Apple ProRes 422'],
        'DestinationPresetDisplayName': 'stale',
        'DestinationTokensV3': [{'codeName': '$$Year', 'displayName': 'Year', 'formatter': 'yy'}, ' take '],
        'DestinationQTPath': '/srv/recordings',
        'DestinationLocalStoragePath': '/srv/local',
        'DestinationQTFileType': 'public.mpeg-4',
        'DestinationMXFMuxingMode': 'OP1a',
        'DestinationQTEditWhileIngestType': -1,
        'DestinationQTEditWhileIngestDuration': 600.5,
        'DestinationQTEditWhileIngestLoop': True,
        'DestinationQTEditWhileIngestUpdate': False,
        'DestinationQTEditWhileIngestAutoSplit': False,
        'DestinationQTIsSwitchFileEnabled': True,
        'DestinationQTSwitchFileInterval': 900,
        'DestinationHasCustomSplitInterval': True,
        'DestinationEraseExistingFiles': True,
        'DestinationIgnoreClosedCaptions': True,
        'DestinationEmbeddedMetadata': True,
        'DestinationSidecarMetadata': True,
        'DestinationMetadataLocationPath': '/srv/xml',
        'DestinationSameMetadataPathAsMovie': False,
        'DestinationSidecarType': 3,
        'DestinationSidecarCreation': 1,
        'DestinationAmazonS3BucketName': 'bucket',
        'DestinationAmazonS3AccessKeyID': 'AKID',
        'DestinationAmazonS3RemotePath': '/s3',
        'DestinationFTPHost': 'ftp.example.org',
        'DestinationFTPPort': '21',
        'DestinationFTPUser': 'op',
        'DestinationFTPRemotePath': '/in',
    },
}
for name, d in cases.items():
    with open(os.path.join(out, name + '.plist'), 'wb') as f:
        plistlib.dump(d, f)
