#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;

namespace law::reader {

// The modeless find dialog beside the reader: a find text and "find next". It stays open until the
// user closes it.
class FindDialog : public QDialog {
    Q_OBJECT
public:
    explicit FindDialog(QWidget* parent);

    QString findText() const;
    void setFindText(const QString& text);
    QPushButton* findNextButton() const { return findNext_; }

signals:
    void findNext();

private:
    QLineEdit* edit_;
    QPushButton* findNext_;
};

} // namespace law::reader
