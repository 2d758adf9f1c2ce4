#pragma once
// The destination keys of the recording settings that choose a destination's XML sidecar, its
// folder and when it is written. Each value is the key's own name.
#include <QString>

inline const QString DestinationSidecarMetadata = QStringLiteral("DestinationSidecarMetadata");
inline const QString DestinationSidecarType = QStringLiteral("DestinationSidecarType");
inline const QString DestinationSameMetadataPathAsMovie =
    QStringLiteral("DestinationSameMetadataPathAsMovie");
inline const QString DestinationMetadataLocationPath = QStringLiteral("DestinationMetadataLocationPath");
inline const QString DestinationSidecarCreation = QStringLiteral("DestinationSidecarCreation");
