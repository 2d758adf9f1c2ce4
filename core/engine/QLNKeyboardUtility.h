#pragma once
// The digit of a digit key (number row or numeric keypad), by the platform's virtual key codes
// of the ANSI layout, for the key handlers of the playlist, clip and viewer views.
#include <cstdint>

class QLNKeyboardUtility
{
public:
    // 0 to 9, or -1 for any other key.
    static int64_t numericKeyboardValueForKeyCode(uint16_t keyCode);
};
