// The registered technical-log folder and the application's error objects.
#include "core/log/QLNAlertUtilities.h"
#include "core/log/QLNLogController.h"
#include "core/log/QLNRegisterTechnicalLogFolderDefault.h"
#include "platform/foundation/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace
{

// Sets XDG_STATE_HOME for one scope and puts the old state back at its end. The environment
// belongs to the whole process, so tests using this must not run side by side in one process.
class StateHome
{
public:
    explicit StateHome(const QByteArray& value)
        : m_old(qgetenv("XDG_STATE_HOME")), m_had(qEnvironmentVariableIsSet("XDG_STATE_HOME"))
    {
        qputenv("XDG_STATE_HOME", value);
    }
    ~StateHome()
    {
        // qgetenv() gives an empty value for an unset variable as well, so the flag decides
        // between restoring and unsetting.
        if (m_had)
            qputenv("XDG_STATE_HOME", m_old);
        else
            qunsetenv("XDG_STATE_HOME");
    }

private:
    QByteArray m_old;
    bool m_had;
};

TEST(TechnicalLogFolderDefault, RegistersAndCreatesFolderUnderStateHome)
{
    QTemporaryDir tmp;
    StateHome home(QFile::encodeName(tmp.path()));
    UserDefaults defaults(tmp.filePath(QStringLiteral("defaults.plist")));
    Error error;
    ASSERT_TRUE(QLNRegisterTechnicalLogFolderDefault(defaults, &error));
    // The last part is the application name, so the test program has to run under the name
    // Vantrel.
    const QString expected = tmp.path() + QStringLiteral("/Quillon/Vantrel");
    EXPECT_EQ(defaults.stringForKey(technicalLogFolderPath), expected);
    EXPECT_TRUE(QFileInfo(expected).isDir());
    EXPECT_TRUE(error.isNull());
    EXPECT_TRUE(QLNRegisterTechnicalLogFolderDefault(defaults, &error)); // already there
}

TEST(TechnicalLogFolderDefault, RelativeOrEmptyStateHomeFallsBackToHome)
{
    // An empty QByteArray sets the variable to an empty value; it does not unset it.
    for (const QByteArray& v : {QByteArray("relative/state"), QByteArray()}) {
        StateHome home(v);
        EXPECT_EQ(QLNDefaultTechnicalLogFolderPath(),
                  QDir::homePath() + QStringLiteral("/.local/state/Quillon/Vantrel"));
    }
}

TEST(TechnicalLogFolderDefault, FailureToCreateIsReportedAndDefaultStillRegistered)
{
    QTemporaryDir tmp;
    // A plain file stands where the parent folder should be, so mkpath fails whatever rights the
    // user has.
    const QString blocker = tmp.filePath(QStringLiteral("file"));
    QFile f(blocker);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    StateHome home(QFile::encodeName(blocker));
    UserDefaults defaults(tmp.filePath(QStringLiteral("defaults.plist")));
    Error error;
    EXPECT_FALSE(QLNRegisterTechnicalLogFolderDefault(defaults, &error));
    EXPECT_EQ(error.domain(), QStringLiteral("com.quillonmedia.Vantrel.ErrorDomain"));
    EXPECT_TRUE(error.localizedFailureReason().contains(blocker));
    // The path below the blocking file is registered all the same, so the default names a folder
    // that does not exist.
    EXPECT_EQ(defaults.stringForKey(technicalLogFolderPath), blocker + QStringLiteral("/Quillon/Vantrel"));
}

// Null texts must leave their keys out altogether. The maps are compared whole, so a key present
// with an empty value would fail, and two null texts must give an empty map.
TEST(AlertUtilitiesErrors, KeysPresentOnlyWhenGiven)
{
    const QString d = NSLocalizedDescriptionKey, r = NSLocalizedFailureReasonErrorKey;
    struct Case {
        Error error;
        QVariantMap info;
    };
    const QList<Case> cases{
        {QLNAlertUtilities::errorWithCode(-3, QStringLiteral("desc"), QStringLiteral("why")),
         {{d, "desc"}, {r, "why"}}},
        {QLNAlertUtilities::errorWithCode(-3, QStringLiteral("desc")), {{d, "desc"}}},
        {QLNAlertUtilities::errorWithCodeLocalizedFailureReason(-3, QStringLiteral("why")), {{r, "why"}}},
        {QLNAlertUtilities::errorWithCode(-3, QString(), QString()), {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.error.domain(), QStringLiteral("com.quillonmedia.Vantrel.ErrorDomain"));
        EXPECT_EQ(c.error.code(), -3);
        EXPECT_EQ(c.error.userInfo(), c.info);
    }
}

} // namespace
