/*
 * Builds and runs the main window: a band toolbar of buttons, a title list, a status bar and a
 * system menu. The constructor sets the global MainForm and builds the widgets. FormCreate then
 * makes the data module, publishes it as DMSys and opens the database behind a splash; a failure
 * sets terminate_ so that main can quit before showing the window. Category buttons go through
 * viewdata, which stores the list statement in CurrentListSql and hands the title query to a
 * TDataVe loader that fills the list. A double click opens the reader on the chosen row, and the
 * reader steps through the list from there.
 */
#include "law/app/main_form.h"

#include "law/app/data_folder.h"
#include "law/app/globals.h"
#include "law/app/images.h"
#include "law/app/jet_upgrade.h"
#include "law/app/maker.h"
#include "law/app/message_box.h"
#include "law/app/shell_open.h"
#include "law/data/db_error.h"
#include "law/data/dm_sys.h"
#include "law/data/query.h"
#include "law/feedback/form_error.h"
#include "law/loader/data_ve.h"
#include "law/loader/status_panel_bar.h"
#include "law/loader/title_list_view.h"
#include "law/reader/memo_form.h"
#include "law/search/seek_form.h"
#include "law/search/full_text_build.h"
#include "law/search/txt_seek.h"
#include "law/settings/about_form.h"
#include "law/settings/logo_form.h"
#include "law/settings/pictures.h"
#include "law/settings/set_form.h"
#include "law/update/server_worker.h"
#include "law/update/updata_form.h"
#include "platform/ini/ini_file.h"

#ifdef LAW_HAVE_CATALOGUE
#include "law/catalogue/bw_form.h"
#include "law/catalogue/df_form.h"
#endif

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QHeaderView>
#include <QLibraryInfo>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTranslator>

namespace law {

// Set by the constructor. The destructor clears it only while it still points at that window.
TMainForm* MainForm = nullptr;

namespace {

constexpr int kBandHeight = 57;
constexpr int kDateColumnWidth = 120;
constexpr int kXhColumnWidth = 50;
// Subtracted from the list's width to give the title column's width in applyColumnWidths.
constexpr int kTitleColumnMargin = 140;
constexpr int kDefaultListFontSize = 10;

// The band bar: the toolbar drawn over its background picture.
class BandBar : public QToolBar {
public:
    explicit BandBar(QWidget* parent) : QToolBar(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        // The picture is redrawn only when the bar's size changes; otherwise the cached one is
        // painted. QToolBar's own painting is not called, so only the picture lies under the
        // buttons.
        if (background_.size() != size())
            background_ = bandBackground(size());
        QPainter p(this);
        p.drawPixmap(0, 0, background_);
    }

private:
    QPixmap background_;
};

} // namespace

void initApplication() {
    // The name the desktop shows for the program (its task bar entry); the display name is left
    // unset, as it would be appended to every window's caption.
    QApplication::setApplicationName(QString::fromUtf8(kApplicationTitle));
    QApplication::setWindowIcon(programIcon());
    // The desktop matches the windows to their entry (cn.lexora.law.desktop) by this name.
    QGuiApplication::setDesktopFileName(QStringLiteral("cn.lexora.law"));
    // The whole interface is Chinese, so Qt's own dialogs and buttons (save, font, print, "Yes"/"No")
    // are too, whatever the system's language.
    auto* translator = new QTranslator(QCoreApplication::instance());
    // The translator belongs to the application object. If loading fails it is deleted at once and
    // nothing is installed, so Qt's own texts stay in the system's language.
    if (translator->load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(translator);
    else
        delete translator;
}

// dir_ is the data folder and falls back to the executable's folder when empty. exeDir_ falls back
// to dir_ and then to the executable's folder, so helpFile always gets a folder with a trailing
// separator.
TMainForm::TMainForm(StartupOptions options, QWidget* parent)
    : QMainWindow(parent),
      dir_(options.dir.isEmpty() ? QApplication::applicationDirPath() + QLatin1Char('/') : options.dir),
      exeDir_(!options.exeDir.isEmpty() ? options.exeDir
              : !options.dir.isEmpty()  ? options.dir
                                        : QApplication::applicationDirPath() + QLatin1Char('/')) {
    MainForm = this;
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QString::fromUtf8(kMainCaption));
    // Without a window manager "maximised" means nothing: start at the screen's size as well.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        setGeometry(screen->availableGeometry());
    setWindowState(windowState() | Qt::WindowMaximized);
    buildWindow();
    // A failed open only sets terminate_. The caller checks terminateRequested before showing the
    // window.
    FormCreate(options.waitMs);
}

// Background work stops before the data module is destroyed. The full-text build is reset first,
// then the update and search workers, then the list's loader. dm_ itself goes afterwards, with the
// other members.
TMainForm::~TMainForm() {
    fullTextBuild_.reset();
    ServerWorker::stopAll();
    TTxtSeek::stopAll();
    TDataVe::stopFor(listview);
    // Each global is cleared only if it still points at this window's objects.
    if (DMSys == dm_.get())
        DMSys = nullptr;
    if (MainForm == this)
        MainForm = nullptr;
}

QToolButton* TMainForm::addButton(const char* name, const char* caption, int image) {
    auto* b = new QToolButton(ToolBar1);
    b->setObjectName(QString::fromLatin1(name));
    b->setText(QString::fromUtf8(caption));
    // image is an index into toolbarImages, which holds 13 pictures, so only 0..12 are valid.
    b->setIcon(QIcon(toolbarImages()[static_cast<size_t>(image)]));
    b->setIconSize({32, 32});
    b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    b->setAutoRaise(true);
    b->setFixedSize(55, 51);
    ToolBar1->addWidget(b);
    return b;
}

void TMainForm::buildWindow() {
    ToolBar1 = new BandBar(this);
    ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
    ToolBar1->setMovable(false);
    ToolBar1->setFloatable(false);
    ToolBar1->setFixedHeight(kBandHeight);
    ToolBar1->setIconSize({32, 32});
    // Together with the window having no context menu, this keeps the bar from being hidden by the
    // user.
    ToolBar1->toggleViewAction()->setEnabled(false);
    addToolBar(Qt::TopToolBarArea, ToolBar1);
    setContextMenuPolicy(Qt::NoContextMenu);

    TbtnRD = addButton("TbtnRD", "人大法律", 0);
    tBtnXZ = addButton("tBtnXZ", "行政法规", 1);
    tbtnBW = addButton("tbtnBW", "部委法规", 2);
    tBtnDF = addButton("tBtnDF", "地方法规", 3);
    TBTNSF = addButton("TBTNSF", "司法解释", 4);
    tBtnWS = addButton("tBtnWS", "法律文书", 5);
    ToolButton3 = addButton("ToolButton3", "案例集锦", 6);
    ToolButton4 = addButton("ToolButton4", "辩 护 词", 7);
    ToolButton5 = addButton("ToolButton5", "收 藏 夹", 8);
    ToolButton6 = addButton("ToolButton6", "法律查询", 9);
    ToolButton7 = addButton("ToolButton7", "数据更新", 10);
    ToolButton8 = addButton("ToolButton8", "错误反馈", 11);
    ToolButton1 = addButton("ToolButton1", "淘宝网店", 12);

    connect(TbtnRD, &QToolButton::clicked, this, &TMainForm::TbtnRDClick);
    connect(tBtnXZ, &QToolButton::clicked, this, &TMainForm::tBtnXZClick);
    connect(TBTNSF, &QToolButton::clicked, this, &TMainForm::TBTNSFClick);
    connect(tBtnWS, &QToolButton::clicked, this, &TMainForm::tBtnWSClick);
    connect(ToolButton3, &QToolButton::clicked, this, &TMainForm::ToolButton3Click);
    connect(ToolButton4, &QToolButton::clicked, this, &TMainForm::ToolButton4Click);
    connect(ToolButton5, &QToolButton::clicked, this, &TMainForm::ToolButton5Click);
    connect(ToolButton1, &QToolButton::clicked, this, &TMainForm::ToolButton1Click);
#ifdef LAW_HAVE_CATALOGUE
    connect(tbtnBW, &QToolButton::clicked, this, &TMainForm::tbtnBWClick);
    connect(tBtnDF, &QToolButton::clicked, this, &TMainForm::tBtnDFClick);
#else
    // Without the catalogue pickers these two buttons have no handler, so they are disabled.
    tbtnBW->setEnabled(false);
    tBtnDF->setEnabled(false);
#endif
    connect(ToolButton6, &QToolButton::clicked, this, &TMainForm::ToolButton6Click);
    connect(ToolButton7, &QToolButton::clicked, this, &TMainForm::ToolButton7Click);
    connect(ToolButton8, &QToolButton::clicked, this, &TMainForm::ToolButton8Click);

    listview = new TitleListView(this);
    setCentralWidget(listview);
    listview->installEventFilter(this);
    connect(listview, &TitleListView::dblClick, this, &TMainForm::listviewDblClick);
    // After a full-text search a row's tool tip shows where the words stand in its law.
    listview->titleModel()->setLawTextSource([this](qint64 xh) -> std::optional<QString> {
        try {
            data::Query q(dataModule().ADOCon);
            q.setSql(QStringLiteral("Select content From xz2 Where xh = :xh"));
            q.setParameter(QStringLiteral("xh"), xh);
            q.open();
            if (q.eof())
                return std::nullopt;
            return q.field(0).asString();
        } catch (const std::exception&) {
            return std::nullopt; // no tool tip rather than an error over the list
        }
    });
    QHeaderView* header = listview->header();
    header->setMinimumSectionSize(0);
    // The title and date columns are fixed and sized in code; only the number column can be
    // dragged.
    header->setSectionResizeMode(0, QHeaderView::Fixed);
    header->setSectionResizeMode(1, QHeaderView::Fixed);
    header->setSectionResizeMode(2, QHeaderView::Interactive);
    header->resizeSection(1, kDateColumnWidth);
    header->resizeSection(2, kXhColumnWidth);

    StatusBar = new StatusPanelBar(this);
    setStatusBar(StatusBar);

    QMenu* menu = menuBar()->addMenu(QStringLiteral("系统功能"));
    menu->setObjectName(QStringLiteral("N1"));
    QFont menuFont(QStringLiteral("宋体"));
    menuFont.setPixelSize(12);
    menuBar()->setFont(menuFont);
    menu->setFont(menuFont);
    N2 = menu->addAction(QStringLiteral("设置..."));
    N3 = menu->addAction(QStringLiteral("帮助..."));
    menu->addSeparator();
    N7 = menu->addAction(QStringLiteral("访问网站"));
    N6 = menu->addAction(QStringLiteral("关于..."));
    N2->setObjectName(QStringLiteral("N2"));
    N3->setObjectName(QStringLiteral("N3"));
    N7->setObjectName(QStringLiteral("N7"));
    N6->setObjectName(QStringLiteral("N6"));
    connect(N2, &QAction::triggered, this, &TMainForm::N2Click);
    connect(N3, &QAction::triggered, this, &TMainForm::N3Click);
    connect(N7, &QAction::triggered, this, &TMainForm::N7Click);
    connect(N6, &QAction::triggered, this, &TMainForm::N6Click);
}

void TMainForm::FormCreate(int waitMs) {
    // DMSys is set before the database opens, so it points at the module even when opening fails.
    dm_ = std::make_unique<data::TDMSys>();
    DMSys = dm_.get();
    {
        // Shown while the database opens; gone before the main window shows, also when opening throws.
        auto splash = std::make_unique<Tlogofrm>();
        splash->show();
        splash->repaint();
        // Paints the splash now, while user input is held back.
        QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        // A law.mdb of the earlier program (Jet format) is offered for conversion first; declined,
        // it fails to open as it always has.
        const JetUpgrade upgrade = offerJetConversion(dir_ + QStringLiteral("law.mdb"), splash.get());
        try {
            if (upgrade.outcome == JetUpgrade::Outcome::Failed)
                throw data::DbError(upgrade.error.toStdString());
            data::TDMSys::SetDbPath(dm_->ADOCon, dir_);
        } catch (const data::DbError& e) {
            showMessage(QString::fromUtf8(data::kOpenDatabaseFailed) + QString::fromUtf8(e.what()), splash.get());
            terminate_ = true;
        }
        // Keeps the splash up waitMs longer, still without user input; main passes 1000.
        if (waitMs > 0) {
            QEventLoop wait;
            QTimer::singleShot(waitMs, &wait, &QEventLoop::quit);
            wait.exec(QEventLoop::ExcludeUserInputEvents);
        }
        // The splash is destroyed when this block ends, also after an error, because the exception
        // is caught inside the block.
        splash->hide();
    }
    ClearSearchWords();
    CurrentListSql.clear();
}

void TMainForm::startFullTextBuild() {
    // Starts only after a successful open, and only once. main calls it after show.
    if (!terminate_ && !fullTextBuild_)
        fullTextBuild_ = std::make_unique<TFullTextBuild>(dm_->ADOCon.connectionString(), StatusBar);
}

void TMainForm::ClearSearchWords() {
    SearchWord1.clear();
    SearchWord2.clear();
}

void TMainForm::viewdata(const QString& code) {
    // CurrentListSql keeps the statement without ordering. The query adds the newest-first order
    // by date.
    CurrentListSql = QStringLiteral("select * from law where Type=") + code;
    data::Query& q = dm_->ADOQTitle;
    if (q.isOpen())
        q.close();
    q.setSql(CurrentListSql + QStringLiteral(" order by [date] desc"));
    // A full-text search still filling the list is stopped before the new loader starts. No
    // pointer to the loader is kept here.
    TTxtSeek::stopFor(listview);
    new TDataVe(q, StatusBar, listview);
}

void TMainForm::listviewDblClick() {
    TitleListModel* model = listview->titleModel();
    const int row = listview->selectedRow();
    // Does nothing when the list is empty or no row is selected.
    if (model->count() == 0 || row < 0)
        return;
    // The law's key is read from the number column's text.
    const qint64 xh = model->text(row, TitleListModel::XhColumn).toLongLong();
    // When openReader_ is set, it replaces the built-in reader completely.
    if (openReader_) {
        openReader_(xh);
        return;
    }
    // The reader steps along the list as it stands, row by row.
    class ListAccess final : public reader::LawListAccess {
    public:
        explicit ListAccess(const TitleListModel* m) : m_(m) {}
        int rowCount() const override { return m_->count(); }
        qint64 xhAt(int r) const override { return m_->row(r).xh; }

    private:
        const TitleListModel* m_;
    } list(model);
    reader::ReaderContext ctx;
    ctx.programDir = dir_;
    ctx.searchWord1 = SearchWord1;
    ctx.searchWord2 = SearchWord2;
    // Pointers let the reader update the current law and its favourite flag in the globals.
    ctx.currentXh = &CurrentXh;
    ctx.currentFavorite = &CurrentFavorite;
    try {
        reader::openLawInReader(this, *dm_, list, row, ctx);
    } catch (const data::DbError& e) {
        showMessage(QString::fromUtf8(e.what()), this);
    }
}

void TMainForm::ToolButton6Click() {
    ClearSearchWords();
    TSeekForm::openNew(this);
}

void TMainForm::FormShow() {
    const platform::IniFile ini(dir_ + QStringLiteral("Setup.ini"));
    // The size from Setup.ini is clamped before use and defaults to 10 when the key is missing.
    setListFontSize(clampListFontSize(
        ini.readInteger(QStringLiteral("FormSet"), QStringLiteral("ListFontSize"), kDefaultListFontSize)));
    applyColumnWidths();
}

void TMainForm::setListFontSize(int size) {
    QFont f = listview->font();
    f.setPointSize(size);
    listview->setFont(f);
}

void TMainForm::applyColumnWidths() {
    QHeaderView* header = listview->header();
    // The width is never negative: a list narrower than the margin gets a zero-width title column.
    header->resizeSection(0, std::max(0, listview->width() - kTitleColumnMargin));
    header->resizeSection(1, kDateColumnWidth);
}

void TMainForm::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Setup.ini is read again on every show and, below, on every resize.
    FormShow();
}

void TMainForm::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    FormShow();
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
    // The list's own size can change without the window's (the status bar appearing).
    if (watched == listview && event->type() == QEvent::Resize)
        applyColumnWidths();
    return QMainWindow::eventFilter(watched, event);
}

void TMainForm::closeEvent(QCloseEvent* event) {
    // Stops the search and the loader, so nothing fills the list once the window is closing.
    TTxtSeek::stopAll();
    TDataVe::stopFor(listview);
    QMainWindow::closeEvent(event);
}

void TMainForm::TbtnRDClick() {
    ClearSearchWords();
    viewdata(QStringLiteral("11"));
}

void TMainForm::tBtnXZClick() {
    ClearSearchWords();
    viewdata(QStringLiteral("12"));
}

void TMainForm::tbtnBWClick() {
    ClearSearchWords();
#ifdef LAW_HAVE_CATALOGUE
    // A modal picker; each chosen code lists its category through viewdata.
    TBWForm picker(this, [this](const QString& code) { viewdata(code); });
    picker.exec();
#endif
}

void TMainForm::tBtnDFClick() {
    ClearSearchWords();
#ifdef LAW_HAVE_CATALOGUE
    TDFForm picker(this, [this](const QString& code) { viewdata(code); });
    picker.exec();
#endif
}

void TMainForm::TBTNSFClick() {
    viewdata(QStringLiteral("10"));
    ClearSearchWords();
}

void TMainForm::tBtnWSClick() {
    ClearSearchWords();
    viewdata(QStringLiteral("96"));
}

void TMainForm::ToolButton3Click() {
    ClearSearchWords();
    viewdata(QStringLiteral("98"));
}

void TMainForm::ToolButton4Click() {
    ClearSearchWords();
    viewdata(QStringLiteral("97"));
}

// The favourites are looked up here, on the UI thread, so that an empty result can be told at once;
// the loader then lists them in the table's own row order.
void TMainForm::ToolButton5Click() {
    ClearSearchWords();
    // The list is cleared here: a loader or full-text search still filling it stops first.
    TTxtSeek::stopFor(listview);
    TDataVe::stopFor(listview);
    data::Query& q = dm_->ADOQTitle;
    if (q.isOpen())
        q.close();
    listview->titleModel()->clear();
    q.setSql(QStringLiteral("SELECT * From law where Favorites=1"));
    bool none = false;
    try {
        // The wait cursor is restored on both the success path and the error path.
        QApplication::setOverrideCursor(Qt::WaitCursor);
        q.open();
        none = q.eof();
        QApplication::restoreOverrideCursor();
    } catch (const data::DbError& e) {
        QApplication::restoreOverrideCursor();
        showMessage(QString::fromUtf8(e.what()), this);
        return;
    }
    if (none) {
        // With no favourites the query is closed and no loader starts.
        q.close();
        // As an empty list from the loader reads: no count of the list that was cleared stays.
        StatusBar->setPanelText(TDataVe::countText(0));
        showMessage(QStringLiteral("您没有收藏任何法律条文，请在正文内点示收藏"), QStringLiteral("提示信息"), this);
        return;
    }
    // The query is already open here, and the loader takes it as it stands.
    new TDataVe(q, StatusBar, listview);
}

void TMainForm::ToolButton7Click() {
    openUpdateWindow(dm_->ADOCon, this);
}

void TMainForm::ToolButton1Click() {
    openOrSay(QString::fromUtf8(maker::kShopPage), this);
}

void TMainForm::ToolButton8Click() {
    TFormError form(this);
    form.exec();
}

void TMainForm::N2Click() {
    TSetForm form(
        dir_, [this](int size) { setListFontSize(size); }, this);
    form.exec();
}

// A help.chm beside the program where there is one, else the user guide shipped with it.
void TMainForm::N3Click() {
    openOrSay(helpFile(exeDir_), this);
}

void TMainForm::N7Click() {
    openOrSay(QString::fromUtf8(maker::kWebSite), this);
}

void TMainForm::N6Click() {
    TAboutfrm form(this);
    form.exec();
}

} // namespace law
