#pragma once

#include "law/app/globals.h"
#include "law/data/dm_sys.h"
#include "law/data/law_rows.h"
#include "law/data/schema.h"
#include "law/loader/data_ve.h"
#include "law/loader/status_panel_bar.h"
#include "law/loader/title_list_view.h"
#include "law/search/seek_form.h"
#include "law/search/txt_seek.h"
#include "tests/support/temp_dir.h"

#include <QFile>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const QStringList& l, std::ostream* os) {
    *os << '{' << l.join(QLatin1Char(',')).toStdString() << '}';
}

namespace searchtest {

inline law::data::LawRow lawRow(int64_t xh, std::string title, std::string date, int type, std::string unit,
                                std::string content) {
    law::data::LawRow r;
    r.xh = xh;
    r.title = std::move(title);
    r.date = std::move(date);
    r.type = type;
    r.unit = std::move(unit);
    r.content = std::move(content);
    return r;
}

inline QString connectionStringOf(const QString& file) {
    return QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=") + file;
}

// Runs a full-text search for the keyword boxes through the real worker into the list and returns
// the hits' numbers; checks that every candidate was counted as examined.
inline QStringList runSearch(const QString& connectionString, const QString& candidateSql, const QString& box1,
                             const QString& box2, law::TitleListView& view) {
    QLineEdit edit1, edit2, sum;
    law::TxtSeekJob job{connectionString, candidateSql, box1, box2};
    law::TxtSeekTargets targets{&edit1, &edit2, &sum, &view, nullptr};
    QPointer<law::TTxtSeek> worker = new law::TTxtSeek(job, targets);
    EXPECT_TRUE(QTest::qWaitFor([&] { return worker.isNull(); }, 30000));
    EXPECT_EQ(edit1.text(), edit2.text()) << box1.toStdString();
    QStringList out;
    for (int i = 0; i < view.titleModel()->count(); ++i)
        out << view.titleModel()->text(i, law::TitleListModel::XhColumn);
    return out;
}

// A law.mdb with the given laws in a temporary program folder, the data module on it, and the main
// window's list and status bar.
class SearchFixture : public ::testing::Test {
protected:
    void open(const std::vector<law::data::LawRow>& rows) {
        law::data::createDatabaseFile(dir.filePath(QStringLiteral("law.mdb")));
        law::data::insertLaws(dir.filePath(QStringLiteral("law.mdb")), rows);
        law::data::TDMSys::SetDbPath(dm.ADOCon, programDir());
        law::CurrentListSql.clear();
        law::SearchWord1.clear();
        law::SearchWord2.clear();
    }

    void TearDown() override {
        law::TTxtSeek::stopAll();
        law::TDataVe::stopFor(&view);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    QString programDir() const { return dir.path() + QLatin1Char('/'); }

    law::TSeekForm* makeForm() {
        law::SeekContext ctx;
        ctx.dm = &dm;
        ctx.listview = &view;
        ctx.statusBar = &bar;
        ctx.programDir = programDir();
        ctx.clearSearchWords = [] {
            law::SearchWord1.clear();
            law::SearchWord2.clear();
        };
        auto* f = new law::TSeekForm(ctx);
        f->setTitleSearchWaitMs(0);
        return f;
    }

    // Waits until the title-list loader of the list has ended.
    static void waitForLoader(const law::TitleListView* v) {
        if (law::TDataVe* loader = law::TDataVe::runningFor(v)) {
            QSignalSpy done(loader, &law::TDataVe::finished);
            ASSERT_TRUE(done.wait(10000));
        }
    }

    // Waits until the full-text worker has ended, shown everything and been freed.
    static void waitForWorker(QPointer<law::TTxtSeek> worker) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return worker.isNull(); }, 20000));
    }

    QStringList listXh() const {
        QStringList out;
        for (int i = 0; i < view.titleModel()->count(); ++i)
            out << view.titleModel()->text(i, law::TitleListModel::XhColumn);
        return out;
    }

    testsupport::TempDir dir;
    law::data::TDMSys dm;
    law::TitleListView view;
    law::StatusPanelBar bar;
};

} // namespace searchtest
