#pragma once

// A one-line notice in the conversation: centred grey text on white inside a light grey frame,
// cut with "..." when it is too long. Stands for an embedded object this component cannot show.

#include <QString>
#include <QWidget>

#include <string>

namespace quillex {

class CNoticeBox : public QWidget {
public:
    // The default text, until SetText gives another.
    static QString DefaultText() { return QStringLiteral("无法识别的对象"); }

    explicit CNoticeBox(QWidget* parent = nullptr);

    // A non-empty text (system code page) replaces the shown one; the box is repainted either way.
    void SetText(const char* text);
    const QString& Text() const { return m_text; }
    // The line as drawn in a rectangle of this width: the whole text, or its head and "...".
    QString ShownText(int width) const;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QString m_text = DefaultText();
};

} // namespace quillex
