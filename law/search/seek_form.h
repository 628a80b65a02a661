#pragma once

#include "law/search/seek_sql.h"

#include <QPointer>
#include <QWidget>
#include <functional>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QGroupBox;
class QLineEdit;
class QPushButton;

namespace law {
namespace data {
class TDMSys;
}
class StatusPanelBar;
class TitleListView;
class TMainForm;
class TTxtSeek;

// What the search window works on: the data module, the main window's list and status bar, and
// the program folder that holds Query.ini (with its trailing separator).
struct SeekContext {
    data::TDMSys* dm = nullptr;
    TitleListView* listview = nullptr;
    StatusPanelBar* statusBar = nullptr;
    QString programDir;
    std::function<void()> clearSearchWords;
};

// "法律查询": the modeless search window. Title search and search within results replace the main
// list through the title-list loader; the full-text search runs a TTxtSeek. Freed when it closes;
// its inputs live on in Query.ini, section FormSetting.
class TSeekForm : public QWidget {
    Q_OBJECT
public:
    TSeekForm(SeekContext context, QWidget* parent = nullptr);
    ~TSeekForm() override;

    // The toolbar's "法律查询" after ClearSearchWords: another window each time, shown without
    // blocking the main window.
    static TSeekForm* openNew(TMainForm* main);

    // How long a title search keeps the window before it closes.
    void setTitleSearchWaitMs(int ms) { titleSearchWaitMs_ = ms; }

    void FormCreate();
    void FormShow();
    void FormClose();
    void BtnyesClick();
    void Button2Click();
    void BtnTextClick();
    void BtnSuspClick();
    void Button1Click();
    void BtnCloseClick();
    void EdtTitleKeyPress();
    void EdtTitleEnter(QLineEdit* box);
    void EdtcontentChange();

    // The type code of the chosen category; none when no item is chosen.
    std::optional<int> GetTypeCode() const;
    // The condition controls as they stand.
    SeekConditions conditions() const;

    QGroupBox* GroupBox1 = nullptr;
    QCheckBox* CKTitle = nullptr;
    QLineEdit* EdtTitle = nullptr;
    QCheckBox* CKDate = nullptr;
    QDateEdit* DPBegin = nullptr;
    QDateEdit* DPEnd = nullptr;
    QCheckBox* ChkUnit = nullptr;
    QLineEdit* EdtUnit = nullptr;
    QCheckBox* ChkType = nullptr;
    QComboBox* CmbType = nullptr;
    QPushButton* Btnyes = nullptr;
    QPushButton* Button2 = nullptr;
    QPushButton* BtnClose = nullptr;
    QLineEdit* Edtcontent = nullptr;
    QLineEdit* EdtKey = nullptr;
    QCheckBox* ChkIf = nullptr;
    QPushButton* BtnText = nullptr;
    QPushButton* BtnSusp = nullptr;
    QPushButton* Button1 = nullptr;
    QLineEdit* EdtSum = nullptr;
    QLineEdit* Edit1 = nullptr;
    QLineEdit* Edit2 = nullptr;

    // The last full-text worker started here; null once it has ended.
    QPointer<TTxtSeek> SeekThread;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildWindow();
    void RunTitleSearch();
    QString iniPath() const;

    SeekContext ctx_;
    bool shown_ = false;
    int titleSearchWaitMs_ = 1000;
};

} // namespace law
