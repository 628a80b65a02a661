#pragma once

#include <QDialog>

class QLabel;
class QPropertyAnimation;

namespace law {
class ClickLabel;

// The about window: the about picture with the maker's web and mail addresses over it. A click
// on the picture closes it; the fade-in takes a second.
class TAboutfrm : public QDialog {
    Q_OBJECT
public:
    explicit TAboutfrm(QWidget* parent = nullptr);
    ~TAboutfrm() override;

    void Image1Click();
    void Label1Click();
    void Label2Click();
    void FormShow();

    // The opacity the window fades to.
    static constexpr double kOpacity = 180.0 / 255.0;
    static constexpr int kFadeMs = 1000;

    ClickLabel* Image1 = nullptr;
    ClickLabel* Label1 = nullptr;
    ClickLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QPropertyAnimation* fade = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
};

} // namespace law
