// The main window runs inside the program's own application object, with its dark appearance.
#include "app/application/VantrelApplication.h"

QCoreApplication* vantrelTestMakeApplication(int& argc, char** argv)
{
    // The test-signal plug-in's inputs, made once: enough for the largest session of these tests.
    qputenv("VANTREL_TESTSIGNAL_INPUTS", "4");
    return new app::VantrelApplication(argc, argv);
}
