/*
 * Tests the two modal category pickers: TBWForm for ministries and TDFForm for local regions. Each
 * form is built with a callback that receives the chosen code as text, and Listed collects every
 * code it is handed. A button is found by its exact caption and clicked from a zero-delay timer,
 * so the click runs inside exec's event loop. The click must accept the dialog, pass exactly one
 * code, and hide the form. The code must match what searchTypeCode gives for the search list's
 * entry for the same laws.
 */
#include "law/catalogue/bw_form.h"
#include "law/catalogue/df_form.h"

#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>

using namespace law;

namespace {

// The callback captures this, so a Listed must outlive every form it feeds. Each test declares it
// before the form, so the form is destroyed first.
struct Listed {
    QStringList codes;
    CategoryPickerForm::ViewData callback() {
        return [this](const QString& code) { codes << code; };
    }
};

// Returns the first button whose text equals the caption exactly, trailing and inner blanks
// included (as in "国家文物局 " or "其    它"), or nullptr if none matches.
QPushButton* findButton(QDialog& form, const QString& caption) {
    for (auto* b : form.findChildren<QPushButton*>()) {
        if (b->text() == caption)
            return b;
    }
    return nullptr;
}

// Any value other than Ministry builds the local picker.
std::unique_ptr<CategoryPickerForm> makePicker(Picker picker, QWidget* parent, Listed& listed) {
    if (picker == Picker::Ministry)
        return std::make_unique<TBWForm>(parent, listed.callback());
    return std::make_unique<TDFForm>(parent, listed.callback());
}

} // namespace

// Button captions often differ from the search entries for the same code, e.g. "住房与城乡建设部" against
// "部门法规-住房和城乡建设部", or "新  疆" against "地方法规-新疆自治区".
TEST(Pickers, ButtonListsItsCodeAndClosesThePicker) {
    struct Case {
        Picker picker;
        const char* caption;
        const char* code;
        const char* searchEntry; // the search list's entry for the same laws
    };
    const Case cases[] = {
        {Picker::Ministry, "工业与信息化部", "204", "部门法规-工业与信息化部"},
        {Picker::Ministry, "国家文物局 ", "256", "部门法规-国家文物局"},
        {Picker::Ministry, "财政部", "201", "部门法规-财政部"},
        {Picker::Ministry, "住房与城乡建设部", "220", "部门法规-住房和城乡建设部"},
        {Picker::Ministry, "外国专家局", "259", "部门法规-国家外国专家局"},
        {Picker::Ministry, "其    它", "99", "部门法规-其它"},
        {Picker::Local, "北京市", "63", "地方法规-北京市"},
        {Picker::Local, "吉林省 ", "66", "地方法规-吉林省"},
        {Picker::Local, "新  疆", "86", "地方法规-新疆自治区"},
        {Picker::Local, "甘肃省", "85", "地方法规-甘肃省"},
        {Picker::Local, "澳  门", "95", "地方法规-澳门"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption);
        Listed listed;
        auto form = makePicker(c.picker, nullptr, listed);
        QPushButton* button = findButton(*form, QString::fromUtf8(c.caption));
        ASSERT_NE(button, nullptr);
        // Modal, as the main window shows it.
        QTimer::singleShot(0, button, &QPushButton::click);
        // exec returns only after the queued click has run; Accepted shows the button closes the
        // form by accepting it.
        EXPECT_EQ(form->exec(), QDialog::Accepted);
        EXPECT_EQ(listed.codes, QStringList{QString::fromLatin1(c.code)});
        EXPECT_FALSE(form->isVisible());
        // Ties the picker to the search list: "204".toInt() gives 204, the same value
        // searchTypeCode returns for "部门法规-工业与信息化部".
        EXPECT_EQ(searchTypeCode(QString::fromUtf8(c.searchEntry)), QString::fromLatin1(c.code).toInt());
    }
}

// Closing the window, with no button pressed, must reject the dialog and hand the callback no
// code.
TEST(Pickers, ClosingWithoutChoiceListsNothing) {
    for (Picker picker : {Picker::Ministry, Picker::Local}) {
        Listed listed;
        auto form = makePicker(picker, nullptr, listed);
        QTimer::singleShot(0, form.get(), &QWidget::close);
        EXPECT_EQ(form->exec(), QDialog::Rejected);
        EXPECT_TRUE(listed.codes.isEmpty());
    }
}

// The window colour set on main must reach the ministry picker, so the picker takes its palette
// from its parent.
TEST(Pickers, WindowsAndButtonsSitWhereTheyShould) {
    QWidget main;
    QPalette pal = main.palette();
    pal.setColor(QPalette::Window, QColor(12, 34, 56));
    main.setPalette(pal);

    Listed listed;
    TBWForm bw(&main, listed.callback());
    TDFForm df(&main, listed.callback());
    EXPECT_EQ(bw.windowTitle(), QStringLiteral("国家各部委法规"));
    EXPECT_EQ(bw.size(), QSize(536, 462));
    EXPECT_EQ(df.windowTitle(), QStringLiteral("地方性法规"));
    EXPECT_EQ(df.size(), QSize(443, 243));
    EXPECT_EQ(bw.palette().color(QPalette::Window), QColor(12, 34, 56));
    EXPECT_EQ(bw.findChildren<QPushButton*>().size(), 58);
    EXPECT_EQ(df.findChildren<QPushButton*>().size(), 33);

    struct Case {
        QDialog* form;
        const char* caption;
        QRect rect;
    };
    // Buttons lie on a grid with columns at x 8, 96, 184, 360, 448 (an 88-pixel step) and rows 32
    // pixels apart from y 8. A wide button is 161 = 88 + 73, so it fills two columns.
    const Case cases[] = {
        {&bw, "财政部", {8, 8, 73, 25}},
        {&bw, "工业与信息化部", {184, 8, 161, 25}},
        {&bw, "商务部", {448, 8, 73, 25}},
        {&bw, "国家安全部", {360, 104, 73, 25}},
        {&bw, "外国专家局", {448, 264, 73, 25}},
        {&bw, "国家中医药管理局", {8, 296, 161, 25}},
        {&bw, "国家质量监督检验检疫总局", {184, 296, 161, 25}},
        {&bw, "国家电力监管委员会", {360, 392, 161, 25}},
        {&bw, "其    它", {8, 424, 73, 25}},
        {&df, "北京市", {8, 8, 73, 25}},
        {&df, "辽宁省", {360, 8, 73, 25}},
        {&df, "上海市", {96, 72, 73, 25}},
        {&df, "贵州省", {360, 168, 73, 25}},
        {&df, "澳  门", {184, 200, 73, 25}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption);
        QPushButton* button = findButton(*c.form, QString::fromUtf8(c.caption));
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->geometry(), c.rect);
        EXPECT_TRUE(button->isFlat());
    }
    // Building and laying out both forms must not call the callback.
    EXPECT_TRUE(listed.codes.isEmpty());
}
