#pragma once
// Questions about name templates: lists mixing QString and QLNToken elements.
#include "core/tokens/QLNToken.h"
#include <QStringList>
#include <QVariantList>

// Whether some element is a token whose code name begins with `code` ("$$Counter").
bool containsToken(const QVariantList& tokens, const QString& code);
// Each token as its code name, followed by "." and the format when it has one; strings as they
// are; other elements left out.
QStringList tokenStringArray(const QVariantList& tokens);
QString tokenString(const QVariantList& tokens);
// Strings beginning with "$$" become tokens (display name: the string without "$$").
QVariantList arrayWithStringTokens(const QStringList& strings);
