/*
 * Tests the settings window, the splash window and the about box. TSetForm reads ListFontSize and
 * ip from section FormSet of Setup.ini in the folder it is given, and holds the size to 8..16, or
 * 10 when it is not a number. Each size the user picks is passed to the preview callback, but the
 * value loaded from the file is not. Only BtnExit writes, and it replaces the whole section with
 * those two keys, while the close box writes nothing. The About fixture swaps the shell-open and
 * message handlers for recorders and puts the defaults back afterwards.
 */
#include "law/app/click_label.h"
#include "law/app/maker.h"
#include "law/app/message_box.h"
#include "law/settings/about_form.h"
#include "law/settings/logo_form.h"
#include "law/settings/set_form.h"
#include "platform/gbk/gbk.h"
#include "platform/ini/ini_file.h"
#include "platform/shell/shell.h"
#include "tests/support/temp_dir.h"

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <gtest/gtest.h>

namespace {

class Settings : public ::testing::Test {
protected:
    // The folder goes to the form with a trailing slash, and the form looks for Setup.ini inside
    // it.
    QString dir() const { return tmp.path() + QLatin1Char('/'); }
    QString ini() const { return tmp.file(QStringLiteral("Setup.ini")); }
    testsupport::TempDir tmp;
    QList<int> previews;
    // Records every size the form asks to preview, so a test can tell loading from user changes.
    std::function<void(int)> preview = [this](int size) { previews << size; };
};

TEST_F(Settings, FirstSaveWithoutFileWritesExactlyTheTwoKeys) {
    law::TSetForm form(dir(), preview);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("应用程序设置"));
    EXPECT_EQ(form.size(), QSize(345, 183));
    EXPECT_EQ(form.SpEditFont->value(), 10);
    EXPECT_EQ(form.edtIP->text(), QString::fromUtf8(law::maker::kUpdateServer));
    EXPECT_TRUE(previews.isEmpty());
    form.SpEditFont->setValue(14);
    form.edtIP->setText(QStringLiteral(" 10.0.0.8 "));
    form.BtnExit->click();
    EXPECT_FALSE(form.isVisible());
    // The ip value keeps its outer blanks, lines end in CRLF, and no other key is written when no
    // file existed.
    EXPECT_EQ(QString::fromLatin1(testsupport::readFile(ini())),
              QStringLiteral("[FormSet]\r\nListFontSize=14\r\nip= 10.0.0.8 \r\n"));
}

TEST_F(Settings, AHandEditedSizeIsHeldToEightToSixteen) {
    struct Case {
        const char* text;
        int size;
    } cases[] = {{"0", 8}, {"-5", 8}, {"7", 8}, {"8", 8}, {"12", 12}, {"16", 16}, {"17", 16}, {"200", 16}, {"x", 10}};
    for (const Case& c : cases) {
        platform::IniFile(ini()).writeString(QStringLiteral("FormSet"), QStringLiteral("ListFontSize"),
                                             QString::fromLatin1(c.text));
        law::TSetForm form(dir(), preview);
        EXPECT_EQ(form.SpEditFont->value(), c.size) << c.text;
    }
    EXPECT_TRUE(previews.isEmpty()) << "reading the file tries nothing out on the list";
}

TEST_F(Settings, SaveReplacesTheWholeSectionAndKeepsOthers) {
    // The file is written in GBK because the form reads the Chinese value through that encoding.
    // The key old must be gone after saving, and [Other] must stay untouched.
    testsupport::writeFile(ini(), platform::toGbk(QStringLiteral("[Other]\r\nx=1\r\n[FormSet]\r\nold=旧\r\n"
                                                                 "ListFontSize=20\r\nip=在此填入IP或者域名\r\n")));
    law::TSetForm form(dir(), preview);
    // A size outside 8..16 in the file is held to the range.
    EXPECT_EQ(form.SpEditFont->value(), 16);
    EXPECT_EQ(form.edtIP->text(), QStringLiteral("在此填入IP或者域名"));
    // The slot is called directly; it saves just as clicking the button does.
    form.BtnExitClick();
    const platform::IniFile file(ini());
    EXPECT_EQ(file.readSection(QStringLiteral("FormSet")), QStringList({"ListFontSize", "ip"}));
    EXPECT_EQ(file.readInteger(QStringLiteral("FormSet"), QStringLiteral("ListFontSize"), 0), 16);
    EXPECT_EQ(file.readString(QStringLiteral("FormSet"), QStringLiteral("ip")), QStringLiteral("在此填入IP或者域名"));
    EXPECT_EQ(file.readString(QStringLiteral("Other"), QStringLiteral("x")), QStringLiteral("1"));
}

TEST_F(Settings, SizeIsPreviewedAndCloseBoxWritesNothing) {
    for (bool withFile : {false, true}) {
        SCOPED_TRACE(withFile);
        previews.clear();
        QFile::remove(ini());
        // The extra key shows that closing does not rewrite the section: a save would have dropped
        // it.
        const QByteArray before = "[FormSet]\r\nListFontSize=9\r\nip=a\r\nextra=1\r\n";
        if (withFile)
            testsupport::writeFile(ini(), before);
        law::TSetForm form(dir(), preview);
        form.show();
        form.SpEditFont->setValue(12);
        form.SpEditFont->setValue(15);
        EXPECT_EQ(previews, QList<int>({12, 15}));
        form.close();
        // When no file existed, closing creates none, and an existing file stays the same byte for
        // byte.
        EXPECT_EQ(QFile::exists(ini()), withFile);
        if (withFile) {
            EXPECT_EQ(testsupport::readFile(ini()), before);
        }
    }
}

// Only text exactly equal to the prompt is cleared when the field gains focus. One trailing blank
// is enough to keep it.
TEST_F(Settings, PromptTextIsEmptiedOnFocusOnlyWhenItIsThePrompt) {
    law::TSetForm form(dir(), preview);
    form.show();
    QApplication::setActiveWindow(&form);
    struct Case {
        QString text;
        QString afterFocus;
    } cases[] = {
        {QStringLiteral("在此填入IP或者域名"), QString()},
        {QStringLiteral("在此填入IP或者域名 "), QStringLiteral("在此填入IP或者域名 ")},
        {QStringLiteral("update.example.cn"), QStringLiteral("update.example.cn")},
    };
    for (const Case& c : cases) {
        // Focus is moved away first so that each setFocus on edtIP is a real focus-in.
        form.SpEditFont->setFocus();
        form.edtIP->setText(c.text);
        form.edtIP->setFocus();
        EXPECT_EQ(form.edtIP->text(), c.afterFocus) << c.text.toStdString();
    }
}

TEST(Splash, OurPictureFillsTheTranslucentWindow) {
    law::Tlogofrm splash;
    EXPECT_EQ(splash.size(), QSize(399, 299));
    // The window is a little translucent, with opacity 245 out of 255.
    EXPECT_DOUBLE_EQ(splash.windowOpacity(), 245.0 / 255.0);
    EXPECT_TRUE(splash.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(splash.picture().size(), QSize(399, 299));
}

class About : public ::testing::Test {
protected:
    void SetUp() override {
        // The handler's return value, held in answer, tells the about box whether opening
        // succeeded.
        platform::setShellOpenHandler([this](const QString& target) {
            opened << target;
            return answer;
        });
        law::setMessageHandler([this](const QString&, const QString& text) { messages << text; });
    }
    void TearDown() override {
        platform::setShellOpenHandler({});
        law::setMessageHandler({});
    }
    QStringList opened;
    QStringList messages;
    bool answer = true;
};

TEST_F(About, FadesInAndLinksOpenWhileTheWindowStays) {
    law::TAboutfrm about;
    EXPECT_EQ(about.size(), QSize(432, 301));
    EXPECT_EQ(about.Image1->geometry(), about.rect());
    EXPECT_FALSE(about.Image1->pixmap().isNull());
    about.show();
    EXPECT_EQ(about.fade->state(), QAbstractAnimation::Running);
    EXPECT_EQ(about.fade->duration(), 1000);
    QSignalSpy faded(about.fade, &QPropertyAnimation::finished);
    ASSERT_TRUE(faded.wait(5000));
    // After the 1000 ms fade the opacity settles near 180/255, and the box stays open.
    EXPECT_NEAR(about.windowOpacity(), 180.0 / 255.0, 0.01);
    EXPECT_TRUE(about.isVisible());

    QTest::mouseClick(about.Label1, Qt::LeftButton);
    QTest::mouseClick(about.Label2, Qt::LeftButton);
    EXPECT_EQ(opened, QStringList({QString::fromUtf8(law::maker::kWebSite),
                                   QStringLiteral("mailto:") + QString::fromUtf8(law::maker::kMailAddress)}));
    EXPECT_TRUE(about.isVisible());
    // Without a mail program the box names the address.
    answer = false;
    about.Label2Click();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains(QString::fromUtf8(law::maker::kMailAddress)));
    EXPECT_TRUE(about.isVisible());

    // A click near the top-right corner of the full-window picture closes the box, whereas the
    // link clicks left it open.
    QTest::mouseClick(about.Image1, Qt::LeftButton, {}, QPoint(400, 20));
    EXPECT_FALSE(about.isVisible());
}

} // namespace
