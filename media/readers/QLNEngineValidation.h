#pragma once
// The class-side answers of the playout engine base that media needs below it: the texts of the
// validation reasons a reader leaves in validationError, and the validation log under which
// readers time their information loads. The engine base answers from here, so there is one table.
#include <QString>
#include <cstdint>

#include "core/log/QLNOSLog.h"

class QLNEngineValidation
{
public:
    // Reasons -1 to 29 have a text (some of them empty); every other value gives "".
    static QString stringFromValidationErrorReason(int32_t reason);
    // Subsystem "com.quillonmedia.playoutEngine", category "Validation"; made once.
    static const QLNOSLog& engineValidationOSLog();
};
