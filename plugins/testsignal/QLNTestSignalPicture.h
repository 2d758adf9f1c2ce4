#pragma once
// The picture of one test-signal input in one mode and pixel format. Everything that does not
// move (colour bars, grey ramp, the input's name and mode) is drawn once into a background in the
// target format; each frame copies it and adds a moving box and the burnt-in timecode and frame
// index from pre-converted digit tiles, so a frame costs about one picture-sized copy.
// Tiles and the box sit on x positions that are multiples of 6, the pixel group of every format
// used (v210 6, 2vuy 2, BGRA 1).
#include <QString>
#include <array>

#include "platform/devices/QLNDisplayMode.h"
#include "platform/devices/QLNTimeValue.h"
#include "platform/media/PixelBuffer.h"

class QLNTestSignalPicture
{
public:
    // False from isValid() when the format cannot be drawn ('2vuy', 'v210', 'BGRA' can).
    QLNTestSignalPicture(const QLNDisplayModeRef& mode, OSType pixelFormat, const QString& inputName,
                         int inputIndex);

    bool isValid() const { return m_valid; }
    const QString& errorText() const { return m_error; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    OSType pixelFormat() const { return m_format; }

    // Fills destination (same size and format): the background, the box at the frame's
    // position, the timecode ("--:--:--:--" without one) and the frame index.
    void render(PixelBuffer& destination, const QLNTimeValue* timecode, uint64_t frameIndex) const;

private:
    // '0'-'9', ':', ';', '-', '#'.
    static constexpr int kGlyphCount = 14;
    static int glyphIndex(QChar c);
    void blitText(PixelBuffer& destination, const QString& text, int x, int y) const;

    bool m_valid = false;
    QString m_error;
    int m_width = 0;
    int m_height = 0;
    OSType m_format = 0;
    int m_inputIndex = 0;
    PixelBufferRef m_background;
    std::array<PixelBufferRef, kGlyphCount> m_glyphs;
    int m_glyphWidth = 0;
    int m_glyphHeight = 0;
    int m_boxSize = 0;
    int m_boxY = 0;
};
