// cmake --install into a temporary prefix, and the installed law started from there.
#include "tests/support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

namespace {

struct Outcome {
    int exitCode = -1;
    QString output;
};

Outcome run(const QString& program, const QStringList& args,
            const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    Outcome r;
    if (!p.waitForStarted(10000)) {
        r.output = p.errorString();
        return r;
    }
    p.waitForFinished(120000);
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.output = QString::fromUtf8(p.readAll());
    return r;
}

class Installed : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new testsupport::TempDir;
        prefix = dir->file(QStringLiteral("prefix"));
        const Outcome install = run(QStringLiteral(CMAKE_COMMAND_PATH),
                                    {QStringLiteral("--install"), QStringLiteral(BUILD_DIR), QStringLiteral("--prefix"),
                                     prefix, QStringLiteral("--component"), QStringLiteral("law")});
        installed = install.exitCode == 0;
        if (!installed)
            std::fprintf(stderr, "%s\n", install.output.toUtf8().constData());
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(installed); }

    // The installed law, offscreen, for a user whose home is `home`; it ends on its own.
    static Outcome startLaw(const QString& home, const QString& xdgDataHome) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home);
        if (xdgDataHome.isEmpty())
            env.remove(QStringLiteral("XDG_DATA_HOME"));
        else
            env.insert(QStringLiteral("XDG_DATA_HOME"), xdgDataHome);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("LEXORA_MESSAGES_TO_STDERR"), QStringLiteral("1"));
        env.insert(QStringLiteral("LEXORA_EXIT_AFTER_MS"), QStringLiteral("500"));
        return run(prefix + QStringLiteral("/bin/law"), {}, env);
    }

    static inline testsupport::TempDir* dir = nullptr;
    static inline QString prefix;
    static inline bool installed = false;
};

TEST_F(Installed, FilesInTheirPlacesAndDesktopEntryValid) {
    for (const char* file :
         {"bin/law", "share/lexora/law.mdb", "share/lexora/help/index.html", "share/applications/cn.lexora.law.desktop",
          "share/metainfo/cn.lexora.law.metainfo.xml", "share/icons/hicolor/16x16/apps/lexora-law.png",
          "share/icons/hicolor/48x48/apps/lexora-law.png", "share/icons/hicolor/256x256/apps/lexora-law.png",
          "share/icons/hicolor/scalable/apps/lexora-law.svg"})
        EXPECT_TRUE(QFileInfo(prefix + QLatin1Char('/') + QString::fromLatin1(file)).isFile()) << file;
    EXPECT_TRUE(QFileInfo(prefix + QStringLiteral("/bin/law")).isExecutable());

    const Outcome desktop = run(QStringLiteral("desktop-file-validate"),
                                {prefix + QStringLiteral("/share/applications/cn.lexora.law.desktop")});
    EXPECT_EQ(desktop.exitCode, 0) << desktop.output.toStdString();
    EXPECT_TRUE(desktop.output.trimmed().isEmpty()) << desktop.output.toStdString();
    const Outcome metainfo =
        run(QStringLiteral("appstreamcli"), {QStringLiteral("validate"), QStringLiteral("--no-net"),
                                             prefix + QStringLiteral("/share/metainfo/cn.lexora.law.metainfo.xml")});
    EXPECT_EQ(metainfo.exitCode, 0) << metainfo.output.toStdString();
}

// The user's data folder: made on first start with a copy of the sample, which later starts
// open and never replace.
TEST_F(Installed, KeepsItsFilesInTheUsersDataFolder) {
    struct Case {
        const char* name;
        bool xdg;
    } cases[] = {{"default data home", false}, {"XDG_DATA_HOME", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir user;
        const QString home = user.file(QStringLiteral("home"));
        const QString xdg = c.xdg ? user.file(QStringLiteral("data")) : QString();
        const QString folder = (c.xdg ? xdg : home + QStringLiteral("/.local/share")) + QStringLiteral("/lexora");
        const QString db = folder + QStringLiteral("/law.mdb");

        const Outcome first = startLaw(home, xdg);
        EXPECT_EQ(first.exitCode, 0) << first.output.toStdString();
        ASSERT_TRUE(QFileInfo(db).isFile());
        EXPECT_GE(QFileInfo(db).size(), QFileInfo(prefix + QStringLiteral("/share/lexora/law.mdb")).size() / 2);
        EXPECT_FALSE(QFileInfo::exists(prefix + QStringLiteral("/bin/law.mdb")));
        EXPECT_FALSE(QFileInfo::exists(db + QStringLiteral(".part")));

        // The copy is the database the program opens, and it is never overwritten by the sample.
        testsupport::writeFile(db, QByteArray("not a database, the user's own file\n").repeated(40));
        const Outcome second = startLaw(home, xdg);
        EXPECT_NE(second.exitCode, 0);
        EXPECT_TRUE(second.output.contains(QStringLiteral("无法打开数据库"))) << second.output.toStdString();
        EXPECT_TRUE(second.output.contains(db)) << second.output.toStdString();
        EXPECT_TRUE(testsupport::readFile(db).startsWith("not a database"));
    }
}

} // namespace
