#pragma once

#include <QMainWindow>
#include <functional>
#include <memory>

class QAction;
class QToolBar;
class QToolButton;

namespace law {
namespace data {
class TDMSys;
}
class StatusPanelBar;
class TitleListView;
class TFullTextBuild;

// How the main window starts: the program folder (with its trailing separator) and the pause
// that keeps the splash window up.
struct StartupOptions {
    QString dir; // where law.mdb, Setup.ini and Query.ini are; empty: the folder of the executable
    int waitMs = 1000;
    QString exeDir = {}; // where the help is; empty: `dir` when given, else the folder of the executable
};

// The main window: the band bar with the category toolbar, the title list, the status bar and the
// menu "系统功能".
class TMainForm : public QMainWindow {
    Q_OBJECT
public:
    explicit TMainForm(StartupOptions options = {}, QWidget* parent = nullptr);
    ~TMainForm() override;

    // Lists every law of the type code (decimal text), newest first; returns at once.
    void viewdata(const QString& code);
    void ClearSearchWords();
    // Opens the selected law in the reader; nothing when the list is empty or no row is selected.
    void listviewDblClick();
    // Font size from Setup.ini and the column widths; on show and on every resize.
    void FormShow();

    // Brings the full-text index of law.mdb up to date in the background (builds it when the file
    // has none), its progress in the status bar.
    void startFullTextBuild();

    // The database could not be opened: the program ends instead of showing the window.
    bool terminateRequested() const { return terminate_; }
    const QString& programDir() const { return dir_; }
    data::TDMSys& dataModule() const { return *dm_; }

    // What a double-click on a law does with its record number (the reader window).
    using OpenReader = std::function<void(qint64 xh)>;
    void setOpenReader(OpenReader f) { openReader_ = std::move(f); }

    // Toolbar and menu handlers.
    void TbtnRDClick();
    void tBtnXZClick();
    void tbtnBWClick();
    void tBtnDFClick();
    void TBTNSFClick();
    void tBtnWSClick();
    void ToolButton3Click();
    void ToolButton4Click();
    void ToolButton5Click();
    void ToolButton6Click();
    void ToolButton7Click();
    void ToolButton1Click();
    void ToolButton8Click();
    void N2Click();
    void N3Click();
    void N7Click();
    void N6Click();

    TitleListView* listview = nullptr;
    StatusPanelBar* StatusBar = nullptr;
    QToolBar* ToolBar1 = nullptr;
    QToolButton* TbtnRD = nullptr;
    QToolButton* tBtnXZ = nullptr;
    QToolButton* tbtnBW = nullptr;
    QToolButton* tBtnDF = nullptr;
    QToolButton* TBTNSF = nullptr;
    QToolButton* tBtnWS = nullptr;
    QToolButton* ToolButton3 = nullptr;
    QToolButton* ToolButton4 = nullptr;
    QToolButton* ToolButton5 = nullptr;
    QToolButton* ToolButton6 = nullptr;
    QToolButton* ToolButton7 = nullptr;
    QToolButton* ToolButton8 = nullptr;
    QToolButton* ToolButton1 = nullptr;
    QAction* N2 = nullptr;
    QAction* N3 = nullptr;
    QAction* N7 = nullptr;
    QAction* N6 = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate(int waitMs);
    void buildWindow();
    QToolButton* addButton(const char* name, const char* caption, int image);
    void applyColumnWidths();
    void setListFontSize(int size);

    QString dir_;
    QString exeDir_;
    std::unique_ptr<data::TDMSys> dm_;
    std::unique_ptr<TFullTextBuild> fullTextBuild_;
    bool terminate_ = false;
    OpenReader openReader_;
};

// The main window, while it exists.
extern TMainForm* MainForm;

// Program start: the application's title, icon and desktop name, and Qt's own texts in Chinese.
void initApplication();

} // namespace law
