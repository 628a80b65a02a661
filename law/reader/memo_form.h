#pragma once

#include "law/reader/memo_law.h"
#include "law/reader/reader_context.h"
#include "law/reader/reader_prompts.h"

#include <QColor>
#include <QDialog>
#include <QFont>
#include <exception>
#include <optional>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QStatusBar;
class QTextEdit;

namespace law::data {
class TDMSys;
class Query;
} // namespace law::data

namespace law::reader {

class FindDialog;

// What the main window's double-click does with row `row` of its list: loads the law, sets
// CurrentFavorite, shows the reader modally and frees it when it closes. Statement errors are thrown
// (data::DbError) before the reader opens.
void openLawInReader(QWidget* parent, data::TDMSys& dm, const LawListAccess& list, int row, const ReaderContext& ctx);

// The law reader. Reads the law of `row` (data::DbError when that fails) and shows it when the
// window is shown; `ADOQMemo` is closed again. Steps move along `list` without touching the list's
// own selection.
class TMemoForm : public QDialog {
    Q_OBJECT
public:
    TMemoForm(QWidget* parent, data::TDMSys& dm, const LawListAccess& list, int row, ReaderContext ctx);
    ~TMemoForm() override;

    // Handlers, named after control and event.
    void FormShow();
    void Button3Click();     // "字体设置"
    void Button4Click();     // "打印文本"
    void Button5Click();     // "保存WORD"
    void BtnAddClick();      // "加入收藏" / "取消收藏"
    void BtnWordEditClick(); // "在WORD编辑"
    void BtnEditClick();     // "编  辑" and "错误反馈"
    void BtnSaveClick();     // "保  存 "
    void Button1Click();     // "内容查找"
    void BtnLastClick();     // "上一条"
    void BtnNextClick();     // "下一条"
    void FindDialogFind();

    // The law shown and the list row it came from.
    qint64 currentXh() const { return currentXh_; }
    int currentFavorite() const { return currentFavorite_; }
    int currentRow() const { return row_; }
    // Where the next find-next starts, in text-box positions.
    int findPos() const { return findPos_; }

    // The text box's font and colour (from Query.ini, or the font dialog).
    const QFont& textFont() const { return textFont_; }
    QColor textColor() const { return textColor_; }
    QString statusText(int panel) const;
    // In editing with a typed change or a ticked value box that no save has written yet.
    bool hasUnsavedChanges() const;
    FindDialog* findDialog() const { return findDialog_; }

    // Type code of the category list's current entry; none when the entry has no code.
    std::optional<int> GetTypeCode() const;

    QLineEdit* const EdtTitle;
    QTextEdit* const RichEdit;
    QPushButton* const Button3;     // "字体设置"
    QPushButton* const Button4;     // "打印文本"
    QPushButton* const Button5;     // "保存WORD"
    QPushButton* const BtnAdd;      // "加入收藏" / "取消收藏"
    QPushButton* const BtnWordEdit; // "在WORD编辑"
    QPushButton* const Button1;     // "内容查找"
    QPushButton* const BtnLast;     // "上一条"
    QPushButton* const BtnNext;     // "下一条"
    QPushButton* const BtnError;    // "错误反馈"
    QPushButton* const BtnEdit;     // "编  辑"
    QPushButton* const BtnSave;     // "保  存 "
    QStatusBar* const StatusBar;
    QLabel* const StatusPanel0; // date, 150 pixels
    QLabel* const StatusPanel1; // issuing body
    // Edit value controls, hidden until editing.
    QCheckBox* const ChkEditDate;
    QDateEdit* const DDTEdit;
    QCheckBox* const ChkType;
    QComboBox* const CmbType;
    QCheckBox* const ChkUnit;
    QLineEdit* const EdtUnit;

    // The text as saved: each line followed by CR LF, the last one too.
    static QString textAsLines(const QString& plainText);

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QString queryIniPath() const;
    void readFontSettings();
    void writeFontSettings();
    void applyTextFont();
    void setText(const QString& content);
    void setCurrentXh(qint64 xh);
    void setCurrentFavorite(int favorite);
    void showFavoriteCaption();
    void step(int delta);
    void reportError(const char* what);
    void reportWriteError(const std::exception& e);
    void setEditing(bool editing);
    bool confirmLeaving();
    void showStoredValues();
    void applyEdits(data::Query& q) const;

    data::TDMSys& dm_;
    const LawListAccess& list_;
    int row_;
    MemoLaw law_;
    ReaderContext ctx_;
    qint64 currentXh_ = 0;
    int currentFavorite_ = 0;
    int findPos_ = 0;
    QFont textFont_;
    QColor textColor_;
    FontChoice dialogFont_; // the font dialog starts from its own last font
    FindDialog* findDialog_;
};

} // namespace law::reader
