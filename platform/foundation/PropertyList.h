#pragma once
// Property lists to and from QVariant (written as XML; read as XML or binary), as the platform writes them
// (dictionary keys sorted, tab indentation, the Apple DTD). Types: QVariantMap <dict>, QVariantList <array>,
// QString <string>, integers <integer>, double/float <real>, bool <true/>/<false/>, QDateTime <date> (UTC,
// second precision), QByteArray <data> (base64).
#include "platform/foundation/Error.h"
#include <QByteArray>
#include <QFileDevice>
#include <QString>
#include <QVariant>
#include <optional>

inline const QString PropertyListErrorDomain = QStringLiteral("PropertyListErrorDomain");

namespace PropertyList
{
enum ErrorCode { ReadCorrupt = 3840, WriteInvalid = 3851, FileRead = 260, FileWrite = 512 };

// An invalid QVariant plus *error on any fault; never a partial value. The error's description
// names the line and what was expected.
QVariant fromXml(const QByteArray& xml, Error* error = nullptr);
// Either form: the binary one ("bplist00") or XML. readFile reads both.
QVariant fromData(const QByteArray& data, Error* error = nullptr);
QVariant readFile(const QString& path, Error* error = nullptr);

// An empty array plus *error when the value holds a type a property list cannot carry.
QByteArray toXml(const QVariant& value, Error* error = nullptr);
// Written to a temporary file beside the target and renamed into place. With permissions, the file
// has them from its first byte on (a file of secrets is never readable by others, not even briefly).
bool writeFile(const QString& path, const QVariant& value, Error* error = nullptr,
               std::optional<QFileDevice::Permissions> permissions = std::nullopt);
} // namespace PropertyList
