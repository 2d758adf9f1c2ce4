/*
 * Searches token lists, writes them out as strings and builds them from strings, reading tokens in
 * place inside their QVariant.
 */
#include "core/tokens/TokenArrayAdditions.h"

// The pointer refers to the variant's own storage, so it must not outlive the element or a change
// to it.
static const QLNToken* asToken(const QVariant& v)
{
    return v.metaType() == QMetaType::fromType<QLNToken>() ? static_cast<const QLNToken*>(v.constData())
                                                           : nullptr;
}

bool containsToken(const QVariantList& tokens, const QString& code)
{
    // The prefix match lets "$$Counter" find "$$Counter#3".
    for (const QVariant& v : tokens)
        if (const QLNToken* t = asToken(v); t && t->codeName().startsWith(code))
            return true;
    return false;
}

QStringList tokenStringArray(const QVariantList& tokens)
{
    QStringList out;
    for (const QVariant& v : tokens) {
        // The code name keeps its own "#" part, so "$$Counter#3" is written as "$$Counter#3.3".
        if (const QLNToken* t = asToken(v))
            out << (t->formatter() ? t->codeName() + QLatin1Char('.') + *t->formatter() : t->codeName());
        else if (v.typeId() == QMetaType::QString)
            out << v.toString();
    }
    return out;
}

QString tokenString(const QVariantList& tokens)
{
    return tokenStringArray(tokens).join(QString());
}

QVariantList arrayWithStringTokens(const QStringList& strings)
{
    QVariantList out;
    out.reserve(strings.size());
    for (const QString& s : strings) {
        if (s.startsWith(QLatin1String("$$")))
            out << QVariant::fromValue(QLNToken::tokenWithCode(s, s.mid(2)));
        else
            out << s;
    }
    return out;
}
