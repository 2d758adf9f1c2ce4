/*
 * Builds Qt key presses by hand and checks how the adapter turns them into key codes, modifier
 * flags and characters. Each event goes through one helper that sets the Qt key, the modifiers and
 * the native scan code independently, so a test can make them disagree and see which one the
 * adapter follows. Digits are then read back from the key code through the keyboard utility, while
 * the special keys are checked against a table.
 */
#include "app/widgets/QLNKeyEventAdapter.h"
#include "core/engine/QLNKeyboardUtility.h"

#include <QKeyEvent>
#include <gtest/gtest.h>

namespace
{

QKeyEvent key(int k, Qt::KeyboardModifiers m, quint32 scan, const QString& text = {})
{
    return QKeyEvent(QEvent::KeyPress, k, m, scan, 0, 0, text);
}

TEST(KeyEventAdapter, DigitsComeFromTheScanCode)
{
    // The number row under Shift gives symbols, yet the digit key's code: 1 to 0 are scan codes 10..19.
    const int digits[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0};
    for (int i = 0; i < 10; ++i) {
        const QLNKeyEventAdapter plain(
            key(Qt::Key_0 + digits[i], Qt::NoModifier, 10 + i, QString::number(digits[i])));
        EXPECT_EQ(QLNKeyboardUtility::numericKeyboardValueForKeyCode(plain.keyCode()), digits[i]);
        // Key_Exclam + i walks ten symbol keys, 0x21 to 0x2A, and none of them is a digit key. The
        // right digit can therefore come only from the scan code: for i = 9 the scan is 19 and the
        // digit 0.
        const QLNKeyEventAdapter shifted(
            key(Qt::Key_Exclam + i, Qt::ShiftModifier, 10 + i, QStringLiteral("!")));
        EXPECT_EQ(QLNKeyboardUtility::numericKeyboardValueForKeyCode(shifted.keyCode()), digits[i]);
        EXPECT_TRUE(shifted.modifierFlags() & QLNKeyEventAdapter::Shift);
    }
    // The keypad's digits keep their own codes (82 to 92) and the keypad flag.
    const struct {
        quint32 scan;
        int digit;
    } keypad[] = {{90, 0}, {87, 1}, {88, 2}, {89, 3}, {83, 4}, {84, 5}, {85, 6}, {79, 7}, {80, 8}, {81, 9}};
    for (const auto& k : keypad) {
        const QLNKeyEventAdapter a(
            key(Qt::Key_0 + k.digit, Qt::KeypadModifier, k.scan, QString::number(k.digit)));
        EXPECT_GE(a.keyCode(), 82);
        EXPECT_EQ(QLNKeyboardUtility::numericKeyboardValueForKeyCode(a.keyCode()), k.digit) << k.scan;
        EXPECT_TRUE(a.modifierFlags() & QLNKeyEventAdapter::NumericPad);
    }
    // A letter is no digit.
    EXPECT_EQ(QLNKeyboardUtility::numericKeyboardValueForKeyCode(
                  QLNKeyEventAdapter(key(Qt::Key_J, Qt::NoModifier, 44, QStringLiteral("j"))).keyCode()),
              -1);
}

TEST(KeyEventAdapter, ModifiersAndSpecialKeys)
{
    // With Control held the text is the control character 3, yet characters() must give the plain
    // letter. Qt's Control becomes Command here; in the next case Meta becomes Control and Alt
    // becomes Option.
    const QLNKeyEventAdapter commandC(key(Qt::Key_C, Qt::ControlModifier, 54, QStringLiteral("\x03")));
    EXPECT_EQ(commandC.keyCode(), 8);
    EXPECT_EQ(commandC.modifierFlags(), uint64_t(QLNKeyEventAdapter::Command));
    EXPECT_EQ(commandC.characters(), QStringLiteral("c"));
    const QLNKeyEventAdapter controlOption(
        key(Qt::Key_K, Qt::MetaModifier | Qt::AltModifier, 45, QStringLiteral("k")));
    EXPECT_EQ(controlOption.modifierFlags(),
              uint64_t(QLNKeyEventAdapter::Control | QLNKeyEventAdapter::Option));
    EXPECT_EQ(controlOption.keyCode(), 40);

    struct Case {
        int key;
        uint16_t code;
        char16_t character;
    };
    for (const Case& c :
         {Case{Qt::Key_Escape, 53, 27}, Case{Qt::Key_Return, 36, 13}, Case{Qt::Key_Enter, 76, 3},
          Case{Qt::Key_Tab, 48, 9}, Case{Qt::Key_Backtab, 48, 25}, Case{Qt::Key_Backspace, 51, 127},
          Case{Qt::Key_Delete, 117, 0xF728}, Case{Qt::Key_Left, 123, 0xF702},
          Case{Qt::Key_Right, 124, 0xF703}, Case{Qt::Key_Up, 126, 0xF700}, Case{Qt::Key_Down, 125, 0xF701}}) {
        // Scan code 0 and an empty text leave the Qt key as the only source for both values. Tab
        // and Backtab share code 48 and differ just in the character, 9 against 25.
        const QLNKeyEventAdapter a(key(c.key, Qt::NoModifier, 0));
        EXPECT_EQ(a.keyCode(), c.code) << c.key;
        EXPECT_EQ(a.charactersIgnoringModifiers(), QString(QChar(c.character))) << c.key;
    }
    EXPECT_TRUE(QLNKeyEventAdapter(key(Qt::Key_Left, Qt::NoModifier, 113)).modifierFlags() &
                QLNKeyEventAdapter::Function);
    EXPECT_EQ(QLNKeyEventAdapter(key(Qt::Key_unknown, Qt::NoModifier, 0)).keyCode(),
              QLNKeyEventAdapter::kUnknown);
}

} // namespace
