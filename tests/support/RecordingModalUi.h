#pragma once
// Answers and records every modal interaction, so no test blocks on a dialog.
#include "mainwindow/ModalUi.h"

#include <QList>
#include <QString>
#include <deque>
#include <functional>

struct RecordedMessage {
    QString caption;
    QString text;
    ModalUi::Icon icon;
};

class RecordingModalUi : public ModalUi {
public:
    void message(QWidget* owner, const QString& caption, const QString& text, Icon icon) override;
    bool askYesNo(QWidget* owner, const QString& caption, const QString& text) override;
    QString openFileName(QWidget* owner, const QString& filter, const QString& defaultSuffix) override;
    QString saveFileName(QWidget* owner, const QString& filter, const QString& defaultSuffix) override;
    void runDialog(QWidget* dialog) override;
    bool sleepMs(QWidget* window, int milliseconds) override;

    QList<RecordedMessage> messages;
    QList<RecordedMessage> questions;
    QList<int> sleeps;
    QList<QWidget*> dialogsRun;
    QString lastFilter;
    QString lastDefaultSuffix;

    // Answers, used in order; an empty queue answers Yes / cancels the file dialog.
    std::deque<bool> yesNoAnswers;
    std::deque<QString> fileNames;
    // Called while a message box would be up (for example to act meanwhile).
    std::function<void(const RecordedMessage&)> onMessage;
    std::function<void(QWidget*)> onDialog;
    // Called for each pause instead of pausing; its result is the pause's (true: ran
    // its full length, false: the user stopped it). Without it every pause runs out.
    std::function<bool(QWidget* window, int milliseconds)> onSleep;

    void clear();
    QStringList messageTexts() const;
};
