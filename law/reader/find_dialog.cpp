/*
 * Builds the modeless find box: a text field with a label buddy, a default "find next" button and
 * a cancel button that closes the dialog. The dialog does no searching. Pressing "find next", or
 * Enter because that button is the default, only emits findNext. The owner then reads findText()
 * and searches.
 */
#include "law/reader/find_dialog.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace law::reader {

FindDialog::FindDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("查找"));
    setModal(false);
    auto* label = new QLabel(QStringLiteral("查找内容(&N):"), this);
    edit_ = new QLineEdit(this);
    label->setBuddy(edit_);
    findNext_ = new QPushButton(QStringLiteral("查找下一个(&F)"), this);
    findNext_->setDefault(true);
    // It starts disabled because the field is empty. The textChanged handler keeps it enabled only
    // while there is text, and setFindText triggers that handler too.
    findNext_->setEnabled(false);
    auto* cancel = new QPushButton(QStringLiteral("取消"), this);

    auto* grid = new QGridLayout(this);
    grid->addWidget(label, 0, 0);
    grid->addWidget(edit_, 0, 1);
    grid->addWidget(findNext_, 0, 2);
    grid->addWidget(cancel, 1, 2);
    grid->setColumnMinimumWidth(1, 200);

    connect(edit_, &QLineEdit::textChanged, this, [this](const QString& t) { findNext_->setEnabled(!t.isEmpty()); });
    connect(findNext_, &QPushButton::clicked, this, &FindDialog::findNext);
    connect(cancel, &QPushButton::clicked, this, &QDialog::close);
}

QString FindDialog::findText() const {
    return edit_->text();
}

void FindDialog::setFindText(const QString& text) {
    edit_->setText(text);
}

} // namespace law::reader
