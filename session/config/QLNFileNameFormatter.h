#pragma once
// Text formatter of fields holding one file name: shows the name with the characters a file
// name cannot hold replaced by "_". Editing keeps the text as typed.
#include <QString>
#include <QVariant>
#include <optional>

class QLNFileNameFormatter
{
public:
    // The cleaned string for a string value; nothing for any other value.
    static std::optional<QString> stringForObjectValue(const QVariant& value);
    // The object is a copy of the text; always succeeds.
    static bool getObjectValue(QVariant* object, const QString& string);

    // "/", "[", "]", "~", "<", ">", ":", "\", "|", "?", "*" and '"' become "_", as does a
    // leading dot.
    static QString cleanedFileName(const QString& name);
    // A name usable as one path component of a package: cleanedFileName, NUL replaced too, and
    // "" / "." / ".." (which would name the folder itself or its parent) answered empty.
    static QString safePathComponent(const QString& name);
};
