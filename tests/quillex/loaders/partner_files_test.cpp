// Files and pictures a partner names, fetched from a loopback server into folders with Chinese
// names: what they may cost and where they end up.
#include "quillex/core/kestro_core.h"
#include "quillex/core/message_view.h"

#include "netmule/netmule.h"
#include "platform/gbk/gbk.h"
#include "tests/quillex/core/component_test.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_dir.h"
#include "tools/pictures/gif_writer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

void settle(const std::function<bool()>& done, int ms) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

class PartnerFiles : public ComponentTest {
protected:
    void SetUp() override {
        QImage dot(12, 12, QImage::Format_ARGB32);
        dot.fill(Qt::darkGreen);
        gif = pictures::encodeGif({dot});
        // Every folder the host gives has a Chinese name, handed over in the system code page.
        const QString appFolder = root.file(QStringLiteral("程序"));
        const QString userFolder = root.file(QStringLiteral("用户"));
        QDir().mkpath(appFolder + QStringLiteral("/face"));
        QDir().mkpath(appFolder + QStringLiteral("/dat"));
        QDir().mkpath(userFolder);
        for (const char* name : {"/face/14.gif", "/dat/sendingBmp.gif", "/dat/NotFound.gif"})
            testsupport::writeFile(appFolder + QLatin1String(name), gif);
        ASSERT_TRUE(QFile::copy(QStringLiteral(PICTOBJ_FOLDER "/libpictobj.so"), appFolder + "/libpictobj.so"));
        app = appFolder;
        user = userFolder;
        host.appFolder = platform::toGbk(appFolder).toStdString();
        host.componentFolder = host.appFolder;
        host.userFolder = platform::toGbk(userFolder).toStdString();
        openComponent(true);
    }
    void TearDown() override { closeComponent(); }
    // A file reference on the loopback server (127.0.0.1 written lowest byte first).
    static std::string fileTag(const std::string& name, int port) {
        return "[FileSrc=" + name + " ip=16777343 port=" + std::to_string(port) + "]";
    }
    QString text() const { return view->RichEdit().Control()->plainText(); }
    QString cacheFile(const QString& name) const { return user + QStringLiteral("/FileCache/10001/") + name; }

    testsupport::TempDir root;
    QString app;
    QString user;
    QByteArray gif;
};

// A served text that names itself (twice) is shown once and fetched once; so is one whose text names
// another that names it back.
TEST_F(PartnerFiles, AFileThatNamesItselfIsShownOnce) {
    int port = 0;
    testsupport::HttpServer server([&port](const std::string& target) {
        testsupport::HttpServer::Reply reply;
        reply.status = 200;
        const std::string tags =
            fileTag("=LOOP~1.txt", port) + fileTag("=LOOP~1.txt", port) + fileTag("=BACK~2.txt", port);
        reply.body =
            QByteArray::fromStdString((target.find("fhash==BACK") != std::string::npos ? "back" : "loop") + tags);
        return reply;
    });
    port = server.port();
    ASSERT_EQ(S_OK, peer(fileTag("=LOOP~1.txt", port)));
    settle([&] { return text().contains(QStringLiteral("loop")); }, 10000);
    settle([] { return false; }, 500);
    EXPECT_EQ(1, text().count(QStringLiteral("loop"))) << text().toStdString();
    EXPECT_EQ(0, text().count(QStringLiteral("back")));
    EXPECT_EQ(1u, server.targets().size());

    // Named again by the partner, the cached file is shown once more, and still names nothing.
    ASSERT_EQ(S_OK, peer(fileTag("=LOOP~1.txt", port)));
    settle([] { return false; }, 300);
    EXPECT_EQ(2, text().count(QStringLiteral("loop")));
    EXPECT_EQ(1u, server.targets().size());
}

// However large a file is, one packet of its text is read and shown, cut on a whole character; a
// reference without an extension fetches nothing; a failed download says so in red.
TEST_F(PartnerFiles, AFileShowsAtMostOnePacketOfTextAndFailuresAreRed) {
    QDir().mkpath(cacheFile(QString()));
    // One ASCII byte, then two-byte characters: the packet's limit falls inside one of them.
    testsupport::writeFile(cacheFile(QStringLiteral("=BIG.txt")),
                           "a" + platform::toGbk(QString(400000, QChar(0x4E2D))) + "END");
    testsupport::HttpServer server([](const std::string&) { return testsupport::HttpServer::Reply{}; });
    ASSERT_EQ(S_OK, peer(fileTag("=BIG~1.txt", server.port()) + fileTag("=NOEXT~2", server.port()) +
                         fileTag("=GONE~3.txt", server.port())));
    settle(
        [&] { return text().contains(QStringLiteral("a中")) && text().contains(QStringLiteral("下载文件出现错误")); },
        10000);
    const QString shown = text();
    EXPECT_FALSE(shown.contains(QStringLiteral("END")));
    EXPECT_FALSE(shown.contains(QChar(QChar::ReplacementCharacter))) << "cut on a character";
    EXPECT_GT(shown.count(QChar(0x4E2D)), 30000);
    EXPECT_LT(shown.count(QChar(0x4E2D)), 32768);
    EXPECT_EQ((std::vector<std::string>{"/bpal?vxuin=10001&fileid=3&cmd=0&filetype=0&fhash==GONE.txt"}),
              server.targets());

    // The error line is red.
    platform::RichEdit* control = view->RichEdit().Control();
    const int32_t at = int32_t(shown.indexOf(QStringLiteral("下载文件出现错误")));
    ASSERT_GE(at, 0);
    control->setSelection(at, at + 2);
    EXPECT_EQ(0x0000FFu, control->selectionCharFormat().color);
}

// Folders and a partner's hash in the system code page reach the file system in its own encoding:
// faces come from the component folder, pictures go to and come back from the user's cache,
// including a hash whose second byte is a backslash.
TEST_F(PartnerFiles, ChineseFoldersAndHashesWork) {
    testsupport::HttpServer server([this](const std::string& target) {
        testsupport::HttpServer::Reply reply;
        if (target.find(".gif") != std::string::npos) {
            reply.status = 200;
            reply.body = gif;
        }
        return reply;
    });
    const std::string hash = "=\x81\x5C" + platform::utf8ToGbk("图");
    const std::string reference = "[ImgSrc=" + hash + "~7.gif]";
    const std::string tags = fileTag("=SET~1.txt", server.port()) + "[face]14[/face]";
    const std::string gbk = platform::utf8ToGbk(tags) + reference;
    ASSERT_EQ(S_OK, static_cast<IMessageWriter*>(view)->AddMessage(gbk.c_str(), int32_t(gbk.size()), 0, 0));
    settle([&] { return objects().size() == 2 && objects()[1].find("kind=7") != std::string::npos; }, 10000);
    ASSERT_EQ(2u, objects().size());
    EXPECT_EQ("gif 12x12 frames=1 face/14.gif", objects()[0]);
    EXPECT_NE(std::string::npos, objects()[1].find("kind=7")) << objects()[1];
    EXPECT_TRUE(QFileInfo::exists(cacheFile(platform::fromGbk(hash) + QStringLiteral(".gif"))));
    const size_t requests = server.targets().size();

    // Found in the cache the next time.
    const std::string again = reference;
    ASSERT_EQ(S_OK, static_cast<IMessageWriter*>(view)->AddMessage(again.c_str(), int32_t(again.size()), 0, 0));
    EXPECT_EQ(3u, objects().size());
    EXPECT_NE(std::string::npos, objects()[2].find("kind=7")) << objects()[2];
    EXPECT_EQ(requests, server.targets().size());
}

} // namespace
