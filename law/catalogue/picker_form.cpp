/*
 * Builds the modal window for one picker from the catalogue's buttons. Each button is placed at a
 * fixed rectangle computed from its row and column. A click hands that button's code to the
 * callback and then accepts the window. The window is centred on the screen's available area.
 */
#include "law/catalogue/picker_form.h"

#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>

namespace law {
namespace {

constexpr int kTop = 8;
constexpr int kRowPitch = 32;
constexpr int kButtonHeight = 25;
constexpr int kNarrow = 73;
constexpr int kWide = 161;

// Rows start 8 from the top and step 32, so row 3 starts at y = 72. Local buttons step 88 across,
// so column 2 sits at x = 184.
QRect buttonRect(Picker picker, int row, int column) {
    const int y = kTop + (row - 1) * kRowPitch;
    if (picker == Picker::Local)
        return {8 + column * 88, y, kNarrow, kButtonHeight};
    // Ministries: rows 1-9 hold four narrow buttons around a wide one in the middle,
    // rows 10-13 three wide buttons, row 14 one narrow button.
    static constexpr int fiveX[] = {8, 96, 184, 360, 448};
    static constexpr int threeX[] = {8, 184, 360};
    // The column indexes fiveX or threeX, so a ministry row 1-9 needs a column from 0 to 4, and
    // rows 10-13 a column from 0 to 2.
    if (row <= 9)
        return {fiveX[column], y, column == 2 ? kWide : kNarrow, kButtonHeight};
    if (row <= 13)
        return {threeX[column], y, kWide, kButtonHeight};
    return {8, y, kNarrow, kButtonHeight};
}

} // namespace

CategoryPickerForm::CategoryPickerForm(QWidget* parent, ViewData viewdata, Picker picker, const QString& caption,
                                       QSize clientSize)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      viewdata_(std::move(viewdata)) {
    setWindowTitle(caption);
    setFixedSize(clientSize);
    // With a parent, the window takes the parent's window colour and fills its background with it;
    // without one it keeps its own palette.
    if (parent) {
        QPalette pal = palette();
        pal.setColor(QPalette::Window, parent->palette().color(QPalette::Window));
        setPalette(pal);
        setAutoFillBackground(true);
    }

    for (const PickerButton& b : pickerButtons(picker)) {
        auto* button = new QPushButton(b.caption, this);
        button->setFlat(true);
        button->setAutoDefault(false);
        button->setFocusPolicy(Qt::NoFocus);
        button->setGeometry(buttonRect(picker, b.row, b.column));
        // The code is copied into the lambda, so each button reports its own code after the loop
        // ends.
        const int code = b.code;
        connect(button, &QPushButton::clicked, this, [this, code] { buttonClick(code); });
    }

    // Centred on the screen, not on the main window.
    if (QScreen* s = parent ? parent->screen() : QGuiApplication::primaryScreen()) {
        const QRect area = s->availableGeometry();
        // Example: a 443×243 window on an area centred at (960, 520) gets its top-left at (739,
        // 399).
        move(area.center() - QPoint(clientSize.width() / 2, clientSize.height() / 2));
    }
}

void CategoryPickerForm::buttonClick(int code) {
    // An empty callback only closes the window.
    if (viewdata_)
        viewdata_(QString::number(code));
    accept();
}

} // namespace law
