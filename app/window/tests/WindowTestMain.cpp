// The main window runs inside the program's own application object, with its dark appearance.
#include "app/application/VantrelApplication.h"

QCoreApplication* vantrelTestMakeApplication(int& argc, char** argv)
{
    return new app::VantrelApplication(argc, argv);
}
