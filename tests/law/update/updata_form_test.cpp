/*
 * Drives the data update window through its fixture, which opens a five-law database, builds
 * packages on demand and captures every message box into `messages`. Each test previews a package
 * with choose, which goes through the file dialog, or merges one with merge, which goes through
 * the file box and the update button. It then compares the message texts, and a snapshot of law
 * joined with xz2 taken before and after. The last two tests check that a long merge keeps the
 * event loop running, and that a merge killed in another process leaves none or all of a package.
 */
#include "law/data/db_error.h"
#include "law/data/query.h"
#include "law/update/package_merge.h"
#include "law/update/updata_form.h"
#include "tests/law/update/update_fixture.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using namespace law;

namespace {

class PackageTest : public updatetest::UpdateWindowFixture {};

TEST_F(PackageTest, TheWindowStartsAsDescribed) {
    EXPECT_EQ(form->windowTitle(), QStringLiteral("数据更新服务"));
    EXPECT_EQ(form->size(), QSize(638, 479));
    EXPECT_EQ(form->frame->title(), QStringLiteral("数据更新"));
    EXPECT_TRUE(form->rbinter->isChecked());
    EXPECT_FALSE(form->RBLocat->isChecked());
    EXPECT_EQ(form->rbinter->text(), QStringLiteral("从Internte上更新数据"));
    EXPECT_EQ(form->RBLocat->text(), QStringLiteral("从本地文件更新数据"));
    EXPECT_FALSE(form->edtip->isEnabled());
    EXPECT_TRUE(form->edtip->isReadOnly());
    EXPECT_FALSE(form->edtip->text().isEmpty());
    EXPECT_TRUE(form->Edit1->text().isEmpty());
    EXPECT_EQ(form->BtnSQL->text(), QStringLiteral("预览更新数据"));
    EXPECT_EQ(form->Button3->text(), QStringLiteral("选择本地更新文件"));
    EXPECT_EQ(form->Button1->text(), QStringLiteral("更   新"));
    EXPECT_EQ(form->Button2->text(), QStringLiteral("取  消"));
    EXPECT_TRUE(form->lbinfo->text().isEmpty());
    // Cells takes the column first, then the row: row 0 holds the headers and row 1 is the one
    // data row, numbered 1.
    EXPECT_EQ(form->RGrid1->RowCount(), 2);
    EXPECT_EQ(form->RGrid1->Cells(0, 1), QStringLiteral("1"));
    QStringList titles;
    for (int c = 0; c < form->RGrid1->ColCount(); ++c)
        titles << form->RGrid1->Cells(c, 0);
    EXPECT_EQ(titles, (QStringList{"序号", "标题", "颁布单位", "颁布日期"}));
}

TEST_F(PackageTest, ChoosingAPackagePreviewsItWithoutSwitchingTheSource) {
    const QString file = package(QStringLiteral("new.mdb"), {updatetest::law(10, "新法", "2009-07-08")});
    choose(file);
    EXPECT_EQ(form->Edit1->text(), file);
    EXPECT_TRUE(form->rbinter->isChecked());
    EXPECT_EQ(form->RGrid1->Cells(1, 1), QStringLiteral("新法"));
    EXPECT_EQ(form->RGrid1->Cells(3, 1), QStringLiteral("2009-07-08"));
    // Even a one-law package fills the grid to 21 rows.
    EXPECT_EQ(form->RGrid1->RowCount(), 21);
    EXPECT_TRUE(messages.empty());

    // Cancelling the dialog changes nothing.
    update::setOpenDialogHandler([](QWidget*, const QString&) { return std::optional<QString>(); });
    // Returning no file is how a cancelled dialog looks, so the box must keep the earlier path.
    form->Button3Click();
    EXPECT_EQ(form->Edit1->text(), file);
}

TEST_F(PackageTest, AMergedPackageIsRefusedTheSecondTime) {
    // Laws 6 to 8 are all new to the five-law database, so the merge should add exactly three and
    // leave eight.
    const QString file = package(QStringLiteral("new.mdb"), updatetest::laws(6, 8));
    merge(file);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, QStringLiteral("更新已全部完成，现在即可使用最新数据了!\n新增法规3条"));
    EXPECT_EQ(messages[0].caption, QStringLiteral("更新完成"));
    const QStringList after = snapshot();
    EXPECT_EQ(after.size(), 8);
    // The next category list holds the new laws.
    data::Query list(con);
    // Every law the fixture builds has type 11, so this category query sees all eight.
    list.setSql(QStringLiteral("select * from law where Type=11 order by [date] desc"));
    list.open();
    EXPECT_EQ(list.recordCount(), 8);
    list.close();
    // A merged law carries no favourite mark, so IFNULL returns its fallback.
    EXPECT_EQ(updatetest::column(dbPath(), "SELECT IFNULL(Favorites, 'empty') FROM law WHERE Xh = 7"),
              QStringList{"empty"});

    // The same file a second time must be recognised as applied, with the database left as it was.
    merge(file);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1].text, QStringLiteral("已存在更新数据，您不需要更新此包，请重新选择"));
    EXPECT_EQ(messages[1].caption, QStringLiteral("重复更新包"));
    EXPECT_EQ(snapshot(), after);
}

TEST_F(PackageTest, AnOverlappingPackageAddsOnlyTheNewLaws) {
    // The smallest record number is new; 2 and 3 are already there and keep their text.
    std::vector<data::LawRow> rows = {updatetest::law(0), updatetest::law(2, "改过的标题"), updatetest::law(3),
                                      updatetest::law(9)};
    // rows[2] is law 3, so law 2 differs in title and law 3 in text; the merge must keep the
    // database's versions of both.
    rows[2].content = "改过的正文";
    const QStringList before = snapshot();
    merge(package(QStringLiteral("overlap.mdb"), rows));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, mergedText(2, 2));
    EXPECT_TRUE(messages[0].text.endsWith(QStringLiteral("新增法规2条，已有的2条未改动")));
    QStringList expected = before;
    // Expected is the old snapshot plus only the new lines for laws 0 and 9; an overwritten law 2
    // or 3 would change its old line and fail the comparison.
    expected << snapshot().filter(QRegularExpression(QStringLiteral("^(0|9)\\|")));
    // Appending breaks the snapshot's order, so both lists are sorted before they are compared.
    expected.sort();
    QStringList now = snapshot();
    now.sort();
    EXPECT_EQ(now, expected);
    EXPECT_EQ(now.size(), 7);
}

TEST_F(PackageTest, AFileNameWithAQuoteIsPreviewedAndMerged) {
    // The apostrophes must survive both the preview and the merge, which open the package by its
    // path.
    const QString file = package(QStringLiteral("o'neill's laws.mdb"), updatetest::laws(6, 7));
    choose(file);
    // Column 1, row 2 is the package's second law, number 7.
    EXPECT_EQ(form->RGrid1->Cells(1, 2), QStringLiteral("法规7"));
    merge(file);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, mergedText(2, 0));
    EXPECT_EQ(snapshot().size(), 7);
}

TEST_F(PackageTest, AnEmptyPackageReadsZeroAndAddsNothing) {
    const QStringList before = snapshot();
    merge(package(QStringLiteral("empty.mdb"), {}));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, mergedText(0, 0));
    EXPECT_EQ(snapshot(), before);
}

TEST_F(PackageTest, FilesThatAreNoPackageReportTheErrorAndChangeNothing) {
    const QString text = dir.file(QStringLiteral("notes.mdb"));
    testsupport::writeFile(text, QByteArray("these are notes, not a database\n").repeated(200));
    const QString jet = dir.file(QStringLiteral("jet.mdb"));
    // The explicit length keeps the embedded zero bytes; the padding that follows gives the file
    // size beyond its header.
    QByteArray jetBytes("\x00\x01\x00\x00Standard Jet DB\x00", 20);
    jetBytes.append(QByteArray(4096, '\0'));
    testsupport::writeFile(jet, jetBytes);
    const QString noTable = dir.file(QStringLiteral("other.mdb"));
    // A real database file that lacks the package's table.
    data::createDatabaseFile(noTable.toStdString());
    // Two laws with one record number: the second table's insert can never run.
    const QString twice =
        package(QStringLiteral("twice.mdb"), {updatetest::law(7), updatetest::law(8), updatetest::law(8)});
    struct Case {
        QString file;
        QString errorPart;
    };
    const QStringList before = snapshot();
    for (const Case& c : {Case{text, QStringLiteral("not a database")}, Case{jet, QStringLiteral("Jet")},
                          Case{noTable, QStringLiteral("Updata")}, Case{twice, QStringLiteral("两条序号为8的法规")},
                          Case{dir.file(QStringLiteral("missing.mdb")), QStringLiteral("missing.mdb")}}) {
        SCOPED_TRACE(c.file.toStdString());
        for (bool preview : {true, false}) {
            messages.clear();
            if (preview)
                choose(c.file);
            else
                merge(c.file);
            // Only the write trips over the duplicate record number, so a preview of that package
            // reports nothing.
            if (preview && c.file == twice) {
                EXPECT_TRUE(messages.empty());
                continue;
            }
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_TRUE(messages[0].text.contains(c.errorPart)) << messages[0].text.toStdString();
            // Our own words first, the engine's reason after them.
            EXPECT_GE(messages[0].text.indexOf(QLatin1Char('\n')), 4) << messages[0].text.toStdString();
            // A first character above U+2000 shows that the message opens with the window's own
            // wording, not with an engine message in Latin letters.
            EXPECT_GT(messages[0].text.at(0).unicode(), 0x2000) << messages[0].text.toStdString();
            EXPECT_EQ(messages[0].caption, QStringLiteral("Lexora电子版"));
            // The busy cursor must be restored after a failure too.
            EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        }
    }
    EXPECT_EQ(snapshot(), before);
}

TEST_F(PackageTest, PromptsWithoutAFileOrWithTheWrongSource) {
    // Whitespace alone counts as no file chosen.
    merge(QStringLiteral("   "));
    form->RBLocat->setChecked(true);
    // Previewing update data belongs to the internet source, so with the local source checked the
    // window only prompts.
    form->BtnSQLClick();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].text, QStringLiteral("没有选择任何文件，请重新选择"));
    EXPECT_EQ(messages[0].caption, QStringLiteral("提示"));
    EXPECT_EQ(messages[1].text, QStringLiteral("请选中从Internet更新数据并确定您已连接到互联网"));
    EXPECT_EQ(messages[1].caption, QStringLiteral("提示"));
}

// A large merge keeps the window painting, with the busy cursor and the progress bar moving and the
// other commands held back; closing the window stops a merge, which then leaves nothing behind.
TEST_F(PackageTest, ALargeMergeKeepsTheWindowAliveAndACloseStopsIt) {
    // Ten thousand laws with a thousand extra characters each, heavy enough that the merge spans
    // many timer ticks.
    auto largePackage = [this](const QString& name, int64_t first) {
        std::vector<data::LawRow> rows = updatetest::laws(first, first + 9999);
        for (auto& r : rows)
            r.content.append(std::string(1000, 'x'));
        return package(name, rows);
    };
    for (bool closeIt : {false, true}) {
        SCOPED_TRACE(closeIt);
        messages.clear();
        const QString file =
            largePackage(closeIt ? QStringLiteral("b.mdb") : QStringLiteral("a.mdb"), closeIt ? 20000 : 1000);
        const QStringList before = snapshot();
        int ticks = 0;
        bool busyShown = false;
        QTimer timer;
        // A zero-interval timer fires only while the event loop runs, so ticks counts how often
        // the merge let the window process events.
        QObject::connect(&timer, &QTimer::timeout, [&] {
            if (!form->merging())
                return;
            ++ticks;
            // Busy mode means a progress bar with maximum 0, a disabled update button and source
            // frame, and the wait cursor; one tick that sees all of them is enough.
            busyShown = busyShown ||
                        (form->pb1->maximum() == 0 && !form->Button1->isEnabled() && !form->frame->isEnabled() &&
                         QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor);
            form->Button1Click(); // held back while the merge runs
            if (closeIt && ticks > 3)
                form->close();
        });
        form->show();
        timer.start(0);
        merge(file);
        timer.stop();
        EXPECT_GT(ticks, 0);
        EXPECT_TRUE(busyShown);
        // Finished or stopped, the merge puts the progress range back to 100 and enables the
        // button again.
        EXPECT_EQ(form->pb1->maximum(), 100);
        EXPECT_TRUE(form->Button1->isEnabled());
        if (closeIt) {
            EXPECT_FALSE(form->isVisible());
            EXPECT_TRUE(messages.empty());
            EXPECT_EQ(snapshot(), before);
        } else {
            EXPECT_TRUE(form->isVisible());
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages[0].text, mergedText(10000, 0));
            // Five original xz2 rows plus one for each merged law.
            EXPECT_EQ(updatetest::column(dbPath(), "SELECT count(*) FROM xz2"), QStringList{"10005"});
        }
    }
}

// A merge killed in mid-write leaves law.mdb with none or all of the package, and every law with its
// xz2 row.
TEST_F(PackageTest, AMergeKilledInMidWriteLeavesNoneOrAll) {
    std::vector<data::LawRow> rows = updatetest::laws(1000, 5999);
    for (auto& r : rows)
        r.content.append(std::string(2000, 'x'));
    const QString file = package(QStringLiteral("big.mdb"), rows);
    // Read before fork, so the child opens its own connection instead of sharing the parent's.
    const QString connectionString = con.connectionString();
    const QStringList before = snapshot();
    for (int delayMs : {0, 5, 50, 5000}) {
        SCOPED_TRACE(delayMs);
        int pipeFds[2];
        ASSERT_EQ(pipe(pipeFds), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(pipeFds[0]);
            try {
                data::Connection c(connectionString);
                c.open();
                // The byte is the child's sign that writing has begun; the parent waits for the
                // first one.
                update::mergePackage(c, file, [&] {
                    const char b = 1;
                    (void)!write(pipeFds[1], &b, 1);
                });
            } catch (...) {
            }
            // _exit skips atexit handlers and static destructors, so the child never runs the test
            // framework's shutdown in its copy of the process.
            _exit(0);
        }
        close(pipeFds[1]);
        char b = 0;
        ASSERT_EQ(read(pipeFds[0], &b, 1), 1) << "the child never started writing";
        usleep(static_cast<useconds_t>(delayMs * 1000));
        // SIGKILL cannot be caught, so the child gets no chance to finish or clean up.
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        close(pipeFds[0]);
        const QStringList now = snapshot();
        // Either the original laws or all 5,000 new ones; any count in between would be a partial
        // write.
        EXPECT_TRUE(now == before || now.size() == before.size() + 5000) << now.size();
        // "<no" matches both "<no xz2>" and "<no law>", so a law without its text row, or a text
        // row without its law, fails here.
        EXPECT_TRUE(now.filter(QStringLiteral("<no")).isEmpty());
        if (now != before) {
            // Merged in full: the last rounds prove nothing more.
            break;
        }
    }
}

} // namespace
