#pragma once
// The About box, created once and shown again on every request.
#include <QDialog>

namespace Ui {
class TAboutDialog;
}

class AboutDialog : public QDialog {
    Q_OBJECT
public:
    explicit AboutDialog(QWidget* parent = nullptr);
    ~AboutDialog() override;

    Ui::TAboutDialog* ui;

};

