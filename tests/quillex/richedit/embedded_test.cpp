// Pictures, anchors and windows in the conversation, with the real picture library.
#include "quillex/richedit/embedded_windows.h"
#include "quillex/richedit/message_rich_edit.h"
#include "quillex/ui/notice_box.h"

#include "tests/support/temp_dir.h"
#include "tools/pictures/gif_writer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QScrollBar>
#include <QWidget>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// Returns the working directory, or an empty string if getcwd fails, for example when the path
// does not fit in 4096 bytes. The picture test compares this value before and after inserting.
std::string currentDirectory() {
    char buffer[4096];
    return getcwd(buffer, sizeof buffer) != nullptr ? buffer : "";
}

// Creates a shown 400 by 300 host widget and registers it as a window handle. The rich edit is
// made as its child over the whole area, with the picture library folder set and a temporary
// application folder. The window maker is bound to that rich edit. A 10 by 10 red GIF is encoded
// and written as p.gif.
class Embedded : public ::testing::Test {
protected:
    void SetUp() override {
        host = std::make_unique<QWidget>();
        host->resize(400, 300);
        host->show();
        hostHandle = platform::RegisterWindow(host.get());
        ASSERT_TRUE(rich.Create(hostHandle, QRect(0, 0, 400, 300)));
        rich.SetPictureLibraryFolder(PICTOBJ_FOLDER);
        rich.SetAppFolder(app.path().toStdString());
        // CreateFromAttributes places its windows in this rich edit, so it must be set before any
        // test creates one.
        windows.SetRichEdit(&rich);
        QImage dot(10, 10, QImage::Format_ARGB32);
        dot.fill(Qt::red);
        // The GIF bytes are kept so put() can write the same picture under any name.
        gif = pictures::encodeGif({dot});
        testsupport::writeFile(app.file(QStringLiteral("p.gif")), gif);
    }
    void TearDown() override {
        // Undoes SetUp in reverse order. The edit is destroyed while the handle it was created
        // under is still registered.
        rich.Destroy();
        platform::UnregisterWindow(hostHandle);
    }
    std::string appFile(const char* name) { return app.filePath(QString::fromLatin1(name)); }
    // Creates any folders named in the relative path first, for example tmdat for
    // "tmdat/sendingBmp.gif", then writes the test GIF there.
    void put(const char* name) {
        QDir(app.path()).mkpath(QFileInfo(app.file(QString::fromLatin1(name))).path());
        testsupport::writeFile(app.file(QString::fromLatin1(name)), gif);
    }
    platform::ObjectInfo lastObject() {
        const auto all = rich.Control()->objects();
        // With no objects it returns a default ObjectInfo, whose user value the test reads as 0.
        return all.empty() ? platform::ObjectInfo{} : all.back();
    }
    void settle() {
        // Runs several passes so that events posted while handling earlier ones, such as layout
        // and window moves, are also delivered.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }
    // Where a window stands against where its placeholder's character is.
    void expectOverPlaceholder(HWND window, const char* when) {
        const ElementRecord* record = nullptr;
        // A window record keeps its handle's integer value in decimal as its path. The match is
        // made on that text.
        for (const auto& e : rich.Elements())
            if (e->kind == ElementRecord::Window && e->path == std::to_string(reinterpret_cast<intptr_t>(window)))
                record = e.get();
        // ASSERT returns from this helper only. `when` names the step of the calling test that
        // failed.
        ASSERT_NE(nullptr, record) << when;
        // The window's top-left must equal the position of the placeholder character, both in the
        // viewport's coordinates.
        EXPECT_EQ(rich.Control()->posFromChar(record->position), platform::WidgetFromHandle(window)->pos()) << when;
    }
    HWND lastWindow() {
        // Searches from the newest record backwards and turns the decimal path back into a handle.
        // It returns null when there is no window record.
        for (auto it = rich.Elements().rbegin(); it != rich.Elements().rend(); ++it)
            if ((*it)->kind == ElementRecord::Window)
                return reinterpret_cast<HWND>(std::stoll((*it)->path));
        return nullptr;
    }

    testsupport::TempDir app;
    std::unique_ptr<QWidget> host;
    HWND hostHandle = nullptr;
    CMessageRichEdit rich;
    CEmbeddedWindows windows;
    QByteArray gif;
};

TEST(Himetric, PixelsBecomeHundredthsOfAMillimetreRounded) {
    const struct {
        // 100 pixels at 96 dpi is 100 * 2540 / 96 = 2645.8, which rounds to 2646. 96 pixels at 120
        // dpi is exactly 2032. A dpi of 0 gives 0 rather than a division by zero.
        int pixels, dpi, himetric;
    } cases[] = {{100, 96, 2646}, {50, 96, 1323}, {200, 96, 5292}, {0, 96, 0}, {96, 120, 2032}, {1, 0, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(c.himetric, PixelsToHimetric(c.pixels, c.dpi)) << c.pixels << " at " << c.dpi;
}

TEST_F(Embedded, APictureGoesInWithItsRecordAndTheDirectoryComesBack) {
    const std::string before = currentDirectory();
    ElementRecord record;
    // InsertPicture returns 1 on success and stores the record's address as the object's user
    // value.
    ASSERT_EQ(1, rich.InsertPicture(appFile("p.gif"), &record));
    EXPECT_EQ(before, currentDirectory());
    platform::ObjectInfo info;
    // The text was empty, so the picture takes character 0.
    ASSERT_TRUE(rich.Control()->objectAt(0, &info));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(&record), info.user);
    // The object keeps the GIF's 10 by 10 pixel size.
    EXPECT_EQ(QSize(10, 10), info.object->sizePixels());
    EXPECT_EQ(8u, info.flags);

    // Failures insert nothing and restore the directory just the same.
    EXPECT_EQ(0, rich.InsertPicture(appFile("missing.gif"), nullptr));
    testsupport::writeFile(app.file(QStringLiteral("text.gif")), "not a picture");
    EXPECT_EQ(0, rich.InsertPicture(appFile("text.gif"), nullptr));
    // With the library folder set to the temporary folder, even a good picture fails, and so does
    // a blank anchor.
    rich.SetPictureLibraryFolder(app.path().toStdString()); // no library there
    EXPECT_EQ(0, rich.InsertPicture(appFile("p.gif"), nullptr));
    EXPECT_EQ(0, rich.InsertBlankAnchor());
    EXPECT_EQ(before, currentDirectory());
    // Only the first picture went in, so the text holds one character.
    EXPECT_EQ(1, rich.TextLength());
}

TEST_F(Embedded, PlaceholderPicturesFallBackToTheSecondFolder) {
    put("tmdat/sendingBmp.gif");
    // With "ab" in front, the sending picture lands at position 2.
    rich.AppendText("ab", rich.DefaultFormat(), 0, 0);
    rich.InsertSendingPicture("/cache/=AB.gif", "/cache/=AB.gif width=100&height=100");
    ASSERT_EQ(1u, rich.Elements().size());
    const ElementRecord& sending = *rich.Elements()[0];
    // The record is Downloading and keeps the first argument as its path. Its address is the
    // object's user value.
    EXPECT_EQ(ElementRecord::Downloading, sending.kind);
    EXPECT_EQ(2, sending.position);
    EXPECT_EQ("/cache/=AB.gif", sending.path);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(&sending), lastObject().user);
    // The placeholder picture was found under tmdat/, the second folder.
    EXPECT_TRUE(lastObject().object->describe().contains(QStringLiteral("tmdat/sendingBmp.gif kind=2")));

    // No not-found picture anywhere: the record is kept, nothing is shown.
    rich.InsertNotFoundPicture();
    // With NotFound.gif in neither folder, a NotFound record is still added, but no character is.
    // The length stays 3: "ab" plus the sending picture.
    EXPECT_EQ(ElementRecord::NotFound, rich.Elements().back()->kind);
    EXPECT_EQ(3, rich.TextLength());
    put("dat/NotFound.gif");
    rich.InsertNotFoundPicture();
    // Once dat/NotFound.gif exists, it is used from the first folder.
    EXPECT_TRUE(lastObject().object->describe().contains(QStringLiteral("dat/NotFound.gif kind=1")));

    // The embed-link icon goes at the end, and the anchor list learns where unless it persists.
    // Without its own picture the second folder's not-found picture stands in.
    put("tmdat/NotFound.gif");
    rich.InsertEmbedLinkIcon(0);
    rich.InsertEmbedLinkIcon(1);
    // The length was 4, so icon 0 goes at 4 and is recorded as an anchor, and icon 1 goes at 5 and
    // is not. That leaves anchors {4} and a length of 6.
    EXPECT_EQ(std::vector<int32_t>{4}, rich.Anchors());
    EXPECT_EQ(6, rich.TextLength());
    EXPECT_TRUE(lastObject().object->describe().endsWith(QStringLiteral("tmdat/NotFound.gif")));

    ASSERT_EQ(1, rich.InsertBlankAnchor());
    // A blank anchor is 0 wide and 1 high and carries no record (its user value is 0).
    EXPECT_EQ(0, lastObject().extentX);
    EXPECT_EQ(1, lastObject().extentY);
    EXPECT_EQ(0u, lastObject().user);
}

TEST_F(Embedded, ObjectTextsMakeWebFlashAndNoticeWindows) {
    const struct {
        const char* text;
        const char* kind;
        // A size is given only for windows whose size the case checks.
        QSize size;
    } cases[] = {
        {"web width=200 height=80 url=", "CWebPagePlaceholder", {200, 80}},
        {"WEB", "CWebPagePlaceholder", {100, 100}},
        {" memo=hello", "CNoticeBox", {}},
        {"", "CNoticeBox", {}},
        {"7", "CNoticeBox", {}},
        {"1 width=320 height=240 url=/movies/a.swf", "CFlashControl", {320, 240}},
        {"1 width=99999 height=-5", "CFlashControl", {4096, 0}},
    };
    for (const auto& c : cases) {
        // CreateFromAttributes returns 0 for every case, including the unknown kinds.
        EXPECT_EQ(0, windows.CreateFromAttributes(c.text));
        QWidget* window = platform::WidgetFromHandle(lastWindow());
        ASSERT_NE(nullptr, window) << c.text;
        EXPECT_EQ(QString::fromLatin1(c.kind), window->objectName()) << c.text;
        // The notice-box cases give an invalid QSize, so their size is not checked.
        if (c.size.isValid()) {
            EXPECT_EQ(c.size, window->size()) << c.text;
        }
        EXPECT_EQ(rich.Control()->viewport(), window->parentWidget());
    }
    // The third child is the box made from " memo=hello", which follows the two web placeholders.
    auto* notice = dynamic_cast<quillex::CNoticeBox*>(rich.Control()->viewport()->findChildren<QWidget*>().at(2));
    ASSERT_NE(nullptr, notice);
    EXPECT_EQ(QStringLiteral("hello"), notice->Text());
    auto* flash = dynamic_cast<CFlashControl*>(platform::WidgetFromHandle(lastWindow()));
    ASSERT_NE(nullptr, flash);
    EXPECT_TRUE(flash->Playing());
    // Two cases made flash controls, and both count.
    EXPECT_EQ(2u, windows.FlashWindowCount());
}

TEST_F(Embedded, APlaceholderTakesTheWindowsSizeInHundredthsOfAMillimetre) {
    QWidget* window = new QWidget(rich.Control()->viewport());
    window->resize(100, 50);
    ASSERT_EQ(1, rich.InsertWindowPlaceholder(platform::RegisterWindow(window)));
    // The screen's logical dpi, rounded, is what the conversion from pixels to extents uses.
    const int dpiX = qRound(QGuiApplication::primaryScreen()->logicalDotsPerInchX());
    const int dpiY = qRound(QGuiApplication::primaryScreen()->logicalDotsPerInchY());
    EXPECT_EQ(PixelsToHimetric(100, dpiX), lastObject().extentX);
    EXPECT_EQ(PixelsToHimetric(50, dpiY), lastObject().extentY);
    // At 96 dpi the 100 by 50 window gives 2646 by 1323, the same values as in the Himetric table.
    if (dpiX == 96 && dpiY == 96) {
        EXPECT_EQ(2646, lastObject().extentX);
        EXPECT_EQ(1323, lastObject().extentY);
    }
    // A window placeholder has flags 0, whereas a picture in the earlier test has 8.
    EXPECT_EQ(0u, lastObject().flags);
    // Not a window: 200 x 200 pixels.
    ASSERT_EQ(1, rich.InsertWindowPlaceholder(nullptr));
    // A null handle is not a window, so it gets the 200 by 200 pixel size.
    EXPECT_EQ(PixelsToHimetric(200, dpiX), lastObject().extentX);
}

TEST_F(Embedded, WindowsStayOverTheirPlaceholdersWhateverMovesTheText) {
    for (int i = 0; i < 40; ++i)
        rich.AppendText("line\r", rich.DefaultFormat(), 0, 0);
    {
        // Inside a group the layout is stale; the group's end puts the window in place.
        platform::RichEdit::EditGroup group(rich.Control());
        // This flash control is 600 wide while the view is 400, so the text needs a horizontal
        // scroll bar.
        windows.CreateFromAttributes("1 width=600 height=40 url=a.swf");
        rich.AppendText("after\r", rich.DefaultFormat(), 0, 0);
    }
    // The lines after the window give the text a vertical range that can be scrolled both above
    // and below it.
    for (int i = 0; i < 40; ++i)
        rich.AppendText("line\r", rich.DefaultFormat(), 0, 0);
    settle();
    // The flash control is the only window here, so the newest window record is its record.
    const HWND flash = lastWindow();
    expectOverPlaceholder(flash, "after the group");

    QScrollBar* vertical = rich.Control()->verticalScrollBar();
    // The 81 lines and more must give a vertical range, or there would be nothing to scroll.
    ASSERT_GT(vertical->maximum(), 0);
    vertical->setValue(vertical->maximum() / 3);
    expectOverPlaceholder(flash, "vertical scrolling");

    // The window is wider than the text: the text can scroll sideways.
    QScrollBar* horizontal = rich.Control()->horizontalScrollBar();
    EXPECT_GT(horizontal->maximum(), 0);
    // If the expectation fails it is reported once, and the horizontal step is skipped rather than
    // run against an empty range.
    if (horizontal->maximum() > 0) {
        horizontal->setValue(horizontal->maximum());
        expectOverPlaceholder(flash, "horizontal scrolling");
    }
    // Narrowing the control changes the wrapping and the scroll ranges, so the placeholder may
    // move.
    rich.Control()->resize(300, 200);
    settle();
    expectOverPlaceholder(flash, "resizing");

    // Text inserted before the window outside any group moves it too.
    rich.Control()->setSelection(0, 0);
    // Three lines inserted at 0, outside any group, push the placeholder down by three lines.
    rich.Control()->replaceSelection(QStringLiteral("one\ntwo\nthree\n"), false);
    settle();
    expectOverPlaceholder(flash, "text before it");
}

TEST_F(Embedded, DestroyingTheConversationDestroysItsWindows) {
    windows.CreateFromAttributes("9 memo=bye");
    QPointer<QWidget> notice = platform::WidgetFromHandle(lastWindow());
    ASSERT_FALSE(notice.isNull());
    rich.Destroy();
    settle();
    // Delivers pending deferred deletions directly, so the check does not depend on an event loop
    // running.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // QPointer turns null once the widget is deleted, which proves Destroy disposed of the notice
    // box.
    EXPECT_TRUE(notice.isNull());
}

TEST_F(Embedded, AWindowWhoseTextIsCutFromTheHistoryGoesWithIt) {
    // Each message starts with a cut that keeps one message: the one before goes.
    rich.TrimHistory(1, 1);
    // This window belongs to the first message, which the trim before the next message removes.
    windows.CreateFromAttributes("9 memo=old");
    QPointer<QWidget> old = platform::WidgetFromHandle(lastWindow());
    rich.AppendText(" old message\r", rich.DefaultFormat(), 0, 0);
    // A limit and count of 1 cut the whole first message. Its window record and its window go with
    // it.
    rich.TrimHistory(1, 1);
    windows.CreateFromAttributes("9 memo=new");
    QPointer<QWidget> kept = platform::WidgetFromHandle(lastWindow());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(old.isNull());
    ASSERT_FALSE(kept.isNull());
    // The window that was kept still stands over its placeholder after the text before it was cut.
    expectOverPlaceholder(lastWindow(), "after the cut");
}

// A peer's message of thousands of objects: a conversation holds a bounded number of windows (each
// more one made showing a window cost more), and the history's cut makes room again.
TEST_F(Embedded, AConversationHoldsABoundedNumberOfWindows) {
    // Starts one message, so every window below belongs to it.
    rich.TrimHistory(1, 1);
    // Notice boxes and flash controls alternate, going 20 past the maximum.
    for (size_t i = 0; i < CEmbeddedWindows::kMaxWindows + 20; ++i)
        windows.CreateFromAttributes(i % 2 ? "9 memo=x" : "1 width=10 height=10");
    QWidget* viewport = rich.Control()->viewport();
    // Counts only the viewport's direct children, which are the windows made for it plus a few of
    // the control's own widgets.
    auto live = [&] {
        return static_cast<size_t>(viewport->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).size());
    };
    const size_t before = live();
    EXPECT_LE(before, CEmbeddedWindows::kMaxWindows + 2) << "a few widgets of the control's own at most";
    EXPECT_GE(before, CEmbeddedWindows::kMaxWindows);
    windows.CreateFromAttributes("9 memo=one more");
    // Once the maximum is reached, a further request makes no new widget.
    EXPECT_EQ(before, live());
    // What is left out keeps its place: a frame of its size with its address.
    const size_t objects = rich.Control()->objects().size();
    windows.CreateFromAttributes("1 width=300 height=40 url=http://a/b.swf");
    ASSERT_EQ(objects + 1, rich.Control()->objects().size());
    EXPECT_EQ(QStringLiteral("frame 300x40 http://a/b.swf"), rich.Control()->objects().back().object->describe());
    // The notice from "9 memo=one more" shows as a 100 by 100 frame labelled "one".
    EXPECT_EQ(QStringLiteral("frame 100x100 one"), rich.Control()->objects()[objects - 1].object->describe());

    rich.AppendText(" old message\r", rich.DefaultFormat(), 0, 0);
    // A new message with a limit of 1 cuts the first one, and with it every window counted above.
    rich.TrimHistory(1, 1);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // After the deferred deletions, a new window can be made again. It is a working notice box
    // with its own text.
    windows.CreateFromAttributes("9 memo=new");
    QWidget* made = platform::WidgetFromHandle(lastWindow());
    ASSERT_NE(nullptr, made);
    EXPECT_EQ(QStringLiteral("new"), dynamic_cast<quillex::CNoticeBox*>(made)->Text());
}

TEST(NoticeBox, ShowsItsTextOnOneLineCutWithDots) {
    quillex::CNoticeBox box;
    // A new box, an empty text and nullptr all show the same default text.
    EXPECT_EQ(QStringLiteral("无法识别的对象"), box.Text());
    box.SetText("");
    box.SetText(nullptr);
    EXPECT_EQ(QStringLiteral("无法识别的对象"), box.Text());
    // Text that fits is shown unchanged.
    EXPECT_EQ(box.Text(), box.ShownText(box.width()));

    box.SetText("a notice that is far too long for a box of ninety dialog units");
    // The text is cut at the box's own width, and "..." is added so that the whole line still fits
    // within that width.
    const QString shown = box.ShownText(box.width());
    EXPECT_TRUE(shown.endsWith(QStringLiteral("..."))) << shown.toStdString();
    // chopped(3) removes the dots. What remains must be a prefix of the full text.
    EXPECT_TRUE(box.Text().startsWith(shown.chopped(3)));
    EXPECT_LE(QFontMetrics(box.font()).horizontalAdvance(shown), box.width());
    // When no character fits, only the dots are shown.
    EXPECT_EQ(QStringLiteral("..."), box.ShownText(1)) << "not even one character fits";
}

} // namespace

// A conversation's pictures hold a bounded number of decoded pixels: beyond it a picture is not
// inserted, and what the history lets go makes room again.
TEST_F(Embedded, AConversationsPicturesStayWithinItsPixels) {
    // Each picture decodes to 4096 * 4096 = 16 Mi pixels. Three of them take 48 Mi.
    QImage big(4096, 4096, QImage::Format_RGB32);
    big.fill(Qt::darkBlue);
    ASSERT_TRUE(big.save(app.file(QStringLiteral("big.jpg")), "JPG"));
    // Frees this copy's pixels. Only pictures inserted into the conversation count against its
    // budget.
    big = QImage();
    // Four of them would fill the conversation's 64 Mi pixels exactly: with a face beside three,
    // the fourth is one too many.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(1, rich.InsertPicture(appFile("big.jpg"), nullptr)) << i;
    // The 100-pixel face takes the total just over 48 Mi, so a fourth 16 Mi picture would pass 64
    // Mi and is refused.
    EXPECT_EQ(1, rich.InsertPicture(appFile("p.gif"), nullptr));
    EXPECT_EQ(0, rich.InsertPicture(appFile("big.jpg"), nullptr));
    // The refusal sets the over-budget state. A picture that fits clears it again.
    EXPECT_TRUE(rich.OverBudget());
    EXPECT_EQ(1, rich.InsertPicture(appFile("p.gif"), nullptr)) << "a face still fits";
    EXPECT_FALSE(rich.OverBudget());
    // Clear gives back every picture's pixels, so a large picture fits again.
    rich.Clear();
    EXPECT_EQ(1, rich.InsertPicture(appFile("big.jpg"), nullptr));
}
