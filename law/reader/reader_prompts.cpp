/*
 * Each prompt first checks its own handler, a function-local static std::function. When that
 * handler is set, the call is passed to it. When it is empty, a modal Qt dialog is built on the
 * stack, run with exec and read after it closes. Each set function swaps in the new handler with
 * std::exchange and returns the old one, so a caller can put it back. The font prompt uses
 * FontColorDialog, which places a QFontDialog inside it as a plain child widget and adds a colour
 * box below.
 */
#include "law/reader/reader_prompts.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFontDialog>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QVBoxLayout>
#include <utility>

namespace law::reader {

namespace {

// The handler is created empty on first use, and an empty handler means the real dialog is shown.
MessageHandler& messageHandler() {
    static MessageHandler handler;
    return handler;
}

QuestionHandler& questionHandler() {
    static QuestionHandler handler;
    return handler;
}

FontDialogHandler& fontDialogHandler() {
    static FontDialogHandler handler;
    return handler;
}

SaveDialogHandler& saveDialogHandler() {
    static SaveDialogHandler handler;
    return handler;
}

// The font dialog with the colour box of the system's font dialog: sixteen named colours.
class FontColorDialog : public QDialog {
public:
    // The dialog owns both child widgets through Qt parenting, and choice reads from both after
    // exec.
    FontColorDialog(QWidget* parent, const FontChoice& initial) : QDialog(parent) {
        setWindowTitle(QStringLiteral("字体"));
        fonts_ = new QFontDialog(this);
        // Without its own buttons and without the native dialog, the font dialog can sit inside
        // this one; the next line makes it a child widget instead of a separate window.
        fonts_->setOptions(QFontDialog::NoButtons | QFontDialog::DontUseNativeDialog);
        fonts_->setWindowFlags(Qt::Widget);
        fonts_->setCurrentFont(initial.font);

        colors_ = new QComboBox(this);
        static const struct {
            const char* name;
            QRgb rgb;
        } kColors[] = {{"黑色", 0x000000},   {"褐红色", 0x800000}, {"绿色", 0x008000},   {"橄榄色", 0x808000},
                       {"深蓝色", 0x000080}, {"紫色", 0x800080},   {"深青色", 0x008080}, {"灰色", 0x808080},
                       {"银色", 0xC0C0C0},   {"红色", 0xFF0000},   {"酸橙色", 0x00FF00}, {"黄色", 0xFFFF00},
                       {"蓝色", 0x0000FF},   {"紫红色", 0xFF00FF}, {"水绿色", 0x00FFFF}, {"白色", 0xFFFFFF}};
        // Each item carries its QColor as item data, so findData below matches the initial colour
        // exactly.
        for (const auto& c : kColors)
            addColor(QString::fromUtf8(c.name), QColor(c.rgb));
        // A colour not among the sixteen is added as one more item and selected. For example, an
        // initial colour of (1, 2, 3) becomes item index 16.
        int at = colors_->findData(initial.color);
        if (at < 0) {
            addColor(QStringLiteral("自定义"), initial.color);
            at = colors_->count() - 1;
        }
        colors_->setCurrentIndex(at);

        auto* colorLabel = new QLabel(QStringLiteral("颜色(&C):"), this);
        colorLabel->setBuddy(colors_);
        auto* colorRow = new QHBoxLayout;
        colorRow->addWidget(colorLabel);
        colorRow->addWidget(colors_);
        colorRow->addStretch(1);

        auto* buttons = new QDialogButtonBox(this);
        buttons->addButton(QStringLiteral("确定"), QDialogButtonBox::AcceptRole);
        buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
        connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

        auto* layout = new QVBoxLayout(this);
        layout->addWidget(fonts_, 1);
        layout->addLayout(colorRow);
        layout->addWidget(buttons);
    }

    // The colour comes from the selected item's data, not from its name.
    FontChoice choice() const { return {fonts_->currentFont(), colors_->currentData().value<QColor>()}; }

private:
    void addColor(const QString& name, const QColor& color) {
        // A 16 by 12 pixmap filled with the colour is used as the item's icon.
        QPixmap swatch(16, 12);
        swatch.fill(color);
        colors_->addItem(QIcon(swatch), name, color);
    }

    QFontDialog* fonts_;
    QComboBox* colors_;
};

} // namespace

void showMessage(QWidget* parent, const QString& text, const QString& caption) {
    if (messageHandler()) {
        messageHandler()(parent, text, caption);
        return;
    }
    QMessageBox box(QMessageBox::Information, caption, text, QMessageBox::Ok, parent);
    box.exec();
}

MessageHandler setMessageHandler(MessageHandler handler) {
    // Returns the handler that was replaced; passing an empty handler brings back the message box.
    return std::exchange(messageHandler(), std::move(handler));
}

Answer askYesNoCancel(QWidget* parent, const QString& text, const QString& caption) {
    if (questionHandler())
        return questionHandler()(parent, text, caption);
    QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
                    parent);
    // Enter answers Yes and Escape answers Cancel.
    box.setDefaultButton(QMessageBox::Yes);
    box.setEscapeButton(QMessageBox::Cancel);
    switch (box.exec()) {
    case QMessageBox::Yes:
        return Answer::Yes;
    case QMessageBox::No:
        return Answer::No;
    // Any other result, such as closing the window, is counted as Cancel.
    default:
        return Answer::Cancel;
    }
}

QuestionHandler setQuestionHandler(QuestionHandler handler) {
    return std::exchange(questionHandler(), std::move(handler));
}

std::optional<FontChoice> chooseFont(QWidget* parent, const FontChoice& initial) {
    if (fontDialogHandler())
        return fontDialogHandler()(parent, initial);
    FontColorDialog dialog(parent, initial);
    // The choice is read only after the user accepts; a cancel returns nullopt without reading the
    // widgets.
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.choice();
}

FontDialogHandler setFontDialogHandler(FontDialogHandler handler) {
    return std::exchange(fontDialogHandler(), std::move(handler));
}

std::optional<QString> chooseSaveFile(QWidget* parent, const QString& fileName, const QString& filter) {
    if (saveDialogHandler())
        return saveDialogHandler()(parent, fileName, filter);
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // With this option, picking an existing file returns it without asking first.
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    // "description|mask" as the dialog writes it: "description (mask)".
    const qsizetype bar = filter.indexOf(QLatin1Char('|'));
    // For example, "Text|*.txt" becomes "Text (*.txt)". A filter with no bar is passed on
    // unchanged.
    dialog.setNameFilter(bar < 0 ? filter : filter.left(bar) + QStringLiteral(" (") + filter.mid(bar + 1) + u')');
    dialog.selectFile(fileName);
    // An accepted dialog with no selected file is treated like a cancel.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().first();
}

SaveDialogHandler setSaveDialogHandler(SaveDialogHandler handler) {
    return std::exchange(saveDialogHandler(), std::move(handler));
}

} // namespace law::reader
