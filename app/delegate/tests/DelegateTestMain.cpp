// The delegate's tests run inside the program's own application object.
#include "app/application/VantrelApplication.h"
#include "platform/foundation/UserDefaults.h"

#include <QTemporaryDir>

QCoreApplication* vantrelTestMakeApplication(int& argc, char** argv)
{
    // Settings of this run only.
    static QTemporaryDir store;
    UserDefaults::standardUserDefaults().setStorePath(
        store.filePath(QStringLiteral("com.quillonmedia.Vantrel.plist")));
    return new app::VantrelApplication(argc, argv);
}
