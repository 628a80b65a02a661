// Runs quillex-host with a script, as a user of the program would, and compares its dump.
#include "tests/support/http_server.h"
#include "tests/support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <sys/resource.h>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Outcome of one host run; exitCode stays -1 when the process timed out or did not exit normally,
// and errors holds its standard error.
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
    // Up to 120 s; on timeout the process is killed and reaped, and the run reports -1 with no
    // errors.
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    // A crash reports -1 rather than whatever exit code QProcess holds.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.errors = process.readAllStandardError();
    return run;
}

// Clock times and the program's folder differ from run to run.
QString normalised(QString dump) {
    // Any hh:mm:ss between word boundaries, e.g. "12:04:59", becomes "HH:MM:SS"; the folder of the
    // host binary becomes "<bin>", so paths of bundled files compare equal.
    dump.replace(QRegularExpression(QStringLiteral("\\b\\d\\d:\\d\\d:\\d\\d\\b")), QStringLiteral("HH:MM:SS"));
    dump.replace(QFileInfo(QStringLiteral(QUILLEX_HOST)).absolutePath(), QStringLiteral("<bin>"));
    return dump;
}

// Every identity option is set; the normalised dump must equal the stored chat.dump exactly, and
// the screenshot must start with the PNG signature.
TEST(QuillexHost, ScriptedChatGivesTheExpectedDump) {
    testsupport::TempDir dir;
    const QString dump = dir.file(QStringLiteral("chat.dump"));
    const QString shot = dir.file(QStringLiteral("chat.png"));
    HostRun run = runHost(
        {"--self-uin",   "42",   "--self-nick",   "我",    "--peer-uin", "7",
         "--peer-nick",  "Ann",  "--signature",   "sig",   "--gender",   "1",
         "--app-folder", "/app", "--user-folder", "/user", "--script",   QStringLiteral(HOST_DATA_DIR "/chat.script"),
         "--dump",       dump,   "--screenshot",  shot,    "--exit"});
    // Asserted, because a failed run leaves no dump worth comparing.
    ASSERT_EQ(0, run.exitCode) << run.errors.toStdString();

    QString got = normalised(QString::fromUtf8(testsupport::readFile(dump)));
    QString expected = QString::fromUtf8(testsupport::readFile(QStringLiteral(HOST_DATA_DIR "/chat.dump")));
    EXPECT_EQ(expected.toStdString(), got.toStdString());

    QByteArray png = testsupport::readFile(shot);
    // Longer than the 8-byte PNG signature, whose first four bytes are then checked.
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

    // A library file that does not exist gives exit code 1, a non-numeric uin gives 2.
    run = runHost({"--library", dir.file(QStringLiteral("libnothing.so")), "--exit"});
    EXPECT_EQ(1, run.exitCode);
    run = runHost({"--self-uin", "many", "--exit"});
    EXPECT_EQ(2, run.exitCode);
}

// Runs a script with Ann as the peer and returns the conversation part of the dump: the lines up
// to the notification bar's line, times replaced; the bar's line comes last.
std::vector<std::string> conversationOf(const QByteArray& script) {
    // Each call has its own temporary folder, so scripts and dumps never mix between cases.
    testsupport::TempDir dir;
    const QString scriptFile = dir.file(QStringLiteral("case.script"));
    const QString dump = dir.file(QStringLiteral("case.dump"));
    testsupport::writeFile(scriptFile, script);
    HostRun run = runHost({"--self-uin", "42", "--self-nick", "Me", "--peer-uin", "7", "--peer-nick", "Ann", "--script",
                           scriptFile, "--dump", dump, "--exit"});
    EXPECT_EQ(0, run.exitCode) << run.errors.toStdString();
    std::vector<std::string> lines;
    // Collecting stops after the first line starting with "tip ", which is kept as the last line.
    for (const QString& line : normalised(QString::fromUtf8(testsupport::readFile(dump))).split(u'\n')) {
        lines.push_back(line.toStdString());
        if (line.startsWith(QStringLiteral("tip ")))
            break;
    }
    return lines;
}

// One dump line per text line, so a failing EXPECT_EQ prints both conversations whole.
std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

// Format tails of a dump's text line; the peer's header differs from plain text only in its color
// value.
constexpr char kPlain[] = " bold=0 italic=0 color=0x00408000 height=180 link=0";
constexpr char kPeerHeader[] = " bold=0 italic=0 color=0x00FF0000 height=180 link=0";

// One expected text line, e.g. text("one") gives: text "one" bold=0 italic=0 color=0x00408000
// height=180 link=0.
std::string text(const std::string& content, const char* format = kPlain) {
    return "text \"" + content + "\"" + format;
}

// Each case runs a host of its own, and the conversation part of its dump must match: an empty
// paragraph first, then per message a paragraph, its header, an indented paragraph and its body,
// with the tip line last.
TEST(QuillexHost, MessageComposition) {
    const std::string p0 = "paragraph indent=0";
    const std::string p220 = "paragraph indent=220";
    // The notification bar hidden and empty, as it ends in every case.
    const std::string noTip = "tip visible=0 text=\"\" url=\"\"";
    const struct {
        const char* name;
        QByteArray script;
        std::vector<std::string> expected;
    } cases[] = {
        {"two headers, then a continuation",
         "peer one\npeer two\npeer [接上句]three",
         {p0, p0, text("Ann HH:MM:SS", kPeerHeader), p220, text("one"), p0, text("Ann HH:MM:SS", kPeerHeader), p220,
          text("twothree"), noTip}},
        {"named sender, tag removed",
         "peer a[用户=Tom]b",
         {p0, p0, text("Tom HH:MM:SS", kPeerHeader), p220, text("ab"), noTip}},
        {"empty name continues the block",
         "peer x\npeer [用户=]y",
         {p0, p0, text("Ann HH:MM:SS", kPeerHeader), p220, text("xy"), noTip}},
        {"unclosed sender tag stays as text",
         "peer [用户=Bob",
         {p0, p0, text("Ann HH:MM:SS", kPeerHeader), p220, text("[用户=Bob"), noTip}},
        {"a blank after a closing bracket",
         "peer [b]x[/b]\nself a]",
         {p0, p0, text("Ann HH:MM:SS", kPeerHeader), p220,
          text("x", " bold=1 italic=0 color=0x00408000 height=180 link=0"), text(" "), p0, text("Me HH:MM:SS"), p220,
          text("a] "), noTip}},
        {"template variables",
         "peer $peernick$ to $selfnick$ ($selfuin$ $peeruin$) $PEERNICK$",
         {p0, p0, text("Ann HH:MM:SS", kPeerHeader), p220, text("Ann to Me (42 7) $PEERNICK$"), noTip}},
        {"style 1 keeps only the newest message, without its header",
         "style 1\npeer one\npeer two",
         {p220, text("two"), noTip}},
        {"rich text format is shown as text",
         "self {\\\\rtf1 x}\npeer {\\\\rtf1 y}",
         {p0, p0, text("Me HH:MM:SS"), p220, text(" {\\\\rtf1 x}"), p0, text("Ann HH:MM:SS", kPeerHeader), p220,
          text("{\\\\rtf1 y}"), noTip}},
    };
    // c.name in the failure message says which case differs.
    for (const auto& c : cases)
        EXPECT_EQ(joined(c.expected), joined(conversationOf(c.script))) << c.name;
}

// 51 headers leave messages 11 to 51 in the conversation.
TEST(QuillexHost, TheFiftyFirstHeaderRemovesTheFirstTenMessages) {
    QByteArray script;
    for (int i = 1; i <= 51; ++i)
        script += "peer m" + QByteArray::number(i) + "\n";
    std::vector<std::string> lines = conversationOf(script);
    ASSERT_GT(lines.size(), 4u);
    // an empty paragraph, then per message: paragraph, header, paragraph, body; the bar last
    EXPECT_EQ(text("Ann HH:MM:SS", kPeerHeader), lines[2]);
    // Index 4 is the first remaining body, so m1 to m10 are gone.
    EXPECT_EQ(text("m11"), lines[4]);
    EXPECT_EQ(text("m51"), lines[lines.size() - 2]);
    // One empty paragraph, 41 messages of 4 lines and the tip line: 1 + 164 + 1 = 166.
    EXPECT_EQ(size_t(1 + 41 * 4 + 1), lines.size());
}

// Lines of a dump that name objects, with the time and the program's folder made neutral.
std::vector<std::string> objectLines(const QString& dump) {
    // Only lines starting with "object ", in dump order.
    std::vector<std::string> lines;
    for (const QString& line : normalised(QString::fromUtf8(testsupport::readFile(dump))).split(u'\n'))
        if (line.startsWith(QStringLiteral("object ")))
            lines.push_back(line.toStdString());
    return lines;
}

// Counts lines that hold part anywhere in them.
size_t countOf(const std::vector<std::string>& lines, const std::string& part) {
    return size_t(std::count_if(lines.begin(), lines.end(),
                                [&](const std::string& l) { return l.find(part) != std::string::npos; }));
}

// Pictures and files from a server on loopback: the path "/bpal" answers by the file's hash.
TEST(QuillexHost, PicturesAndFilesComeFromThePeersServer) {
    // The picture served is the host's own sendingBmp.gif, so the test needs no file of its own.
    const QString bin = QFileInfo(QStringLiteral(QUILLEX_HOST)).absolutePath();
    const QByteArray moving = testsupport::readFile(bin + QStringLiteral("/dat/sendingBmp.gif"));
    ASSERT_FALSE(moving.isEmpty());
    // Anything not under "/bpal?" or naming neither hash gets the default Reply, which is a 404.
    testsupport::HttpServer server([&](const std::string& target) {
        testsupport::HttpServer::Reply reply;
        if (target.rfind("/bpal?", 0) != 0)
            return reply;
        if (target.find("fhash==PIC.gif") != std::string::npos)
            reply = {200, moving, 600}; // slow enough to see the sending pictures
        else if (target.find("fhash==TXT.txt") != std::string::npos)
            reply = {200, "hello file", 0};
        return reply; // everything else: 404
    });
    // Port 0 would mean the server did not start.
    ASSERT_NE(0, server.port());
    const QByteArray port = QByteArray::number(server.port());

    testsupport::TempDir dir;
    const QString user = dir.file(QStringLiteral("user"));
    QDir().mkpath(user);
    const QString mid = dir.file(QStringLiteral("mid.dump"));
    const QString dump = dir.file(QStringLiteral("end.dump"));
    const QString script = dir.file(QStringLiteral("pictures.script"));
    const QByteArray server16 = "ip=16777343 port=" + port; // 127.0.0.1
    // The script: a text file, PIC twice and a missing picture, a dump taken while PIC is still
    // delayed, then PIC again from the cache, a relative "../../x" reference, a file that gets
    // 404, faces and a notice, and a screenshot.
    testsupport::writeFile(
        script, "peer [FileSrc==TXT~1.txt " + server16 +
                    "]\n"
                    "peer two [ImgSrc==PIC~11.gif] [ImgSrc==PIC~11.gif] missing [ImgSrc==MISS~12.gif]\n"
                    "dump " +
                    mid.toUtf8() +
                    "\n"
                    "wait 4000\n"
                    "peer cached [ImgSrc==PIC~11.gif] hostile [ImgSrc=../../x~13.gif] [FileSrc==FAIL~14.txt " +
                    server16 +
                    "]\n"
                    "wait 3000\n"
                    "peer faces [face]14[/face][face]rose[/face] and a notice [Object=9 memo=hi]\n"
                    "screenshot " +
                    dir.file(QStringLiteral("one.png")).toUtf8() +
                    "\n"
                    "wait 300\n");
    HostRun run = runHost({"--peer-uin", "7", "--peer-nick", "Ann", "--user-folder", user, "--script", script, "--dump",
                           dump, "--screenshot", dir.file(QStringLiteral("two.png")), "--exit"});
    // Asserted, since the dumps checked below exist only after a normal end.
    ASSERT_EQ(0, run.exitCode) << run.errors.toStdString();

    // While the picture is on its way: its two sending pictures (the 404 may have come already).
    const std::vector<std::string> during = objectLines(mid);
    // At least two: both references to PIC show their placeholder while the delayed reply is in
    // flight.
    EXPECT_GE(countOf(during, "dat/sendingBmp.gif kind=2"), 2u) << joined(during);
    EXPECT_EQ(0u, countOf(during, "=PIC.gif")) << joined(during);

    const std::vector<std::string> after = objectLines(dump);
    // Three PIC objects at the end: the first two references and the cached third.
    EXPECT_EQ(3u, countOf(after, "frames=8 7/=PIC.gif kind=7")) << joined(after); // both replaced, one cached
    EXPECT_EQ(0u, countOf(after, "kind=2")) << joined(after);
    // MISS's 404 and the "../../x" reference both end as NotFound.
    EXPECT_EQ(2u, countOf(after, "dat/NotFound.gif kind=1")) << joined(after); // 404 and the hostile one
    EXPECT_EQ(1u, countOf(after, "face/14.gif"));
    EXPECT_EQ(1u, countOf(after, "face/63.gif"));
    EXPECT_EQ(1u, countOf(after, "CNoticeBox"));

    const QString all = QString::fromUtf8(testsupport::readFile(dump));
    EXPECT_TRUE(all.contains(QStringLiteral("hello file"))) << "the text file continues the message";
    // The error notice of the FAIL file, which got 404.
    EXPECT_TRUE(all.contains(QStringLiteral("下载文件出现错误，错误原因:"))) << all.toStdString();

    // One request per file; the cached picture and the hostile reference asked for nothing.
    const std::vector<std::string> targets = server.targets();
    // Four requests: PIC once although referenced three times, then MISS, TXT and FAIL; the
    // relative reference asked for nothing.
    EXPECT_EQ(4u, targets.size()) << joined(targets);
    EXPECT_EQ(1u, countOf(targets, "/bpal?vxuin=7&fileid=11&cmd=0&filetype=0&fhash==PIC.gif")) << joined(targets);
    EXPECT_EQ(1u, countOf(targets, "fhash==MISS.gif"));
    EXPECT_EQ(1u, countOf(targets, "fhash==TXT.txt"));
    EXPECT_EQ(1u, countOf(targets, "fhash==FAIL.txt"));
    // The "../../x" name is written nowhere, neither beside the user folder nor in it.
    EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("x.gif"))));
    EXPECT_FALSE(QFileInfo::exists(user + QStringLiteral("/x.gif")));
    // Pictures are cached under FileCache/<peer uin>, here 7.
    EXPECT_TRUE(QFileInfo::exists(user + QStringLiteral("/FileCache/7/=PIC.gif")));
    EXPECT_TRUE(QFileInfo::exists(dir.file(QStringLiteral("one.png"))));
}

// Two hosts on loopback, started as a user starts them: one listens, the other connects. A typed
// line goes each way, and a picture goes from the listening side to the other over its /bpal server.
TEST(QuillexHost, TwoHostsChatWithEachOtherTextAndAPicture) {
    testsupport::TempDir dir;
    const QString bin = QFileInfo(QStringLiteral(QUILLEX_HOST)).absolutePath();
    const QString picture = bin + QStringLiteral("/face/14.gif");
    ASSERT_TRUE(QFile::exists(picture));
    QDir(dir.path()).mkpath(QStringLiteral("a"));
    QDir(dir.path()).mkpath(QStringLiteral("b"));
    testsupport::writeFile(dir.file(QStringLiteral("a.script")),
                           "waitpeer\ntype hello from A\nsend\nwaitfor hello from B\nsendpicture " + picture.toUtf8() +
                               "\nwaitfor got it\n");
    testsupport::writeFile(dir.file(QStringLiteral("b.script")),
                           "waitpeer\nwaitfor hello from A\ntype hello from B\nsend\nwaitfor kind=7\n"
                           "type got it\nsend\nwait 200\n");

    QProcess listening;
    listening.setProgram(QStringLiteral(QUILLEX_HOST));
    listening.setArguments({"--self-uin", "1", "--self-nick", "Ann", "--peer-uin", "2", "--peer-nick", "Bob",
                            "--user-folder", dir.file(QStringLiteral("a")), "--listen", "0", "--script",
                            dir.file(QStringLiteral("a.script")), "--dump", dir.file(QStringLiteral("a.dump")),
                            "--exit"});
    listening.start();
    // The listening host prints its port on the first line of its standard output before any peer
    // connects.
    ASSERT_TRUE(listening.waitForReadyRead(60000));
    const QByteArray announced = listening.readLine().trimmed();
    ASSERT_TRUE(announced.startsWith("listening on ")) << announced.toStdString();
    // "listening on " is 13 characters, so mid(13) is the port.
    const QString port = QString::fromLatin1(announced.mid(13));

    // The connecting host runs to its end here while the listening one runs beside it; each script
    // waits for the other's lines.
    HostRun connecting =
        runHost({"--self-uin", "2", "--self-nick", "Bob", "--peer-uin", "1", "--peer-nick", "Ann", "--user-folder",
                 dir.file(QStringLiteral("b")), "--connect", "127.0.0.1:" + port, "--script",
                 dir.file(QStringLiteral("b.script")), "--dump", dir.file(QStringLiteral("b.dump")), "--exit"});
    EXPECT_EQ(0, connecting.exitCode) << connecting.errors.toStdString();
    // Once the connecting side is done, the listening one must end too.
    ASSERT_TRUE(listening.waitForFinished(120000));
    EXPECT_EQ(0, listening.exitCode()) << listening.readAllStandardError().toStdString();

    const QString a = normalised(QString::fromUtf8(testsupport::readFile(dir.file(QStringLiteral("a.dump")))));
    const QString b = normalised(QString::fromUtf8(testsupport::readFile(dir.file(QStringLiteral("b.dump")))));
    // Each side shows the other's line under the other's name, in the peer's colour.
    const QString peerHeader = QString::fromLatin1(kPeerHeader);
    EXPECT_TRUE(a.contains("text \"Bob HH:MM:SS\"" + peerHeader + "\nparagraph indent=220\ntext \"hello from B\""))
        << a.toStdString();
    EXPECT_TRUE(b.contains("text \"Ann HH:MM:SS\"" + peerHeader + "\nparagraph indent=220\ntext \"hello from A\""))
        << b.toStdString();
    EXPECT_TRUE(a.contains(QStringLiteral("text \"got it\""))) << a.toStdString();
    // The picture: fetched into Bob's cache for Ann and shown there; shown from Ann's own cache.
    const QRegularExpression shown(
        QStringLiteral("object at=\\d+ gif \\d+x\\d+ frames=1 (\\d)/=[0-9A-F]{64}\\.gif kind=7"));
    // The cache folder digit of the first picture shown, or "none"; the picture's name is 64 hex
    // digits followed by ".gif".
    auto folderOf = [&](const QString& dump) {
        const QRegularExpressionMatch m = shown.match(dump);
        return m.hasMatch() ? m.captured(1).toStdString() : std::string("none");
    };
    // The folder is the peer's uin on each side: 1 in Bob's dump, whose peer is Ann, and 2 in
    // Ann's.
    EXPECT_EQ("1", folderOf(b)) << b.toStdString();
    EXPECT_EQ("2", folderOf(a)) << a.toStdString();
    // Bob's cached copy has the size of the file Ann sent.
    EXPECT_EQ(testsupport::readFile(picture).size(),
              QDir(dir.file(QStringLiteral("b/FileCache/1"))).entryInfoList(QDir::Files).value(0).size());
    // Bob's dump holds the connection notice with the listening port.
    EXPECT_TRUE(b.contains(QStringLiteral("notice \"已连接到 127.0.0.1:") + port + "\"")) << b.toStdString();
}

} // namespace

// A script's "wait" sleeps in the event loop: three seconds of it take far less than three seconds
// of the processor (it kept a core busy before).
TEST(QuillexHost, WaitingDoesNotSpin) {
    testsupport::TempDir dir;
    const QString script = dir.file(QStringLiteral("wait.script"));
    testsupport::writeFile(script, "wait 3000\n");
    // RUSAGE_CHILDREN counts only children already waited for; runHost waits, so the difference is
    // the host's own processor time.
    rusage before{};
    getrusage(RUSAGE_CHILDREN, &before);
    HostRun run = runHost({"--peer-uin", "7", "--user-folder", dir.path(), "--script", script, "--exit"});
    ASSERT_EQ(0, run.exitCode) << run.errors.toStdString();
    rusage after{};
    getrusage(RUSAGE_CHILDREN, &after);
    const auto seconds = [](const rusage& u) {
        return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    };
    // User plus system time must stay under 2 s for a wait of 3000 ms.
    EXPECT_LT(seconds(after) - seconds(before), 2.0);
}
