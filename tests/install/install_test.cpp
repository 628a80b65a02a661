// cmake --install into a temporary prefix, and the installed law and chat host started from there
// with the build tree out of sight.
#include "tests/support/temp_dir.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Result of one child process. exitCode stays -1 when the program could not be started or did not
// exit normally, so a crash never passes for exit code 0. output holds stdout and stderr merged.
struct Outcome {
    int exitCode = -1;
    QString output;
};

// Runs program to its end with env, waiting up to 10 s for it to start and up to 120 s for it to
// finish. If it never starts, output carries QProcess's error string and exitCode stays -1.
Outcome run(const QString& program, const QStringList& args,
            const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
    QProcess p;
    p.setProcessEnvironment(env);
    // With merged channels, the single readAll at the end returns stderr as well, and the failing
    // expectations print that text.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    Outcome r;
    if (!p.waitForStarted(10000)) {
        r.output = p.errorString();
        return r;
    }
    p.waitForFinished(120000);
    // A child that crashed reports CrashExit. Mapping that to -1 keeps its leftover exit code from
    // being read as a result.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.output = QString::fromUtf8(p.readAll());
    return r;
}

// Runs cmake --install once for the whole suite into a temporary prefix. Every test reads the
// shared prefix and is stopped in SetUp if the install failed.
class Installed : public ::testing::Test {
protected:
    // dir is allocated on the heap so the prefix lives across all tests of the suite.
    // TearDownTestSuite deletes it, which removes the prefix. CMAKE_COMMAND_PATH and BUILD_DIR
    // come from the build as string macros.
    static void SetUpTestSuite() {
        dir = new testsupport::TempDir;
        prefix = dir->file(QStringLiteral("prefix"));
        const Outcome install =
            run(QStringLiteral(CMAKE_COMMAND_PATH),
                {QStringLiteral("--install"), QStringLiteral(BUILD_DIR), QStringLiteral("--prefix"), prefix});
        // The cmake output is printed here because later tests fail only through
        // ASSERT_TRUE(installed), which carries no detail of what went wrong.
        installed = install.exitCode == 0;
        if (!installed)
            std::fprintf(stderr, "%s\n", install.output.toUtf8().constData());
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    // A failed ASSERT in SetUp skips the test body, so no test runs against a missing or half-made
    // prefix.
    void SetUp() override { ASSERT_TRUE(installed); }

    // The installed law, offscreen, for a user whose home is `home`; it ends on its own.
    static Outcome startLaw(const QString& home, const QString& xdgDataHome) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home);
        // An empty xdgDataHome removes the variable instead of setting it empty. This way the
        // default case really has no XDG_DATA_HOME, even when the runner's own environment sets
        // one.
        if (xdgDataHome.isEmpty())
            env.remove(QStringLiteral("XDG_DATA_HOME"));
        else
            env.insert(QStringLiteral("XDG_DATA_HOME"), xdgDataHome);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // Messages must reach the merged output. The second start in
        // KeepsItsFilesInTheUsersDataFolder looks for the database error text and the path there.
        env.insert(QStringLiteral("LEXORA_MESSAGES_TO_STDERR"), QStringLiteral("1"));
        env.insert(QStringLiteral("LEXORA_EXIT_AFTER_MS"), QStringLiteral("500"));
        return runInstalled(prefix + QStringLiteral("/bin/law"), {}, env);
    }

    // An installed program run where the build tree cannot be seen: an empty file system is
    // mounted over it in a mount namespace of the program's own (as root; otherwise it is started
    // as it is, and only the loader's view below shows that nothing points into the build tree).
    static Outcome runInstalled(const QString& program, const QStringList& args, QProcessEnvironment env) {
        // LD_LIBRARY_PATH is removed so the installed binary cannot reach libraries in the build
        // tree through the runner's environment. It must find them through its own run path.
        env.remove(QStringLiteral("LD_LIBRARY_PATH"));
        // Probes with "unshare -m true" first, because unshare may exist yet fail without
        // privileges; in that case the program runs directly. Inside the namespace, sh receives
        // BUILD_DIR as $0 and the program with its args as $@. It mounts an empty tmpfs over $0
        // and then execs the program, so only that process sees the hidden tree.
        if (!QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty() &&
            run(QStringLiteral("unshare"), {QStringLiteral("-m"), QStringLiteral("true")}).exitCode == 0)
            return run(QStringLiteral("unshare"),
                       QStringList{QStringLiteral("-m"), QStringLiteral("sh"), QStringLiteral("-c"),
                                   QStringLiteral("mount -t tmpfs none \"$0\" && exec \"$@\""),
                                   QStringLiteral(BUILD_DIR), program} +
                           args,
                       env);
        return run(program, args, env);
    }

    // Every program and library installed for the chat and for law.
    static QStringList installedBinaries() {
        // bin/law is added by name. The rest comes from walking the whole prefix: any file whose
        // path holds a lexora directory and that ends in .so or is named quillex-host.
        QStringList files{prefix + QStringLiteral("/bin/law")};
        QDirIterator it(prefix, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            if (file.contains(QStringLiteral("/lexora/")) &&
                (file.endsWith(QStringLiteral(".so")) || file.endsWith(QStringLiteral("/quillex-host"))))
                files << file;
        }
        return files;
    }

    // Inline static members need no definition outside the class. They are shared by every test of
    // the suite.
    static inline testsupport::TempDir* dir = nullptr;
    static inline QString prefix;
    static inline bool installed = false;
};

// Each listed path must exist as a regular file under the prefix, and bin/law must also be
// executable. After that, the desktop entry and metainfo are checked with their external
// validators.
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
    // Requiring empty output as well as exit code 0 means any remark desktop-file-validate prints
    // fails the test.
    EXPECT_TRUE(desktop.output.trimmed().isEmpty()) << desktop.output.toStdString();
    // --no-net keeps appstreamcli from checking anything over the network. Only its exit code is
    // judged.
    const Outcome metainfo =
        run(QStringLiteral("appstreamcli"), {QStringLiteral("validate"), QStringLiteral("--no-net"),
                                             prefix + QStringLiteral("/share/metainfo/cn.lexora.law.metainfo.xml")});
    EXPECT_EQ(metainfo.exitCode, 0) << metainfo.output.toStdString();
}

// The user's data folder: made on first start with a copy of the sample, which later starts
// open and never replace.
TEST_F(Installed, KeepsItsFilesInTheUsersDataFolder) {
    // Covers both ways of finding the data home. One is HOME/.local/share, when XDG_DATA_HOME is
    // absent; the other is XDG_DATA_HOME itself. folder and db are the paths the program is
    // expected to use in each case.
    struct Case {
        const char* name;
        bool xdg;
    } cases[] = {{"default data home", false}, {"XDG_DATA_HOME", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir user;
        const QString home = user.file(QStringLiteral("home"));
        // An empty QString in the default case makes startLaw remove XDG_DATA_HOME.
        const QString xdg = c.xdg ? user.file(QStringLiteral("data")) : QString();
        const QString folder = (c.xdg ? xdg : home + QStringLiteral("/.local/share")) + QStringLiteral("/lexora");
        const QString db = folder + QStringLiteral("/law.mdb");

        const Outcome first = startLaw(home, xdg);
        EXPECT_EQ(first.exitCode, 0) << first.output.toStdString();
        ASSERT_TRUE(QFileInfo(db).isFile());
        // The half-size bound accepts a copy whose size differs somewhat from the sample, yet
        // rejects an empty or cut-off file.
        EXPECT_GE(QFileInfo(db).size(), QFileInfo(prefix + QStringLiteral("/share/lexora/law.mdb")).size() / 2);
        // Nothing may be written beside the program in bin, and the copy's temporary .part file
        // must be gone once the copy is complete.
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

// Nothing installed points into the build tree or misses a library: the loader finds every
// library of ours beside the one that needs it.
TEST_F(Installed, EveryInstalledBinaryFindsItsLibrariesBesideIt) {
    const QStringList binaries = installedBinaries();
    // The chat host and the three named libraries must each be among the files found, whichever
    // subdirectory they were installed in.
    for (const char* name : {"/quillex-host", "/libquillex.so", "/libnetmule.so", "/libplatform_winmsg.so"})
        EXPECT_TRUE(std::any_of(binaries.begin(), binaries.end(),
                                [&](const QString& f) { return f.endsWith(QString::fromLatin1(name)); }))
            << name << " is not installed";
    // bin/quillex-host is a symbolic link. installedBinaries lists the file it points to under a
    // lexora directory, not the link itself.
    EXPECT_TRUE(QFileInfo(prefix + QStringLiteral("/bin/quillex-host")).isSymLink());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("LD_LIBRARY_PATH"));
    for (const QString& file : binaries) {
        SCOPED_TRACE(file.toStdString());
        // readelf -d prints the dynamic section. It must not mention the build directory, and
        // every RPATH or RUNPATH line must show $ORIGIN in its bracketed value, so libraries are
        // looked up beside the binary.
        const Outcome dynamic = run(QStringLiteral("readelf"), {QStringLiteral("-d"), file});
        ASSERT_EQ(0, dynamic.exitCode) << dynamic.output.toStdString();
        EXPECT_FALSE(dynamic.output.contains(QStringLiteral(BUILD_DIR))) << dynamic.output.toStdString();
        for (const QString& line : dynamic.output.split(QLatin1Char('\n'))) {
            if (line.contains(QStringLiteral("RUNPATH")) || line.contains(QStringLiteral("RPATH"))) {
                EXPECT_TRUE(line.contains(QStringLiteral("[$ORIGIN]"))) << line.toStdString();
            }
        }
        // ldd runs with LD_LIBRARY_PATH removed. A "not found" line or a path into the build tree
        // means the binary would not load on its own.
        const Outcome libraries = run(QStringLiteral("ldd"), {file}, env);
        EXPECT_EQ(0, libraries.exitCode) << libraries.output.toStdString();
        EXPECT_FALSE(libraries.output.contains(QStringLiteral("not found"))) << libraries.output.toStdString();
        EXPECT_FALSE(libraries.output.contains(QStringLiteral(BUILD_DIR))) << libraries.output.toStdString();
    }
}

// The installed chat host loads the installed component and shows a message, the build tree out of sight.
TEST_F(Installed, TheInstalledChatHostRunsTheComponent) {
    // The work directory serves as HOME and as the user folder. The script holds one line, and its
    // text must appear in the dump the host writes before --exit ends it.
    testsupport::TempDir work;
    const QString script = work.file(QStringLiteral("chat.script"));
    const QString dump = work.file(QStringLiteral("chat.dump"));
    testsupport::writeFile(script, "peer hello from the installed component\n");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("HOME"), work.path());
    // The host is started through the bin symlink, so the link must resolve and the run path must
    // still lead to the libraries.
    const Outcome host = runInstalled(prefix + QStringLiteral("/bin/quillex-host"),
                                      {QStringLiteral("--user-folder"), work.path(), QStringLiteral("--script"), script,
                                       QStringLiteral("--dump"), dump, QStringLiteral("--exit")},
                                      env);
    EXPECT_EQ(0, host.exitCode) << host.output.toStdString();
    EXPECT_TRUE(testsupport::readFile(dump).contains("hello from the installed component"))
        << testsupport::readFile(dump).toStdString() << host.output.toStdString();
}

} // namespace
