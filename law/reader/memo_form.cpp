#include "law/reader/memo_form.h"

#include "law/catalogue/catalogue.h"
#include "law/data/db_error.h"
#include "law/data/dm_sys.h"
#include "law/reader/find_dialog.h"
#include "law/reader/law_print.h"
#include "law/reader/memo_law.h"
#include "law/reader/reader_prompts.h"
#include "law/reader/search_words.h"
#include "law/reader/word_basic.h"
#include "law/search/search_keywords.h"
#include "platform/ini/ini_file.h"
#include "platform/rtf/rtf_writer.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateEdit>
#include <QFontInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPrinter>
#include <QPushButton>
#include <QSaveFile>
#include <QScreen>
#include <QShortcut>
#include <QShowEvent>
#include <QStatusBar>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>

namespace law::reader {

namespace {

const QString kFontSection = QStringLiteral("FontSet");
const QString kAddFavorite = QStringLiteral("加入收藏");
const QString kRemoveFavorite = QStringLiteral("取消收藏");
const QString kPrompt = QStringLiteral("提示信息");
constexpr int kDefaultFontSize = 9;
const QString kDefaultFontName = QStringLiteral("MS Sans Serif");

class BusyCursor {
public:
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

// INI colours are 0x00BBGGRR.
QColor colorFromIni(int value) {
    const auto v = static_cast<quint32>(value);
    return QColor(static_cast<int>(v & 0xff), static_cast<int>((v >> 8) & 0xff), static_cast<int>((v >> 16) & 0xff));
}

int colorToIni(const QColor& c) {
    return c.red() | (c.green() << 8) | (c.blue() << 16);
}

QPushButton* makeButton(const char* caption, QWidget* parent) {
    auto* b = new QPushButton(QString::fromUtf8(caption), parent);
    b->setAutoDefault(false);
    return b;
}

} // namespace

void openLawInReader(QWidget* parent, data::TDMSys& dm, const LawListAccess& list, int row, const ReaderContext& ctx) {
    TMemoForm form(parent, dm, list, row, ctx);
    form.exec();
}

TMemoForm::TMemoForm(QWidget* parent, data::TDMSys& dm, const LawListAccess& list, int row, ReaderContext ctx)
    : QDialog(parent), EdtTitle(new QLineEdit(this)), RichEdit(new QTextEdit(this)),
      Button3(makeButton("字体设置", this)), Button4(makeButton("打印文本", this)),
      Button5(makeButton("保存WORD", this)), BtnAdd(makeButton("加入收藏", this)),
      BtnWordEdit(makeButton("在WORD编辑", this)), Button1(makeButton("内容查找", this)),
      BtnLast(makeButton("上一条", this)), BtnNext(makeButton("下一条", this)), BtnError(makeButton("错误反馈", this)),
      BtnEdit(makeButton("编  辑", this)), BtnSave(makeButton("保  存 ", this)), StatusBar(new QStatusBar(this)),
      StatusPanel0(new QLabel(this)), StatusPanel1(new QLabel(this)),
      ChkEditDate(new QCheckBox(QStringLiteral("颁布日期"), this)), DDTEdit(new QDateEdit(QDate(2004, 9, 12), this)),
      ChkType(new QCheckBox(QStringLiteral("法律类别"), this)), CmbType(new QComboBox(this)),
      ChkUnit(new QCheckBox(QStringLiteral("颁布单位"), this)), EdtUnit(new QLineEdit(this)), dm_(dm), list_(list),
      row_(row), ctx_(std::move(ctx)), findDialog_(new FindDialog(this)) {
    setWindowTitle(QStringLiteral("法律正文阅读"));
    dialogFont_.font = QFont(kDefaultFontName);
    dialogFont_.font.setPixelSize(11);
    dialogFont_.color = QColor(0, 0, 0);
    // The law's fields are kept; the reader query is closed again (also when a caller left it open).
    law_ = readMemoLaw(dm_, list_.xhAt(row_));
    setCurrentFavorite(law_.favorite);

    RichEdit->setReadOnly(true);
    // A law is plain text: a paste or a drop from a web page brings its words, not its colours or
    // pictures, which the saved text could not hold.
    RichEdit->setAcceptRichText(false);
    RichEdit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    auto* titleGroup = new QGroupBox(QStringLiteral("法规标题"), this);
    auto* titleLayout = new QVBoxLayout(titleGroup);
    titleLayout->addWidget(EdtTitle);

    auto* textGroup = new QGroupBox(QStringLiteral("法规正文"), this);
    auto* textLayout = new QVBoxLayout(textGroup);
    textLayout->addWidget(RichEdit, 1);
    auto* editRow = new QHBoxLayout;
    DDTEdit->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    DDTEdit->setCalendarPopup(true);
    CmbType->addItems(captions(readerCategoryList()));
    CmbType->setCurrentIndex(0);
    for (QWidget* w :
         {static_cast<QWidget*>(ChkEditDate), static_cast<QWidget*>(DDTEdit), static_cast<QWidget*>(ChkType),
          static_cast<QWidget*>(CmbType), static_cast<QWidget*>(ChkUnit), static_cast<QWidget*>(EdtUnit)}) {
        editRow->addWidget(w);
        w->hide();
    }
    textLayout->addLayout(editRow);

    auto* left = new QVBoxLayout;
    left->addWidget(titleGroup);
    left->addWidget(textGroup, 1);

    auto* buttons = new QVBoxLayout;
    for (QPushButton* b :
         {Button3, Button4, Button5, BtnAdd, BtnWordEdit, Button1, BtnLast, BtnNext, BtnError, BtnEdit, BtnSave})
        buttons->addWidget(b);
    buttons->addStretch(1);

    auto* body = new QHBoxLayout;
    body->addLayout(left, 1);
    body->addLayout(buttons);

    StatusPanel0->setFixedWidth(150);
    StatusBar->addWidget(StatusPanel0);
    StatusBar->addWidget(StatusPanel1, 1);
    StatusBar->setSizeGripEnabled(false);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    auto* bodyHost = new QWidget(this);
    bodyHost->setLayout(body);
    root->addWidget(bodyHost, 1);
    root->addWidget(StatusBar);

    connect(Button3, &QPushButton::clicked, this, &TMemoForm::Button3Click);
    connect(Button4, &QPushButton::clicked, this, &TMemoForm::Button4Click);
    connect(Button5, &QPushButton::clicked, this, &TMemoForm::Button5Click);
    connect(BtnAdd, &QPushButton::clicked, this, &TMemoForm::BtnAddClick);
    connect(BtnWordEdit, &QPushButton::clicked, this, &TMemoForm::BtnWordEditClick);
    connect(BtnError, &QPushButton::clicked, this, &TMemoForm::BtnEditClick);
    connect(BtnEdit, &QPushButton::clicked, this, &TMemoForm::BtnEditClick);
    connect(BtnSave, &QPushButton::clicked, this, &TMemoForm::BtnSaveClick);
    connect(Button1, &QPushButton::clicked, this, &TMemoForm::Button1Click);
    connect(BtnLast, &QPushButton::clicked, this, &TMemoForm::BtnLastClick);
    connect(BtnNext, &QPushButton::clicked, this, &TMemoForm::BtnNextClick);
    connect(findDialog_, &FindDialog::findNext, this, &TMemoForm::FindDialogFind);

    // Window-wide keys: they must also work while the text box has the focus.
    auto* f2 = new QShortcut(QKeySequence(Qt::Key_F2), this);
    f2->setContext(Qt::WindowShortcut);
    connect(f2, &QShortcut::activated, BtnLast, &QPushButton::click);
    auto* f3 = new QShortcut(QKeySequence(Qt::Key_F3), this);
    f3->setContext(Qt::WindowShortcut);
    connect(f3, &QShortcut::activated, BtnNext, &QPushButton::click);
}

TMemoForm::~TMemoForm() = default;

void TMemoForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!event->spontaneous())
        FormShow();
}

// Only the close box closes the reader: Esc would drop an edit in progress without a word.
void TMemoForm::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TMemoForm::closeEvent(QCloseEvent* event) {
    if (!confirmLeaving()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

bool TMemoForm::hasUnsavedChanges() const {
    return !RichEdit->isReadOnly() && (RichEdit->document()->isModified() || ChkEditDate->isChecked() ||
                                       ChkType->isChecked() || ChkUnit->isChecked());
}

// Before another law replaces the one being edited, or the reader closes: the user saves, drops the
// changes or stays. True when the reader may go on; after a save that failed it stays.
bool TMemoForm::confirmLeaving() {
    if (!hasUnsavedChanges())
        return true;
    switch (askYesNoCancel(this, QStringLiteral("法规已修改，是否保存？"), kPrompt)) {
    case Answer::Yes:
        BtnSaveClick();
        return !hasUnsavedChanges();
    case Answer::No:
        return true;
    case Answer::Cancel:
        break;
    }
    return false;
}

void TMemoForm::FormShow() {
    // The font first, on the empty text box: set after the text, it would have the whole text laid
    // out once more (the colours are the words' own and stay as they are either way).
    readFontSettings();
    applyTextFont();
    {
        BusyCursor busy;
        BtnSave->setEnabled(false);
        BtnEdit->setEnabled(true);

        if (QWidget* main = parentWidget() ? parentWidget()->window() : nullptr) {
            resize(main->width() - 40, main->height() - 40);
            if (QScreen* s = main->screen()) {
                QRect frame = frameGeometry();
                frame.moveCenter(s->availableGeometry().center());
                move(frame.topLeft());
            }
        }

        const QString title = trimBlanks(law_.title);
        EdtTitle->setText(title);
        setWindowTitle(title);
        setCurrentXh(law_.xh);
        showFavoriteCaption();
        setText(law_.content);
        // Every word of the first box red, then every word of the second blue.
        std::vector<SearchWordColour> words;
        for (const QString& w : keywordWords(ctx_.searchWord1))
            words.push_back({w, QColor(255, 0, 0)});
        for (const QString& w : keywordWords(ctx_.searchWord2))
            words.push_back({w, QColor(0, 0, 255)});
        colourSearchWords(*RichEdit->document(), words);
        StatusPanel0->setText(law_.date);
        StatusPanel1->setText(law_.unit);
    }
}

QString TMemoForm::statusText(int panel) const {
    return (panel == 0 ? StatusPanel0 : StatusPanel1)->text();
}

std::optional<int> TMemoForm::GetTypeCode() const {
    return readerTypeCode(CmbType->currentText());
}

QString TMemoForm::queryIniPath() const {
    return ctx_.programDir + QStringLiteral("Query.ini");
}

void TMemoForm::readFontSettings() {
    const platform::IniFile ini(queryIniPath());
    int size = ini.readInteger(kFontSection, QStringLiteral("FontSize"), kDefaultFontSize);
    if (size <= 0)
        size = kDefaultFontSize;
    textFont_ = QFont(ini.readString(kFontSection, QStringLiteral("FontName"), kDefaultFontName));
    textFont_.setPointSize(size);
    textColor_ = colorFromIni(ini.readInteger(kFontSection, QStringLiteral("FontColor"), 0));
}

void TMemoForm::writeFontSettings() {
    platform::IniFile ini(queryIniPath());
    int size = textFont_.pointSize();
    if (size <= 0)
        size = QFontInfo(textFont_).pointSize();
    ini.eraseSection(kFontSection);
    ini.writeInteger(kFontSection, QStringLiteral("FontSize"), size);
    ini.writeString(kFontSection, QStringLiteral("FontName"), textFont_.family());
    ini.writeInteger(kFontSection, QStringLiteral("FontColor"), colorToIni(textColor_));
}

// The font is the text box's default: the search-word colours stay on their characters.
void TMemoForm::applyTextFont() {
    RichEdit->setFont(textFont_);
    QPalette pal = RichEdit->palette();
    pal.setColor(QPalette::Text, textColor_);
    RichEdit->setPalette(pal);
}

void TMemoForm::setText(const QString& content) {
    RichEdit->clear();
    // New text takes the caret's format: a caret left in a coloured word would colour all of it.
    RichEdit->setCurrentCharFormat(QTextCharFormat());
    RichEdit->setPlainText(content);
}

void TMemoForm::setCurrentXh(qint64 xh) {
    currentXh_ = xh;
    if (ctx_.currentXh)
        *ctx_.currentXh = xh;
}

void TMemoForm::setCurrentFavorite(int favorite) {
    currentFavorite_ = favorite;
    if (ctx_.currentFavorite)
        *ctx_.currentFavorite = favorite;
}

void TMemoForm::showFavoriteCaption() {
    BtnAdd->setText(currentFavorite_ == 1 ? kRemoveFavorite : kAddFavorite);
}

// Both rows of the law change together: a failing statement leaves both as they were, and the
// caption still tells the truth.
void TMemoForm::BtnAddClick() {
    const bool add = trimBlanks(BtnAdd->text()) == kAddFavorite;
    try {
        setLawFavorite(dm_.ADOCon, currentXh_, add);
    } catch (const std::exception& e) {
        reportWriteError(e);
        return;
    }
    if (add) {
        BtnAdd->setText(kRemoveFavorite);
        showMessage(this, QStringLiteral("成功加入收藏夹，请在主界面我的收藏夹访问您收藏的法规！"), kPrompt);
    } else {
        BtnAdd->setText(kAddFavorite);
        showMessage(this, QStringLiteral("成功取消收藏，想加入收藏请重新点击按纽！"), kPrompt);
    }
}

void TMemoForm::Button3Click() {
    if (std::optional<FontChoice> chosen = chooseFont(this, dialogFont_)) {
        dialogFont_ = *chosen;
        textFont_ = chosen->font;
        textColor_ = chosen->color;
        applyTextFont();
    }
    writeFontSettings();
}

// The law as the reader shows it, through the print dialog or its preview.
void TMemoForm::Button4Click() {
    const QString title = trimBlanks(EdtTitle->text());
    QPrinter printer(QPrinter::HighResolution);
    // The print dialog proposes this name, its extension replaced by ".pdf", for printing to a file.
    printer.setDocName(safeFileName(title, QStringLiteral(".pdf")));
    const PrintChoice choice = choosePrint(this, printer);
    if (choice == PrintChoice::Cancel)
        return;
    const PrintedLaw law{title, StatusPanel0->text(), StatusPanel1->text(), RichEdit->document(), textFont_};
    if (choice == PrintChoice::Preview) {
        previewLaw(this, printer, law);
        return;
    }
    QString error;
    {
        BusyCursor busy;
        error = printLaw(printer, law);
    }
    if (!error.isEmpty())
        showMessage(this, error, kPrompt);
}

// The text box as it shows the law (its font, its text colour, the coloured search words), as a
// Rich Text Format file with the extension ".doc". The file is replaced in one step: a failure
// leaves the old file, or none, and never a part.
void TMemoForm::Button5Click() {
    const QString title = trimBlanks(EdtTitle->text());
    const std::optional<QString> path = chooseSaveFile(this, wordFileName(title), QStringLiteral("WORD文档|*.doc"));
    if (!path)
        return;
    QSaveFile file(*path);
    bool saved = false;
    {
        BusyCursor busy;
        platform::rtf::Document doc;
        doc.title = title;
        doc.runs =
            platform::rtf::runsOf(*RichEdit->document(), RichEdit->font(), RichEdit->palette().color(QPalette::Text));
        const QByteArray rtf = platform::rtf::write(doc);
        saved = file.open(QIODevice::WriteOnly) && file.write(rtf) == rtf.size() && file.commit();
    }
    if (!saved)
        showMessage(this, QStringLiteral("无法保存文件“%1”：%2").arg(*path, file.errorString()), kPrompt);
}

void TMemoForm::Button1Click() {
    // From the very start, so that a hit at position 0 is found too.
    findPos_ = 0;
    findDialog_->show();
    findDialog_->raise();
    findDialog_->activateWindow();
}

void TMemoForm::FindDialogFind() {
    const QString what = findDialog_->findText();
    if (what.isEmpty())
        return;
    const QString text = RichEdit->document()->toPlainText();
    const qsizetype hit = findPos_ <= text.size() ? text.indexOf(what, findPos_, Qt::CaseSensitive) : -1;
    QTextCursor cursor = RichEdit->textCursor();
    if (hit < 0) {
        cursor.clearSelection();
        RichEdit->setTextCursor(cursor);
        findPos_ = 0; // the next find starts again from the top
        showMessage(this, QStringLiteral("找不到") + what, QStringLiteral("提示信息"));
        return;
    }
    cursor.setPosition(static_cast<int>(hit));
    cursor.setPosition(static_cast<int>(hit + what.size()), QTextCursor::KeepAnchor);
    findPos_ = static_cast<int>(hit + what.size());
    RichEdit->setTextCursor(cursor);
    RichEdit->setFocus();
    RichEdit->ensureCursorVisible();
}

void TMemoForm::setEditing(bool editing) {
    RichEdit->setReadOnly(!editing);
    QPalette pal = RichEdit->palette();
    pal.setColor(QPalette::Base, editing ? QColor(240, 240, 220) : QColor(255, 255, 255));
    RichEdit->setPalette(pal);
    BtnEdit->setEnabled(!editing);
    BtnSave->setEnabled(editing);
    // Changes count from here: the search-word colouring is none.
    if (editing)
        RichEdit->document()->setModified(false);
    for (QWidget* w :
         {static_cast<QWidget*>(ChkEditDate), static_cast<QWidget*>(DDTEdit), static_cast<QWidget*>(ChkType),
          static_cast<QWidget*>(CmbType), static_cast<QWidget*>(ChkUnit), static_cast<QWidget*>(EdtUnit)})
        w->setVisible(editing);
}

void TMemoForm::BtnEditClick() {
    setEditing(true);
}

QString TMemoForm::textAsLines(const QString& plainText) {
    QList<QStringView> lines = QStringView(plainText).split(QLatin1Char('\n'));
    // A text that ends with a line break has no further, empty line: saving it again adds none.
    if (lines.back().isEmpty())
        lines.removeLast();
    QString out;
    out.reserve(plainText.size() + lines.size() + 2);
    for (const QStringView line : lines) {
        out += line;
        out += QLatin1String("\r\n");
    }
    return out;
}

// The date, category and issuing body, each only when its box is ticked.
void TMemoForm::applyEdits(data::Query& q) const {
    if (ChkEditDate->isChecked())
        q.setFieldValue(QStringLiteral("Date"), DDTEdit->date());
    if (ChkType->isChecked())
        if (const std::optional<int> code = GetTypeCode())
            q.setFieldValue(QStringLiteral("Type"), *code);
    if (ChkUnit->isChecked())
        q.setFieldValue(QStringLiteral("Unit"), trimBlanks(EdtUnit->text()));
}

// Both rows are written in one transaction: a failure (another program holding law.mdb longer than
// the write waits, too) leaves both tables as they were and the reader in editing with the text as
// typed.
void TMemoForm::BtnSaveClick() {
    const QString content = textAsLines(RichEdit->toPlainText());
    try {
        BusyCursor busy;
        saveMemoLaw(dm_, law_.xh, content, [this](data::Query& q) { applyEdits(q); });
    } catch (const std::exception& e) {
        reportWriteError(e);
        return;
    }
    setEditing(false);
    try {
        law_ = readMemoLaw(dm_, law_.xh);
    } catch (const std::exception& e) {
        // Saved; only the values shown could not be read back.
        law_.content = content;
        reportError(e.what());
    }
    showStoredValues();
}

// The status line and the edit value controls show the law as stored now, the boxes unticked: a
// value ticked for one law is never written into the next one or a later save.
void TMemoForm::showStoredValues() {
    StatusPanel0->setText(law_.date);
    StatusPanel1->setText(law_.unit);
    for (QCheckBox* box : {ChkEditDate, ChkType, ChkUnit})
        box->setChecked(false);
    if (law_.dateTime.isValid())
        DDTEdit->setDate(law_.dateTime.date());
    const qint64 type = law_.type;
    const QList<CategoryItem>& items = readerCategoryList();
    for (int i = 0; i < items.size(); ++i)
        if (items[i].code == type) {
            CmbType->setCurrentIndex(i);
            break;
        }
    EdtUnit->setText(trimBlanks(law_.unit));
}

// The law goes to the word processor line by line; what was inserted before a failure stays there.
// Line breaks of the text go as character 13, the word processor's paragraph break.
void TMemoForm::BtnWordEditClick() {
    const QChar cr(13);
    auto paragraphs = [cr](QString text) {
        return text.replace(QChar::ParagraphSeparator, cr).replace(QChar::LineSeparator, cr).replace(QChar(10), cr);
    };
    try {
        std::unique_ptr<WordBasic> word = createOleObject(QStringLiteral("Word.Basic"));
        word->FileNew();
        word->AppShow();
        word->Insert(QStringLiteral("法规标题") + EdtTitle->text() + cr);
        word->Insert(QStringLiteral("颁布日期") + StatusPanel0->text() + cr);
        word->Insert(QStringLiteral("颁布单位") + StatusPanel1->text() + cr);
        const QTextCursor cursor = RichEdit->textCursor();
        if (cursor.hasSelection()) {
            word->Insert(QStringLiteral("节选"));
            word->Insert(paragraphs(cursor.selectedText()) + cr);
        } else {
            word->Insert(paragraphs(RichEdit->toPlainText()) + cr);
        }
        word->Insert(StatusPanel1->text() + cr);
        word->Release();
    } catch (const std::exception&) {
        showMessage(this, QStringLiteral("没有安装Word,无法导出文件!"), kPrompt);
    }
}

void TMemoForm::BtnLastClick() {
    step(-1);
}

void TMemoForm::BtnNextClick() {
    step(+1);
}

void TMemoForm::step(int delta) {
    const int rows = list_.rowCount();
    if (rows <= 0 || !confirmLeaving())
        return;
    const int row = std::clamp(row_ + delta, 0, rows - 1);
    try {
        law_ = readMemoLaw(dm_, list_.xhAt(row));
    } catch (const std::exception& e) {
        reportError(e.what());
        return;
    }
    row_ = row;
    setCurrentFavorite(law_.favorite);
    const QString title = law_.title;
    EdtTitle->setText(title);
    setWindowTitle(trimBlanks(title));
    setCurrentXh(law_.xh);
    showFavoriteCaption();
    setText(law_.content);
    // The typed text was saved or dropped above: the law now shown is read, not edited.
    setEditing(false);
    showStoredValues();
}

// Statement errors end the command with the error's text, as the application's error report does,
// after a Chinese word of what failed.
void TMemoForm::reportError(const char* what) {
    showMessage(this, QStringLiteral("数据库操作失败：") + QString::fromUtf8(what),
                QApplication::applicationDisplayName());
}

// A write that found law.mdb held by another program after waiting says so in words of its own.
void TMemoForm::reportWriteError(const std::exception& e) {
    if (const auto* db = dynamic_cast<const data::DbError*>(&e); db && db->busy())
        showMessage(this, QString::fromUtf8(kDatabaseBusy), kPrompt);
    else
        reportError(e.what());
}

} // namespace law::reader
