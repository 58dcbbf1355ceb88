/*
 * Fixed-size, stay-on-top About dialog whose OK button closes it as accepted. Its destructor
 * clears the global AboutDialog only when that global points at this instance.
 */
#include "mainwindow/about.h"

#include "ui_about.h"

#include <QPushButton>

TAboutDialog* AboutDialog = nullptr;

TAboutDialog::TAboutDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowStaysOnTopHint |
                          Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      ui(new Ui::TAboutDialog)
{
    ui->setupUi(this);
    setFixedSize(313, 214);
    connect(ui->OKBtn, &QPushButton::clicked, this, &TAboutDialog::OKBtnClick);
}

TAboutDialog::~TAboutDialog()
{
    if (AboutDialog == this)
        AboutDialog = nullptr;
    delete ui;
}

void TAboutDialog::OKBtnClick() { done(QDialog::Accepted); }
