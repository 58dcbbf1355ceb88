#pragma once
// The splash window shown while the board is brought up.
#include <QPointer>
#include <QWidget>

namespace Ui {
class TSplashForm;
}

class SplashWindow : public QWidget {
    Q_OBJECT
public:
    explicit SplashWindow(QWidget* owner = nullptr);
    ~SplashWindow() override;

    Ui::TSplashForm* ui;

    // Raises this window again once `window` is on screen, so it stays above it
    // even where the desktop does not keep "stay on top" windows on top.
    void keepAbove(QWidget* window);

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QObject> m_watched;
};

