#pragma once
// Register scripts (File › Open, the power buttons), the register snapshot file,
// and the progress window of a run.
#include "mainwindow/WindowParts.h"

#include <QObject>
#include <QString>
#include <functional>

class ScriptProgressDialog;

class ScriptController : public QObject {
    Q_OBJECT
public:
    // `refresh` sets the controls from the image when a run ends.
    ScriptController(const WindowParts& parts, std::function<void()> refresh, QObject* parent);

    void run(const QString& path);
    void openScript();
    void powerOn();
    void powerOff();
    void saveRegisterSnapshot();
    // In a run, the progress window shows the line that failed.
    void showFailedLine();
    // The progress window, made on first use.
    ScriptProgressDialog* progressDialog();
    // The progress window when it has been made, else null.
    ScriptProgressDialog* existingProgressDialog() const { return m_progress; }

private:
    void showScriptError(const QString& text);

    WindowParts m_parts;
    std::function<void()> m_refresh;
    ScriptProgressDialog* m_progress = nullptr;
};
