#pragma once
// The parts of reading and writing property lists, a source each: the stream reader (every
// document, and its errors), the byte reader (the usual documents, fast), the writer and the
// binary reader. PropertyList.cpp picks among them.
#include "platform/foundation/PropertyList.h"

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <optional>

namespace PropertyList::parts
{

// Deep enough for any real settings file, shallow enough that recursion cannot exhaust the stack.
constexpr int kMaxDepth = 512;

inline const QString kValueTags = QStringLiteral("a value (<dict>, <array>, <string>, <integer>, <real>, "
                                                 "<true/>, <false/>, <date> or <data>)");

Error readError(qint64 line, const QString& what);
Error writeError(const QString& path, const QString& what);

// The text of an element as its value; an invalid QVariant when the text is not of its form.
QVariant parseInteger(const QString& s);
QVariant parseReal(const QString& s);
QVariant parseDate(const QString& s);
// Base64 in whole groups of four characters, whitespace anywhere; the last group may end in
// "==" or "=". A group cut short (2 or 3 characters without their padding, or 1) is refused as
// plistlib refuses it; so are characters outside the alphabet and anything after the padding,
// which plistlib would skip silently.
QVariant parseData(const QString& s);
// Base64 without whitespace, in the groups parseData takes.
QVariant parseBase64(const QByteArray& b64);

// An invalid QVariant plus *error on any fault.
QVariant readWithStreamReader(const QByteArray& xml, Error* error);
// Nothing when the document holds anything the byte reader does not read completely.
std::optional<QVariant> readWithByteReader(const QByteArray& xml);
// The whole document; empty plus *error when the value cannot be written.
QByteArray writeXml(const QVariant& value, Error* error);
// A "bplist00" document; an invalid QVariant plus *error on any fault.
QVariant readBinary(const QByteArray& data, Error* error);

} // namespace PropertyList::parts
