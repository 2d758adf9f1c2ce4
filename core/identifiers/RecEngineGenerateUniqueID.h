#pragma once
// The recorder's name for the identifier maker; the same implementation as GenerateUniqueID.
#include "core/identifiers/GenerateUniqueID.h"

class RecEngineGenerateUniqueID
{
public:
    static QString generateUniqueID() { return GenerateUniqueID::generateUniqueID(); }
};
