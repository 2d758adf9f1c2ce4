// GoogleTest entry point for every test executable: a Qt application object exists for the
// whole run so that the main queue, timers and QStandardPaths behave as in the program.
#include <QApplication>
#include <QStandardPaths>
#include <gtest/gtest.h>
#include <memory>

// A test program whose application object is the program's own class defines this; the others
// get a plain QApplication.
QCoreApplication* vantrelTestMakeApplication(int& argc, char** argv) __attribute__((weak));

int main(int argc, char** argv)
{
    QStandardPaths::setTestModeEnabled(true);
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    std::unique_ptr<QCoreApplication> app(vantrelTestMakeApplication ? vantrelTestMakeApplication(argc, argv)
                                                                     : new QApplication(argc, argv));
    QCoreApplication::setApplicationName(QStringLiteral("Vantrel"));
    QCoreApplication::setOrganizationName(QStringLiteral("Quillon"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("quillonmedia.com"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
