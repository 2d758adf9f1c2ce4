#pragma once
// The application base class's registration of the technical-log folder: $XDG_STATE_HOME (or
// ~/.local/state) + "/Quillon/<application name>", created when missing.
#include "platform/foundation/Error.h"

#include <QString>

class UserDefaults;

// The folder the default points at.
QString QLNDefaultTechnicalLogFolderPath();

// Registers technicalLogFolderPath in defaults and creates the folder. The default is registered
// even when the folder cannot be made; that failure answers false with an error to show the user.
bool QLNRegisterTechnicalLogFolderDefault(UserDefaults& defaults, Error* error = nullptr);
