#pragma once
// The small window that shows a script run's progress.
#include <QDialog>

namespace Ui {
class TscriptProgress;
}

class TscriptProgress : public QDialog {
    Q_OBJECT
public:
    explicit TscriptProgress(QWidget* parent = nullptr);
    ~TscriptProgress() override;

    Ui::TscriptProgress* ui;
};

extern TscriptProgress* scriptProgress;
