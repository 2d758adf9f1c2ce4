// The application's tests run inside the program's own application object, as the program does.
#include "app/application/VantrelApplication.h"

QCoreApplication* vantrelTestMakeApplication(int& argc, char** argv)
{
    return new app::VantrelApplication(argc, argv);
}
