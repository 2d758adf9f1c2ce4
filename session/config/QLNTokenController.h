#pragma once
// Rules of the naming editor's token fields: which typed strings become tokens, how tokens and
// strings look, their menus, and their plain-text pasteboard form ("`" between pieces). The
// elements of a pattern are QLNToken and QString values in a QVariantList.
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

#include "core/tokens/QLNToken.h"

class QLNTokenController
{
public:
    enum TokenStyle : int { PlainTextTokenStyle = 1, RoundedTokenStyle = 2 };
    static inline const QChar kTokenizingCharacter = QLatin1Char('`');

    QLNTokenController();

    // The fifteen known tokens; only their codes matter (recognising typed or pasted text).
    const QList<QLNToken>& tokens() const { return m_tokens; }

    TokenStyle styleForRepresentedObject(const QVariant& object) const;
    QString displayStringForRepresentedObject(const QVariant& object) const;
    // A token when a known code begins the string (its code the whole string, its name the part
    // before "#" without "$$"); otherwise the string.
    QVariant representedObjectForEditingString(const QString& string) const;
    // Tokens as their codes, strings as themselves, joined by "`"; anything else is left out.
    QString pasteboardStringForRepresentedObjects(const QVariantList& objects) const;
    // The reverse, for pasting: each piece through representedObjectForEditingString.
    QVariantList representedObjectsForPasteboardString(const QString& text) const;
    bool hasMenuForRepresentedObject(const QVariant& object) const;
    QList<QLNToken::MenuChoice> menuForRepresentedObject(const QVariant& object) const;

    // The palette rows of the editor: three for session names, four for export names.
    static QList<QStringList> paletteRows(bool forSessionNaming);

private:
    QList<QLNToken> m_tokens;
};
