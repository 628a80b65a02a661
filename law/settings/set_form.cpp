/*
 * Settings dialog for the FormSet section of Setup.ini in the given directory, holding the list
 * font size and the update server. Values are loaded before the spin box is connected. Each spin
 * change is passed at once to the preview callback. The file is written only by the save button,
 * so closing the dialog any other way leaves it unchanged.
 */
#include "law/settings/set_form.h"

#include "law/app/maker.h"
#include "platform/ini/ini_file.h"

#include <QEvent>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <algorithm>

namespace law {
namespace {

const QString kSection = QStringLiteral("FormSet");
const QString kFontKey = QStringLiteral("ListFontSize");
const QString kIpKey = QStringLiteral("ip");

constexpr int kMinListFontSize = 8;
constexpr int kMaxListFontSize = 16;

} // namespace

// For example, 20 becomes 16 and 3 becomes 8, which is the same range the spin box accepts.
int clampListFontSize(int size) {
    return std::clamp(size, kMinListFontSize, kMaxListFontSize);
}

TSetForm::TSetForm(const QString& dir, std::function<void(int)> previewFont, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      iniPath_(dir + QStringLiteral("Setup.ini")), previewFont_(std::move(previewFont)) {
    setObjectName(QStringLiteral("SetForm"));
    setWindowTitle(QStringLiteral("应用程序设置"));
    setFixedSize(345, 183);
    if (const QScreen* s = QGuiApplication::primaryScreen())
        move(s->availableGeometry().center() - rect().center());

    GroupBox1 = new QGroupBox(QStringLiteral("设置"), this);
    GroupBox1->setGeometry(8, 6, 329, 122);
    Label1 = new QLabel(QStringLiteral("法规列表框字体大小："), GroupBox1);
    Label1->setGeometry(14, 30, 150, 22);
    SpEditFont = new QSpinBox(GroupBox1);
    SpEditFont->setObjectName(QStringLiteral("SpEditFont"));
    SpEditFont->setRange(kMinListFontSize, kMaxListFontSize);
    SpEditFont->setGeometry(170, 28, 60, 24);
    Label2 = new QLabel(QStringLiteral("更新服务器:"), GroupBox1);
    Label2->setGeometry(14, 72, 90, 22);
    edtIP = new QLineEdit(GroupBox1);
    edtIP->setObjectName(QStringLiteral("edtIP"));
    edtIP->setGeometry(104, 70, 210, 24);
    edtIP->setToolTip(
        QStringLiteral("在此填入域名或IP地址,如果不是确认无误,请不要改动此IP,否则可能无法联上更新服务器"));
    // The dialog filters the line edit's events so that gaining focus can clear the placeholder
    // text.
    edtIP->installEventFilter(this);
    BtnExit = new QPushButton(QStringLiteral("保存并退出"), this);
    BtnExit->setObjectName(QStringLiteral("BtnExit"));
    BtnExit->setGeometry(236, 140, 100, 28);
    // With auto-default off, pressing Enter in the line edit does not press this button and save.
    BtnExit->setAutoDefault(false);

    // Loading happens before the valueChanged connection, so setting the stored size does not
    // trigger a preview.
    FormCreate();
    connect(SpEditFont, &QSpinBox::valueChanged, this, &TSetForm::SpEditFontChange);
    connect(BtnExit, &QPushButton::clicked, this, &TSetForm::BtnExitClick);
}

TSetForm::~TSetForm() = default;

void TSetForm::FormCreate() {
    const platform::IniFile ini(iniPath_);
    // A missing key gives 10, and a stored value outside 8 to 16 is clamped.
    SpEditFont->setValue(clampListFontSize(ini.readInteger(kSection, kFontKey, 10)));
    edtIP->setText(ini.readString(kSection, kIpKey, QString::fromUtf8(maker::kUpdateServer)));
}

void TSetForm::SpEditFontChange() {
    if (previewFont_)
        previewFont_(SpEditFont->value());
}

void TSetForm::edtIPEnter() {
    // Only the exact placeholder text is cleared; any address the user typed stays.
    if (edtIP->text() == QStringLiteral("在此填入IP或者域名"))
        edtIP->clear();
}

void TSetForm::BtnExitClick() {
    platform::IniFile ini(iniPath_);
    // Erasing the section first removes any other keys it held, so only these two are left
    // afterwards.
    ini.eraseSection(kSection);
    ini.writeInteger(kSection, kFontKey, SpEditFont->value());
    ini.writeString(kSection, kIpKey, edtIP->text());
    close();
}

bool TSetForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == edtIP && event->type() == QEvent::FocusIn)
        edtIPEnter();
    // The base result is returned, so the focus event still reaches the line edit as usual.
    return QDialog::eventFilter(watched, event);
}

} // namespace law
