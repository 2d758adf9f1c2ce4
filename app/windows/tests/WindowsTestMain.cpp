// The windows run inside the program's own application object, with its dark appearance.
#include "app/application/VantrelApplication.h"
#include "platform/foundation/UserDefaults.h"

#include <QTemporaryDir>

QCoreApplication* vantrelTestMakeApplication(int& argc, char** argv)
{
    // Settings of this run only: test programs running side by side never share a store.
    static QTemporaryDir store;
    UserDefaults::standardUserDefaults().setStorePath(
        store.filePath(QStringLiteral("com.quillonmedia.Vantrel.plist")));
    return new app::VantrelApplication(argc, argv);
}
