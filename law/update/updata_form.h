#pragma once

#include "law/update/r_grid.h"

#include <QDialog>
#include <atomic>
#include <functional>

class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;

namespace law {
namespace data {
class Connection;
}

// The update window "数据更新服务": laws from the update server or from an update package, previewed
// in the grid and added to law.mdb.
class TUpdatafrm : public QDialog {
    Q_OBJECT
public:
    // `connection` is law.mdb's connection; the window's work runs on connections of its own made
    // with its connection string.
    explicit TUpdatafrm(data::Connection& connection, QWidget* parent = nullptr);
    ~TUpdatafrm() override;

    void FormCreate();
    void BtnSQLClick();
    void Button3Click();
    void Button1Click();
    void Button2Click();

    // True while a package is previewed or merged: the window paints and takes one request, to close,
    // which stops the work (nothing of a stopped merge stays) and then closes the window.
    bool merging() const { return merging_; }

    QGroupBox* frame = nullptr;
    QRadioButton* rbinter = nullptr;
    QLineEdit* edtip = nullptr;
    QPushButton* BtnSQL = nullptr;
    QRadioButton* RBLocat = nullptr;
    QLineEdit* Edit1 = nullptr;
    QPushButton* Button3 = nullptr;
    RGrid* RGrid1 = nullptr;
    QLabel* lbinfo = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* Button2 = nullptr;
    QProgressBar* pb1 = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void buildWindow();
    void mergePackageFile(const QString& path);
    void stopWorker();
    enum class WorkEnd { Done, Failed, Cancelled };
    // Runs `work` on a thread of its own (busy cursor, moving progress bar, the choices and "更   新"
    // disabled) until it ends or a close of the window stops it. `error` gets a failure's text.
    WorkEnd runPackageWork(const std::function<void(const std::function<bool()>& stop)>& work, QString& error);
    // While package work runs, a request to close stops it and is carried out when it has stopped
    // (true); false when no package work runs.
    bool closeAfterPackageWork();

    data::Connection& con_;
    bool merging_ = false;
    std::atomic<bool> cancel_{false};
    bool closeAfterWork_ = false;
};

// The message of a merge that has added `added` laws and left `kept` that law.mdb had.
QString mergedText(int64_t added, int64_t kept);

// Opens the update window modally over `parent`; it is freed when it closes.
void openUpdateWindow(data::Connection& connection, QWidget* parent);

} // namespace law
