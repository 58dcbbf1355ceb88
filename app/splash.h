#pragma once
// The splash window shown while the board is brought up.
#include <QWidget>

namespace Ui {
class TSplashForm;
}

class TSplashForm : public QWidget {
    Q_OBJECT
public:
    explicit TSplashForm(QWidget* owner = nullptr);
    ~TSplashForm() override;

    Ui::TSplashForm* ui;

protected:
    void closeEvent(QCloseEvent* event) override;
};

extern TSplashForm* SplashForm;
