/*
 * Builds and drives the update window, a fixed-size dialog. One choice previews or merges a local
 * package file; the other creates a Tupdatahbrow or Tupdatah from the server address and the
 * connection string, and only while no ServerWorker runs. Package preview and merge both go
 * through runPackageWork, which runs the work on a std::thread while a nested event loop keeps the
 * window painting, and returns Done, Failed or Cancelled. The flags merging_, cancel_ and
 * closeAfterWork_ tie that work to closing: a close or Escape during the work only sets cancel_,
 * and the window closes once the thread has joined.
 */
#include "law/update/updata_form.h"

#include "law/app/maker.h"
#include "law/data/connection.h"
#include "law/data/db_error.h"
#include "law/data/query.h"
#include "law/data/value.h"
#include "law/update/package_merge.h"
#include "law/update/package_reader.h"
#include "law/update/server_worker.h"
#include "law/update/update_prompts.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <thread>

namespace law {
namespace {

constexpr int kClientWidth = 638;
constexpr int kClientHeight = 479;

const char* const kPrompt = "提示";

} // namespace

// The added count always appears, and the kept clause only when kept is positive: added 12, kept 0
// gives the first sentence with 12, while kept 3 also appends the clause with 3.
QString mergedText(int64_t added, int64_t kept) {
    QString text = QStringLiteral("更新已全部完成，现在即可使用最新数据了!\n新增法规%1条").arg(added);
    if (kept > 0)
        text += QStringLiteral("，已有的%1条未改动").arg(kept);
    return text;
}

// The widgets must exist before FormCreate, which fills the grid titles and the address field that
// buildWindow made.
TUpdatafrm::TUpdatafrm(data::Connection& connection, QWidget* parent) : QDialog(parent), con_(connection) {
    buildWindow();
    FormCreate();
}

// Asks whichever ServerWorker::running() reports to stop, even one this window did not start.
TUpdatafrm::~TUpdatafrm() {
    stopWorker();
}

void TUpdatafrm::buildWindow() {
    setObjectName(QStringLiteral("Updatafrm"));
    setWindowTitle(QStringLiteral("数据更新服务"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFixedSize(kClientWidth, kClientHeight);
    QFont f(QStringLiteral("宋体"));
    f.setPixelSize(12);
    setFont(f);

    frame = new QGroupBox(QStringLiteral("数据更新"), this);
    frame->setGeometry(8, 4, 622, 84);
    rbinter = new QRadioButton(QStringLiteral("从Internte上更新数据"), frame);
    rbinter->setObjectName(QStringLiteral("rbinter"));
    rbinter->setGeometry(16, 22, 170, 20);
    // Server update is the default choice; BtnSQLClick refuses to preview unless it stays checked.
    rbinter->setChecked(true);
    edtip = new QLineEdit(frame);
    edtip->setObjectName(QStringLiteral("edtip"));
    edtip->setGeometry(192, 21, 280, 21);
    // Its text comes only from FormCreate, and BtnSQLClick and Button1Click read it back as the
    // server address.
    edtip->setReadOnly(true);
    edtip->setEnabled(false);
    BtnSQL = new QPushButton(QStringLiteral("预览更新数据"), frame);
    BtnSQL->setObjectName(QStringLiteral("BtnSQL"));
    BtnSQL->setGeometry(488, 19, 120, 25);
    RBLocat = new QRadioButton(QStringLiteral("从本地文件更新数据"), frame);
    RBLocat->setObjectName(QStringLiteral("RBLocat"));
    RBLocat->setGeometry(16, 52, 170, 20);
    Edit1 = new QLineEdit(frame);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setGeometry(192, 51, 280, 21);
    // Set only by Button3Click's file dialog; Button1Click merges whatever path it holds.
    Edit1->setReadOnly(true);
    Button3 = new QPushButton(QStringLiteral("选择本地更新文件"), frame);
    Button3->setObjectName(QStringLiteral("Button3"));
    Button3->setGeometry(488, 49, 120, 25);

    RGrid1 = new RGrid(this);
    RGrid1->setObjectName(QStringLiteral("RGrid1"));
    RGrid1->setGeometry(8, 94, 622, 330);

    lbinfo = new QLabel(this);
    lbinfo->setObjectName(QStringLiteral("lbinfo"));
    lbinfo->setGeometry(8, 432, 420, 20);
    QFont lf = f;
    lf.setPixelSize(16);
    lbinfo->setFont(lf);
    QPalette lp = lbinfo->palette();
    lp.setColor(QPalette::WindowText, Qt::blue);
    lbinfo->setPalette(lp);

    Button1 = new QPushButton(QStringLiteral("更   新"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(446, 430, 85, 25);
    Button2 = new QPushButton(QStringLiteral("取  消"), this);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button2->setGeometry(545, 430, 85, 25);

    pb1 = new QProgressBar(this);
    pb1->setObjectName(QStringLiteral("pb1"));
    // The bar lies along the bottom edge, at y = 479 − 16 = 463, across the full 638-pixel width.
    pb1->setGeometry(0, kClientHeight - 16, kClientWidth, 16);
    pb1->setRange(0, 100);
    pb1->setValue(0);
    pb1->setTextVisible(false);

    // The window's own layout leaves the grid with its title row and one numbered row.
    RGrid1->SetRowCount(2);
    RGrid1->NumberRows();

    connect(BtnSQL, &QPushButton::clicked, this, &TUpdatafrm::BtnSQLClick);
    connect(Button3, &QPushButton::clicked, this, &TUpdatafrm::Button3Click);
    connect(Button1, &QPushButton::clicked, this, &TUpdatafrm::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TUpdatafrm::Button2Click);

    // Aligns the two centres: for a 638×479 window, rect().center() is (318, 239), so a screen
    // area centred at (960, 520) puts the top-left at (642, 281).
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void TUpdatafrm::FormCreate() {
    RGrid1->SetTitles(
        {QStringLiteral("序号"), QStringLiteral("标题"), QStringLiteral("颁布单位"), QStringLiteral("颁布日期")});
    // The address constant is decoded as UTF-8.
    edtip->setText(QString::fromUtf8(maker::kUpdateServerAddress));
}

void TUpdatafrm::BtnSQLClick() {
    if (!rbinter->isChecked()) {
        update::showMessage(this, QStringLiteral("请选中从Internet更新数据并确定您已连接到互联网"),
                            QString::fromUtf8(kPrompt));
        return;
    }
    // A preview request while a server worker runs is dropped without a message.
    if (ServerWorker::running())
        return;
    // The pointer is not kept; the window becomes the new object's parent.
    new Tupdatahbrow(this, con_.connectionString(), edtip->text());
}

void TUpdatafrm::Button3Click() {
    // Ignored while package work runs, because runPackageWork's nested loop still delivers events
    // to this window.
    if (merging_)
        return;
    const std::optional<QString> file = update::chooseOpenFile(this, QStringLiteral("更新文件|*.mdb"));
    if (!file)
        return;
    Edit1->setText(*file);
    const QString path = file->trimmed();
    const QString dateFormat = QStringLiteral("YYYY-MM-DD");
    // Filled on the worker thread and read only after runPackageWork has joined that thread, so no
    // lock guards it.
    GridRows rows;
    QString error;
    const WorkEnd end = runPackageWork(
        [&](const std::function<bool()>& stop) {
            update::readPackage(
                path, false,
                [&](const update::PackageLaw& law) {
                    // Only a Text date is parsed; any other kind passes an invalid QDateTime to
                    // dateCellText.
                    const QDateTime dt =
                        law.date.kind == data::Value::Kind::Text ? data::parseStoredDate(law.date.s) : QDateTime();
                    rows.rows.push_back({data::cellText(law.title, false), data::cellText(law.unit, false),
                                         dateCellText(data::cellText(law.date, false), dt, dateFormat)});
                },
                stop);
        },
        error);
    // A cancelled preview leaves the grid as it was and shows nothing.
    if (end == WorkEnd::Done)
        RGrid1->LoadRows(rows);
    else if (end == WorkEnd::Failed)
        update::showError(this, error);
}

void TUpdatafrm::Button1Click() {
    if (merging_)
        return;
    // The local choice merges the trimmed path in Edit1, whether or not it was previewed; an empty
    // path only brings a prompt.
    if (RBLocat->isChecked()) {
        const QString path = Edit1->text().trimmed();
        if (path.isEmpty()) {
            update::showMessage(this, QStringLiteral("没有选择任何文件，请重新选择"), QString::fromUtf8(kPrompt));
            return;
        }
        mergePackageFile(path);
        return;
    }
    // One server worker at a time: a press while one runs does nothing.
    if (ServerWorker::running())
        return;
    new Tupdatah(this, con_.connectionString(), edtip->text());
}

TUpdatafrm::WorkEnd TUpdatafrm::runPackageWork(const std::function<void(const std::function<bool()>& stop)>& work,
                                               QString& error) {
    // cancel_ is cleared so that a stop left over from an earlier run does not end this one at
    // once.
    merging_ = true;
    cancel_ = false;
    WorkEnd end = WorkEnd::Done;
    {
        update::BusyCursor busy;
        frame->setEnabled(false);
        Button1->setEnabled(false);
        // A range of 0 to 0 turns the bar into a moving busy indicator until the range is restored
        // after the join.
        pb1->setRange(0, 0);
        QEventLoop loop;
        std::atomic<bool> ended{false};
        // end, error, loop and ended are captured by reference; they stay valid because the thread
        // is joined before this block ends.
        std::thread worker([&] {
            try {
                // The stop callback polls cancel_; PackageCancelled maps to Cancelled, and any
                // other std::exception maps to Failed with its text.
                work([this] { return cancel_.load(); });
            } catch (const update::PackageCancelled&) {
                end = WorkEnd::Cancelled;
            } catch (const std::exception& e) {
                end = WorkEnd::Failed;
                error = QString::fromUtf8(e.what());
            }
            // ended is set before the quit is posted, so if exec returns while ended is still
            // false, something other than the work ended the loop.
            ended = true;
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        });
        loop.exec();
        // The program may be ending: the loop then returns early and the work is stopped.
        if (!ended)
            cancel_ = true;
        // The join waits even after cancellation; the work ends only once it checks stop.
        worker.join();
        pb1->setRange(0, 100);
        pb1->setValue(0);
        frame->setEnabled(true);
        Button1->setEnabled(true);
    }
    // Cleared before close(), as closeAfterWork_ is just below, so the resulting closeEvent finds
    // no package work and closes instead of deferring again.
    merging_ = false;
    if (closeAfterWork_) {
        closeAfterWork_ = false;
        close();
    }
    return end;
}

void TUpdatafrm::mergePackageFile(const QString& path) {
    // Only the string is copied; the worker thread opens a Connection of its own, so con_ is never
    // used off this thread.
    const QString connectionString = con_.connectionString();
    update::MergeReport report;
    QString error;
    const WorkEnd end = runPackageWork(
        [&](const std::function<bool()>& stop) {
            data::Connection con(connectionString);
            con.open();
            report = update::mergePackageFile(con, path, stop);
        },
        error);
    // Failure is checked first, so the report is read only when the work ended Done; a cancelled
    // merge shows nothing.
    if (end == WorkEnd::Failed)
        update::showError(this, error);
    else if (end == WorkEnd::Cancelled)
        return;
    else if (report.result == update::MergeResult::AlreadyMerged)
        update::showMessage(this, QStringLiteral("已存在更新数据，您不需要更新此包，请重新选择"),
                            QStringLiteral("重复更新包"));
    else
        update::showMessage(this, mergedText(report.added, report.kept), QStringLiteral("更新完成"));
}

void TUpdatafrm::Button2Click() {
    close();
}

void TUpdatafrm::stopWorker() {
    if (ServerWorker* w = ServerWorker::running())
        w->stop();
}

// True means the close request became a cancel: the caller must not close now, and runPackageWork
// calls close() once the thread has joined.
bool TUpdatafrm::closeAfterPackageWork() {
    if (!merging_)
        return false;
    // Stops the package work; the window closes as soon as it has stopped.
    cancel_ = true;
    closeAfterWork_ = true;
    return true;
}

// Ignoring the event keeps the window open until the package work has stopped.
void TUpdatafrm::closeEvent(QCloseEvent* event) {
    if (closeAfterPackageWork()) {
        event->ignore();
        return;
    }
    stopWorker();
    QDialog::closeEvent(event);
}

// reject, reached by Escape, follows the same path as closeEvent so that it cannot end the dialog
// under running work.
void TUpdatafrm::reject() {
    if (closeAfterPackageWork())
        return;
    stopWorker();
    QDialog::reject();
}

// The dialog lives on the stack: exec blocks in its own event loop, and the window is destroyed
// when exec returns.
void openUpdateWindow(data::Connection& connection, QWidget* parent) {
    TUpdatafrm form(connection, parent);
    form.exec();
}

} // namespace law
