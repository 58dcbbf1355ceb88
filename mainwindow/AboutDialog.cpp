/*
 * Builds the About box from its designer form at a fixed size and keeps it above other windows;
 * its OK button closes it as accepted.
 */
#include "mainwindow/AboutDialog.h"

#include "ui_about.h"

#include <QPushButton>

AboutDialog::AboutDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowStaysOnTopHint |
                          Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      ui(new Ui::TAboutDialog)
{
    ui->setupUi(this);
    setFixedSize(313, 214);
    connect(ui->OKBtn, &QPushButton::clicked, this, [this] { done(QDialog::Accepted); });
}

AboutDialog::~AboutDialog()
{
    delete ui;
}
