/*
 * Builds a frameless, always-on-top splash window centred on the primary screen, and raises it
 * once more when a watched window first appears. keepAbove() hooks an event filter onto that
 * window's native handle. eventFilter() waits for the handle's first Expose while exposed, then
 * unhooks itself and raises the splash if it is still visible.
 */
#include "mainwindow/SplashWindow.h"

#include "ui_splash.h"

#include <QCloseEvent>
#include <QScreen>
#include <QWindow>

SplashWindow::SplashWindow(QWidget* owner)
    : QWidget(owner, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      ui(new Ui::TSplashForm)
{
    ui->setupUi(this);
    setFixedSize(313, 182);
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - rect().center());
}

SplashWindow::~SplashWindow()
{
    delete ui;
}

void SplashWindow::closeEvent(QCloseEvent* event)
{
    // A closed splash window is gone for good.
    setAttribute(Qt::WA_DeleteOnClose);
    event->accept();
}

void SplashWindow::keepAbove(QWidget* window)
{
    // winId() forces the native window into being, so windowHandle() below is not null and can be
    // filtered.
    window->winId();  // its native window exists from here on
    // Only one window is watched at a time, so a previous watch is dropped first.
    if (m_watched)
        m_watched->removeEventFilter(this);
    m_watched = window->windowHandle();
    m_watched->installEventFilter(this);
}

bool SplashWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_watched && event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed()) {
        watched->removeEventFilter(this);
        m_watched = nullptr;
        if (isVisible())
            raise();
    }
    return QWidget::eventFilter(watched, event);
}
