/*
 * Runs the search window. It builds its controls in code at fixed positions, restores them from
 * Query.ini on the first showing and saves them back on close. Title search and search in results
 * extend CurrentListSql with the ticked condition pieces, hand the statement to a TDataVe loader
 * for the main list, and close the window after a short wait. Full-text search needs a word in the
 * first keyword box; it then resets the three counters and starts a TTxtSeek that fills the
 * counters and the list. Pause, continue and stop reach that worker through SeekThread.
 */
#include "law/search/seek_form.h"

#include "law/app/globals.h"
#include "law/app/main_form.h"
#include "law/catalogue/catalogue.h"
#include "law/data/dm_sys.h"
#include "law/loader/data_ve.h"
#include "law/loader/status_panel_bar.h"
#include "law/loader/title_list_view.h"
#include "law/search/search_keywords.h"
#include "law/search/txt_seek.h"
#include "platform/ini/ini_file.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateEdit>
#include <QEventLoop>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

namespace law {
namespace {

// The section FormShow reads from and FormClose erases and writes again in full.
const QString kSection = QStringLiteral("FormSetting");
// BtnSuspClick tells pause from continue by comparing the button caption with kPause. These texts
// must therefore match the caption buildWindow gives BtnSusp character for character, blanks
// included.
const QString kPause = QStringLiteral("暂    停");
const QString kContinue = QStringLiteral("继    续");

// Classic colours of the system the window was designed on: scroll-bar background and hot-light text.
const QColor kScrollBarColour(200, 200, 200);
const QColor kHotLightColour(0, 102, 204);

// A date picker that Tab leaves in one press, instead of stepping through its day, month and year.
class DatePicker : public QDateEdit {
public:
    using QDateEdit::QDateEdit;

protected:
    // Bypasses QDateEdit's own override, which steps between the date sections. QWidget's version
    // moves focus to the next widget in the tab chain.
    bool focusNextPrevChild(bool next) override { return QWidget::focusNextPrevChild(next); }
};

// Places a static caption at x, y and sizes it to its text. The label belongs to parent and is not
// kept in any member.
QLabel* label(QWidget* parent, const char* text, int x, int y) {
    auto* l = new QLabel(QString::fromUtf8(text), parent);
    l->move(x, y);
    l->adjustSize();
    return l;
}

} // namespace

// A tool window with a title, system menu, minimize button and close button. WA_DeleteOnClose
// frees it when it closes. FormCreate must run after buildWindow because it sets controls that
// buildWindow creates.
TSeekForm::TSeekForm(SeekContext context, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      ctx_(std::move(context)) {
    setObjectName(QStringLiteral("SeekForm"));
    setAttribute(Qt::WA_DeleteOnClose);
    buildWindow();
    FormCreate();
}

// The worker can live on after the window and deletes itself when it ends. It is detached here so
// that it never writes into counters that are being destroyed.
TSeekForm::~TSeekForm() {
    if (SeekThread)
        SeekThread->detachWindow();
}

// Copies what the window needs from the main window into a context. The main window is the Qt
// parent, so a window still open is destroyed with it.
TSeekForm* TSeekForm::openNew(TMainForm* main) {
    SeekContext ctx;
    ctx.dm = &main->dataModule();
    ctx.listview = main->listview;
    ctx.statusBar = main->StatusBar;
    ctx.programDir = main->programDir();
    ctx.clearSearchWords = [main] { main->ClearSearchWords(); };
    auto* form = new TSeekForm(std::move(ctx), main);
    form->show();
    return form;
}

void TSeekForm::buildWindow() {
    setWindowTitle(QStringLiteral("法律查询"));
    setFixedSize(644, 233);
    QFont f(QStringLiteral("宋体"));
    f.setPixelSize(13);
    setFont(f);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, kScrollBarColour);
    setPalette(pal);
    setAutoFillBackground(true);

    GroupBox1 = new QGroupBox(QStringLiteral("法规检索"), this);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    GroupBox1->setGeometry(0, 0, 644, 233);
    QWidget* g = GroupBox1;

    // Factories that create each control inside the group box with its object name and a fixed
    // height. Buttons are not auto-default, so Enter in EdtTitle reaches Btnyes only through the
    // returnPressed connection below.
    auto check = [g](const char* name, const char* caption, int x, int y, int w) {
        auto* c = new QCheckBox(QString::fromUtf8(caption), g);
        c->setObjectName(QString::fromLatin1(name));
        c->setGeometry(x, y, w, 20);
        return c;
    };
    auto edit = [g](const char* name, int x, int y, int w) {
        auto* e = new QLineEdit(g);
        e->setObjectName(QString::fromLatin1(name));
        e->setGeometry(x, y, w, 21);
        return e;
    };
    auto button = [g](const char* name, const char* caption, int x, int y, int w) {
        auto* b = new QPushButton(QString::fromUtf8(caption), g);
        b->setObjectName(QString::fromLatin1(name));
        b->setGeometry(x, y, w, 25);
        b->setAutoDefault(false);
        return b;
    };
    auto picker = [g](const char* name, int x, int y) {
        auto* d = new DatePicker(g);
        d->setObjectName(QString::fromLatin1(name));
        d->setGeometry(x, y, 150, 21);
        d->setCalendarPopup(true);
        // Dates are shown in the current locale's short format, while FormClose writes them in the
        // system locale's short format.
        d->setDisplayFormat(QLocale().dateFormat(QLocale::ShortFormat));
        return d;
    };
    // Read-only counters that start at 0. With click focus only, Tab skips them.
    auto counter = [g](const char* name, int x, int y) {
        auto* e = new QLineEdit(QStringLiteral("0"), g);
        e->setObjectName(QString::fromLatin1(name));
        e->setGeometry(x, y, 60, 19);
        e->setReadOnly(true);
        e->setFocusPolicy(Qt::ClickFocus);
        return e;
    };

    CKTitle = check("CKTitle", "标题包含", 10, 20, 80);
    // Checked here, but FormShow replaces this with the stored flag. That flag defaults to
    // unchecked when Query.ini lacks the key.
    CKTitle->setChecked(true);
    CKTitle->setToolTip(QStringLiteral("选中此选项，条件中将包含右侧文本框中内容"));
    EdtTitle = edit("EdtTitle", 92, 19, 540);
    EdtTitle->setToolTip(
        QStringLiteral("在此输入您想要查找的法规标题，不必要输入完全，如\"刑法\"，那么在标题中包含了\"刑法\"两个字"
                       "的法规都会被查找出来，支持模糊检索"));
    CKDate = check("CKDate", "日期包含", 10, 48, 80);
    CKDate->setToolTip(QStringLiteral("选中此选项，条件中将包含右侧日期范围"));
    DPBegin = picker("DPBegin", 92, 47);
    label(g, "到：    ", 250, 51);
    DPEnd = picker("DPEnd", 300, 47);
    ChkUnit = check("ChkUnit", "颁布单位", 10, 76, 80);
    ChkUnit->setToolTip(QStringLiteral("选中此选项，条件中将包含右侧文本框中内容"));
    EdtUnit = edit("EdtUnit", 92, 75, 250);
    EdtUnit->setToolTip(QStringLiteral("在此文本框中填入内容，将包含颁布单位，支持模糊检索"));
    ChkType = check("ChkType", "法规分类", 355, 76, 80);
    CmbType = new QComboBox(g);
    CmbType->setObjectName(QStringLiteral("CmbType"));
    CmbType->setGeometry(437, 75, 195, 21);
    CmbType->setEditable(false);
    // Items are the captions of the search categories. GetTypeCode maps the chosen caption back to
    // a code.
    CmbType->addItems(captions(searchCategoryList()));
    Btnyes = button("Btnyes", "    查   询    ", 92, 103, 120);
    Btnyes->setToolTip(QStringLiteral("对指定条件进行查询"));
    Button2 = button("Button2", "结果中查询", 230, 103, 120);
    Button2->setToolTip(QStringLiteral("在查询过一次后，可以对结果进行查询，以缩小查找范围"));
    BtnClose = button("BtnClose", "关    闭", 368, 103, 120);

    label(g, "全文检索", 10, 137);
    label(g, "关键字一:", 10, 159);
    Edtcontent = edit("Edtcontent", 70, 156, 150);
    Edtcontent->setToolTip(
        QStringLiteral("全文检索第一个关键字，此关键字在查询完成后，打开法规时以红色显示，以便您区分关键字及"
                       "快速找到您检索的内容"));
    label(g, "关键字二:", 230, 159);
    EdtKey = edit("EdtKey", 290, 156, 150);
    EdtKey->setToolTip(
        QStringLiteral("全文检索第二个关键字，可以不填，此关键字在查询完成后，打开法规时以蓝色显示，以便您区分"
                       "关键字及快速找到您检索的内容"));
    ChkIf = check("ChkIf", "全文检索包含标题检索条件", 450, 157, 188);
    ChkIf->setToolTip(
        QStringLiteral("在此选项中打√，将在全文检索中，使用上面条件，如标题包含，日期包含，颁布单位，法规分类等，"
                       "这样您可以更精确的找出您需要的法规"));
    QPalette hot = ChkIf->palette();
    hot.setColor(QPalette::WindowText, kHotLightColour);
    ChkIf->setPalette(hot);
    BtnText = button("BtnText", "确    定", 70, 182, 90);
    // Enabled only while the first box gives a word, which EdtcontentChange keeps up to date.
    // FormShow's setText emits textChanged, so restored keywords enable the button.
    BtnText->setEnabled(false);
    BtnSusp = button("BtnSusp", "暂    停", 170, 182, 90);
    BtnSusp->setToolTip(QStringLiteral("暂时停止/继续进行全文检索"));
    Button1 = button("Button1", "终    止", 270, 182, 90);
    Button1->setToolTip(QStringLiteral("停止全文检索，"));

    label(g, "在法律法规", 10, 212);
    Edit2 = counter("Edit2", 80, 210);
    label(g, "篇", 144, 212);
    label(g, "在已查找法律中", 170, 212);
    Edit1 = counter("Edit1", 268, 210);
    label(g, "篇", 332, 212);
    label(g, "找到符合关键字", 358, 212);
    EdtSum = counter("EdtSum", 456, 210);
    label(g, "篇", 520, 212);

    // Tab runs through the inputs in reading order, each widget chained to the next. Labels and
    // the counters are left out.
    QWidget* order[] = {CKTitle, EdtTitle, CKDate,   DPBegin,    DPEnd,  ChkUnit, EdtUnit, ChkType, CmbType,
                        Btnyes,  Button2,  BtnClose, Edtcontent, EdtKey, ChkIf,   BtnText, BtnSusp, Button1};
    for (size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);

    connect(Btnyes, &QPushButton::clicked, this, &TSeekForm::BtnyesClick);
    connect(Button2, &QPushButton::clicked, this, &TSeekForm::Button2Click);
    connect(BtnClose, &QPushButton::clicked, this, &TSeekForm::BtnCloseClick);
    connect(BtnText, &QPushButton::clicked, this, &TSeekForm::BtnTextClick);
    connect(BtnSusp, &QPushButton::clicked, this, &TSeekForm::BtnSuspClick);
    connect(Button1, &QPushButton::clicked, this, &TSeekForm::Button1Click);
    connect(EdtTitle, &QLineEdit::returnPressed, this, &TSeekForm::EdtTitleKeyPress);
    connect(Edtcontent, &QLineEdit::textChanged, this, &TSeekForm::EdtcontentChange);
    connect(EdtKey, &QLineEdit::textChanged, this, &TSeekForm::EdtcontentChange);
    // FocusIn on these four boxes is caught by eventFilter, which selects their whole text.
    for (QLineEdit* box : {EdtTitle, EdtUnit, Edtcontent, EdtKey})
        box->installEventFilter(this);
}

void TSeekForm::FormCreate() {
    DPBegin->setDate(QDate(1949, 10, 1));
    DPEnd->setDate(QDate::currentDate());
    BtnSusp->setEnabled(true);
}

QString TSeekForm::iniPath() const {
    return ctx_.programDir + QStringLiteral("Query.ini");
}

void TSeekForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Shown again when it turns topmost: the inputs are restored on the first showing only.
    if (shown_)
        return;
    shown_ = true;
    // Centres the window on its screen's available area, once only.
    if (QScreen* s = screen())
        move(s->availableGeometry().center() - rect().center());
    FormShow();
}

void TSeekForm::FormShow() {
    const platform::IniFile ini(iniPath());
    CKTitle->setChecked(ini.readBool(kSection, QStringLiteral("CKTitle"), false));
    CKDate->setChecked(ini.readBool(kSection, QStringLiteral("CKDate"), false));
    ChkUnit->setChecked(ini.readBool(kSection, QStringLiteral("ChkUnit"), false));
    ChkType->setChecked(ini.readBool(kSection, QStringLiteral("ChkType"), false));
    ChkIf->setChecked(ini.readBool(kSection, QStringLiteral("ChkIf"), false));
    EdtTitle->setText(ini.readString(kSection, QStringLiteral("EdtTitle")));
    EdtUnit->setText(ini.readString(kSection, QStringLiteral("EdtUnit")));
    Edtcontent->setText(ini.readString(kSection, QStringLiteral("Edtcontent")));
    EdtKey->setText(ini.readString(kSection, QStringLiteral("EdtKey")));
    const int index = ini.readInteger(kSection, QStringLiteral("CmbType"), 0);
    // A stored index outside the list leaves no item chosen (-1). Examples are 7 with five
    // categories, or the -1 saved when nothing was chosen.
    CmbType->setCurrentIndex(index >= 0 && index < CmbType->count() ? index : -1);
    EdtTitle->setFocus(Qt::OtherFocusReason);
    EdtTitle->selectAll();
}

// FormClose runs before the base handler accepts the event. WA_DeleteOnClose deletes the window
// afterwards, so settings are read while the controls still exist.
void TSeekForm::closeEvent(QCloseEvent* event) {
    FormClose();
    QWidget::closeEvent(event);
}

void TSeekForm::FormClose() {
    // The worker writes none of this window's counters once it is gone.
    if (SeekThread)
        SeekThread->detachWindow();

    platform::IniFile ini(iniPath());
    // The section is erased first so that only the keys written below remain. Flags are stored as
    // "1"/"0", which FormShow reads back with readBool.
    ini.eraseSection(kSection);
    auto flag = [](const QCheckBox* c) { return c->isChecked() ? QStringLiteral("1") : QStringLiteral("0"); };
    const QLocale locale = QLocale::system();
    ini.writeString(kSection, QStringLiteral("CKTitle"), flag(CKTitle));
    ini.writeString(kSection, QStringLiteral("EdtTitle"), EdtTitle->text());
    ini.writeString(kSection, QStringLiteral("CKDate"), flag(CKDate));
    ini.writeString(kSection, QStringLiteral("DPBegin"), locale.toString(DPBegin->date(), QLocale::ShortFormat));
    ini.writeString(kSection, QStringLiteral("DPEnd"), locale.toString(DPEnd->date(), QLocale::ShortFormat));
    ini.writeString(kSection, QStringLiteral("ChkUnit"), flag(ChkUnit));
    ini.writeString(kSection, QStringLiteral("EdtUnit"), EdtUnit->text());
    ini.writeString(kSection, QStringLiteral("ChkType"), flag(ChkType));
    ini.writeString(kSection, QStringLiteral("ChkIf"), flag(ChkIf));
    ini.writeString(kSection, QStringLiteral("CmbType"), QString::number(CmbType->currentIndex()));
    ini.writeString(kSection, QStringLiteral("Edtcontent"), Edtcontent->text());
    ini.writeString(kSection, QStringLiteral("EdtKey"), EdtKey->text());
}

std::optional<int> TSeekForm::GetTypeCode() const {
    return searchTypeCode(CmbType->currentText());
}

// A snapshot of the controls. typeCode is looked up only when the type box is ticked, so an
// unticked type adds no Type piece.
SeekConditions TSeekForm::conditions() const {
    SeekConditions c;
    c.title = CKTitle->isChecked();
    c.titleText = EdtTitle->text();
    c.date = CKDate->isChecked();
    c.begin = DPBegin->date();
    c.end = DPEnd->date();
    c.unit = ChkUnit->isChecked();
    c.unitText = EdtUnit->text();
    c.type = ChkType->isChecked();
    if (c.type)
        c.typeCode = GetTypeCode();
    return c;
}

// CurrentListSql is reset to the head, so this search drops the conditions of every earlier one.
void TSeekForm::BtnyesClick() {
    if (ctx_.clearSearchWords)
        ctx_.clearSearchWords();
    CurrentListSql = QString::fromUtf8(kTitleSearchHead);
    RunTitleSearch();
}

// Keeps CurrentListSql, so new pieces are ANDed onto earlier ones. Example: a title search for A,
// then this one for B, gives a statement holding both like-pieces, which narrows the list.
void TSeekForm::Button2Click() {
    if (ctx_.clearSearchWords)
        ctx_.clearSearchWords();
    // Before any list has been shown there is nothing to narrow: search all laws instead.
    if (CurrentListSql.isEmpty())
        CurrentListSql = QString::fromUtf8(kTitleSearchHead);
    RunTitleSearch();
}

void TSeekForm::RunTitleSearch() {
    // The pieces are appended to CurrentListSql itself, but the order clause goes only on the
    // copy. A later search in results can then append more pieces before the order.
    CurrentListSql += conditionPieces(conditions());
    const QString sql = CurrentListSql + QString::fromUtf8(kTitleSearchOrder);
    setWindowTitle(QStringLiteral("正在查询数据，请稍等......"));
    data::Query& q = ctx_.dm->ADOQTitle;
    q.close();
    q.setSql(sql);
    // The list gets a new content: a full-text search still filling it stops first.
    TTxtSeek::stopFor(ctx_.listview);
    new TDataVe(q, ctx_.statusBar, ctx_.listview);
    if (titleSearchWaitMs_ > 0) {
        // The loader's first rows show meanwhile; the user's input waits.
        const QPointer<TSeekForm> self(this);
        QEventLoop wait;
        QTimer::singleShot(titleSearchWaitMs_, &wait, &QEventLoop::quit);
        wait.exec(QEventLoop::ExcludeUserInputEvents);
        if (!self)
            return; // closed meanwhile (the main window went away)
    }
    // Closing saves the inputs through FormClose and then frees the window. A wait of zero or less
    // closes it at once.
    close();
}

void TSeekForm::BtnTextClick() {
    // One worker per window: a second start waits for the first to end or be stopped.
    if (SeekThread && SeekThread->isRunning())
        return;
    // The first box must give a word: a box of full-width blanks or empty quotes gives none.
    if (keywordWords(Edtcontent->text()).isEmpty())
        return;
    // Keeps the window on top during the full-text search. Changing window flags hides a shown
    // window, so it is shown again at its saved position. That second showing is why showEvent
    // ignores every showing after the first.
    if (!(windowFlags() & Qt::WindowStaysOnTopHint)) {
        const QPoint at = pos();
        const bool visible = isVisible();
        setWindowFlag(Qt::WindowStaysOnTopHint, true);
        if (visible) {
            move(at);
            show();
        }
    }
    // The boxes as typed, trimmed; the worker and the reader split them into words.
    SearchWord1 = trimBlanks(Edtcontent->text());
    SearchWord2 = trimBlanks(EdtKey->text());
    // The worker writes the hit counter only on a hit: a search without hits must not show the
    // count of the one before beside an empty list.
    for (QLineEdit* counter : {Edit2, Edit1, EdtSum})
        counter->setText(QStringLiteral("0"));

    TxtSeekJob job;
    // The worker opens its own search connections from this string rather than using the data
    // module's connection.
    job.connectionString = ctx_.dm->ADOCon.connectionString();
    // The candidates come from the controls as they stand now; CurrentListSql of earlier title
    // searches plays no part.
    job.candidateSql = fullTextCandidateSql(ChkIf->isChecked(), conditions());
    job.word1 = SearchWord1;
    job.word2 = SearchWord2;
    TxtSeekTargets targets;
    targets.Edit1 = Edit1;
    targets.Edit2 = Edit2;
    targets.EdtSum = EdtSum;
    targets.view = ctx_.listview;
    targets.bar = ctx_.statusBar;
    // The worker starts its thread in its constructor and first stops any loader or earlier
    // full-text search filling the same list.
    SeekThread = new TTxtSeek(std::move(job), std::move(targets));
}

// Acts only on a running worker. The caption, not the worker's own state, chooses suspend or
// resume, so the caption flips with each call.
void TSeekForm::BtnSuspClick() {
    if (!SeekThread || !SeekThread->isRunning())
        return;
    if (BtnSusp->text() == kPause) {
        SeekThread->suspend();
        BtnSusp->setText(kContinue);
    } else {
        SeekThread->resume();
        BtnSusp->setText(kPause);
    }
}

// terminate sets the stop flag and wakes a paused worker without waiting for it to end. The window
// then closes.
void TSeekForm::Button1Click() {
    if (SeekThread)
        SeekThread->terminate();
    close();
}

void TSeekForm::BtnCloseClick() {
    close();
}

void TSeekForm::EdtTitleKeyPress() {
    Btnyes->click();
}

void TSeekForm::EdtTitleEnter(QLineEdit* box) {
    box->selectAll();
}

void TSeekForm::EdtcontentChange() {
    // Goes by the words, not the raw text. Example: "" "" (two empty quote pairs with a blank
    // between them) gives no word, so the button stays disabled.
    BtnText->setEnabled(!keywordWords(Edtcontent->text()).isEmpty());
}

// Every event is passed on unchanged; FocusIn on one of the filtered line edits also schedules a
// select-all.
bool TSeekForm::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusIn)
        if (auto* box = qobject_cast<QLineEdit*>(watched))
            // After the box's own focus handling, which may place the cursor.
            QTimer::singleShot(0, box, [this, box] { EdtTitleEnter(box); });
    return QWidget::eventFilter(watched, event);
}

} // namespace law
