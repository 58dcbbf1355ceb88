#include "mainwindow/EvmApplication.h"

#include "mainwindow/ModalUi.h"
#include "text/EvmError.h"

#include <QMessageBox>
#include <QSettings>
#include <exception>
#include <new>

namespace {


// The toolkit keeps references to these for the application's whole life.
int programNameCount = 1;
char* programNameOnly[] = {nullptr, nullptr};

int& programNameArguments(int argc, char** argv)
{
    static char fallback[] = "evm-controller";
    programNameOnly[0] = argc > 0 && argv && argv[0] ? argv[0] : fallback;
    programNameCount = 1;
    return programNameCount;
}

}  // namespace

EvmApplication::EvmApplication(int& argc, char** argv)
    : QApplication(programNameArguments(argc, argv), programNameOnly)
{
    // The file dialog stores its state through QSettings under the user's
    // configuration folder and reads it back next time. The program has no
    // configuration, so the toolkit's settings live in a folder of this run only.
    // If that folder cannot be made, they go nowhere (the path cannot be created).
    const QString settingsPath =
        m_settingsDir.isValid() ? m_settingsDir.path() : QStringLiteral("/nonexistent/evm-controller");
    for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat}) {
        QSettings::setPath(format, QSettings::UserScope, settingsPath);
        QSettings::setPath(format, QSettings::SystemScope, settingsPath);
    }
}

bool EvmApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        showCurrentException();
        return true;
    }
}

void EvmApplication::showCurrentException()
{
    try {
        throw;
    } catch (const evm::EvmError& error) {
        showError(error.message());
    } catch (const std::bad_alloc&) {
        // The library's own text ("std::bad_alloc") tells a user nothing.
        showError(QStringLiteral("Out of memory: the action was stopped because there was not enough memory for it."));
    } catch (const std::exception& error) {
        showError(QString::fromLocal8Bit(error.what()));
    } catch (...) {
        showError(QString());
    }
}

void EvmApplication::showError(const QString& message)
{
    QWidget* owner = QApplication::activeWindow();
    auto* app = qobject_cast<EvmApplication*>(QCoreApplication::instance());
    if (ModalUi* display = app ? app->m_errorDisplay : nullptr) {
        display->message(owner, ApplicationTitle, message, ModalUi::Icon::Error);
        return;
    }
    QMessageBox box(QMessageBox::Critical, ApplicationTitle, message, QMessageBox::Ok, owner);
    box.exec();
}

void EvmApplication::setErrorDisplay(ModalUi* display)
{
    if (auto* app = qobject_cast<EvmApplication*>(QCoreApplication::instance()))
        app->m_errorDisplay = display;
}
