/*
 * Shows a frameless, always-on-top splash window of fixed size, centred on the primary screen. It
 * deletes itself once closed, and its destructor clears the global SplashForm pointer only when
 * that pointer names it.
 */
#include "app/splash.h"

#include "ui_splash.h"

#include <QCloseEvent>
#include <QScreen>

TSplashForm* SplashForm = nullptr;

TSplashForm::TSplashForm(QWidget* owner)
    : QWidget(owner, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      ui(new Ui::TSplashForm)
{
    ui->setupUi(this);
    setFixedSize(313, 182);
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - rect().center());
}

TSplashForm::~TSplashForm()
{
    if (SplashForm == this)
        SplashForm = nullptr;
    delete ui;
}

void TSplashForm::closeEvent(QCloseEvent* event)
{
    // A closed splash window is gone for good.
    setAttribute(Qt::WA_DeleteOnClose);
    event->accept();
}
