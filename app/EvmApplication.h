#pragma once
// The application object: catches what escapes an event handler and shows it in
// an error box captioned with the application title; the program goes on.
#include <QApplication>
#include <QString>

class ModalUi;

inline const QString ApplicationTitle = QStringLiteral("EVM control application");

class EvmApplication : public QApplication {
public:
    EvmApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

    // Shows an error message the way an escaped exception is shown.
    static void showError(const QString& message);
    // Where error boxes go; null means real message boxes.
    static void setErrorDisplay(ModalUi* display);
    // Runs `action`, showing any exception it throws as the error display does.
    template <typename Action>
    static void guarded(Action&& action)
    {
        try {
            action();
        } catch (...) {
            showCurrentException();
        }
    }
    static void showCurrentException();
};
