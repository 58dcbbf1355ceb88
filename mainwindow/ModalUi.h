#pragma once
// Every modal interaction of the window goes through this interface, so tests can
// answer and record dialogs instead of blocking on them.
#include <QString>

class QWidget;

class ModalUi {
public:
    enum class Icon { None, Error, Question };

    virtual ~ModalUi() = default;
    // A message box with an OK button.
    virtual void message(QWidget* owner, const QString& caption, const QString& text, Icon icon) = 0;
    // A question with Yes and No; true only for Yes.
    virtual bool askYesNo(QWidget* owner, const QString& caption, const QString& text) = 0;
    // File dialogs; an empty result means the user cancelled.
    virtual QString openFileName(QWidget* owner, const QString& filter, const QString& defaultSuffix) = 0;
    virtual QString saveFileName(QWidget* owner, const QString& filter, const QString& defaultSuffix) = 0;
    // Runs a dialog modally (the About box).
    virtual void runDialog(QWidget* dialog) = 0;
    // A script's pause: the program does not react to the user for `milliseconds`
    // (none at all when 0 or less), except that closing `window` or pressing Escape
    // in it, the window that shows the pause, ends the pause early. True when the
    // pause ran its full length.
    virtual bool sleepMs(QWidget* window, int milliseconds) = 0;
};

// The real thing: QMessageBox, QFileDialog, QDialog::exec, a pause that keeps its window painted.
class WidgetModalUi : public ModalUi {
public:
    void message(QWidget* owner, const QString& caption, const QString& text, Icon icon) override;
    bool askYesNo(QWidget* owner, const QString& caption, const QString& text) override;
    QString openFileName(QWidget* owner, const QString& filter, const QString& defaultSuffix) override;
    QString saveFileName(QWidget* owner, const QString& filter, const QString& defaultSuffix) override;
    void runDialog(QWidget* dialog) override;
    bool sleepMs(QWidget* window, int milliseconds) override;
};
