#pragma once

#include "law/data/connection.h"
#include "law/data/dm_sys.h"
#include "law/data/law_rows.h"
#include "law/data/schema.h"
#include "law/update/package_file.h"
#include "law/update/updata_form.h"
#include "law/update/update_prompts.h"
#include "tests/support/temp_dir.h"

#include <QApplication>
#include <QLineEdit>
#include <QRadioButton>
#include <QStringList>
#include <gtest/gtest.h>
#include <sqlite3.h>

inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace updatetest {

inline law::data::LawRow law(int64_t xh, std::string title = {},
                             std::string date = "2005-03-0"
                                                "1") {
    law::data::LawRow r;
    r.xh = xh;
    r.title = title.empty() ? "法规" + std::to_string(xh) : std::move(title);
    r.unit = "单位" + std::to_string(xh);
    r.date = std::move(date);
    r.type = 11;
    r.content = "正文" + std::to_string(xh);
    return r;
}

inline std::vector<law::data::LawRow> laws(int64_t first, int64_t last) {
    std::vector<law::data::LawRow> out;
    for (int64_t x = first; x <= last; ++x)
        out.push_back(law(x));
    return out;
}

// Runs one statement on a file and returns the first column of every row as text.
inline QStringList column(const std::string& file, const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    QStringList out;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK)
        while (sqlite3_step(st) == SQLITE_ROW) {
            const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
            out << (t ? QString::fromUtf8(t) : QStringLiteral("<null>"));
        }
    else
        out << QStringLiteral("<error> ") + QString::fromUtf8(sqlite3_errmsg(db));
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

struct Message {
    QString text;
    QString caption;
};

// A law.mdb with laws in a temporary program folder, its open connection, and the messages the
// update window shows.
class UpdateFixture : public ::testing::Test {
protected:
    void SetUp() override {
        law::update::setMessageHandler([this](QWidget*, const QString& text, const QString& caption) {
            messages.push_back({text, caption});
        });
    }
    void TearDown() override {
        law::update::setMessageHandler({});
        law::update::setOpenDialogHandler({});
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "the busy cursor stayed";
        while (QApplication::overrideCursor())
            QApplication::restoreOverrideCursor();
    }

    void openDb(const std::vector<law::data::LawRow>& rows) {
        law::data::createDatabaseFile(dbPath());
        law::data::insertLaws(dbPath(), rows);
        con.setConnectionString(law::data::jetConnectionString(dir.path() + QLatin1Char('/')));
        con.open();
    }

    std::string dbPath() const { return dir.filePath(QStringLiteral("law.mdb")); }

    QString package(const QString& name, const std::vector<law::data::LawRow>& rows) {
        law::update::createPackageFile(dir.filePath(name), rows);
        return dir.file(name);
    }

    // "xh|title|content" of every law joined with its xz2 row, in record-number order, for comparing
    // the whole database before and after.
    QStringList snapshot() const {
        return column(dbPath(), "SELECT law.Xh || '|' || law.Title || '|' || law.Unit || '|' || law.Date || '|' || "
                                "IFNULL(xz2.content, '<no xz2>') FROM law LEFT JOIN xz2 ON xz2.Xh = law.Xh "
                                "UNION ALL SELECT xz2.Xh || '|<no law>' FROM xz2 WHERE xz2.Xh NOT IN "
                                "(SELECT Xh FROM law) ORDER BY 1");
    }

    testsupport::TempDir dir;
    law::data::Connection con;
    std::vector<Message> messages;
};

// The update window open on a database of five laws, with the user's two ways to a package.
class UpdateWindowFixture : public UpdateFixture {
protected:
    void SetUp() override {
        UpdateFixture::SetUp();
        openDb(laws(1, 5));
        form = std::make_unique<law::TUpdatafrm>(con);
    }
    void TearDown() override {
        form.reset();
        UpdateFixture::TearDown();
    }

    // Chooses the file as the user would and previews it.
    void choose(const QString& file) {
        law::update::setOpenDialogHandler([file](QWidget*, const QString& filter) -> std::optional<QString> {
            EXPECT_EQ(filter, QStringLiteral("更新文件|*.mdb"));
            return file;
        });
        form->Button3Click();
    }

    // Names the file in the box and merges it.
    void merge(const QString& file) {
        form->Edit1->setText(file);
        form->RBLocat->setChecked(true);
        form->Button1Click();
    }

    std::unique_ptr<law::TUpdatafrm> form;
};

} // namespace updatetest
