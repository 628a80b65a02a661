#pragma once

#include <QDialog>
#include <functional>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace law {

// The title list's font size in points, 8 to 16: a size outside (a hand-edited Setup.ini) is held
// to the nearer end, so that the list stays readable.
int clampListFontSize(int size);

// The settings window: the title list's font size and the update server's address, kept in
// Setup.ini. A change of the size is tried out on the list at once; only "保存并退出" writes.
class TSetForm : public QDialog {
    Q_OBJECT
public:
    // `dir`: the folder of Setup.ini, with its trailing separator. `previewFont` sets the list's
    // font size.
    TSetForm(const QString& dir, std::function<void(int)> previewFont, QWidget* parent = nullptr);
    ~TSetForm() override;

    void SpEditFontChange();
    void edtIPEnter();
    void BtnExitClick();

    QGroupBox* GroupBox1 = nullptr;
    QLabel* Label1 = nullptr;
    QSpinBox* SpEditFont = nullptr;
    QLabel* Label2 = nullptr;
    QLineEdit* edtIP = nullptr;
    QPushButton* BtnExit = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate();

    QString iniPath_;
    std::function<void(int)> previewFont_;
};

} // namespace law
