#pragma once
// The application object: catches what escapes an event handler and shows it in
// an error box captioned with the application title; the program goes on.
//
// The program takes no command line and keeps no configuration: the toolkit sees
// only the program name (no -reverse, -style, ...), and what the toolkit itself
// would store between runs (the file dialog's folder and history) goes to a
// private folder removed at exit.
#include <QApplication>
#include <QString>
#include <QTemporaryDir>

class ModalUi;

inline const QString ApplicationTitle = QStringLiteral("EVM control application");

class EvmApplication : public QApplication {
    Q_OBJECT
public:
    // Only argv[0] is used.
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

private:
    QTemporaryDir m_settingsDir;
    ModalUi* m_errorDisplay = nullptr;
};
