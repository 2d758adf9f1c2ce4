/*
 * Turns typed or pasted text into QLNToken and QString pattern elements, and turns those elements
 * back into display text, menus and pasteboard text. Incoming text goes through
 * representedObjectForEditingString, which tests it against the codes stored by the constructor;
 * pasted text is first split at the grave accent. The other lookups branch on the exact type held
 * by the QVariant, so an unrelated type gets plain style, empty text or no menu. The token list is
 * filled once, and the const methods only read it.
 */
#include "session/config/QLNTokenController.h"

QLNTokenController::QLNTokenController()
{
    static const char* const table[][2] = {
        {"$$Year", "Year"},
        {"$$Month", "Month"},
        {"$$Week", "Week"},
        {"$$Day", "Day"},
        {"$$Hour", "Hour"},
        {"$$Minute", "Minute"},
        {"$$Second", "Second"},
        {"$$StartTimecode", "StartTimeCode"},
        {"$$EndTimecode", "EndTimeCode"},
        {"$$Duration", "Duration"},
        {"$$Counter", "Counter"},
        {"$$InputName", "InputName"},
        {"$$SessionName", "SessionName"},
        {"$$TemplateName", "TemplateName"},
        {"$$ClipName", "ClipName"},
    };
    for (const auto& row : table)
        m_tokens.append(QLNToken::tokenWithCode(QString::fromLatin1(row[0]), QString::fromLatin1(row[1])));
}

QLNTokenController::TokenStyle QLNTokenController::styleForRepresentedObject(const QVariant& object) const
{
    if (object.metaType() == QMetaType::fromType<QLNToken>())
        return RoundedTokenStyle;
    // A "$$" string counts as a token by look alone: "$$Foo" stays a QString but is drawn rounded,
    // while menuForRepresentedObject gives it no menu.
    if (object.typeId() == QMetaType::QString && object.toString().startsWith(QLatin1String("$$")))
        return RoundedTokenStyle;
    return PlainTextTokenStyle;
}

QString QLNTokenController::displayStringForRepresentedObject(const QVariant& object) const
{
    if (object.metaType() == QMetaType::fromType<QLNToken>())
        return object.value<QLNToken>().displayName();
    if (object.typeId() == QMetaType::QString)
        return object.toString();
    return {};
}

QVariant QLNTokenController::representedObjectForEditingString(const QString& string) const
{
    for (const QLNToken& token : m_tokens) {
        // The match is case-sensitive and anchored at the start, so "Take $$Year" stays a string.
        // The matching entry is not used further, so table order does not affect the result.
        if (!string.startsWith(token.codeName()))
            continue;
        // "$$Month#MM" gives "$$Month" here, and mid(2) leaves "Month". Without a "#", section
        // returns the whole string, so "$$Yearly" is named "Yearly".
        const QString beforeFormat = string.section(QLatin1Char('#'), 0, 0);
        return QVariant::fromValue(QLNToken::tokenWithCode(string, beforeFormat.mid(2)));
    }
    return string;
}

QString QLNTokenController::pasteboardStringForRepresentedObjects(const QVariantList& objects) const
{
    QStringList pieces;
    for (const QVariant& object : objects) {
        if (object.metaType() == QMetaType::fromType<QLNToken>()) {
            // The code carries a format chosen from the menu ("$$Year#yy").
            pieces.append(object.value<QLNToken>().codeName());
        } else if (object.typeId() == QMetaType::QString) {
            pieces.append(object.toString());
        }
    }
    return pieces.join(kTokenizingCharacter);
}

QVariantList QLNTokenController::representedObjectsForPasteboardString(const QString& text) const
{
    // Empty parts are skipped, so doubled or trailing separators add no element and empty text
    // gives an empty list.
    QVariantList out;
    for (const QString& piece : text.split(kTokenizingCharacter, Qt::SkipEmptyParts))
        out.append(representedObjectForEditingString(piece));
    return out;
}

bool QLNTokenController::hasMenuForRepresentedObject(const QVariant& object) const
{
    return !menuForRepresentedObject(object).isEmpty();
}

QList<QLNToken::MenuChoice> QLNTokenController::menuForRepresentedObject(const QVariant& object) const
{
    if (object.metaType() != QMetaType::fromType<QLNToken>())
        return {};
    return object.value<QLNToken>().tokenMenu();
}

QList<QStringList> QLNTokenController::paletteRows(bool forSessionNaming)
{
    if (forSessionNaming)
        return {
            {QLNToken::SessionName, QLNToken::TemplateName, QLNToken::Counter},
            {QLNToken::Year, QLNToken::Month, QLNToken::Week, QLNToken::Day},
            {QLNToken::Hour, QLNToken::Minute, QLNToken::Second},
        };
    return {
        {QLNToken::SessionName, QLNToken::InputName, QLNToken::ClipName, QLNToken::Counter},
        {QLNToken::StartTimecode, QLNToken::EndTimecode, QLNToken::Duration},
        {QLNToken::Year, QLNToken::Month, QLNToken::Week, QLNToken::Day},
        {QLNToken::Hour, QLNToken::Minute, QLNToken::Second},
    };
}
