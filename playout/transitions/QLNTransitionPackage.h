#pragma once
// A document for transition package files; reading and writing them is not implemented and
// answers the platform's "not implemented" status (-4).
#include "platform/foundation/Document.h"

class QLNTransitionPackage : public Document
{
    Q_OBJECT
public:
    using Document::Document;
    bool readFromData(const QByteArray& data, const QString& typeName, Error* error) override;
    std::optional<QByteArray> dataOfType(const QString& typeName, Error* error) override;
    static bool autosavesInPlace() { return true; }
};
