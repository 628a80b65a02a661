// Saving pages and their pictures from a real HTTP server on loopback.
#include "quillex/web/web_page_downloader.h"

#include "quillex/web/web_guard.h"

#include "tests/support/http_server.h"
#include "tests/support/temp_dir.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

using quillex::CTearException;
using quillex::CWebPageDownloader;
using testsupport::HttpServer;

namespace {

// Builds a canned server answer. Extra header lines are passed through raw, and callers end each
// one with CRLF. Setting stall makes the server never answer, which the tests use for timeouts and
// cancellation.
HttpServer::Answer answer(int status, const QByteArray& body, std::string headers = {}, bool stall = false) {
    HttpServer::Answer a;
    a.reply.status = status;
    a.reply.body = body;
    a.headers = std::move(headers);
    a.stall = stall;
    return a;
}

class PageDownload : public ::testing::Test {
protected:
    // Pages are saved under Webpage and their pictures under Webpage/Images, so both folders are
    // made before every test. A page path whose folder is absent is a failure case of its own (see
    // AFailedPageLeavesNoFile).
    void SetUp() override {
        QDir(dir.path()).mkpath(QStringLiteral("Webpage/Images"));
        quillex::SetAllowedLocalHosts({QStringLiteral("127.0.0.1")});
        // The hook records the status of each challenge and answers with whatever
        // answerCredentials and dialogAnswer hold at that moment. A test can therefore script a
        // different dialog outcome for each download by changing those fields between calls.
        CWebPageDownloader::SetAuthDialog(
            [this](const CWebPageDownloader::AuthChallenge& challenge, CWebPageDownloader::Credentials& credentials) {
                challenges.push_back(challenge.status);
                credentials = answerCredentials;
                return dialogAnswer;
            });
    }
    // The dialog hook, the limits and the allow list are static settings shared by every
    // downloader, so each is reset here to keep one test's settings out of the next.
    void TearDown() override {
        CWebPageDownloader::SetAuthDialog({});
        CWebPageDownloader::SetLimits({});
        quillex::SetAllowedLocalHosts({});
    }
    std::string base(const HttpServer& server) { return "http://127.0.0.1:" + std::to_string(server.port()); }
    // The default name is the saved page; names such as "Images/a.gif" address a picture saved
    // beside it.
    std::string page(const char* name = "12345678.html") { return dir.filePath(QStringLiteral("Webpage/")) + name; }
    QByteArray read(const std::string& path) { return testsupport::readFile(QString::fromStdString(path)); }
    bool exists(const std::string& path) { return QFileInfo::exists(QString::fromStdString(path)); }
    // Every file under the test folder, relative to it.
    QStringList allFiles() {
        QStringList files;
        // Hidden files are counted too, and only files are listed, so the Webpage and Images
        // folders made in SetUp never appear. The sort lets results be compared with fixed lists.
        QDirIterator it(dir.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << QDir(dir.path()).relativeFilePath(it.next());
        files.sort();
        return files;
    }

    testsupport::TempDir dir;
    // Status of every dialog call, in order; an empty list means the dialog was never shown.
    std::vector<int> challenges;
    // Returned by the hook; the tests set it to the retry or the incorrect-password code to choose
    // between retrying and cancelling.
    uint32_t dialogAnswer = 0;
    CWebPageDownloader::Credentials answerCredentials;
};

TEST_F(PageDownload, AnHtmPageIsSavedWithItsFirstPicturePerLineRewrittenAndFetched) {
    std::vector<std::string> agents;
    // Guards agents against handler calls running at the same time as each other.
    std::mutex lock;
    HttpServer server([&](const std::string& target, const std::string& request) -> HttpServer::Answer {
        {
            std::lock_guard<std::mutex> guard(lock);
            const size_t at = request.find("User-Agent:");
            // 17 bytes are "User-Agent: " (12) plus a four-letter value plus the "\r", so the
            // check below also proves that the value ends there. A request without the header is
            // stored whole and fails that check.
            agents.push_back(at == std::string::npos ? request : request.substr(at, 17));
        }
        if (target == "/news/page.htm")
            return answer(200, "<html>\n<IMG SRC=\"/Pic/A.gif\" alt=x>\n"
                               "<img src=\"/one/b.gif\"><img src=\"/two/c.gif\">\n"
                               "<img src=\"/x/same.gif\">\n<img src=\"/y/same.gif\">\nend");
        if (target == "/pic/a.gif" || target == "/one/b.gif")
            return answer(200, QByteArray("GIF89a-") + QByteArray::fromStdString(target));
        if (target == "/x/same.gif" || target == "/y/same.gif")
            return answer(200, QByteArray::fromStdString(target));
        return answer(404, "none");
    });
    CWebPageDownloader downloader;
    // The mixed case shows that the address is lowered before it is fetched: the server sees
    // "/news/page.htm".
    const std::string address = base(server) + "/News/Page.HTM";
    EXPECT_EQ(0, downloader.Download(address.c_str(), page().c_str()));

    // Only the first img on each line is rewritten, to Images/ plus its lowered file name. On the
    // third line, c.gif is left as it was and is never fetched.
    EXPECT_EQ(QByteArray("<html>\n<IMG SRC=\"Images/a.gif\" alt=x>\n"
                         "<img src=\"Images/b.gif\"><img src=\"/two/c.gif\">\n"
                         "<img src=\"Images/same.gif\">\n<img src=\"Images/same.gif\">\nend"),
              read(page()));
    EXPECT_EQ(QByteArray("GIF89a-/pic/a.gif"), read(page("Images/a.gif")));
    EXPECT_EQ(QByteArray("GIF89a-/one/b.gif"), read(page("Images/b.gif")));
    // Both pictures named same.gif are fetched in address order; the later one stays.
    EXPECT_EQ(QByteArray("/y/same.gif"), read(page("Images/same.gif")));
    EXPECT_FALSE(exists(page("Images/c.gif")));
    // The page in lower case, then the pictures in address order.
    EXPECT_EQ((std::vector<std::string>{"/news/page.htm", "/one/b.gif", "/pic/a.gif", "/x/same.gif", "/y/same.gif"}),
              server.targets());
    // Every request, for the page and for each picture, carries the same agent header.
    for (const std::string& agent : agents)
        EXPECT_EQ("User-Agent: ZOVO\r", agent);
}

TEST_F(PageDownload, AnyAnswerButAPasswordRequestIsSavedAsItCame) {
    HttpServer server([](const std::string& target, const std::string&) -> HttpServer::Answer {
        if (target == "/gone.htm")
            return answer(404, "<h1>Not here</h1>\n<p>sorry</p>");
        if (target == "/moved.htm")
            return answer(302, "moved", "Location: /elsewhere.htm\r\n");
        // Five bytes, including a NUL and a CRLF, are saved byte for byte, so no line-end
        // translation takes place.
        if (target == "/data.bin")
            return answer(200, QByteArray("\x00\x01\r\n\x02", 5));
        return answer(200, "elsewhere");
    });
    const struct {
        const char* path;
        QByteArray saved;
    } cases[] = {
        {"/gone.htm", "<h1>Not here</h1>\n<p>sorry</p>"},
        {"/moved.htm", "moved"},
        {"/data.bin", QByteArray("\x00\x01\r\n\x02", 5)},
    };
    CWebPageDownloader downloader;
    for (const auto& c : cases) {
        // Every case saves to the same path, so each download replaces the previous file.
        EXPECT_EQ(0, downloader.Download((base(server) + c.path).c_str(), page().c_str())) << c.path;
        EXPECT_EQ(c.saved, read(page())) << c.path;
    }
    // A redirection is not followed.
    EXPECT_EQ((std::vector<std::string>{"/gone.htm", "/moved.htm", "/data.bin"}), server.targets());
}

TEST_F(PageDownload, NothingToDoForAnEmptyOrIncompleteAddressOrPath) {
    CWebPageDownloader downloader;
    // Each of these returns 0 without touching the disk: an empty or null address or path, an
    // address with no "/" after the host, and a bare file name with no folder. Unlike the -1 of a
    // real failure, 0 here means there was nothing to do.
    EXPECT_EQ(0, downloader.Download("", page().c_str()));
    EXPECT_EQ(0, downloader.Download("http://127.0.0.1:1/a.htm", ""));
    EXPECT_EQ(0, downloader.Download(nullptr, nullptr));
    EXPECT_EQ(0, downloader.Download("http://127.0.0.1:1", page().c_str()));    // no "/" after the host
    EXPECT_EQ(0, downloader.Download("http://127.0.0.1:1/a.htm", "page.html")); // no folder
    EXPECT_TRUE(allFiles().isEmpty());
}

TEST_F(PageDownload, AFailedPageLeavesNoFile) {
    HttpServer server([](const std::string& target, const std::string&) -> HttpServer::Answer {
        if (target == "/relative.htm")
            return answer(200, "<p>first line</p>\n<img src=\"pics/a.gif\">\n");
        if (target == "/stall.htm")
            return answer(200, "", {}, true);
        return answer(200, "<img src=\"/a.gif\">");
    });
    // The limits are tightened for this test only; TearDown restores the defaults.
    CWebPageDownloader::SetLimits({2, 1, 5, 32 << 20});
    const struct {
        std::string address;
        std::string path;
    } cases[] = {
        {base(server) + "/relative.htm", page()},           // a relative picture source
        {base(server) + "/stall.htm", page()},              // the server never answers
        {"http://127.0.0.1:1/closed.htm", page()},          // nobody listens
        {"ftp://127.0.0.1/a.htm", page()},                  // not HTTP
        {base(server) + "/ok.htm", page("Missing/a.html")}, // the file cannot be made
    };
    CWebPageDownloader downloader;
    for (const auto& c : cases) {
        // An older copy is written first, so the check below proves that a failure deletes an
        // existing file rather than merely never writing one. The Missing case is skipped because
        // its folder does not exist.
        if (c.path == page())
            testsupport::writeFile(QString::fromStdString(c.path), "an older copy"); // goes too
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(-1, downloader.Download(c.address.c_str(), c.path.c_str())) << c.address;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << c.address;
        EXPECT_FALSE(exists(c.path)) << c.address;
    }
    // Nothing is left behind, neither a partial page nor a picture. The join lists any leftovers
    // in the failure message.
    EXPECT_TRUE(allFiles().isEmpty()) << allFiles().join(' ').toStdString();
}

// The password goes out only in a challenge-response scheme: a server that asks for it in plain
// text (Basic, over plain HTTP) never gets it.
TEST_F(PageDownload, APasswordRequestAsksTheUserOnceAndNeverSendsThePasswordInTheClear) {
    std::mutex lock;
    std::vector<std::string> authorizations;
    // /basic.htm always asks for Basic. Every other target succeeds only for a Digest answer
    // naming kim, and otherwise asks for Digest again.
    HttpServer server([&](const std::string& target, const std::string& request) -> HttpServer::Answer {
        const size_t at = request.find("Authorization:");
        {
            std::lock_guard guard(lock);
            // Each Authorization line is kept up to its CR, so the loop below can inspect every
            // credential that went out.
            if (at != std::string::npos)
                authorizations.push_back(request.substr(at, request.find('\r', at) - at));
        }
        if (target == "/basic.htm")
            return answer(401, "who are you", "WWW-Authenticate: Basic realm=\"club\"\r\n");
        if (request.find("Authorization: Digest username=\"kim\"") != std::string::npos)
            return answer(200, "welcome");
        return answer(401, "who are you", "WWW-Authenticate: Digest realm=\"club\", nonce=\"n1\", qop=\"auth\"\r\n");
    });
    const struct {
        const char* target;
        uint32_t answer;
        const char* user;
        int result;
        QByteArray saved;
    } cases[] = {
        {"/club.htm", quillex::ERROR_INTERNET_FORCE_RETRY, "kim", 0, "welcome"},
        {"/club.htm", quillex::ERROR_INTERNET_FORCE_RETRY, "eve", -1, {}},        // still refused after the retry
        {"/club.htm", quillex::ERROR_INTERNET_INCORRECT_PASSWORD, "kim", -1, {}}, // cancelled
        {"/basic.htm", quillex::ERROR_INTERNET_FORCE_RETRY, "kim", -1, {}},       // plain text: not sent
    };
    CWebPageDownloader downloader;
    for (const auto& c : cases) {
        challenges.clear();
        authorizations.clear();
        dialogAnswer = c.answer;
        answerCredentials = {c.user, "secret"};
        EXPECT_EQ(c.result, downloader.Download((base(server) + c.target).c_str(), page().c_str())) << c.user;
        // The dialog is shown exactly once per download, with status 401, even when the retried
        // answer is refused again.
        EXPECT_EQ(std::vector<int>{401}, challenges);
        EXPECT_EQ(c.saved, c.result == 0 ? read(page()) : QByteArray()) << c.user;
        EXPECT_EQ(c.result == 0, exists(page())) << c.user;
        // No Authorization line may contain "Basic" or the literal password. This covers the
        // Digest line that succeeded.
        for (const std::string& sent : authorizations) {
            EXPECT_EQ(std::string::npos, sent.find("Basic")) << sent;
            EXPECT_EQ(std::string::npos, sent.find("secret")) << sent;
        }
    }
}

// A save has one budget: a picture that wants a password fails alone without asking, pictures
// past the count are not fetched, and none is fetched from a local address not on the allow list.
TEST_F(PageDownload, PicturesStayWithinTheSavesBudgetAndOffLocalServices) {
    // This second server has its own port, which the allow list below does not name, so any
    // request reaching it would be a leak.
    HttpServer local([](const std::string&) -> HttpServer::Reply { return {200, "local secret", 0}; });
    HttpServer server([&](const std::string& target, const std::string&) -> HttpServer::Answer {
        if (target == "/page.htm")
            return answer(200, QByteArray::fromStdString("<img src=\"/a1.gif\">\n<img src=\"/a2.gif\">\n"
                                                         "<img src=\"/a3.gif\">\n<img src=\"/a4.gif\">\n"
                                                         "<img src=\"/locked.gif\">\n"
                                                         "<img src=\"http://127.0.0.1:" +
                                                         std::to_string(local.port()) + "/admin.gif\">\n"));
        if (target == "/locked.gif")
            return answer(401, "no", "WWW-Authenticate: Digest realm=\"pics\", nonce=\"n\"\r\n");
        return answer(200, QByteArray::fromStdString(target));
    });
    // The allow list is replaced by the page server's host and port only, so local's port is
    // refused even though its host is the same.
    quillex::SetAllowedLocalHosts({QStringLiteral("127.0.0.1:%1").arg(server.port())});
    CWebPageDownloader::Limits limits;
    limits.maxPictures = 4;
    CWebPageDownloader::SetLimits(limits);
    // The hook would retry if asked, so challenges staying empty proves that a picture's 401 never
    // reaches the dialog.
    dialogAnswer = quillex::ERROR_INTERNET_FORCE_RETRY;
    CWebPageDownloader downloader;
    EXPECT_EQ(0, downloader.Download((base(server) + "/page.htm").c_str(), page().c_str()));
    // Four pictures in address order (the local one may be among them, refused); the rest are past the count.
    EXPECT_LE(server.targets().size(), 5u);
    EXPECT_GE(server.targets().size(), 4u);
    EXPECT_FALSE(exists(page("Images/locked.gif")));
    EXPECT_TRUE(local.targets().empty());
    EXPECT_TRUE(challenges.empty());

    // With room for every picture, a4 is saved, the locked picture still fails alone and the page
    // still returns 0.
    limits.maxPictures = 200;
    CWebPageDownloader::SetLimits(limits);
    EXPECT_EQ(0, downloader.Download((base(server) + "/page.htm").c_str(), page().c_str()));
    EXPECT_TRUE(challenges.empty()); // the picture's request for a password is no page's
    EXPECT_FALSE(exists(page("Images/locked.gif")));
    EXPECT_TRUE(exists(page("Images/a4.gif")));
    EXPECT_TRUE(local.targets().empty());
}

// A save on its own thread ends soon after it is cancelled, even while the server says nothing.
TEST_F(PageDownload, ASaveOnItsThreadEndsWhenCancelled) {
    HttpServer server([](const std::string&, const std::string&) { return answer(200, "", {}, true); });
    // The save runs on its own thread. The 300 ms sleep lets it reach the stalled request before
    // the cancel.
    const auto save = quillex::CPageSave::Start(base(server) + "/stall.htm", page(), {});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(save->Finished());
    const auto start = std::chrono::steady_clock::now();
    save->Cancel();
    quillex::CPageSave::WaitForAll();
    // Cancel followed by WaitForAll must return within 3 seconds, even though the server never
    // answers.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_TRUE(save->Finished());
    EXPECT_EQ(-1, save->Result());
    EXPECT_FALSE(exists(page()));
}

TEST_F(PageDownload, PictureNamesThatAreNoPlainFileNamesAreNotSaved) {
    // Each src is still rewritten to Images/ plus its last segment in the page text. Only ok.gif,
    // however, is a plain file name that gets requested and saved. An empty name, ".", "..", a
    // backslash path, a colon or an embedded NUL is refused without any request.
    static const char hostile[] = "<img src=\"/p/\">\n<img src=\"/p/.\">\n<img src=\"/p/..\">\n"
                                  "<img src=\"http://127.0.0.1/a\\..\\..\\evil.gif\">\n"
                                  "<img src=\"/p/a:b.gif\">\n<img src=\"/p/nul\0.gif\">\n<img src=\"/ok.gif\">\n";
    static const char saved[] =
        "<img src=\"Images/\">\n<img src=\"Images/.\">\n<img src=\"Images/..\">\n"
        "<img src=\"Images/a\\..\\..\\evil.gif\">\n"
        "<img src=\"Images/a:b.gif\">\n<img src=\"Images/nul\0.gif\">\n<img src=\"Images/ok.gif\">\n";
    HttpServer server([](const std::string& target, const std::string&) -> HttpServer::Answer {
        if (target == "/hostile.htm")
            return answer(200, QByteArray(hostile, sizeof hostile - 1));
        return answer(200, QByteArray::fromStdString(target));
    });
    CWebPageDownloader downloader;
    EXPECT_EQ(0, downloader.Download((base(server) + "/hostile.htm").c_str(), page().c_str()));
    EXPECT_EQ(QByteArray(saved, sizeof saved - 1), read(page()));
    EXPECT_EQ((QStringList{"Webpage/12345678.html", "Webpage/Images/ok.gif"}), allFiles());
    EXPECT_EQ((std::vector<std::string>{"/hostile.htm", "/ok.gif"}), server.targets());
}

TEST(PageDownloadImageRule, OnePiece) {
    const struct {
        std::string piece;
        std::string rewritten;
        std::map<std::string, std::string> images;
    } cases[] = {
        {"<p>no picture</p>", "<p>no picture</p>", {}},
        {"<img alt=1>", "<img alt=1>", {}},                               // no source
        {"<img alt=1> src=\"/a.gif\"", "<img alt=1> src=\"/a.gif\"", {}}, // source after the ">"
        {"<img src=\"/a.gif", "<img src=\"/a.gif", {}},                   // no closing quote
        {"<IMG Src=\"HTTP://Other.Host/P/Q.GIF\">",
         "<IMG Src=\"Images/q.gif\">",
         {{"http://other.host/p/q.gif", "/cache/Webpage/Images/q.gif"}}},
        {"x<img  src=\"/a.gif\">",
         "x<img  src=\"Images/a.gif\">",
         {{"xx://Site:8/a.gif", "/cache/Webpage/Images/a.gif"}}},
        // The second byte of a double-byte character is no folder separator.
        {"<img src=\"/p/\x95\x5c.gif\">",
         "<img src=\"Images/\x95\x5c.gif\">",
         {{"xx://Site:8/p/\x95\x5c.gif", "/cache/Webpage/Images/\x95\x5c.gif"}}},
        {"<img src=\"/p/\x5c.gif\">", "<img src=\"Images/\x5c.gif\">", {}},
    };
    // A fresh downloader per case keeps ImageMap limited to that one piece.
    for (const auto& c : cases) {
        CWebPageDownloader downloader;
        // An address of another service sets the site root and the image folder, and fetches nothing.
        EXPECT_EQ(-1, downloader.Download("xx://Site:8/p", "/cache/Webpage/p.html"));
        // An absolute http source is lowered whole, including its host. The map then pairs that
        // address with the local file under the image folder.
        EXPECT_EQ(c.rewritten, downloader.RewriteImage(c.piece)) << c.piece;
        EXPECT_EQ(c.images, downloader.ImageMap()) << c.piece;
    }
    CWebPageDownloader downloader;
    // A relative source, and an https one, throw CTearException instead of being rewritten. That
    // throw is what fails the whole page in AFailedPageLeavesNoFile.
    EXPECT_THROW(downloader.RewriteImage("<img src=\"pics/a.gif\">"), CTearException);
    EXPECT_THROW(downloader.RewriteImage("<img src=\"https://a/b.gif\">"), CTearException);
}

// What a partner's page or picture may reach: local machines by any spelling are refused unless the
// host allowed that host (and port).
TEST(WebGuard, LocalHostsByAnySpellingAndTheAllowList) {
    const struct {
        const char* host;
        bool local;
    } hosts[] = {
        {"127.0.0.1", true},
        {"127.1.2.3", true},
        {"0x7f.1", true},
        {"2130706433", true},
        {"017700000001", true},
        {"0.0.0.0", true},
        {"10.0.0.1", true},
        {"172.16.0.1", true},
        {"172.31.255.1", true},
        {"172.32.0.1", false},
        {"192.168.1.1", true},
        {"169.254.169.254", true},
        {"100.64.0.1", true},
        {"8.8.8.8", false},
        {"::1", true},
        {"[::1]", true},
        {"::ffff:127.0.0.1", true},
        {"fe80::1", true},
        {"fd00::1", true},
        {"2001:4860::8888", false},
        {"localhost", true},
        {"LOCALHOST.", true},
        {"a.localhost", true},
        {"printer.local", true},
        {"example.org", false},
        {"", true},
    };
    for (const auto& h : hosts)
        EXPECT_EQ(h.local, quillex::IsLocalHost(QString::fromLatin1(h.host))) << h.host;

    quillex::SetAllowedLocalHosts({QStringLiteral("127.0.0.1:8080"), QStringLiteral("localhost")});
    const struct {
        const char* url;
        bool may;
    } urls[] = {
        {"http://example.org/", true},    {"https://example.org/", true},    {"ws://example.org/", true},
        {"ftp://example.org/", false},    {"file:///etc/passwd", false},     {"data:text/html,x", false},
        {"http://127.0.0.1:8080/", true}, {"http://127.0.0.1:8081/", false}, {"http://127.0.0.1/", false},
        {"http://localhost:631/", true},  {"http://10.0.0.1/", false},
    };
    for (const auto& u : urls)
        EXPECT_EQ(u.may, quillex::MayPageLoad(QUrl(QString::fromLatin1(u.url)))) << u.url;
    // Emptying the list refuses the formerly allowed address again.
    quillex::SetAllowedLocalHosts({});
    EXPECT_FALSE(quillex::MayPageLoad(QUrl(QStringLiteral("http://127.0.0.1:8080/"))));
}

} // namespace
