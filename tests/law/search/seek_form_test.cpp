/*
 * Tests the search window's title search and its inputs against a temporary law.mdb of five laws
 * supplied by SearchFixture. Most tests build a window with makeForm, set its boxes, press a
 * button and wait for the title-list loader, then compare the statement left in dm.ADOQTitle and
 * the record numbers shown in the list. Other tests check which keys run a search, when the
 * full-text button is enabled, the defaults, the tab order, and how a closed window's inputs reach
 * the next window through Query.ini in the program folder.
 */
#include "search_fixture.h"

#include "platform/ini/ini_file.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <functional>

using law::TSeekForm;
using searchtest::lawRow;

namespace {

// The five laws are picked so that a date-descending list reads 2, 5, 3, 4, 1 (2020, 2010, 2005,
// 2003, 1997). Types 11, 12 and 63 and different units let each condition keep a different subset.
// Law 3 has a time in its date and quotes in its title.
class SeekForm : public searchtest::SearchFixture {
protected:
    void SetUp() override {
        open({
            lawRow(1, "中华人民共和国刑法", "1997-03-14", 11, "全国人民代表大会", "正文"),
            lawRow(2, "刑法修正案（十一）", "2020-12-26", 11, "全国人民代表大会常务委员会", "正文"),
            lawRow(3, "国务院关于'三农'工作的意见", "2005-01-01 10:00:00", 12, "国务院办公厅", "正文"),
            lawRow(4, "物业管理条例", "2003-06-08", 12, "国务院", "正文"),
            lawRow(5, "北京市物业管理办法", "2010-01-01", 63, "北京市人民政府", "正文"),
        });
    }

    // Presses a search button of a new window set up by `set`; returns the statement given to the
    // title query once the list has loaded. The window closes itself.
    QString press(const std::function<void(TSeekForm&)>& set, bool withinResults) {
        // A window restores the inputs a closed one saved, so the file is removed to make every
        // press start from the defaults.
        QFile::remove(programDir() + "Query.ini");
        // A QPointer is used because the window deletes itself when a title search closes it; the
        // pointer becomes null once it is freed.
        QPointer<TSeekForm> f = makeForm();
        f->show();
        set(*f);
        if (withinResults)
            f->Button2->click();
        else
            f->Btnyes->click();
        waitForLoader(&view);
        // Deferred deletes run only when they are flushed, so without this the window would still
        // exist and the check below would fail.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(f.isNull()) << "the window closes after a title search";
        return dm.ADOQTitle.sql();
    }
};

// Without a date set, the range runs from 1949-10-01 to today, so the expected statement is built
// from today's date.
TEST_F(SeekForm, TitleSearchStatementsAndLists) {
    const QString today = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
    struct Case {
        std::function<void(TSeekForm&)> set;
        QString sql;
        QStringList xh;
    } cases[] = {
        {[](TSeekForm&) {}, "Select * from law where 1=1  order by date desc", {"2", "5", "3", "4", "1"}},
        {[](TSeekForm& f) {
             f.CKTitle->setChecked(true);
             f.EdtTitle->setText(" 刑法 ");
         },
         "Select * from law where 1=1  and Title like '%刑法%' order by date desc",
         {"2", "1"}},
        {[](TSeekForm& f) { f.CKDate->setChecked(true); },
         "Select * from law where 1=1  and Date between #1949-10-01# and #" + today + "# order by date desc",
         {"2", "5", "3", "4", "1"}},
        {[](TSeekForm& f) {
             f.CKDate->setChecked(true);
             f.DPBegin->setDate(QDate(2003, 6, 8));
             f.DPEnd->setDate(QDate(2010, 1, 1));
         },
         "Select * from law where 1=1  and Date between #2003-06-08# and #2010-01-01# order by date desc",
         {"5", "3", "4"}},
        {[](TSeekForm& f) {
             f.CKDate->setChecked(true);
             f.DPBegin->setDate(QDate(2010, 1, 1));
             f.DPEnd->setDate(QDate(2003, 1, 1));
         },
         "Select * from law where 1=1  and Date between #2010-01-01# and #2003-01-01# order by date desc",
         {}},
        {[](TSeekForm& f) {
             // The unit keeps its leading blank in the statement while the title box above is
             // trimmed, so no unit matches '% 国务院%' and the list is empty.
             f.ChkUnit->setChecked(true);
             f.EdtUnit->setText(" 国务院");
         },
         "Select * from law where 1=1  and Unit like '% 国务院%' order by date desc",
         {}},
        {[](TSeekForm& f) {
             f.ChkType->setChecked(true);
             // Index 1 of the category box gives type code 12, which selects laws 3 and 4.
             f.CmbType->setCurrentIndex(1);
         },
         "Select * from law where 1=1  and Type=12 order by date desc",
         {"3", "4"}},
        {[](TSeekForm& f) {
             // 管理 matches laws 4 and 5, and the end date 2009-12-31 drops law 5 (2010), leaving
             // law 4 (国务院, type 12).
             f.CKTitle->setChecked(true);
             f.EdtTitle->setText("管理");
             f.CKDate->setChecked(true);
             f.DPEnd->setDate(QDate(2009, 12, 31));
             f.ChkUnit->setChecked(true);
             f.EdtUnit->setText("国务院");
             f.ChkType->setChecked(true);
             f.CmbType->setCurrentIndex(1);
         },
         "Select * from law where 1=1  and Title like '%管理%' and Date between #1949-10-01# and #2009-12-31# and "
         "Unit like '%国务院%' and Type=12 order by date desc",
         {"4"}},
        // A quote is searched for, not taken as the end of the text.
        {[](TSeekForm& f) {
             f.CKTitle->setChecked(true);
             f.EdtTitle->setText("'三农'");
         },
         "Select * from law where 1=1  and Title like '%''三农''%' order by date desc",
         {"3"}},
    };
    // The list is emptied first so the expected numbers come only from this search. A stale search
    // word is set so the test can show that a title search clears it.
    for (const Case& c : cases) {
        view.titleModel()->clear();
        law::SearchWord1 = QStringLiteral("旧词");
        EXPECT_EQ(press(c.set, false), c.sql);
        EXPECT_EQ(listXh(), c.xh) << c.sql.toStdString();
        EXPECT_TRUE(law::SearchWord1.isEmpty());
        // CurrentListSql holds the statement without its order clause; searching within results
        // builds on that value.
        EXPECT_EQ(law::CurrentListSql + " order by date desc", c.sql);
    }
}

// Searching within results appends the window's conditions to CurrentListSql; a plain title search
// ignores it.
TEST_F(SeekForm, WithinResultsNarrowsTheCurrentList) {
    auto title = [](const char* text) {
        return [text](TSeekForm& f) {
            f.CKTitle->setChecked(true);
            f.EdtTitle->setText(QString::fromUtf8(text));
        };
    };
    // Nothing listed yet: searches all laws.
    EXPECT_EQ(press(title("刑法"), true), "Select * from law where 1=1  and Title like '%刑法%' order by date desc");
    EXPECT_EQ(listXh(), QStringList({"2", "1"}));

    // After a category, then once more: both sets of conditions hold.
    law::CurrentListSql = QStringLiteral("select * from law where Type=11");
    // The second press appends to the statement the first press stored, so both title conditions
    // hold. Only law 2 is type 11 and has both 刑法 and 修正 in its title.
    EXPECT_EQ(press(title("刑法"), true), "select * from law where Type=11 and Title like '%刑法%' order by date desc");
    EXPECT_EQ(press(title("修正"), true),
              "select * from law where Type=11 and Title like '%刑法%' and Title like '%修正%' order by date desc");
    EXPECT_EQ(listXh(), QStringList({"2"}));

    // A title search starts again from all laws.
    EXPECT_EQ(press(title("管理"), false), "Select * from law where 1=1  and Title like '%管理%' order by date desc");
    // 管理 matches laws 5 (2010) and 4 (2003), listed newest first.
    EXPECT_EQ(listXh(), QStringList({"5", "4"}));
}

TEST_F(SeekForm, EnterInTheTitleBoxAloneRunsTheSearch) {
    QPointer<TSeekForm> f = makeForm();
    f->show();
    // Return in the unit or keyword boxes starts no search, so the title query is never given a
    // statement.
    for (QLineEdit* box : {f->EdtUnit, f->Edtcontent, f->EdtKey})
        QTest::keyClick(box, Qt::Key_Return);
    EXPECT_TRUE(dm.ADOQTitle.sql().isEmpty());
    // On a first opening no box is ticked, so Return in the title box searches all five laws with
    // no conditions.
    QTest::keyClick(f->EdtTitle, Qt::Key_Return);
    waitForLoader(&view);
    EXPECT_EQ(dm.ADOQTitle.sql(), "Select * from law where 1=1  order by date desc");
    EXPECT_EQ(view.titleModel()->count(), 5);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(f.isNull());
}

// The cases show that blanks and the ideographic space U+3000 alone do not count as a word, and
// the second box alone never enables the button. Two quotes with nothing between count as a word
// when they stand alone, but two such pairs separated by a blank leave nothing.
TEST_F(SeekForm, FirstKeywordAloneEnablesTheFullTextButton) {
    std::unique_ptr<TSeekForm> f(makeForm());
    f->setAttribute(Qt::WA_DeleteOnClose, false);
    struct Case {
        const char* first;
        const char* second;
        bool enabled;
    } cases[] = {{"", "", false},    {"   ", "", false},      {"", "蜂巢", false}, {" \t ", "蜂巢", false},
                 {"蜂", "", true},   {" a ", "", true},       {"　", "", false},   {"　蜂　", "", true},
                 {"\"\"", "", true}, {"\"\" \"\"", "", false}};
    EXPECT_FALSE(f->BtnText->isEnabled());
    for (const Case& c : cases) {
        // The second box is set before the first so that each case ends with a change to the first
        // box.
        f->EdtKey->setText(QString::fromUtf8(c.second));
        f->Edtcontent->setText(QString::fromUtf8(c.first));
        EXPECT_EQ(f->BtnText->isEnabled(), c.enabled) << "[" << c.first << "]";
    }
    // Changing the second word alone re-checks the first.
    f->Edtcontent->setText("词");
    f->EdtKey->setText("x");
    EXPECT_TRUE(f->BtnText->isEnabled());
}

TEST_F(SeekForm, FirstOpeningHasTheDefaults) {
    std::unique_ptr<TSeekForm> f(makeForm());
    f->setAttribute(Qt::WA_DeleteOnClose, false);
    // Before show the layout's tick is still in place; show restores the saved inputs, and here no
    // Query.ini exists.
    EXPECT_TRUE(f->CKTitle->isChecked()) << "ticked in the layout until the inputs are restored";
    f->show();
    for (QCheckBox* c : {f->CKTitle, f->CKDate, f->ChkUnit, f->ChkType, f->ChkIf})
        EXPECT_FALSE(c->isChecked()) << c->objectName().toStdString();
    for (QLineEdit* e : {f->EdtTitle, f->EdtUnit, f->Edtcontent, f->EdtKey})
        EXPECT_TRUE(e->text().isEmpty());
    // The category box holds 98 entries; index 0, 人大法律, has type code 11.
    EXPECT_EQ(f->CmbType->count(), 98);
    EXPECT_EQ(f->CmbType->currentText(), "人大法律");
    EXPECT_EQ(f->GetTypeCode(), 11);
    EXPECT_EQ(f->DPBegin->date(), QDate(1949, 10, 1));
    EXPECT_EQ(f->DPEnd->date(), QDate::currentDate());
    EXPECT_FALSE(f->BtnText->isEnabled());
    for (QLineEdit* e : {f->Edit2, f->Edit1, f->EdtSum})
        EXPECT_EQ(e->text(), "0");
    EXPECT_EQ(f->windowTitle(), "法律查询");
}

TEST_F(SeekForm, TabOrderAndFocusSelectsTheText) {
    std::unique_ptr<TSeekForm> f(makeForm());
    f->setAttribute(Qt::WA_DeleteOnClose, false);
    QStringList order;
    // The walk follows the focus chain once round from CKTitle and keeps only the group box's
    // enabled widgets that take Tab focus.
    QWidget* w = f->CKTitle;
    do {
        if (w->parentWidget() == f->GroupBox1 && (w->focusPolicy() & Qt::TabFocus) && w->isEnabled())
            order << w->objectName();
        w = w->nextInFocusChain();
    } while (w != f->CKTitle);
    EXPECT_EQ(order, QStringList({"CKTitle", "EdtTitle", "CKDate", "DPBegin", "DPEnd", "ChkUnit", "EdtUnit", "ChkType",
                                  "CmbType", "Btnyes", "Button2", "BtnClose", "Edtcontent", "EdtKey", "ChkIf",
                                  "BtnSusp", "Button1"}))
        << "BtnText is disabled at creation; the counters are no tab stops";

    f->show();
    // Key clicks move focus only in the active window, so the test activates it and waits.
    QApplication::setActiveWindow(f.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(f.get()));
    // Tab leaves each date picker in one press, whichever of its parts has the caret.
    f->DPBegin->setFocus(Qt::TabFocusReason);
    // The caret is put in the first date section; one Tab must still leave the picker rather than
    // step to its next section.
    f->DPBegin->setCurrentSectionIndex(0);
    QTest::keyClick(f->DPBegin, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), f->DPEnd);
    QTest::keyClick(f->DPEnd, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), f->ChkUnit);
    QTest::keyClick(f->ChkUnit, Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), f->DPEnd);

    f->EdtUnit->setText("国务院");
    f->EdtUnit->deselect();
    // Focus gained by mouse also selects the whole text. The selection is waited for rather than
    // checked at once.
    f->EdtUnit->setFocus(Qt::MouseFocusReason);
    EXPECT_TRUE(QTest::qWaitFor([&] { return f->EdtUnit->selectedText() == "国务院"; }, 2000));
}

TEST_F(SeekForm, InputsPassToTheNextWindowThroughQueryIni) {
    const QString ini = programDir() + "Query.ini";
    // A section of another program and a stale key in FormSetting are written first. The form
    // rewrites FormSetting and must leave FontSet alone.
    platform::IniFile file(ini);
    file.writeString("FontSet", "FontSize", "12");
    file.writeString("FormSetting", "Stale", "x");

    QPointer<TSeekForm> first = makeForm();
    first->show();
    first->CKTitle->setChecked(true);
    first->EdtTitle->setText("刑法");
    first->CKDate->setChecked(true);
    first->DPBegin->setDate(QDate(2000, 1, 2));
    first->EdtUnit->setText(" 国务院");
    first->ChkType->setChecked(true);
    first->CmbType->setCurrentIndex(57);
    first->Edtcontent->setText("蜂巢");
    first->EdtKey->setText("蜜蜂");
    first->BtnClose->click();

    // Only the form's own keys are listed, in this order, so the stale key is gone.
    EXPECT_EQ(file.readSection("FormSetting"),
              QStringList({"CKTitle", "EdtTitle", "CKDate", "DPBegin", "DPEnd", "ChkUnit", "EdtUnit", "ChkType",
                           "ChkIf", "CmbType", "Edtcontent", "EdtKey"}));
    EXPECT_EQ(file.readString("FormSetting", "CKTitle"), "1");
    EXPECT_EQ(file.readString("FormSetting", "ChkUnit"), "0");
    EXPECT_EQ(file.readString("FormSetting", "CmbType"), "57");
    // Dates are saved in the system locale's short format, though the next window does not read
    // them back.
    EXPECT_EQ(file.readString("FormSetting", "DPBegin"),
              QLocale::system().toString(QDate(2000, 1, 2), QLocale::ShortFormat));
    EXPECT_EQ(file.readString("FontSet", "FontSize"), "12") << "the reader's section stays";

    // The second window reads the file the first one wrote on close.
    std::unique_ptr<TSeekForm> second(makeForm());
    second->setAttribute(Qt::WA_DeleteOnClose, false);
    second->show();
    EXPECT_TRUE(second->CKTitle->isChecked());
    EXPECT_TRUE(second->CKDate->isChecked());
    EXPECT_FALSE(second->ChkUnit->isChecked());
    EXPECT_EQ(second->EdtTitle->text(), "刑法");
    EXPECT_EQ(second->EdtTitle->selectedText(), "刑法");
    EXPECT_EQ(second->EdtUnit->text(), "国务院") << "the settings reader trims values";
    EXPECT_EQ(second->CmbType->currentIndex(), 57);
    // Category index 57 gives type code 258.
    EXPECT_EQ(second->GetTypeCode(), 258);
    EXPECT_EQ(second->Edtcontent->text(), "蜂巢");
    EXPECT_TRUE(second->BtnText->isEnabled());
    EXPECT_EQ(second->DPBegin->date(), QDate(1949, 10, 1)) << "dates are not restored";
    EXPECT_EQ(second->DPEnd->date(), QDate::currentDate());
}

// An index of 200 is beyond the 98 entries, so the box selects nothing and there is no type code.
TEST_F(SeekForm, CategoryIndexOutsideTheListChoosesNothing) {
    platform::IniFile(programDir() + "Query.ini").writeString("FormSetting", "CmbType", "200");
    QPointer<TSeekForm> f = makeForm();
    f->show();
    EXPECT_EQ(f->CmbType->currentIndex(), -1);
    EXPECT_EQ(f->GetTypeCode(), std::nullopt);
    // The statement cannot run: the list keeps its rows.
    law::TitleRow keep{"留下", "2001-1-1", 9};
    // The existing row is the one whose record number is 9; it stays only if the search fails to
    // replace the list.
    view.titleModel()->appendRows({keep});
    f->ChkType->setChecked(true);
    f->Btnyes->click();
    waitForLoader(&view);
    // With no type code the statement ends in "Type=" and cannot run, so the list keeps its
    // earlier row.
    EXPECT_EQ(dm.ADOQTitle.sql(), "Select * from law where 1=1  and Type= order by date desc");
    EXPECT_EQ(listXh(), QStringList({"9"}));
}

} // namespace
