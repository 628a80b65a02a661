/*
 * Checks the fixed category tables: the search list, the reader list, the lookups from caption
 * text to type code, and the toolbar buttons. The two lists share most captions but not always
 * codes, so every lookup case is run through both searchTypeCode and readerTypeCode, with
 * std::nullopt meaning no match. List contents are checked by spot checks at chosen positions
 * rather than item by item.
 */
#include "law/catalogue/catalogue.h"

#include <gtest/gtest.h>

#include <optional>

using namespace law;

namespace {

// One spot check: a position in the list, the caption expected there as UTF-8, and its type code.
struct Expected {
    int index;
    const char* caption;
    int code;
};

// Only the listed positions are compared. ASSERT_LT returns from this helper before indexing, so a
// list that is too short fails instead of reading past its end, and SCOPED_TRACE tags each failure
// with the position.
void expectItems(const QList<CategoryItem>& list, std::initializer_list<Expected> expected) {
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.index);
        ASSERT_LT(e.index, list.size());
        EXPECT_EQ(list[e.index].caption, QString::fromUtf8(e.caption));
        EXPECT_EQ(list[e.index].code, e.code);
    }
}

} // namespace

// The checked positions sit at block edges: 59 ("其它", 99) closes the ministry block and 60 opens
// the local one. Codes skip where the list does, as 225 then 227 at 26 and 27, and 256 then 258 at
// 56 and 57.
TEST(Catalogue, SearchListHasNinetyEightItemsInOrder) {
    const auto& list = searchCategoryList();
    ASSERT_EQ(list.size(), 98);
    expectItems(list, {
                          {0, "人大法律", 11},
                          {1, "行政法规", 12},
                          {2, "部门法规-财政部", 201},
                          {5, "部门法规-工业与信息化部", 204},
                          {21, "部门法规-住房和城乡建设部", 220},
                          {25, "部门法规-国家广播电影电视总局", 224},
                          {26, "部门法规-国家安全生产监督管理局", 225},
                          {27, "部门法规-国家烟草专卖局", 227},
                          {56, "部门法规-国家文物局", 256},
                          {57, "部门法规-国家地震局", 258},
                          {58, "部门法规-国家外国专家局", 259},
                          {59, "部门法规-其它", 99},
                          {60, "地方法规-北京市", 63},
                          {63, "地方法规-吉林省", 66},
                          {71, "地方法规-上海市", 74},
                          {82, "地方法规-新疆自治区", 86},
                          {83, "地方法规-甘肃省", 85},
                          {92, "地方法规-澳门", 95},
                          {93, "司法解释", 10},
                          {94, "案例", 98},
                          {95, "合同范本", 100},
                          {96, "法律文书", 96},
                          {97, "精选辩护词", 97},
                      });
}

// Here the ministry codes start at 13 rather than 201. Positions 60 and 61 hold "上海省" and "上海市",
// which both carry 74.
TEST(Catalogue, ReaderListHasEightyEightItemsInOrder) {
    const auto& list = readerCategoryList();
    ASSERT_EQ(list.size(), 88);
    expectItems(list, {
                          {0, "人大法律", 11},         {1, "行政法规", 12},           {2, "部门法规-财政部", 13},
                          {3, "部门法规-公安部", 14},  {34, "部门法规-经贸委", 45},   {35, "部门法规-国家专利局", 47},
                          {36, "部门法规-林业部", 49}, {45, "部门法规-国资管理", 59}, {47, "部门法规-知识产权", 61},
                          {48, "部门法规-其它", 99},   {49, "地方法规-北京市", 63},   {59, "地方法规-江苏省", 73},
                          {60, "地方法规-上海省", 74}, {61, "地方法规-上海市", 74},   {62, "地方法规-安徽省", 75},
                          {82, "地方法规-澳门", 95},   {83, "司法解释", 10},          {84, "案例", 98},
                          {85, "合同范本", 100},       {86, "法律文书", 96},          {87, "精选辩护词", 97},
                      });
}

// Only leading and trailing ASCII blanks and tabs are trimmed. An inner space, a trailing
// full-width space, empty or all-blank text, or a caption without its prefix all give no code.
TEST(Catalogue, LookupsTrimBlanksAndCompareExactly) {
    struct Case {
        const char* text;
        std::optional<int> search;
        std::optional<int> reader;
    };
    const Case cases[] = {
        {"部门法规-工业与信息化部", 204, std::nullopt},
        {"部门法规-国家文物局", 256, std::nullopt},
        // Same text, different codes: the reader's list keeps the earlier ministry codes.
        {"部门法规-财政部", 201, 13},
        {"  部门法规-财政部 \t", 201, 13},
        {"部门法规 -财政部", std::nullopt, std::nullopt},
        {"地方法规-上海省", std::nullopt, 74},
        {"地方法规-上海市", 74, 74},
        {"地方法规-甘肃省", 85, 85},
        {"司法解释", 10, 10},
        {"部门法规-其它", 99, 99},
        {"部门法规-信息产业部", std::nullopt, 16},
        {"人大法律\xe3\x80\x80", std::nullopt, std::nullopt}, // a full-width space is not a blank
        {"", std::nullopt, std::nullopt},
        {"   ", std::nullopt, std::nullopt},
        {"工业与信息化部", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The literals are UTF-8 bytes, so they go through QString::fromUtf8 before the lookup.
        EXPECT_EQ(searchTypeCode(QString::fromUtf8(c.text)), c.search);
        EXPECT_EQ(readerTypeCode(QString::fromUtf8(c.text)), c.reader);
    }
}

// Eight buttons. Code -1 marks the two buttons that open a picker instead of naming one code.
// Their captions differ from the list captions ("部委法规", "案例集锦", and "辩 护 词" with inner spaces).
TEST(Catalogue, ToolbarCategoriesInButtonOrder) {
    struct Expected {
        const char* caption;
        int code;
        Picker picker;
    };
    const Expected expected[] = {
        {"人大法律", 11, Picker::None},  {"行政法规", 12, Picker::None}, {"部委法规", -1, Picker::Ministry},
        {"地方法规", -1, Picker::Local}, {"司法解释", 10, Picker::None}, {"法律文书", 96, Picker::None},
        {"案例集锦", 98, Picker::None},  {"辩 护 词", 97, Picker::None},
    };
    const auto& toolbar = toolbarCategories();
    // Sizes are compared first, so the loop can index expected by the toolbar's positions without
    // running off either array.
    ASSERT_EQ(toolbar.size(), std::size(expected));
    for (qsizetype i = 0; i < toolbar.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(toolbar[i].caption, QString::fromUtf8(expected[i].caption));
        EXPECT_EQ(toolbar[i].code, expected[i].code);
        EXPECT_EQ(toolbar[i].picker, expected[i].picker);
    }
}
