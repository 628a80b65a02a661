// Faces, pictures, files and picture messages as a peer's messages bring them, with the real
// picture library and pictures of our own.
#include "quillex/core/kestro_core.h"
#include "quillex/core/message_view.h"

#include "netmule/netmule.h"
#include "platform/gbk/gbk.h"
#include "tests/quillex/core/component_test.h"
#include "tests/support/temp_dir.h"
#include "tools/pictures/gif_writer.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Fixture that writes one 12x12 single-frame GIF under every face and placeholder name in a
// temporary app folder, points the host at that folder and at an empty temporary user folder, and
// opens the component; each test then feeds peer messages and compares the strings from objects().
class PicturesInMessages : public ComponentTest {
protected:
    // The host folders are filled in before openComponent(false), and the tests expect pictures to
    // be looked up under app and cached files under user.
    void SetUp() override {
        QImage dot(12, 12, QImage::Format_ARGB32);
        dot.fill(Qt::darkGreen);
        // Every picture shown from these files therefore reports itself as "gif 12x12 frames=1".
        gif = pictures::encodeGif({dot});
        for (const char* name : {"face/14.gif", "face/63.gif", "face/0.gif", "dat/sendingBmp.gif", "dat/NotFound.gif"})
            put(app, name, gif);
        host.appFolder = app.path().toStdString();
        host.componentFolder = PICTOBJ_FOLDER;
        host.userFolder = user.path().toStdString();
        openComponent(false);
    }
    void TearDown() override { closeComponent(); }
    // The parent folder is made first so that nested names such as "FileCache/10001/=AB.gif" can
    // be written.
    static void put(const testsupport::TempDir& dir, const QString& name, const QByteArray& bytes) {
        QDir(dir.path()).mkpath(QFileInfo(dir.file(name)).path());
        testsupport::writeFile(dir.file(name), bytes);
    }
    static void put(const testsupport::TempDir& dir, const char* name, const QByteArray& bytes) {
        put(dir, QString::fromUtf8(name), bytes);
    }
    // The cache of peer 10001, the folder that the object strings name as "10001/".
    QString cacheFile(const char* name) const {
        return user.file(QStringLiteral("FileCache/10001/") + QString::fromLatin1(name));
    }
    // Directories are listed as well as files, so a test can tell an empty cache folder from a
    // missing one; sorting makes the comparison independent of iteration order.
    std::vector<std::string> files() const {
        std::vector<std::string> out;
        QDirIterator it(user.path(), QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext())
            out.push_back(QDir(user.path()).relativeFilePath(it.next()).toStdString());
        std::sort(out.begin(), out.end());
        return out;
    }

    testsupport::TempDir app;
    testsupport::TempDir user;
    QByteArray gif;
};

// The expected list maps 14 to face/14, ROSE to face/63, wx to face/14 and the unknown name to
// face/0.
TEST_F(PicturesInMessages, FacesShowTheirPictures) {
    ASSERT_EQ(S_OK, peer("[face]14[/face][face]ROSE[/face][face]wx[/face][face]nothing known[/face][face]8[/face]"));
    // Face 8 has no picture here: nothing is shown for it.
    EXPECT_EQ((std::vector<std::string>{"gif 12x12 frames=1 face/14.gif", "gif 12x12 frames=1 face/63.gif",
                                        "gif 12x12 frames=1 face/14.gif", "gif 12x12 frames=1 face/0.gif"}),
              objects());
}

// The text before "~" names the cached file and the extension follows the dot, so "=AB~5.GIF"
// finds "=AB.gif"; the given width and height do not change its 12x12 size.
TEST_F(PicturesInMessages, ACachedPictureShowsAtOnceAndABrokenOneIsPutAside) {
    put(user, "FileCache/10001/=AB.gif", gif);
    put(user, "FileCache/10001/=BAD.jpg", "this is no picture");
    ASSERT_EQ(S_OK, peer("[ImgSrc==AB~5.GIF width=320 height=240] [ImgSrc==BAD~6.jpg]"));
    EXPECT_EQ((std::vector<std::string>{"gif 12x12 frames=1 10001/=AB.gif kind=7",
                                        "gif 12x12 frames=1 dat/NotFound.gif kind=1"}),
              objects());
    // The unreadable file is renamed with ".bak", so a later message finds nothing under its name.
    EXPECT_TRUE(QFileInfo::exists(cacheFile("=BAD.jpg.bak")));
    EXPECT_FALSE(QFileInfo::exists(cacheFile("=BAD.jpg")));
}

// Unlike a broken picture, the movie is neither renamed nor shown as a picture: it becomes an
// embedded window of kind 100.
TEST_F(PicturesInMessages, ACachedFlashMoviePlaysInItsOwnWindowAndStaysInTheCache) {
    put(user, "FileCache/10001/=MOV.swf", "FWS movie bytes");
    ASSERT_EQ(S_OK, peer("[ImgSrc==MOV~3.swf width=320 height=240]"));
    // The later of width and height gives the width; a Flash window is always 100 high.
    EXPECT_EQ((std::vector<std::string>{"empty CFlashControl 240x100 kind=100"}), objects());
    EXPECT_TRUE(QFileInfo::exists(cacheFile("=MOV.swf")));
    EXPECT_FALSE(QFileInfo::exists(cacheFile("=MOV.swf.bak")));
    EXPECT_EQ(1u, view->EmbeddedWindows().FlashWindowCount());
}

// Each reference either climbs out of the cache, has a path or no "~", names the reserved error
// file in either case, or has an extension or form that this view does not accept.
TEST_F(PicturesInMessages, HostileOrUnavailableReferencesShowTheNotFoundPictureAndWriteNothingElsewhere) {
    const char* references[] = {"../../x~1.gif",     "..\\\\x~1.gif", "/tmp/x~1.gif", "a/b~1.gif", "=error_file~1.gif",
                                "=ERROR_FILE~9.jpg", "noTilde.gif",   "a~1.png",      "a~1"};
    for (const char* reference : references)
        ASSERT_EQ(S_OK, peer(std::string("[ImgSrc=") + reference + "]"));
    // One object per reference, and every one of them is the NotFound picture.
    EXPECT_EQ(std::size(references), objects().size());
    for (const std::string& o : objects())
        EXPECT_EQ("gif 12x12 frames=1 dat/NotFound.gif kind=1", o);
    // Only the cache folders exist afterwards: no reference led to a write inside the user folder.
    EXPECT_EQ((std::vector<std::string>{"FileCache", "FileCache/10001"}), files());
    // Nor did anything land beside the user folder.
    EXPECT_FALSE(QFileInfo::exists(user.file(QStringLiteral("../x.gif"))));
}

TEST_F(PicturesInMessages, PicturesThatCannotComeAreAllReplacedByTheNotFoundPicture) {
    // A closed port on loopback: every download fails, and each sending picture gives way.
    ASSERT_EQ(S_OK, peer("[FileSrc==T~1.txt ip=16777343 port=1]"));
    std::string many;
    // The modulo repeats each of the 100 names three times, so several pictures wait on the same
    // name at once.
    for (int i = 0; i < 300; ++i)
        many += "[ImgSrc==P" + std::to_string(i % 100) + "~" + std::to_string(i) + ".gif]";
    ASSERT_EQ(S_OK, peer(many));
    // All 300 are shown at once, first as the sending picture of kind 2.
    EXPECT_EQ(300u, objects().size());
    QElapsedTimer timer;
    timer.start();
    auto waiting = [&] {
        const auto shown = objects();
        return std::count(shown.begin(), shown.end(), "gif 12x12 frames=1 dat/sendingBmp.gif kind=2");
    };
    // Events are processed 50 ms at a time for up to 20 seconds, until no sending picture is left.
    while (waiting() > 0 && timer.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    const auto shown = objects();
    EXPECT_EQ(300, std::count(shown.begin(), shown.end(), "gif 12x12 frames=1 dat/NotFound.gif kind=1"));
    // No element may be left in the downloading state after it gave way.
    for (const auto& e : view->RichEdit().Elements())
        EXPECT_NE(ElementRecord::Downloading, e->kind);
}

// The first link holds only a picture, so an "empty anchor" object comes before it; the second
// starts with the text "t" and gets none.
TEST_F(PicturesInMessages, APictureThatOpensALinkGetsAnAnchorFirst) {
    put(user, "FileCache/10001/=AB.gif", gif);
    ASSERT_EQ(S_OK, peer("[Link=go][ImgSrc==AB~5.gif][/Link] [Link=x]t[ImgSrc==AB~5.gif][/Link]"));
    const std::vector<std::string> shown = objects();
    ASSERT_EQ(3u, shown.size());
    EXPECT_EQ("empty anchor", shown[0]);
    EXPECT_EQ("gif 12x12 frames=1 10001/=AB.gif kind=7", shown[1]);
    EXPECT_EQ("gif 12x12 frames=1 10001/=AB.gif kind=7", shown[2]);
}

TEST_F(PicturesInMessages, PictureMessagesFillInTheirReferencesAndSetTheServer) {
    // Everything but the status byte and the message text stays fixed, so the tests differ only
    // there.
    auto packet = [](uint8_t status, const std::string& text) {
        std::string p("\0\x02", 2); // packet type 2
        p += std::string("\0\0\0\0\x01\0\0\x7F\x1F\x90", 10) + std::string(16, 'o') + std::string("\0\x01", 2);
        p.push_back(char(status));
        p.push_back(0);
        p += std::string(32, '\xAB') + std::string("\0\0\0\x07", 4) + text;
        return p;
    };
    // The buffer is filled, applied and released within each call.
    auto apply = [&](const std::string& bytes) {
        INetBuffer* buffer = nullptr;
        ASSERT_EQ(S_OK, CreateBuffer(&buffer));
        buffer->AppendBytes(bytes.data(), uint32_t(bytes.size()));
        EXPECT_EQ(S_OK, view->ApplyPacket(buffer, 0));
        buffer->Release();
    };
    // A 64-character key; the first packet's "@" reference shows the file cached under this name.
    std::string key = "=";
    for (int i = 0; i < 32; ++i)
        key += "AB";
    put(user, QString::fromStdString("FileCache/10001/" + key + ".gif"), gif);
    // Status 0 shows the cached picture; status 3 shows NotFound.
    apply(packet(0, "[ImgSrc==@~0.gif]"));
    apply(packet(3, "[ImgSrc==@~0.gif]"));
    // Cut inside its entry: nothing is shown, nothing beyond the packet is read.
    apply(packet(0, "[ImgSrc==@~0.gif]").substr(0, 40));
    // The server and cache root are set from the packets even though only two objects were shown.
    EXPECT_EQ("http://127.0.0.1:8080", view->PictureLoader()->Server().prefix);
    EXPECT_EQ(host.userFolder, view->PictureLoader()->CacheRoot());
    EXPECT_EQ((std::vector<std::string>{"gif 12x12 frames=1 10001/" + key + ".gif kind=7",
                                        "gif 12x12 frames=1 dat/NotFound.gif kind=1"}),
              objects());

    // The same through the interface: the packet's own layout says where it ends.
    const std::string whole = packet(0, std::string("[ImgSrc==@~0.gif]\0", 18)).substr(2);
    EXPECT_EQ(S_OK, static_cast<IMessageWriter*>(view)->AddPictureMessage(whole.c_str()));
    // One more picture, making three.
    EXPECT_EQ(3u, objects().size());
    EXPECT_EQ(E_FAIL, static_cast<IMessageWriter*>(view)->AddPictureMessage(nullptr));
}

// "before" gives the peer a first header, so a second header can be told apart from one added by
// the file.
TEST_F(PicturesInMessages, ACachedTextFileComesBackThroughTheHostAsAContinuationLine) {
    put(user, "FileCache/10001/=T1.txt", "hello");
    put(user, "FileCache/10001/=T2.txt", "");
    ASSERT_EQ(S_OK, peer("before"));
    host.received.clear();
    ASSERT_EQ(S_OK, peer("[FileSrc==T1~1.txt ip=16777343 port=1][FileSrc==T2~2.txt ip=16777343 port=1]"));
    // A few passes of the event loop let the cache reads post their messages to the host.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    std::vector<FakeHost::Message> packets;
    for (const auto& m : host.received)
        if (m.message == WM_KX_PACKET)
            packets.push_back(m);
    ASSERT_EQ(1u, packets.size()) << "an empty file shows nothing";
    // The host hands it back; the view shows it and lets the buffer go.
    host.received.clear();
    EXPECT_EQ(S_OK, view->ProcessMessage(WM_KX_PACKET, packets[0].wParam, 0));
    const QString text = view->RichEdit().Control()->plainText();
    EXPECT_TRUE(text.endsWith(QStringLiteral("hello"))) << text.toStdString();
    // One header for "before" and one for the FileSrc message: the file's line adds none.
    EXPECT_EQ(2, text.count(QStringLiteral("peer "))) << "no header of its own: " << text.toStdString();
}

// Both links show the EmbedLink icon after their text, giving two objects.
TEST_F(PicturesInMessages, AnEmbedLinkIsFollowedByItsIconUntilItsLinksAreCleared) {
    put(app, "dat/EmbedLink.gif", gif);
    ASSERT_EQ(S_OK, peer("[LinkEmbed=abc]Clip[/LinkEmbed]x [PersistLink][LinkEmbed=p]Kept[/LinkEmbed][/PersistLink]y"));
    EXPECT_EQ(2u, objects().size());
    // A click on the link reaches the view: the icon does not make the link any longer.
    host.forward = [this](UINT m, WPARAM w, LPARAM l) -> LRESULT {
        return core->ProcessMessage(m, w, l) == S_OK ? 1 : 0;
    };
    // The click lands on the first character of the first link, the single-use one.
    view->RichEdit().Control()->clickAt(view->RichEdit().LinkRanges().at(0).start);
    host.forward = nullptr;
    ASSERT_EQ(1u, host.openedUrls.size());
    EXPECT_NE(std::string::npos, host.openedUrls[0].find("Cert=abc&Title=Clip&Ver=1 width=300 mode=1"));
    view->ClearLinks(false);
    // The icon of the single-use link becomes a blank; the persistent one keeps its icon.
    ASSERT_EQ(1u, objects().size());
    const QString text = view->RichEdit().Control()->plainText();
    // The remaining object character follows "Kept", while the cleared icon leaves nothing after
    // "Clip".
    EXPECT_TRUE(text.endsWith(QStringLiteral("Clip x Kept\uFFFCy"))) << text.toStdString();
}

} // namespace
