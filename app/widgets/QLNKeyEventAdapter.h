#pragma once
// A Qt key event in the terms the key handlers of the views were written for: the virtual key
// code of the ANSI layout, the modifier flags and the characters. Command is Ctrl, Control is
// Meta, Option is Alt (Qt already swaps Ctrl and Meta on no other platform than ours). Digits are
// read from the X11 scan code, so that Shift or a layout that puts symbols on the number row
// still gives the digit's key code, and the keypad's digits keep their own codes.
#include <QString>
#include <cstdint>

class QKeyEvent;

class QLNKeyEventAdapter
{
public:
    // Modifier flags, with the platform's bit values.
    enum ModifierFlag : uint64_t {
        CapsLock = 1ull << 16,
        Shift = 1ull << 17,
        Control = 1ull << 18,
        Option = 1ull << 19,
        Command = 1ull << 20,
        NumericPad = 1ull << 21,
        Function = 1ull << 23,
    };
    // Key codes the handlers compare with.
    static constexpr uint16_t kReturn = 36;
    static constexpr uint16_t kTab = 48;
    static constexpr uint16_t kSpace = 49;
    static constexpr uint16_t kDelete = 51;
    static constexpr uint16_t kEscape = 53;
    static constexpr uint16_t kEnter = 76;
    static constexpr uint16_t kUnknown = 0xFFFF;

    explicit QLNKeyEventAdapter(const QKeyEvent& event);

    uint16_t keyCode() const { return m_keyCode; }
    uint64_t modifierFlags() const { return m_flags; }
    // The characters, with function keys as the platform's private-use characters (Backspace
    // 127, Backtab 25, forward delete 0xF728, the arrows 0xF700 to 0xF703, ...).
    QString characters() const { return m_characters; }
    QString charactersIgnoringModifiers() const { return m_charactersIgnoringModifiers; }

    // The key code of an X11 (evdev + 8) scan code of a digit, kUnknown for another.
    static uint16_t keyCodeForDigitScanCode(uint32_t scanCode);

private:
    uint16_t m_keyCode = kUnknown;
    uint64_t m_flags = 0;
    QString m_characters;
    QString m_charactersIgnoringModifiers;
};
