/*
 * Looks a key code up in two tables whose index is the digit, so their order matters: 0x17 is 5,
 * 0x16 is 6.
 */
#include "core/engine/QLNKeyboardUtility.h"

int64_t QLNKeyboardUtility::numericKeyboardValueForKeyCode(uint16_t keyCode)
{
    static constexpr uint16_t numberRow[10] = {0x1D, 0x12, 0x13, 0x14, 0x15, 0x17, 0x16, 0x1A, 0x1C, 0x19};
    static constexpr uint16_t keypad[10] = {0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5B, 0x5C};
    for (int64_t digit = 0; digit < 10; ++digit)
        if (numberRow[digit] == keyCode || keypad[digit] == keyCode)
            return digit;
    return -1;
}
