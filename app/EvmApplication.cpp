/*
 * Turns exceptions that escape event dispatch into an error box. notify wraps the base dispatch.
 * showCurrentException rethrows the active exception to choose its text by type. showError then
 * sends that text to the display set by setErrorDisplay, or, when none is set, to a modal message
 * box.
 */
#include "app/EvmApplication.h"

#include "mainwindow/ModalUi.h"
#include "text/EvmError.h"

#include <QMessageBox>
#include <exception>
#include <new>

namespace {
ModalUi* errorDisplay = nullptr;
}

EvmApplication::EvmApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool EvmApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        showCurrentException();
        // Reports the event as handled, so the event loop keeps running after the box is closed.
        return true;
    }
}

void EvmApplication::showCurrentException()
{
    try {
        // Must be called only from inside a catch handler; with no active exception, a bare
        // rethrow calls std::terminate.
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
    if (errorDisplay) {
        errorDisplay->message(owner, ApplicationTitle, message, ModalUi::Icon::Error);
        return;
    }
    QMessageBox box(QMessageBox::Critical, ApplicationTitle, message, QMessageBox::Ok, owner);
    box.exec();
}

void EvmApplication::setErrorDisplay(ModalUi* display) { errorDisplay = display; }
