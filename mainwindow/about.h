#pragma once
// The About box, created once and shown again on every request.
#include <QDialog>

namespace Ui {
class TAboutDialog;
}

class TAboutDialog : public QDialog {
    Q_OBJECT
public:
    explicit TAboutDialog(QWidget* parent = nullptr);
    ~TAboutDialog() override;

    Ui::TAboutDialog* ui;

    void OKBtnClick();
};

extern TAboutDialog* AboutDialog;
