// The embedded web page view on a real browser, against a real HTTP server on loopback.
#include "quillex/web/html_browse_view.h"

#include "quillex/richedit/embedded_windows.h"
#include "quillex/richedit/message_rich_edit.h"
#include "quillex/web/web_guard.h"
#include "quillex/web/web_page_downloader.h"

#include "tests/support/http_server.h"
#include "tests/support/temp_dir.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

#include <dlfcn.h>

using quillex::CVXHtmlBrowseView;
using testsupport::HttpServer;

namespace {

// The software OpenGL driver is unloaded when the display closes, before the leak check runs, and
// what it keeps could then not be told apart from our own leaks: it stays loaded here.
[[maybe_unused]] const void* const kKeepDriver = dlopen(SOFTWARE_GL_DRIVER, RTLD_LAZY | RTLD_NODELETE);

bool waitFor(const std::function<bool()>& done, int ms = 30000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

const char kForms[] = R"(<html><body style="background:#0f0">
<form action="http://kestro/do" method="post"><input name="a" value="1"></form>
<form action="http://KESTRO/do?x=2" method="post"><input name="a" value="1"><button>go</button></form>
<form action="http://kestro/get"><input name="b" value="2"></form>
</body></html>)";

// The message rich edit's place: the parent window that hears from the view.
class BrowseView : public ::testing::Test {
protected:
    void SetUp() override {
        host.resize(400, 300);
        host.show();
        hostHandle = platform::RegisterWindow(&host, [this](HWND, UINT message, WPARAM w, LPARAM l) -> LRESULT {
            if (message == WM_KX_LINK_TEXT) {
                const std::string address = reinterpret_cast<const char*>(w);
                offered.push_back(address);
                if (veto(address))
                    *reinterpret_cast<int32_t*>(l) = 1;
            } else if (message == WM_KX_PAGE_COMPLETE) {
                completed.push_back(reinterpret_cast<const char*>(l));
            } else if (message == WM_KX_PAGE_PROGRESS) {
                progress.emplace_back(int(w), int(l));
            } else if (message == WM_KX_PAGE_CLOSED) {
                closed.emplace_back(int(w), int(l));
            }
            return 0;
        });
        QDir(dir.path()).mkpath(QStringLiteral("portal/bin"));
        CVXHtmlBrowseView::SetProgramFolder(dir.filePath(QStringLiteral("portal/bin")));
        quillex::SetAllowedLocalHosts({QStringLiteral("127.0.0.1")});
    }
    void TearDown() override {
        quillex::CPageSave::WaitForAll();
        quillex::SetAllowedLocalHosts({});
        quillex::SetNameLookup({});
        CVXHtmlBrowseView::SetProgramFolder({});
        CVXHtmlBrowseView::SetPortalHosts("www.kestro.com.cn", "home.kestro.com.cn");
        platform::UnregisterWindow(hostHandle);
    }
    std::string base(const HttpServer& server) { return "http://127.0.0.1:" + std::to_string(server.port()); }
    bool wasOffered(const std::string& address) {
        return std::find(offered.begin(), offered.end(), address) != offered.end();
    }
    bool hasCompleted(const std::string& address) {
        return std::find(completed.begin(), completed.end(), address) != completed.end();
    }
    bool wasRequested(const HttpServer& server, const std::string& target) {
        const auto all = pages(server);
        return std::find(all.begin(), all.end(), target) != all.end();
    }
    // What the server was asked for, but the browser's own asking for the site's icon.
    std::vector<std::string> pages(const HttpServer& server) {
        std::vector<std::string> all = server.targets();
        all.erase(std::remove(all.begin(), all.end(), "/favicon.ico"), all.end());
        return all;
    }
    // Runs a script in the page and lets the browser act on it.
    void run(CVXHtmlBrowseView* view, const QString& script) {
        bool done = false;
        view->page()->runJavaScript(script, [&done](const QVariant&) { done = true; });
        ASSERT_TRUE(waitFor([&] { return done; }));
    }

    QWidget host;
    HWND hostHandle = nullptr;
    testsupport::TempDir dir;
    std::function<bool(const std::string&)> veto = [](const std::string& a) {
        return a.rfind("http://kestro/", 0) == 0;
    };
    std::vector<std::string> offered;
    std::vector<std::string> completed;
    std::vector<std::pair<int, int>> progress;
    std::vector<std::pair<int, int>> closed;
};

TEST(BrowseViewPortal, AddressesAndKinds) {
    CVXHtmlBrowseView::SetPortalHosts("One.Example", "two.example:8080");
    EXPECT_EQ("http://One.Example/123/456/12345678.htm", CVXHtmlBrowseView::PortalAddress(1, 12345678));
    EXPECT_EQ("http://two.example:8080/12//12.htm", CVXHtmlBrowseView::PortalAddress(0, 12));
    const struct {
        const char* address;
        int32_t kind;
        int32_t number;
    } cases[] = {
        {"http://one.example/123/456/12345678.htm", 1, 12345678},
        {"HTTP://TWO.EXAMPLE:8080/12//12.HTM", 0, 12},
        {"http://two.example:8080/12//12.html", 2, 12},
        {"http://one.example/123/456/012345678.htm", 2, 12345678}, // not the address of that number
        {"http://one.example/0.htm", 2, -1},
        {"http://one.example/page.htm", 2, -1},
        {"http://one.example.cn/12", 2, -1}, // the last "." before the last "/"
        {"12.htm", 2, -1},
    };
    for (const auto& c : cases) {
        int32_t number = -1;
        EXPECT_EQ(c.kind, CVXHtmlBrowseView::Classify(c.address, &number)) << c.address;
        EXPECT_EQ(c.number, number) << c.address;
    }
    CVXHtmlBrowseView::SetPortalHosts("www.kestro.com.cn", "home.kestro.com.cn");
}

TEST_F(BrowseView, NavigationsAreOfferedToTheParentWhichMayVetoThem) {
    HttpServer server([](const std::string& target) -> HttpServer::Reply {
        if (target == "/forms.htm")
            return {200, kForms, 0};
        return {200, "<html><body>other</body></html>", 0};
    });
    auto* view = CVXHtmlBrowseView::Create(&host, 300, 200, base(server) + "/forms.htm");
    EXPECT_EQ(&host, view->parentWidget());
    EXPECT_EQ(QSize(300, 200), view->size());
    ASSERT_TRUE(waitFor([&] { return hasCompleted(base(server) + "/forms.htm"); }));
    EXPECT_TRUE(wasOffered(base(server) + "/forms.htm"));
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(std::make_pair(100, 100), progress.back());

    // Form posts to the command address come with their data as a query (one command a second).
    const auto oneSecond = [] { waitFor([] { return false; }, int(CVXHtmlBrowseView::kCommandIntervalMs) + 100); };
    run(view, QStringLiteral("document.forms[0].submit()"));
    EXPECT_TRUE(waitFor([&] { return wasOffered("http://kestro/do?a=1"); }));
    oneSecond();
    run(view, QStringLiteral("document.forms[1].querySelector('button').click()"));
    EXPECT_TRUE(waitFor([&] { return wasOffered("http://kestro/do?x=2&a=1"); }));
    oneSecond();
    run(view, QStringLiteral("document.forms[2].submit()"));
    EXPECT_TRUE(waitFor([&] { return wasOffered("http://kestro/get?b=2"); }));
    oneSecond();
    run(view, QStringLiteral("location.href = 'http://kestro/plain'"));
    EXPECT_TRUE(waitFor([&] { return wasOffered("http://kestro/plain"); }));

    // A vetoed page and an address ending in "#" are never fetched; the first is asked about.
    veto = [](const std::string& a) { return a.find("vetoed") != std::string::npos; };
    view->load(QUrl(QString::fromStdString(base(server) + "/vetoed.htm")));
    EXPECT_TRUE(waitFor([&] { return wasOffered(base(server) + "/vetoed.htm"); }));
    view->load(QUrl(QString::fromStdString(base(server) + "/hash.htm#")));
    EXPECT_TRUE(view->BeforeNavigate2("http://127.0.0.1/a.htm#", {}));
    // The page stays where it was; nothing else was fetched.
    completed.clear();
    view->load(QUrl(QString::fromStdString(base(server) + "/after.htm")));
    ASSERT_TRUE(waitFor([&] { return hasCompleted(base(server) + "/after.htm"); }));
    EXPECT_FALSE(wasOffered(base(server) + "/hash.htm#"));
    EXPECT_EQ((std::vector<std::string>{"/forms.htm", "/after.htm"}), pages(server));
    EXPECT_EQ(1u, completed.size());

    // A script that opens a window opens nothing.
    const auto windows = QApplication::topLevelWidgets().size();
    run(view,
        QStringLiteral("window.open('%1/popup.htm', 'pop', 'width=200')").arg(QString::fromStdString(base(server))));
    waitFor([] { return false; }, 1000);
    EXPECT_FALSE(wasRequested(server, "/popup.htm"));
    EXPECT_EQ(windows, QApplication::topLevelWidgets().size());

    delete view;

    // A page that closes itself (it may while it is the only one in its history) tells the parent.
    view = CVXHtmlBrowseView::Create(&host, 300, 200, base(server) + "/closing.htm");
    ASSERT_TRUE(waitFor([&] { return hasCompleted(base(server) + "/closing.htm"); }));
    run(view, QStringLiteral("window.close()"));
    ASSERT_TRUE(waitFor([&] { return !closed.empty(); }));
    EXPECT_EQ((std::vector<std::pair<int, int>>{{0, 0}}), closed);
    delete view;
}

TEST_F(BrowseView, PortalPagesAreKeptInTheWebpageFolder) {
    HttpServer server([](const std::string& target) -> HttpServer::Reply {
        if (target == "/123/456/12345678.htm")
            return {200, "<html><body>portal<img src=\"/pic/a.gif\"></body></html>\n", 0};
        if (target == "/pic/a.gif")
            return {200, "GIF89a", 0};
        return {404, "none", 0};
    });
    veto = [](const std::string&) { return false; };
    const std::string portal = "127.0.0.1:" + std::to_string(server.port());
    CVXHtmlBrowseView::SetPortalHosts("first.invalid", portal);
    const QString cache = dir.file(QStringLiteral("portal/bin/Webpage"));

    auto* view = CVXHtmlBrowseView::Create(&host, 300, 200, "http://" + portal + "/123/456/12345678.htm");
    ASSERT_TRUE(waitFor([&] { return !completed.empty(); }));
    EXPECT_EQ("http://" + portal + "/123/456/12345678.htm", completed.front());
    ASSERT_TRUE(view->RunningSave() != nullptr);
    ASSERT_TRUE(waitFor([&] { return view->RunningSave()->Finished(); }));
    EXPECT_EQ(QByteArray("<html><body>portal<img src=\"Images/a.gif\"></body></html>\n"),
              testsupport::readFile(cache + QStringLiteral("/12345678.html")));
    EXPECT_EQ(QByteArray("GIF89a"), testsupport::readFile(cache + QStringLiteral("/Images/a.gif")));
    EXPECT_EQ(CVXHtmlBrowseView::kNoPortal, view->PortalKind());

    // A completed document with another number than the one that started is not kept.
    EXPECT_FALSE(view->BeforeNavigate2("http://" + portal + "/123/456/12345679.htm", {}));
    EXPECT_EQ(CVXHtmlBrowseView::kSecondPortal, view->PortalKind());
    EXPECT_EQ(12345679, view->PageNumber());
    EXPECT_EQ(1, view->SaveOnComplete());
    view->DocumentComplete("http://" + portal + "/123/456/12345678.htm");
    EXPECT_FALSE(QFileInfo::exists(cache + QStringLiteral("/12345679.html")));
    EXPECT_EQ(0, view->SaveOnComplete());
    delete view;
}

TEST_F(BrowseView, AFailedFirstPortalPageGivesWayToTheDefaultPage) {
    veto = [](const std::string&) { return false; };
    // Nobody listens on port 1.
    CVXHtmlBrowseView::SetPortalHosts("127.0.0.1:1", "second.invalid");
    QDir(dir.path()).mkpath(QStringLiteral("portal/Dat"));
    testsupport::writeFile(dir.file(QStringLiteral("portal/Dat/default.mht")),
                           "From: <kept>\r\nSubject: default\r\nMIME-Version: 1.0\r\n"
                           "Content-Type: multipart/related; type=\"text/html\"; boundary=\"B\"\r\n\r\n"
                           "--B\r\nContent-Type: text/html\r\nContent-Location: http://local/default.htm\r\n\r\n"
                           "<html><body>default page</body></html>\r\n--B--\r\n");
    auto* view = CVXHtmlBrowseView::Create(&host, 300, 200, "http://127.0.0.1:1/12//12.htm");
    const QUrl fallback = QUrl::fromLocalFile(dir.file(QStringLiteral("portal/Dat/default.mht")));
    EXPECT_TRUE(waitFor([&] { return wasOffered(fallback.toString(QUrl::FullyEncoded).toStdString()); }));
    EXPECT_EQ(CVXHtmlBrowseView::kNoPortal, view->PortalKind());
    delete view;
}

TEST_F(BrowseView, TheEmbeddedWindowHostMakesThisViewForTheTypeWeb) {
    CMessageRichEdit rich;
    ASSERT_TRUE(rich.Create(hostHandle, QRect(0, 0, 400, 300)));
    rich.SetPictureLibraryFolder(PICTOBJ_FOLDER); // windows take their place in the text through it
    CEmbeddedWindows windows;
    windows.SetRichEdit(&rich);
    CEmbeddedWindows::SetWebViewMaker(&quillex::CreateHtmlBrowseView);
    EXPECT_EQ(0, windows.CreateFromAttributes("web width=320 height=120 url="));
    CEmbeddedWindows::SetWebViewMaker(nullptr);
    const auto views = rich.Control()->viewport()->findChildren<CVXHtmlBrowseView*>();
    ASSERT_EQ(1, views.size());
    EXPECT_EQ(QSize(320, 120), views.front()->size());
    EXPECT_TRUE(waitFor([&] { return wasOffered("about:blank") || views.front()->url() == QUrl("about:blank"); }));
    rich.Destroy();
}

// A peer's message of many web objects: a few browsers at once, frames with the address after
// them, and room for a new one once one of them is gone.
TEST_F(BrowseView, AConversationShowsAFewWebPagesAtOnceAndFramesForTheRest) {
    CMessageRichEdit rich;
    ASSERT_TRUE(rich.Create(hostHandle, QRect(0, 0, 400, 300)));
    rich.SetPictureLibraryFolder(PICTOBJ_FOLDER); // windows take their place in the text through it
    CEmbeddedWindows windows;
    windows.SetRichEdit(&rich);
    CEmbeddedWindows::SetWebViewMaker(&quillex::CreateHtmlBrowseView);
    const size_t asked = CEmbeddedWindows::kMaxWebViews + 4;
    for (size_t i = 0; i < asked; ++i)
        windows.CreateFromAttributes("web width=40 height=20 url=about:blank");
    QWidget* viewport = rich.Control()->viewport();
    auto views = viewport->findChildren<CVXHtmlBrowseView*>();
    EXPECT_EQ(CEmbeddedWindows::kMaxWebViews, static_cast<size_t>(views.size()));
    EXPECT_EQ(asked,
              static_cast<size_t>(viewport->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).size()));

    delete views.front();
    windows.CreateFromAttributes("web width=40 height=20 url=about:blank");
    EXPECT_EQ(CEmbeddedWindows::kMaxWebViews, static_cast<size_t>(viewport->findChildren<CVXHtmlBrowseView*>().size()));
    CEmbeddedWindows::SetWebViewMaker(nullptr);
    rich.Destroy();
}

// A partner's page reaches no other scheme, no local service and nothing of another view: what it
// tries is refused, and the local service hears nothing.
TEST_F(BrowseView, APartnersPageReachesNothingOfThisMachine) {
    HttpServer local([](const std::string&) -> HttpServer::Reply { return {200, "<p>local secret</p>", 0}; });
    const std::string localBase = "http://127.0.0.1:" + std::to_string(local.port());
    HttpServer site([&](const std::string& target) -> HttpServer::Reply {
        if (target == "/page.htm")
            return {200, "<html><body>partner</body></html>", 0};
        return {404, "", 0};
    });
    veto = [](const std::string&) { return false; };
    quillex::SetAllowedLocalHosts({QStringLiteral("127.0.0.1:%1").arg(site.port())});

    // Addresses that get a frame with the address instead of a browser.
    for (const char* address :
         {"file:///etc/passwd", "data:text/html,<b>x</b>", "javascript:alert(1)", "view-source:http://example.com/",
          "qrc:/x.html", "ftp://example.com/", "http://localhost/", "http://10.1.2.3/", "http://[::1]/",
          "http://2130706433/", "http://169.254.169.254/", "http://192.168.0.1/admin"})
        EXPECT_EQ(nullptr, quillex::CreateHtmlBrowseView(&host, 100, 100, address)) << address;
    EXPECT_EQ(nullptr, quillex::CreateHtmlBrowseView(&host, 100, 100, localBase + "/"));

    auto* view = CVXHtmlBrowseView::Create(&host, 300, 200, base(site) + "/page.htm");
    ASSERT_NE(nullptr, view);
    ASSERT_TRUE(waitFor([&] { return hasCompleted(base(site) + "/page.htm"); }));
    const QString l = QString::fromStdString(localBase);
    run(view, QStringLiteral("fetch('%1/fetch').catch(function(){});"
                             "var x = new XMLHttpRequest(); x.open('GET', '%1/xhr'); x.send();"
                             "var i = new Image(); i.src = '%1/img.gif';"
                             "try { new WebSocket('ws://127.0.0.1:%2/ws'); } catch (e) {}"
                             "['file:///etc/passwd', 'data:text/html,<b>x</b>', 'view-source:%1/src', '%1/frame']"
                             ".forEach(function(a) { var f = document.createElement('iframe'); f.src = a;"
                             " document.body.appendChild(f); });")
                  .arg(l)
                  .arg(local.port()));
    waitFor([] { return false; }, 1500);
    run(view, QStringLiteral("location.href = 'file:///etc/passwd'"));
    waitFor([] { return false; }, 500);
    EXPECT_TRUE(local.targets().empty()) << local.targets().front();
    EXPECT_GT(view->RefusedRequests(), 0);
    EXPECT_EQ(QUrl(QString::fromStdString(base(site) + "/page.htm")), view->url());

    // Cookies and storage stay with their view.
    run(view, QStringLiteral("document.cookie = 'who=partner'; localStorage.setItem('k', 'v');"));
    auto* second = CVXHtmlBrowseView::Create(&host, 300, 200, base(site) + "/page.htm");
    completed.clear();
    ASSERT_TRUE(waitFor([&] { return hasCompleted(base(site) + "/page.htm"); }));
    QVariant seen;
    bool done = false;
    second->page()->runJavaScript(QStringLiteral("document.cookie + '|' + localStorage.getItem('k')"),
                                  [&](const QVariant& v) {
                                      seen = v;
                                      done = true;
                                  });
    ASSERT_TRUE(waitFor([&] { return done; }));
    EXPECT_EQ(QStringLiteral("|null"), seen.toString());
    delete second;
    delete view;
}

// A page reaches the conversation's commands only through its main frame, once a second at most.
TEST_F(BrowseView, CommandsComeOnlyFromTheMainFrameAndNotFasterThanOnceASecond) {
    HttpServer site([](const std::string& target) -> HttpServer::Reply {
        if (target == "/page.htm")
            return {200, "<html><body>partner</body></html>", 0};
        return {200, "<html><body>frame</body></html>", 0};
    });
    auto* view = CVXHtmlBrowseView::Create(&host, 300, 200, base(site) + "/page.htm");
    ASSERT_TRUE(waitFor([&] { return hasCompleted(base(site) + "/page.htm"); }));
    // A frame of the page asks for a command: refused without a word.
    run(view, QStringLiteral("var f = document.createElement('iframe'); f.src = 'http://kestro/im?frame';"
                             "document.body.appendChild(f);"));
    // Thirty commands in 1.5 s from a script: two at most reach the conversation.
    run(view, QStringLiteral("var n = 0; var t = setInterval(function() {"
                             " location.href = 'http://kestro/im?n=' + (n++); if (n >= 30) clearInterval(t); }, 50);"));
    waitFor([] { return false; }, 2500);
    const auto commands = std::count_if(offered.begin(), offered.end(),
                                        [](const std::string& a) { return a.rfind("http://kestro/", 0) == 0; });
    EXPECT_GE(commands, 1);
    EXPECT_LE(commands, 3);
    EXPECT_FALSE(wasOffered("http://kestro/im?frame"));
    delete view;
}

// Only the main frame's page is a portal page: a partner's frame on a portal address keeps nothing.
TEST_F(BrowseView, APortalAddressInAFrameIsNotKept) {
    HttpServer server([](const std::string& target) -> HttpServer::Reply {
        if (target == "/partner.htm")
            return {200, "<html><body><iframe src=\"/123/456/12345678.htm\"></iframe></body></html>", 0};
        return {200, "<html><body>portal</body></html>", 0};
    });
    veto = [](const std::string&) { return false; };
    const std::string portal = "127.0.0.1:" + std::to_string(server.port());
    CVXHtmlBrowseView::SetPortalHosts("first.invalid", portal);
    auto* view = CVXHtmlBrowseView::Create(&host, 300, 200, "http://" + portal + "/partner.htm");
    ASSERT_TRUE(waitFor([&] { return hasCompleted("http://" + portal + "/partner.htm"); }));
    waitFor([&] { return wasRequested(server, "/123/456/12345678.htm"); }, 5000);
    waitFor([] { return false; }, 500);
    EXPECT_EQ(nullptr, view->RunningSave());
    EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("portal/bin/Webpage/12345678.html"))));
    delete view;
}

// The save of a portal page that asks for a password: the dialog names the site (not the server's
// words), shows without a loop of its own while the conversation goes on, and a view cut from the
// conversation mid-save ends the save and its dialog safely.
TEST_F(BrowseView, APasswordDialogOfASaveGoesWithItsView) {
    HttpServer server([](const std::string& target, const std::string& request) {
        HttpServer::Answer answer;
        const bool save = request.find("User-Agent: ZOVO") != std::string::npos;
        if (save && target == "/123/456/12345678.htm") {
            answer.reply.status = 401;
            answer.reply.body = "locked";
            answer.headers = "WWW-Authenticate: Digest realm=\"Type your bank PIN here\", nonce=\"n\"\r\n";
        } else {
            answer.reply.status = 200;
            answer.reply.body = "<html><body>portal</body></html>";
        }
        return answer;
    });
    veto = [](const std::string&) { return false; };
    const std::string portal = "127.0.0.1:" + std::to_string(server.port());
    CVXHtmlBrowseView::SetPortalHosts("first.invalid", portal);
    auto* view = CVXHtmlBrowseView::Create(&host, 300, 200, "http://" + portal + "/123/456/12345678.htm");
    QDialog* dialog = nullptr;
    ASSERT_TRUE(waitFor([&] {
        dialog = view->findChild<QDialog*>();
        return dialog != nullptr && dialog->isVisible();
    }));
    EXPECT_FALSE(dialog->isModal());
    EXPECT_EQ(nullptr, QApplication::activeModalWidget());
    const QString text = dialog->findChild<QLabel*>()->text();
    EXPECT_TRUE(text.contains(QString::fromStdString("http://" + portal))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("PIN"))) << text.toStdString();
    const auto save = view->RunningSave();
    ASSERT_NE(nullptr, save);
    EXPECT_FALSE(save->Finished());

    // The conversation cuts the view while the dialog waits.
    const QPointer<QDialog> watched(dialog);
    delete view;
    EXPECT_TRUE(watched.isNull());
    EXPECT_TRUE(waitFor([&] { return save->Finished(); }, 3000));
    EXPECT_EQ(-1, save->Result());
    EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("portal/bin/Webpage/12345678.html"))));
}

// A partner's own name whose DNS answer is a local address: no frame goes there, whichever way the
// page tries, and the local service hears nothing. The browser itself is told (on its command line,
// see the test's CMake) that every name under .test is 127.0.0.1, so only the view's own lookup
// (here a table) stands between the page and the local service.
TEST_F(BrowseView, ANameOfALocalAddressIsRefusedBeforeAnyFrameGoesThere) {
    HttpServer local([](const std::string&) -> HttpServer::Reply { return {200, "<p>local secret</p>", 0}; });
    HttpServer site([](const std::string& target) -> HttpServer::Reply {
        if (target == "/page.htm")
            return {200, "<html><body><form method=post><input name=a value=1></form></body></html>", 0};
        return {200, "<html><body>frame</body></html>", 0};
    });
    veto = [](const std::string&) { return false; };
    quillex::SetAllowedLocalHosts({QStringLiteral("127.0.0.1:%1").arg(site.port())});
    const std::map<QString, QList<QHostAddress>> dns = {
        {QStringLiteral("evil.test"), {QHostAddress(QStringLiteral("127.0.0.1"))}},
        {QStringLiteral("lan.test"),
         {QHostAddress(QStringLiteral("93.184.216.34")), QHostAddress(QStringLiteral("192.168.1.10"))}},
        {QStringLiteral("good.test"), {QHostAddress(QStringLiteral("93.184.216.34"))}},
        {QStringLiteral("cdn.good.test"), {QHostAddress(QStringLiteral("2606:2800:220:1::1"))}},
    }; // any other name has no address
    std::map<QString, int> lookups;
    quillex::SetNameLookup([&](const QString& name, std::function<void(const QList<QHostAddress>&)> answer) {
        ++lookups[name];
        const auto it = dns.find(name);
        const QList<QHostAddress> addresses = it != dns.end() ? it->second : QList<QHostAddress>();
        QTimer::singleShot(10, qApp, [answer, addresses] { answer(addresses); });
    });
    const QString l = QStringLiteral(":%1").arg(local.port());
    const QString s = QStringLiteral(":%1").arg(site.port());
    const std::string good = "http://good.test" + s.toStdString() + "/page.htm";

    // A public name: the page is shown once its answer is known, and so is a frame of it.
    auto* view = CVXHtmlBrowseView::Create(&host, 300, 200, good);
    ASSERT_TRUE(waitFor([&] { return hasCompleted(good); }));
    EXPECT_EQ(std::vector<std::string>{good}, completed); // the navigation that waited is not told of
    run(view, QStringLiteral("var f = document.createElement('iframe'); f.src = 'http://cdn.good.test%1/frame.htm';"
                             "document.body.appendChild(f);")
                  .arg(s));
    EXPECT_TRUE(waitFor([&] { return wasRequested(site, "/frame.htm"); }));

    // Every way a page goes to a frame, to names with a local address or none.
    for (const QString& script :
         {QStringLiteral("var f = document.createElement('iframe'); f.src = 'http://evil.test%1/frame';"
                         "document.body.appendChild(f);"),
          QStringLiteral("var f = document.createElement('iframe'); f.src = 'http://lan.test%1/frame';"
                         "document.body.appendChild(f);"),
          QStringLiteral("var f = document.createElement('iframe'); f.src = 'http://nowhere.test%1/frame';"
                         "document.body.appendChild(f);"),
          QStringLiteral("document.forms[0].action = 'http://evil.test%1/post'; document.forms[0].submit();"),
          QStringLiteral("location.href = 'http://evil.test%1/link';")})
        run(view, script.arg(l));
    view->load(QUrl(QStringLiteral("http://evil.test%1/page").arg(l)));
    view->load(QUrl(QStringLiteral("http://lan.test%1/page").arg(l)));
    waitFor([] { return false; }, 1500);
    for (const std::string& target : local.targets())
        ADD_FAILURE() << "the local service was asked for " << target;
    EXPECT_EQ(QUrl(QString::fromStdString(good)), view->url());

    // Each name was looked up once: the view keeps what it found.
    completed.clear();
    view->load(QUrl(QString::fromStdString(good)));
    ASSERT_TRUE(waitFor([&] { return hasCompleted(good); }));
    for (const auto& [name, count] : lookups)
        EXPECT_EQ(1, count) << name.toStdString();
    delete view;
}

} // namespace
