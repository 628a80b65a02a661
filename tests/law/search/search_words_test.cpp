#include "sample_databases.h"

#include "law/data/full_text_index.h"
#include "law/data/query.h"
#include "law/loader/hit_excerpt.h"
#include "law/search/search_keywords.h"
#include "law/search/seek_sql.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <map>

using searchtest::connectionStringOf;
using searchtest::execRaw;
using searchtest::lawRow;
using searchtest::runSearch;

namespace {

TEST(KeywordWords, BlanksSeparateQuotesKeepThem) {
    struct Case {
        const char* box;
        QStringList words;
    } cases[] = {
        {"", {}},
        {"   ", {}},
        {"合同", {"合同"}},
        {"  合同 ", {"合同"}},
        {"合同 违约 赔偿", {"合同", "违约", "赔偿"}},
        {"合同　违约", {"合同", "违约"}},
        {"合同 　 违约", {"合同", "违约"}},
        {"　", {}},
        {"\"违约 责任\" 赔偿", {"违约 责任", "赔偿"}},
        {"“违约　责任” 赔偿", {"违约　责任", "赔偿"}},
        {"“违约 责任\" 赔偿", {"违约 责任", "赔偿"}},
        {"\"\" 赔偿", {"赔偿"}},
        {"\"违约 责任", {"违约 责任"}},
        {"第\"十 二\"条 x", {"第十 二条", "x"}},
        {"违约” 赔偿", {"违约”", "赔偿"}},
        // Without blanks the box is one word as typed, quotes and all, as a single keyword always was.
        {"\"合同\"", {"\"合同\""}},
        {"“合同”", {"“合同”"}},
        {"a\tb", {"a\tb"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(law::keywordWords(QString::fromUtf8(c.box)), c.words) << c.box;
}

// A law of the kind the database holds: title line, chapters, articles numbered in Chinese.
const char* const kContract =
    "中华人民共和国合同法（样例）\r\n\r\n"
    "第一章 总则\r\n\r\n"
    "第一条 为了保护合同当事人的合法权益，维护社会经济秩序，制定本法。\r\n\r\n"
    "第十二条 当事人一方不履行合同义务或者履行合同义务不符合约定的，应当承担继续履行、采取补救"
    "措施或者赔偿损失等违约责任。\r\n\r\n"
    "第一百零七条 当事人双方都违反合同的，应当各自承担相应的责任。\r\n";

TEST(HitExcerpt, ShowsWhereTheWordsStandWithTheirArticles) {
    const QString text = QString::fromUtf8(kContract);
    const QString red = QStringLiteral("<b><font color=\"#ff0000\">");
    const QString blue = QStringLiteral("<b><font color=\"#0000ff\">");
    const QString end = QStringLiteral("</font></b>");
    // 合同 first stands in the title line (no article yet), 违约 and 赔偿 in the twelfth article, 双方
    // in the 107th; the two of the twelfth share the excerpt of the first of them.
    EXPECT_EQ(law::hitExcerptToolTip(QStringLiteral("  合同法 "), text, {"赔偿", "违约"}, {"合同", "双方"}),
              "<qt><p style=\"white-space:pre\"><b>合同法</b>"
              "<br>中华人民共和国" +
                  blue + "合同" + end +
                  "法（样例）"
                  "<br><b>[第十二条]</b> …续履行、采取补救措施或者" +
                  red + "赔偿" + end + "损失等" + red + "违约" + end +
                  "责任。"
                  "<br><b>[第一百零七条]</b> 第一百零七条 当事人" +
                  blue + "双方" + end + "都违反" + blue + "合同" + end +
                  "的，应当各自承担相应的责任。"
                  "</p></qt>");
    // The text's first line repeats its title: a word's place after it is shown, if it has one.
    EXPECT_EQ(law::hitExcerptToolTip(QStringLiteral("中华人民共和国合同法（样例）"), text, {}, {"合同", "样例"}),
              "<qt><p style=\"white-space:pre\"><b>中华人民共和国合同法（样例）</b>"
              "<br>中华人民共和国" +
                  blue + "合同" + end + "法（" + blue + "样例" + end +
                  "）"
                  "<br><b>[第一条]</b> 第一条 为了保护" +
                  blue + "合同" + end +
                  "当事人的合法权益，维护社会经济秩序，制定本法。"
                  "</p></qt>");

    // At most three excerpts; a word of both boxes is blue, as the reader colours it; text is escaped.
    const QString many = QString::fromUtf8("甲<乙 " + std::string(60, 'x') + " 丙 " + std::string(60, 'y') + " 丁 " +
                                           std::string(60, 'z') + " 戊");
    const QString tip = law::hitExcerptToolTip("t", many, {"甲<乙", "丙", "丁", "戊"}, {"丙"});
    EXPECT_EQ(tip.count("<br>"), 3);
    EXPECT_TRUE(tip.contains(red + "甲&lt;乙" + end)) << tip.toStdString();
    EXPECT_TRUE(tip.contains(blue + "丙" + end));
    EXPECT_FALSE(tip.contains("戊"));
    EXPECT_FALSE(tip.contains("[")); // no article headings in this text
    // A word the text does not hold shows nothing; an excerpt stays about its length.
    EXPECT_EQ(law::hitExcerptToolTip("t", many, {"己"}, {}), "<qt><p style=\"white-space:pre\"><b>t</b></p></qt>");
    const int excerpt = tip.section("<br>", 2, 2).remove(QRegularExpression("<[^>]*>")).size();
    EXPECT_LE(excerpt, law::kExcerptLength + 2);
    EXPECT_GE(excerpt, law::kExcerptLength / 2);
}

TEST(HitExcerpt, ArticleHeadingOfTheParagraphOrTheOneBefore) {
    const QString text = QString::fromUtf8(kContract);
    struct Case {
        const char* at; // the text from which on the position is looked up
        const char* heading;
    } cases[] = {
        {"中华", ""},         {"第一章", ""},           {"为了", "第一条"}, {"第十二条", "第十二条"},
        {"违约", "第十二条"}, {"双方", "第一百零七条"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(law::articleHeadingBefore(text, text.indexOf(QString::fromUtf8(c.at))), QString::fromUtf8(c.heading))
            << c.at;
    // Blanks before the heading are allowed; a heading in the middle of a line is none.
    EXPECT_EQ(law::articleHeadingBefore(QStringLiteral("前言\n　第3条 文字"), 9), "第3条");
    EXPECT_EQ(law::articleHeadingBefore(QStringLiteral("依照第3条 文字"), 8), "");
}

class SearchWords : public searchtest::SearchFixture {
protected:
    void SetUp() override {
        open({
            lawRow(1, "中华人民共和国合同法", "1999-03-15", 11, "全国人民代表大会", kContract),
            lawRow(2, "违约条例", "2001-01-01", 12, "国务院", "第一条 违约的，赔偿。"),
            lawRow(3, "无关", "2002-01-01", 12, "国务院", "合同"),
        });
        view.titleModel()->setLawTextSource([this](qint64 xh) -> std::optional<QString> {
            law::data::Query q(dm.ADOCon);
            q.setSql(QStringLiteral("Select content From xz2 Where xh = ") + QString::number(xh));
            q.open();
            if (q.eof())
                return std::nullopt;
            return q.field(0).asString();
        });
    }

    std::unique_ptr<law::TSeekForm> fullTextSearch(const char* w1, const char* w2) {
        std::unique_ptr<law::TSeekForm> f(makeForm());
        f->setAttribute(Qt::WA_DeleteOnClose, false);
        f->show();
        f->Edtcontent->setText(QString::fromUtf8(w1));
        f->EdtKey->setText(QString::fromUtf8(w2));
        f->BtnText->click();
        waitForWorker(f->SeekThread);
        return f;
    }
    QString toolTip(int row) const {
        return view.titleModel()->data(view.titleModel()->index(row, 0), Qt::ToolTipRole).toString();
    }
};

// The hits of a full-text search show their excerpts; a list from a title search shows none.
TEST_F(SearchWords, HitsOfAFullTextSearchShowExcerpts) {
    fullTextSearch("违约 赔偿", "合同");
    ASSERT_EQ(listXh(), QStringList{"1"});
    EXPECT_EQ(toolTip(0), law::hitExcerptToolTip(QStringLiteral("中华人民共和国合同法"), QString::fromUtf8(kContract),
                                                 {"违约", "赔偿"}, {"合同"}));
    EXPECT_TRUE(toolTip(0).contains("[第十二条]"));

    auto f = fullTextSearch("违约", "");
    ASSERT_EQ(listXh(), (QStringList{"2", "1"}));
    EXPECT_EQ(toolTip(0), "<qt><p style=\"white-space:pre\"><b>违约条例</b><br><b>[第一条]</b> 第一条 <b><font "
                          "color=\"#ff0000\">违约</font></b>的，赔偿。</p></qt>");

    f->BtnyesClick();
    waitForLoader(&view);
    ASSERT_EQ(view.titleModel()->count(), 3);
    EXPECT_EQ(toolTip(0), "");
    EXPECT_FALSE(view.titleModel()->showsExcerpts());
}

// The index answers for every word: a changed text it was not told of stays unread while it is
// complete, whether the words stand in one box or in both.
TEST_F(SearchWords, IndexNamesTheLawsForEveryWord) {
    law::data::buildFullTextIndex(dm.ADOCon.backend().sqliteHandle(), false);
    const QString file = QString::fromStdString(dir.filePath(QStringLiteral("law.mdb")));
    execRaw(file, "UPDATE xz2 SET content = '合同 违约 赔偿 双方' WHERE Xh = 3; DELETE FROM xz2_fts_log;");
    for (auto [w1, w2] : {std::pair{"违约 赔偿", ""}, {"违约", "赔偿 双方"}, {"合同 违约 赔偿", ""}}) {
        fullTextSearch(w1, w2);
        EXPECT_FALSE(listXh().contains("3")) << w1 << "/" << w2;
    }
    execRaw(file, "UPDATE xz2_fts_state SET complete = 0");
    for (auto [w1, w2] : {std::pair{"违约 赔偿", ""}, {"违约", "赔偿 双方"}, {"合同 违约 赔偿", ""}}) {
        fullTextSearch(w1, w2);
        EXPECT_TRUE(listXh().contains("3")) << w1 << "/" << w2;
    }
}

// The bundled sample database with its index, and a copy whose index is marked incomplete.
class SearchWordsSample : public searchtest::SampleDatabases {
protected:
    static void SetUpTestSuite() { makeSample(); }

    // The record numbers a candidate statement lists, in order.
    static std::vector<qint64> candidates(const QString& candidateSql) {
        law::data::Connection con(connectionStringOf(indexed));
        con.open();
        law::data::Query q(con);
        q.setSql(candidateSql);
        std::vector<qint64> out;
        for (q.open(); !q.eof(); q.next())
            out.push_back(q.field(0).asInteger());
        return out;
    }
};

// 100 random pairs and triples of words cut from the sample texts (mostly from one law, so that
// many searches have hits), spread over the two boxes in every way the boxes allow: the search
// with the index, the search reading every text and a plain test of every text list the same laws.
TEST_F(SearchWordsSample, SeveralWordsListWhatAScanLists) {
    std::vector<QString> texts;
    std::map<qint64, QString> textOf;
    {
        law::data::Connection con(connectionStringOf(indexed));
        con.open();
        law::data::Query q(con);
        q.setSql(QStringLiteral("select xh, content from xz2 order by xh"));
        for (q.open(); !q.eof(); q.next()) {
            texts.push_back(q.field(1).asString());
            textOf[q.field(0).asInteger()] = texts.back();
        }
    }
    ASSERT_GT(texts.size(), 100u);
    // The laws a search for all the words must list: the candidates in order, each text tested for
    // every word.
    auto expected = [&textOf](const std::vector<qint64>& candidates, const QStringList& words) {
        QStringList out;
        for (const qint64 xh : candidates) {
            const QString& text = textOf[xh];
            if (std::all_of(words.begin(), words.end(), [&](const QString& w) { return text.contains(w); }))
                out << QString::number(xh);
        }
        return out;
    };
    uint64_t seed = 2718281828;
    auto next = [&seed](size_t n) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<size_t>((seed >> 33) % n);
    };
    // A piece of 1 to 4 characters without blanks, line breaks or quotes.
    auto piece = [&](const QString& text) {
        for (;;) {
            const int length = 1 + static_cast<int>(next(4));
            const QString w = text.mid(static_cast<qsizetype>(next(static_cast<size_t>(text.size() - length))), length);
            if (std::none_of(w.begin(), w.end(), [](QChar c) {
                    return c.unicode() <= 0x20 || c.unicode() == 0x3000 || c == QLatin1Char('"') ||
                           c.unicode() == 0x201c || c.unicode() == 0x201d;
                }))
                return w;
        }
    };

    law::SeekConditions conditions;
    conditions.title = true;
    conditions.titleText = QStringLiteral("条例");
    conditions.date = true;
    conditions.begin = QDate(1990, 1, 1);
    conditions.end = QDate(2010, 12, 31);
    const QString all = law::fullTextCandidateSql(false, {});
    const QString some = law::fullTextCandidateSql(true, conditions);
    const std::vector<qint64> allLaws = candidates(all);
    const std::vector<qint64> someLaws = candidates(some);
    ASSERT_LT(someLaws.size(), allLaws.size());
    ASSERT_FALSE(someLaws.empty());
    law::TitleListView view;
    int withHits = 0;
    for (int i = 0; i < 100; ++i) {
        const QString& home = texts[next(texts.size())];
        QStringList words;
        for (int k = 0; k < 2 + i % 2; ++k)
            words << piece(next(4) == 0 ? texts[next(texts.size())] : home);
        QString box1, box2;
        switch (i % 5) {
        case 0:
            box1 = words.join(' ');
            break;
        case 1:
            box1 = words.first();
            box2 = words.mid(1).join(QChar(0x3000));
            break;
        case 2:
            box1 = words.mid(0, words.size() - 1).join(QStringLiteral("　 "));
            box2 = words.last();
            break;
        case 3:
            box1 = "\"" + words.join("\" “") + "”";
            break;
        default:
            box1 = " " + words.join("  ") + " ";
            box2 = words.first();
            break;
        }
        ASSERT_EQ(law::keywordWords(box1) + law::keywordWords(box2),
                  words + (i % 5 == 4 ? words.mid(0, 1) : QStringList()))
            << box1.toStdString();
        for (const QString& sql : {all, some}) {
            const QStringList want = expected(sql == all ? allLaws : someLaws, words);
            const std::string what =
                box1.toStdString() + " / " + box2.toStdString() + (sql == all ? "" : " (conditions)");
            EXPECT_EQ(runSearch(connectionStringOf(indexed), sql, box1, box2, view), want) << what;
            EXPECT_EQ(runSearch(connectionStringOf(scanned), sql, box1, box2, view), want) << what;
            withHits += !want.isEmpty();
        }
    }
    EXPECT_GT(withHits, 80); // most searches find laws, so the lists compared are not empty
}

} // namespace
