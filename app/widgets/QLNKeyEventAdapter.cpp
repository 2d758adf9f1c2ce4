/*
 * Translates a key event once, in the constructor; the object then only holds the results. The key
 * code comes from the scan code for digits and otherwise from a table by Qt key. The characters
 * come from a second table or from the event's text, and the flags from the modifiers and the kind
 * of key. Code and characters are looked up separately, so a key absent from one table can still
 * get its value on the other side.
 */
#include "app/widgets/QLNKeyEventAdapter.h"

#include <QHash>
#include <QKeyEvent>

namespace
{

// Qt keys to the ANSI layout's virtual key codes.
const QHash<int, uint16_t>& keyCodes()
{
    // Some keys share a code: Tab and Backtab are both 48, Help and Insert both 114. Return (36)
    // and the keypad's Enter (76) stay apart.
    static const QHash<int, uint16_t> codes = {
        {Qt::Key_A, 0},          {Qt::Key_S, 1},          {Qt::Key_D, 2},
        {Qt::Key_F, 3},          {Qt::Key_H, 4},          {Qt::Key_G, 5},
        {Qt::Key_Z, 6},          {Qt::Key_X, 7},          {Qt::Key_C, 8},
        {Qt::Key_V, 9},          {Qt::Key_B, 11},         {Qt::Key_Q, 12},
        {Qt::Key_W, 13},         {Qt::Key_E, 14},         {Qt::Key_R, 15},
        {Qt::Key_Y, 16},         {Qt::Key_T, 17},         {Qt::Key_1, 18},
        {Qt::Key_2, 19},         {Qt::Key_3, 20},         {Qt::Key_4, 21},
        {Qt::Key_6, 22},         {Qt::Key_5, 23},         {Qt::Key_Equal, 24},
        {Qt::Key_9, 25},         {Qt::Key_7, 26},         {Qt::Key_Minus, 27},
        {Qt::Key_8, 28},         {Qt::Key_0, 29},         {Qt::Key_BracketRight, 30},
        {Qt::Key_O, 31},         {Qt::Key_U, 32},         {Qt::Key_BracketLeft, 33},
        {Qt::Key_I, 34},         {Qt::Key_P, 35},         {Qt::Key_Return, 36},
        {Qt::Key_L, 37},         {Qt::Key_J, 38},         {Qt::Key_Apostrophe, 39},
        {Qt::Key_K, 40},         {Qt::Key_Semicolon, 41}, {Qt::Key_Backslash, 42},
        {Qt::Key_Comma, 43},     {Qt::Key_Slash, 44},     {Qt::Key_N, 45},
        {Qt::Key_M, 46},         {Qt::Key_Period, 47},    {Qt::Key_Tab, 48},
        {Qt::Key_Backtab, 48},   {Qt::Key_Space, 49},     {Qt::Key_QuoteLeft, 50},
        {Qt::Key_Backspace, 51}, {Qt::Key_Escape, 53},    {Qt::Key_Enter, 76},
        {Qt::Key_F5, 96},        {Qt::Key_F6, 97},        {Qt::Key_F7, 98},
        {Qt::Key_F3, 99},        {Qt::Key_F8, 100},       {Qt::Key_F9, 101},
        {Qt::Key_F11, 103},      {Qt::Key_F10, 109},      {Qt::Key_F12, 111},
        {Qt::Key_Help, 114},     {Qt::Key_Insert, 114},   {Qt::Key_Home, 115},
        {Qt::Key_PageUp, 116},   {Qt::Key_Delete, 117},   {Qt::Key_F4, 118},
        {Qt::Key_End, 119},      {Qt::Key_F2, 120},       {Qt::Key_PageDown, 121},
        {Qt::Key_F1, 122},       {Qt::Key_Left, 123},     {Qt::Key_Right, 124},
        {Qt::Key_Down, 125},     {Qt::Key_Up, 126},
    };
    return codes;
}

// The platform's characters for keys that have no text of their own.
const QHash<int, char16_t>& functionCharacters()
{
    // Backspace, Tab, Return, Enter and Escape are listed too, so that these characters replace
    // Qt's own text for them; Backspace, for one, gives 127.
    static const QHash<int, char16_t> chars = {
        {Qt::Key_Up, 0xF700},       {Qt::Key_Down, 0xF701},   {Qt::Key_Left, 0xF702},
        {Qt::Key_Right, 0xF703},    {Qt::Key_F1, 0xF704},     {Qt::Key_F2, 0xF705},
        {Qt::Key_F3, 0xF706},       {Qt::Key_F4, 0xF707},     {Qt::Key_F5, 0xF708},
        {Qt::Key_F6, 0xF709},       {Qt::Key_F7, 0xF70A},     {Qt::Key_F8, 0xF70B},
        {Qt::Key_F9, 0xF70C},       {Qt::Key_F10, 0xF70D},    {Qt::Key_F11, 0xF70E},
        {Qt::Key_F12, 0xF70F},      {Qt::Key_Insert, 0xF727}, {Qt::Key_Delete, 0xF728},
        {Qt::Key_Home, 0xF729},     {Qt::Key_End, 0xF72B},    {Qt::Key_PageUp, 0xF72C},
        {Qt::Key_PageDown, 0xF72D}, {Qt::Key_Help, 0xF746},   {Qt::Key_Backspace, 127},
        {Qt::Key_Tab, 9},           {Qt::Key_Backtab, 25},    {Qt::Key_Return, 13},
        {Qt::Key_Enter, 3},         {Qt::Key_Escape, 27},
    };
    return chars;
}

// Decides the Function flag only. It is narrower than the character table: Backspace, Tab, Return,
// Enter and Escape have entries there but do not count as function keys.
bool isFunctionKey(int key)
{
    return (key >= Qt::Key_F1 && key <= Qt::Key_F35) || key == Qt::Key_Up || key == Qt::Key_Down ||
           key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Home || key == Qt::Key_End ||
           key == Qt::Key_PageUp || key == Qt::Key_PageDown || key == Qt::Key_Delete || key == Qt::Key_Help ||
           key == Qt::Key_Insert;
}

} // namespace

uint16_t QLNKeyEventAdapter::keyCodeForDigitScanCode(uint32_t scanCode)
{
    // The codes do not rise evenly with the digits, so an offset cannot replace the list: scan
    // code 14 (the 5 key) gives 23 and 15 (the 6 key) gives 22, and on the keypad 7 is 89 but 8 is
    // 91.
    switch (scanCode) {
    // Number row: "1" is 10 up to "0" at 19.
    case 10:
        return 18;
    case 11:
        return 19;
    case 12:
        return 20;
    case 13:
        return 21;
    case 14:
        return 23;
    case 15:
        return 22;
    case 16:
        return 26;
    case 17:
        return 28;
    case 18:
        return 25;
    case 19:
        return 29;
    // Keypad.
    case 90:
        return 82; // 0
    case 87:
        return 83; // 1
    case 88:
        return 84; // 2
    case 89:
        return 85; // 3
    case 83:
        return 86; // 4
    case 84:
        return 87; // 5
    case 85:
        return 88; // 6
    case 79:
        return 89; // 7
    case 80:
        return 91; // 8
    case 81:
        return 92; // 9
    default:
        // Also the answer for scan code 0, as an event made without native data has; the
        // constructor then goes by the Qt key.
        return kUnknown;
    }
}

QLNKeyEventAdapter::QLNKeyEventAdapter(const QKeyEvent& event)
{
    // The CapsLock flag is not set from here, since Qt's modifiers have no bit for it.
    const Qt::KeyboardModifiers m = event.modifiers();
    if (m & Qt::ShiftModifier)
        m_flags |= Shift;
    if (m & Qt::ControlModifier)
        m_flags |= Command;
    if (m & Qt::MetaModifier)
        m_flags |= Control;
    if (m & Qt::AltModifier)
        m_flags |= Option;
    if (m & Qt::KeypadModifier)
        m_flags |= NumericPad;
    // An arrow key ends up with both Function and NumericPad, even when it is not on the keypad.
    const int key = event.key();
    if (isFunctionKey(key))
        m_flags |= Function;
    // Arrows count as keypad keys on the platform, as its handlers expect.
    if (key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_Left || key == Qt::Key_Right)
        m_flags |= NumericPad;

    // The scan code has to be asked first. Shift+1 on a US layout arrives as Key_Exclam, which the
    // key table lacks, but scan code 10 still gives 18. A keypad 4 that acts as Left (scan code
    // 83) likewise keeps code 86, while its characters are those of the arrow. A key found in
    // neither place stays kUnknown.
    const uint16_t digit = keyCodeForDigitScanCode(event.nativeScanCode());
    if (digit != kUnknown)
        m_keyCode = digit;
    else if (const auto it = keyCodes().constFind(key); it != keyCodes().constEnd())
        m_keyCode = it.value();

    // A key listed here ignores the event's text, and the modifiers change neither string.
    if (const auto it = functionCharacters().constFind(key); it != functionCharacters().constEnd()) {
        m_characters = QString(QChar(it.value()));
        m_charactersIgnoringModifiers = m_characters;
    } else {
        // Shift+A gives "A" here and "a" without modifiers. For Ctrl+C Qt's text is the control
        // character 3, so it is replaced by "c" below, or by "C" with Shift. Symbols keep the
        // effect of Shift: Key_Exclam gives "!" in both strings, not "1".
        m_characters = event.text();
        // Without Shift and Command: the key's own character.
        if (key >= Qt::Key_A && key <= Qt::Key_Z)
            m_charactersIgnoringModifiers = QString(QChar(u'a' + (key - Qt::Key_A)));
        else if (key >= 0x20 && key < 0x7F)
            m_charactersIgnoringModifiers = QString(QChar(key));
        else
            m_charactersIgnoringModifiers = event.text();
        // Ctrl turns letters into control characters in Qt's text; the platform keeps the letter.
        if ((m & Qt::ControlModifier) && !m_charactersIgnoringModifiers.isEmpty())
            m_characters = (m & Qt::ShiftModifier) ? m_charactersIgnoringModifiers.toUpper()
                                                   : m_charactersIgnoringModifiers;
    }
}
