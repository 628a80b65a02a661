// Runs quillex-host with a script, as a user of the program would, and compares its dump.
#include "tests/support/temp_dir.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

struct HostRun {
    int exitCode = -1;
    QByteArray errors;
};

HostRun runHost(const QStringList& arguments) {
    QProcess process;
    process.setProgram(QStringLiteral(QUILLEX_HOST));
    process.setArguments(arguments);
    process.start();
    HostRun run;
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.errors = process.readAllStandardError();
    return run;
}

// Clock times and the program's folder differ from run to run.
QString normalised(QString dump) {
    dump.replace(QRegularExpression(QStringLiteral("\\b\\d\\d:\\d\\d:\\d\\d\\b")), QStringLiteral("HH:MM:SS"));
    dump.replace(QFileInfo(QStringLiteral(QUILLEX_HOST)).absolutePath(), QStringLiteral("<bin>"));
    return dump;
}

TEST(QuillexHost, ScriptedChatGivesTheExpectedDump) {
    testsupport::TempDir dir;
    const QString dump = dir.file(QStringLiteral("chat.dump"));
    const QString shot = dir.file(QStringLiteral("chat.png"));
    HostRun run = runHost(
        {"--self-uin",   "42",   "--self-nick",   "我",    "--peer-uin", "7",
         "--peer-nick",  "Ann",  "--signature",   "sig",   "--gender",   "1",
         "--app-folder", "/app", "--user-folder", "/user", "--script",   QStringLiteral(HOST_DATA_DIR "/chat.script"),
         "--dump",       dump,   "--screenshot",  shot,    "--exit"});
    ASSERT_EQ(0, run.exitCode) << run.errors.toStdString();

    QString got = normalised(QString::fromUtf8(testsupport::readFile(dump)));
    QString expected = QString::fromUtf8(testsupport::readFile(QStringLiteral(HOST_DATA_DIR "/chat.dump")));
    EXPECT_EQ(expected.toStdString(), got.toStdString());

    QByteArray png = testsupport::readFile(shot);
    ASSERT_GT(png.size(), 8);
    EXPECT_EQ(QByteArray("\x89PNG", 4), png.left(4));
}

TEST(QuillexHost, ReportsBadScriptLinesAndAMissingLibrary) {
    testsupport::TempDir dir;
    const QString script = dir.file(QStringLiteral("bad.script"));
    testsupport::writeFile(script, "click 1\npacket 0g\nfly away\nwait -1\n");
    const QString dump = dir.file(QStringLiteral("bad.dump"));
    HostRun run = runHost({"--script", script, "--dump", dump, "--exit"});
    EXPECT_EQ(3, run.exitCode);
    EXPECT_TRUE(run.errors.contains("line 1:")) << run.errors.toStdString();
    EXPECT_TRUE(run.errors.contains("line 4:")) << run.errors.toStdString();
    EXPECT_TRUE(QFile::exists(dump));

    run = runHost({"--library", dir.file(QStringLiteral("libnothing.so")), "--exit"});
    EXPECT_EQ(1, run.exitCode);
    run = runHost({"--self-uin", "many", "--exit"});
    EXPECT_EQ(2, run.exitCode);
}

} // namespace
