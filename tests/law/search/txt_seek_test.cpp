#include "search_fixture.h"

#include "law/data/full_text_index.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QPushButton>
#include <cstdio>

using law::TSeekForm;
using law::TTxtSeek;
using searchtest::lawRow;

namespace {

TEST(FullTextMatch, EveryWordAnywhereExactAndCaseSensitive) {
    struct Case {
        const char* text;
        std::vector<std::string> words;
        bool hit;
    } cases[] = {
        {"关于蜂巢的规定", {"蜂巢"}, true},
        {"关于蜂巢的规定", {"蜂巢", "规定"}, true},
        {"规定在前，蜂巢在后", {"蜂巢", "规定"}, true},
        {"关于蜂巢的规定", {"蜂巢", "蜜蜂"}, false},
        {"蜂巢与", {"蜂巢", "巢与"}, true},
        {"关于蜂巢的规定", {"规定", "关于", "蜂巢"}, true},
        {"关于蜂巢的规定", {"规定", "关于", "蜂蜜"}, false},
        {"ABC", {"abc"}, false},
        {"abc", {"abc"}, true},
        {"", {"蜂巢"}, false},
        {"蜂巢", {}, false},
        {"全角　空格", {"　"}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(law::fullTextMatches(c.text, c.words), c.hit) << c.text << " / " << c.words.size();
}

class FullText : public searchtest::SearchFixture {
protected:
    void SetUp() override {
        // Newest first: 2, 5, 3, 4, 1.
        open({
            lawRow(1, "中华人民共和国刑法", "1997-03-14", 11, "全国人民代表大会", "第一条 为了惩罚犯罪，蜂巢保护人民"),
            lawRow(2, "刑法修正案（十一）", "2020-12-26", 11, "全国人民代表大会常务委员会", "蜂巢与蜜蜂 ABC"),
            lawRow(3, "国务院关于三农工作的意见", "2005-01-01", 12, "国务院", "只有蜜蜂"),
            lawRow(4, "  物业管理条例 ", "2003-06-08 09:30:00", 12, "国务院", "abc 蜂巢蜜蜂"),
            lawRow(5, "北京市物业管理办法", "2010-01-01", 63, "北京市人民政府", ""),
        });
    }

    // Runs a full-text search in a new window and waits until it has ended.
    std::unique_ptr<TSeekForm> search(
        const char* w1, const char* w2, const std::function<void(TSeekForm&)>& set = [](TSeekForm&) {}) {
        std::unique_ptr<TSeekForm> f(makeForm());
        f->setAttribute(Qt::WA_DeleteOnClose, false);
        f->show();
        f->Edtcontent->setText(QString::fromUtf8(w1));
        f->EdtKey->setText(QString::fromUtf8(w2));
        set(*f);
        f->BtnText->click();
        EXPECT_TRUE(f->SeekThread);
        waitForWorker(f->SeekThread);
        return f;
    }
};

TEST_F(FullText, HitsInCandidateOrder) {
    struct Case {
        const char* w1;
        const char* w2;
        QStringList xh;
    } cases[] = {
        {"蜂巢", "", {"2", "4", "1"}},
        {" 蜂巢 ", "  蜜蜂 ", {"2", "4"}},
        {"蜂巢", "不存在", {}},
        {"蜜蜂", "蜂巢", {"2", "4"}},
        {"ABC", "", {"2"}},
        {"abc", "", {"4"}},
        {"蜂巢", "巢与", {"2"}},
        {"蜂巢", "   ", {"2", "4", "1"}},
        // Several words per box: every word of both boxes, each anywhere.
        {"蜂巢 蜜蜂", "", {"2", "4"}},
        {"蜂巢　ABC", "", {"2"}},
        {"蜜蜂", "蜂巢 ABC", {"2"}},
        {"蜂巢  蜜蜂 ", " abc", {"4"}},
        {"蜂巢 蜜蜂", "不存在 ABC", {}},
        // Quotes keep blanks; without blanks the box is searched as typed.
        {"\"蜜蜂 ABC\"", "", {"2"}},
        {"“abc 蜂巢”", "", {"4"}},
        {"“蜂巢 蜜蜂”", "", {}},
        {"\"蜂巢\"", "", {}},
    };
    for (const Case& c : cases) {
        auto f = search(c.w1, c.w2);
        EXPECT_EQ(listXh(), c.xh) << c.w1 << "/" << c.w2;
        EXPECT_EQ(f->Edit2->text(), "5");
        EXPECT_EQ(f->Edit1->text(), "5");
        EXPECT_EQ(f->EdtSum->text(), c.xh.isEmpty() ? "0" : QString::number(c.xh.size()));
        EXPECT_EQ(bar.panelText(), " 共找到法规" + QString::number(c.xh.size()) + "条");
        EXPECT_EQ(law::SearchWord1, QString::fromUtf8(c.w1).trimmed());
        EXPECT_EQ(law::SearchWord2, QString::fromUtf8(c.w2).trimmed());
        EXPECT_TRUE(f->windowFlags() & Qt::WindowStaysOnTopHint);
    }
}

TEST_F(FullText, HitRowsShowTitleAsStoredDateAndNumber) {
    search("abc", "");
    ASSERT_EQ(view.titleModel()->count(), 1);
    const law::TitleRow& row = view.titleModel()->row(0);
    EXPECT_EQ(row.title, "  物业管理条例 ");
    EXPECT_EQ(row.date, law::data::dateToDisplayText(QDateTime(QDate(2003, 6, 8), QTime(9, 30))));
    EXPECT_EQ(row.xh, 4);
}

TEST_F(FullText, NoHitEmptiesTheListAndCountsFromZero) {
    view.titleModel()->appendRows({{"旧行", "2001-1-1", 9}});
    // The counters as an earlier search in the same window left them.
    auto f = search("不存在", "", [](TSeekForm& f) {
        f.Edit2->setText("9");
        f.Edit1->setText("9");
        f.EdtSum->setText("7");
    });
    EXPECT_EQ(view.titleModel()->count(), 0);
    EXPECT_EQ(f->EdtSum->text(), "0");
    EXPECT_EQ(f->Edit2->text(), "5");
    EXPECT_EQ(f->Edit1->text(), "5");
    EXPECT_EQ(bar.panelText(), " 共找到法规0条");
}

TEST_F(FullText, ConditionsChooseTheCandidatesWhenAsked) {
    auto dates = [](TSeekForm& f) {
        f.CKDate->setChecked(true);
        f.DPBegin->setDate(QDate(2000, 1, 1));
        f.DPEnd->setDate(QDate(2009, 12, 31));
    };
    auto f = search("蜜蜂", "", [&](TSeekForm& f) {
        dates(f);
        f.ChkIf->setChecked(true);
    });
    EXPECT_EQ(f->Edit2->text(), "2");
    EXPECT_EQ(listXh(), QStringList({"3", "4"}));

    // Unticked, every law is a candidate.
    f = search("蜜蜂", "", dates);
    EXPECT_EQ(f->Edit2->text(), "5");
    EXPECT_EQ(listXh(), QStringList({"2", "3", "4"}));
}

// Searches keep their connections open between them; what other connections write meanwhile is
// seen all the same, with the index and without: a new law, a changed text, and a file put in place
// of the one searched before.
class FullTextAfterWrites : public FullText {
protected:
    void check(bool indexed) {
        if (indexed)
            law::data::buildFullTextIndex(dm.ADOCon.backend().sqliteHandle(), false);
        ASSERT_EQ(law::data::fullTextIndexComplete(dm.ADOCon.backend().sqliteHandle()), indexed);
        search("蜂巢", "");
        EXPECT_EQ(listXh(), QStringList({"2", "4", "1"}));

        const std::string path = dir.filePath("law.mdb");
        law::data::insertLaws(path, {lawRow(6, "新法", "2021-01-01", 11, "国务院", "新的蜂巢")});
        EXPECT_EQ(dm.ADOCon.execute(QStringLiteral("UPDATE xz2 SET content = '蜂巢' WHERE Xh = 3")), 1);
        auto f = search("蜂巢", "");
        EXPECT_EQ(listXh(), QStringList({"6", "2", "3", "4", "1"}));
        EXPECT_EQ(f->Edit2->text(), "6");

        // The program's own connection closes with its log folded in; the file is then replaced
        // while the searches' connections still hold the old one.
        const std::string other = dir.filePath("other.mdb");
        law::data::createDatabaseFile(other);
        law::data::insertLaws(other, {lawRow(9, "别的法", "2001-01-01", 11, "国务院", "蜂巢")});
        dm.ADOCon.execute(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
        dm.ADOCon.close();
        ASSERT_EQ(std::rename(other.c_str(), path.c_str()), 0);
        f = search("蜂巢", "");
        EXPECT_EQ(listXh(), QStringList({"9"}));
        EXPECT_EQ(f->Edit2->text(), "1");
    }
};

TEST_F(FullTextAfterWrites, WithoutTheIndex) {
    check(false);
}

TEST_F(FullTextAfterWrites, WithTheIndex) {
    check(true);
}

TEST_F(FullText, FailingCandidateStatementEndsSilently) {
    view.titleModel()->appendRows({{"旧行", "2001-1-1", 9}});
    auto f = search("蜂巢", "", [](TSeekForm& f) {
        f.ChkIf->setChecked(true);
        f.ChkType->setChecked(true);
        f.CmbType->setCurrentIndex(-1);
    });
    EXPECT_EQ(listXh(), QStringList({"9"}));
    EXPECT_EQ(f->Edit2->text(), "0");
    EXPECT_EQ(f->Edit1->text(), "0");
}

// Enough laws that a search is still under way when the test acts on it: a hit in every seventh.
class LongFullText : public searchtest::SearchFixture {
protected:
    static constexpr int kLaws = 20000;

    void SetUp() override {
        std::vector<law::data::LawRow> rows;
        const QDate first(1950, 1, 1);
        for (int i = 0; i < kLaws; ++i)
            rows.push_back(lawRow(i + 1, "法规" + std::to_string(i + 1),
                                  first.addDays(i).toString("yyyy-MM-dd").toStdString(), 11, "国务院",
                                  i % 7 == 0 ? "条文蜂巢条文" : "条文条文"));
        open(rows);
    }

    // Record numbers of the hits among the first `k` candidates (newest first).
    static QStringList hitsAmongFirst(int k) {
        QStringList out;
        for (int n = 0; n < k; ++n) {
            const int i = kLaws - 1 - n;
            if (i % 7 == 0)
                out << QString::number(i + 1);
        }
        return out;
    }

    TSeekForm* start() {
        TSeekForm* f = makeForm();
        f->show();
        f->Edtcontent->setText("蜂巢");
        f->BtnText->click();
        return f;
    }
};

TEST_F(LongFullText, PauseHoldsTheCountersAndASecondStartIsRefused) {
    std::unique_ptr<TSeekForm> f(start());
    f->setAttribute(Qt::WA_DeleteOnClose, false);
    f->BtnSusp->click();
    EXPECT_EQ(f->BtnSusp->text(), "继    续");
    QPointer<TTxtSeek> worker = f->SeekThread;
    ASSERT_TRUE(worker);

    QTest::qWait(100);
    const QString examined = f->Edit1->text();
    const int rows = view.titleModel()->count();
    EXPECT_LT(examined.toInt(), kLaws);
    QTest::qWait(300);
    EXPECT_EQ(f->Edit1->text(), examined);
    EXPECT_EQ(view.titleModel()->count(), rows);
    EXPECT_EQ(listXh(), hitsAmongFirst(examined.toInt()));

    f->BtnText->click();
    EXPECT_EQ(f->SeekThread, worker) << "one worker per window";

    f->BtnSusp->click();
    EXPECT_EQ(f->BtnSusp->text(), "暂    停");
    waitForWorker(worker);
    EXPECT_EQ(f->Edit1->text(), QString::number(kLaws));
    EXPECT_EQ(listXh(), hitsAmongFirst(kLaws));
    EXPECT_TRUE(f->SeekThread.isNull());

    // With no worker left the pause button does nothing.
    f->BtnSusp->click();
    EXPECT_EQ(f->BtnSusp->text(), "暂    停");
}

// With the index the texts are read in transactions of many laws; a pause ends the open one, so
// that the program's writes go on meanwhile, and the search goes on from there afterwards.
TEST_F(LongFullText, WithTheIndexAPauseLetsWritesInAndTheSearchEndsComplete) {
    law::data::buildFullTextIndex(dm.ADOCon.backend().sqliteHandle(), false);
    ASSERT_TRUE(law::data::fullTextIndexComplete(dm.ADOCon.backend().sqliteHandle()));
    std::unique_ptr<TSeekForm> f(start());
    f->setAttribute(Qt::WA_DeleteOnClose, false);
    QPointer<TTxtSeek> worker = f->SeekThread;
    ASSERT_TRUE(QTest::qWaitFor([&] { return f->EdtSum->text().toInt() >= 20 || !worker; }, 10000));
    f->BtnSusp->click();
    QTest::qWait(50);
    EXPECT_EQ(dm.ADOCon.execute(QStringLiteral("UPDATE law SET Favorites = 1 WHERE Xh = 1")), 1);
    f->BtnSusp->click();
    waitForWorker(worker);
    EXPECT_EQ(f->Edit1->text(), QString::number(kLaws));
    EXPECT_EQ(listXh(), hitsAmongFirst(kLaws));
}

// With the index two threads read the texts; a stop while paused ends both, and the list holds
// exactly the hits among the laws counted.
TEST_F(LongFullText, WithTheIndexAStopWhilePausedKeepsTheHitsSoFar) {
    law::data::buildFullTextIndex(dm.ADOCon.backend().sqliteHandle(), false);
    std::unique_ptr<TSeekForm> f(start());
    f->setAttribute(Qt::WA_DeleteOnClose, false);
    QPointer<TTxtSeek> worker = f->SeekThread;
    // Paused as soon as the first hits show, while both threads are reading.
    QObject::connect(view.titleModel(), &QAbstractItemModel::rowsInserted, f.get(), [&] {
        if (worker && !worker->suspended())
            f->BtnSusp->click();
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.titleModel()->count() > 0; }, 10000));
    QTest::qWait(100);
    ASSERT_TRUE(worker);
    worker->terminate();
    waitForWorker(worker);
    const int k = f->Edit1->text().toInt();
    EXPECT_LT(k, kLaws);
    EXPECT_EQ(listXh(), hitsAmongFirst(k));
    EXPECT_EQ(f->EdtSum->text().toInt(), hitsAmongFirst(k).size());
}

TEST_F(LongFullText, StopEndsAfterTheCurrentLaw) {
    std::unique_ptr<TSeekForm> f(start());
    f->setAttribute(Qt::WA_DeleteOnClose, false);
    QPointer<TTxtSeek> worker = f->SeekThread;
    ASSERT_TRUE(QTest::qWaitFor([&] { return f->Edit1->text().toInt() >= 50; }, 10000));
    worker->terminate();
    waitForWorker(worker);
    const int k = f->Edit1->text().toInt();
    EXPECT_LT(k, kLaws);
    EXPECT_EQ(listXh(), hitsAmongFirst(k));
    EXPECT_EQ(f->EdtSum->text(), QString::number(hitsAmongFirst(k).size()));
    EXPECT_EQ(bar.panelText(), " 共找到法规" + QString::number(hitsAmongFirst(k).size()) + "条");
}

TEST_F(LongFullText, ClosingTheWindowStopsItsWorker) {
    QPointer<TSeekForm> f = start();
    f->show();
    QPointer<TTxtSeek> worker = f->SeekThread;
    ASSERT_TRUE(QTest::qWaitFor([&] { return f->Edit1->text().toInt() >= 50; }, 10000));
    f->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(f.isNull());
    waitForWorker(worker);
    EXPECT_TRUE(worker.isNull());
    // The hits found so far stay in the list.
    const int rows = view.titleModel()->count();
    EXPECT_LT(rows, hitsAmongFirst(kLaws).size());
    EXPECT_EQ(listXh(), hitsAmongFirst(kLaws).mid(0, rows));
}

TEST_F(LongFullText, ATitleSearchStopsTheFullTextSearchFirst) {
    std::unique_ptr<TSeekForm> f(start());
    f->setAttribute(Qt::WA_DeleteOnClose, false);
    f->BtnSusp->click();
    QPointer<TTxtSeek> worker = f->SeekThread;

    TSeekForm* other = makeForm();
    other->CKTitle->setChecked(true);
    other->EdtTitle->setText("法规19999");
    other->Btnyes->click();
    waitForLoader(&view);
    waitForWorker(worker);
    EXPECT_EQ(TTxtSeek::runningFor(&view), nullptr);
    EXPECT_EQ(listXh(), QStringList({"19999"}));
}

} // namespace
