#pragma once
// Keys of the encoder settings dictionaries that audio/video presets store beside each encoder
// class and that the recorder engine hands to setSettingsDictionary. Each key's text is its name.
#include <QString>

struct QLNEncoderSettingsKeys {
    // ProRes: four-character codec code (unsigned 32-bit number).
    static inline const QString codec = QStringLiteral("codec");
    // ProRes: number of parallel encoders; below 2 counts as 1.
    static inline const QString parallelEncoders = QStringLiteral("parallelEncoders");
    // H.264: profile-level string.
    static inline const QString profileLevel = QStringLiteral("profileLevel");
    // H.264: bits per second; AAC: kb/s.
    static inline const QString bitrate = QStringLiteral("bitrate");
    // H.264: encode at width x height.
    static inline const QString resize = QStringLiteral("resize");
    static inline const QString width = QStringLiteral("width");
    static inline const QString height = QStringLiteral("height");
    // AAC: output sample rate in Hz.
    static inline const QString sampleRate = QStringLiteral("sampleRate");
    // Linear PCM: bits per sample.
    static inline const QString sampleSize = QStringLiteral("sampleSize");
    // Linear PCM: big-endian samples (little-endian when missing).
    static inline const QString isBigEndian = QStringLiteral("isBigEndian");
};
