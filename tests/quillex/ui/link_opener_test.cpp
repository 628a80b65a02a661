#include "quillex/ui/link_opener.h"

#include "platform/registry/registry.h"
#include "platform/shell/shell.h"
#include "tests/support/temp_dir.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace quillex;

// Records what the shell and the process starter are asked to do.
class LinkOpenerTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::setShellOpenHandler([this](const QString& target) {
            calls.push_back("shell " + target.toStdString());
            return true;
        });
        SetProcessStarter([this](const QString& program, const QStringList& arguments, int show) {
            std::string call = "start " + program.toStdString() + " show=" + std::to_string(show);
            for (const QString& a : arguments)
                call += " [" + a.toStdString() + "]";
            calls.push_back(call);
            return starts;
        });
        browser = dir.filePath("NRoamster.exe");
        testsupport::writeFile(QString::fromStdString(browser), "#!/bin/sh\n");
        useRegistry("EXE=" + browser);
    }
    void TearDown() override {
        platform::setShellOpenHandler({});
        SetProcessStarter({});
        platform::setRegistryFile("");
    }
    void useRegistry(const std::string& values) {
        const QString file = dir.file(QStringLiteral("registry"));
        testsupport::writeFile(
            file, QByteArray::fromStdString("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Norvane\\Roamster]\n" + values + "\n"));
        platform::setRegistryFile(file.toStdString());
    }

    testsupport::TempDir dir;
    std::string browser;
    std::vector<std::string> calls;
    bool starts = true;
};

TEST_F(LinkOpenerTest, LinksOpenByTheirScheme) {
    const struct {
        const char* url;
        std::string expected;
    } cases[] = {
        {"mailto:a@b.c", "shell mailto:a@b.c"},
        {"norvane://chat?1", "shell norvane://chat?1"},
        {"RKestro://cmd", "shell RKestro://cmd"}, // in any case
        {"http://example.org/", "start <b> show=5 [\"http://example.org/\x02\"]"},
    };
    for (const auto& c : cases) {
        calls.clear();
        EXPECT_EQ(0, OpenLink(nullptr, c.url, SW_SHOW));
        std::string expected = c.expected;
        if (size_t at = expected.find("<b>"); at != std::string::npos)
            expected.replace(at, 3, browser);
        ASSERT_EQ(1u, calls.size()) << c.url;
        EXPECT_EQ(expected, calls[0]) << c.url;
    }
    calls.clear();
    EXPECT_EQ(0, OpenLink(nullptr, nullptr, SW_SHOW));
    EXPECT_TRUE(calls.empty());
}

// A peer's link text reaches the desktop only as a web, mail or IM client address: a path, a file:
// address or another scheme opens nothing, whichever step hands it over.
TEST_F(LinkOpenerTest, TheDesktopGetsOnlyWebAndMailAddresses) {
    useRegistry("EXE=" + dir.filePath("missing.exe")); // no browser: every link ends at the desktop
    const QString launcher = dir.file(QStringLiteral("evil.desktop"));
    testsupport::writeFile(launcher, "[Desktop Entry]\nExec=touch /tmp/owned\n");
    const std::string refused[] = {
        launcher.toStdString(),
        "file://" + launcher.toStdString(),
        "FILE:///etc/passwd",
        "/etc/passwd",
        "evil.desktop",
        "javascript:alert(1)",
        "smb://host/share",
        "x mailto:a@b.c", // the mail step, with a mail address inside other text
        launcher.toStdString() + "?mailto:a",
        "go RKestro://cmd", // the IM client's step, with its address inside other text
        " http://a/",       // not at the start
    };
    for (const std::string& url : refused) {
        calls.clear();
        EXPECT_EQ(0, OpenLink(nullptr, url.c_str(), SW_SHOW));
        EXPECT_TRUE(calls.empty()) << url << " reached " << (calls.empty() ? "" : calls[0]);
    }
    const char* opened[] = {"http://a/", "HTTPS://a/b?c=d", "mailto:a@b.c"};
    for (const char* url : opened) {
        calls.clear();
        OpenLink(nullptr, url, SW_SHOW);
        ASSERT_EQ(1u, calls.size()) << url;
        EXPECT_EQ(std::string("shell ") + url, calls[0]);
    }
}

// The browser gets web pages of other machines only: no file, no other scheme, no local service.
TEST_F(LinkOpenerTest, TheBrowserGetsNoFileAndNoLocalService) {
    // "MAILTO:" is no mail address to the mail rule, which is case-sensitive.
    for (const char* url :
         {"file:///etc/passwd", "ftp://example.org/", "MAILTO:a@b.c", "http://127.0.0.1:631/admin", "http://localhost/",
          "https://192.168.1.1/", "http://[::1]:8080/", "http://2130706433/", "view-source:http://example.org/"}) {
        calls.clear();
        OpenLink(nullptr, url, SW_SHOWNA);
        EXPECT_TRUE(calls.empty()) << url << ": " << (calls.empty() ? "" : calls.front());
    }
}

TEST_F(LinkOpenerTest, ABrowserThatDoesNotStartLeavesTheLinkToTheDesktop) {
    starts = false;
    OpenLink(nullptr, "http://a/", SW_SHOWNA);
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ("start " + browser + " show=8 [\"http://a/\x02\"]", calls[0]);
    EXPECT_EQ("shell http://a/", calls[1]);
}

TEST_F(LinkOpenerTest, FindBrowserRefusesDirectoriesAndMissingFiles) {
    std::string path = "stale";
    EXPECT_EQ(1, FindBrowser(path));
    EXPECT_EQ(browser, path);

    // Beside the host: this test's own folder.
    const std::string besideHost = HostFolder() + "/NRoamster.exe";
    EXPECT_EQ(QCoreApplication::applicationDirPath().toStdString(), HostFolder());
    ASSERT_FALSE(QFile::exists(QString::fromStdString(besideHost)));
    testsupport::writeFile(QString::fromStdString(besideHost), "x");
    struct Remove {
        std::string file;
        ~Remove() { QFile::remove(QString::fromStdString(file)); }
    } remove{besideHost};

    useRegistry("EXE=" + dir.path().toStdString()); // a directory, even with a browser beside the host
    EXPECT_EQ(0, FindBrowser(path));
    EXPECT_EQ("", path);
    useRegistry("EXE=" + dir.filePath("missing.exe"));
    EXPECT_EQ(0, FindBrowser(path));
    useRegistry("OTHER=1"); // no value: the one beside the host
    EXPECT_EQ(1, FindBrowser(path));
    EXPECT_EQ(besideHost, path);
    useRegistry("EXE=" + std::string(600, 'x')); // longer than the buffer: as if not there
    EXPECT_EQ(1, FindBrowser(path));
    EXPECT_EQ(besideHost, path);

    QFile::remove(QString::fromStdString(besideHost));
    calls.clear();
    OpenLink(nullptr, "http://b/", SW_SHOW);
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ("shell http://b/", calls[0]);
}

} // namespace
