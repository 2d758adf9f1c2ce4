#pragma once
// Keys of the settings dictionaries of the crop and resize nodes. Each key's text is its name.
#include <QString>

struct QLNImageProcessingSettingsKeys {
    // Crop: integer, stored as the node's mode; nothing reads it.
    static inline const QString cropMode = QStringLiteral("cropMode");
    // Crop: lines or columns removed at each side (integers, pixels; missing = 0).
    static inline const QString cropOffsetTop = QStringLiteral("cropOffsetTop");
    static inline const QString cropOffsetBottom = QStringLiteral("cropOffsetBottom");
    static inline const QString cropOffsetLeft = QStringLiteral("cropOffsetLeft");
    static inline const QString cropOffsetRight = QStringLiteral("cropOffsetRight");
    // Resize: output width and height (numbers, integer part); absent: the incoming size.
    static inline const QString resizeWidth = QStringLiteral("resizeWidth");
    static inline const QString resizeHeight = QStringLiteral("resizeHeight");
    // Resize: the pixel-transfer scaling mode (a string).
    static inline const QString resizeMode = QStringLiteral("resizeMode");
};
