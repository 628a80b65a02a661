// quillex-host shows a web page from a server on loopback inside the conversation.
#include "tests/support/http_server.h"
#include "tests/support/temp_dir.h"

#include <QImage>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

TEST(QuillexHostWebPage, APageObjectShowsThePageInTheConversation) {
    // Serves the solid green page only at /page.html; any other path gets 404.
    testsupport::HttpServer server([](const std::string& target) -> testsupport::HttpServer::Reply {
        if (target == "/page.html")
            return {200, "<html><body style=\"margin:0;background:#00c000\"><p>loopback</p></body></html>", 0};
        return {404, "", 0};
    });
    testsupport::TempDir dir;
    const QString script = dir.file(QStringLiteral("web.script"));
    const QString dump = dir.file(QStringLiteral("web.dump"));
    const QString shot = dir.file(QStringLiteral("web.png"));
    // The page object sits between two text lines and asks for a 300 by 120 window; %1 becomes the
    // server's port.
    testsupport::writeFile(script, QStringLiteral("resize 500 400\npeer before\n"
                                                  "peer [Object=web url=http://127.0.0.1:%1/page.html width=300 "
                                                  "height=120]\npeer after\nwait 15000\n")
                                       .arg(server.port())
                                       .toUtf8());
    QProcess process;
    process.setProgram(QStringLiteral(QUILLEX_HOST));
    // --web-allow admits only the test server's host and port; --exit ends the host once the
    // script is done.
    process.setArguments({"--app-folder", dir.path(), "--user-folder", dir.path(), "--script", script, "--dump", dump,
                          "--screenshot", shot, "--web-allow", QStringLiteral("127.0.0.1:%1").arg(server.port()),
                          "--exit"});
    process.start();
    // Allows up to 300000 ms for the whole run, and a non-zero exit prints the host's standard
    // error.
    ASSERT_TRUE(process.waitForFinished(300000));
    ASSERT_EQ(0, process.exitCode()) << process.readAllStandardError().toStdString();

    // The dump must list the browse view at the requested 300x120 size.
    EXPECT_TRUE(testsupport::readFile(dump).contains("CVXHtmlBrowseView 300x120 kind=100"))
        << testsupport::readFile(dump).toStdString();
    // The page's green fills most of the 300 x 120 window (less its scroll bars and the text).
    const QImage image(shot);
    ASSERT_FALSE(image.isNull());
    // Counts pixels that match the page's green exactly.
    int green = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            green += image.pixel(x, y) == qRgb(0, 0xc0, 0) ? 1 : 0;
    // The count must exceed 250 × 90 = 22500 and cannot exceed the window's 300 × 120 = 36000
    // pixels.
    EXPECT_GT(green, 250 * 90);
    EXPECT_LE(green, 300 * 120);
}

} // namespace
