#include "law/app/main_form.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <gtest/gtest.h>

// Whatever the system's language (the tests run in English, "C"), Qt's own buttons and dialogs
// speak Chinese after the start-up, and the desktop knows the program by its entry's name.
TEST(StartUp, QtsOwnDialogsAreChineseAndTheDesktopNameIsTheEntrys) {
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    law::initApplication();
    EXPECT_EQ(QGuiApplication::desktopFileName(), "cn.lexora.law");
    QDialogButtonBox box(QDialogButtonBox::Yes | QDialogButtonBox::No | QDialogButtonBox::Cancel |
                         QDialogButtonBox::Save);
    QStringList texts;
    for (const auto which :
         {QDialogButtonBox::Yes, QDialogButtonBox::No, QDialogButtonBox::Cancel, QDialogButtonBox::Save})
        texts << box.button(which)->text().remove('&');
    EXPECT_EQ(texts, QStringList({"是(Y)", "否(N)", "取消", "保存"})) << texts.join('|').toStdString();
}
