/*
 * Records each modal call into public lists and answers it from queued answers or the test's
 * callbacks, so no call waits for a user.
 */
#include "support/RecordingModalUi.h"

void RecordingModalUi::message(QWidget*, const QString& caption, const QString& text, Icon icon)
{
    // The message is stored before onMessage runs, so the callback finds it as messages.last().
    messages.append({caption, text, icon});
    if (onMessage)
        onMessage(messages.last());
}

bool RecordingModalUi::askYesNo(QWidget*, const QString& caption, const QString& text)
{
    questions.append({caption, text, Icon::Question});
    if (yesNoAnswers.empty())
        return true;
    const bool answer = yesNoAnswers.front();
    yesNoAnswers.pop_front();
    return answer;
}

QString RecordingModalUi::openFileName(QWidget*, const QString& filter, const QString& defaultSuffix)
{
    lastFilter = filter;
    lastDefaultSuffix = defaultSuffix;
    if (fileNames.empty())
        return QString();
    const QString name = fileNames.front();
    fileNames.pop_front();
    return name;
}

// Save shares the open queue and filter record, so one fileNames queue answers both kinds of
// dialog in call order.
QString RecordingModalUi::saveFileName(QWidget* owner, const QString& filter, const QString& defaultSuffix)
{
    return openFileName(owner, filter, defaultSuffix);
}

void RecordingModalUi::runDialog(QWidget* dialog)
{
    dialogsRun.append(dialog);
    if (onDialog)
        onDialog(dialog);
}

bool RecordingModalUi::sleepMs(QWidget* window, int milliseconds)
{
    // The pause is recorded even when onSleep decides its outcome.
    sleeps.append(milliseconds);
    return onSleep ? onSleep(window, milliseconds) : true;
}

// Queued answers, callbacks and the last filter survive clear, so answers a test set up beforehand
// stay in place.
void RecordingModalUi::clear()
{
    messages.clear();
    questions.clear();
    sleeps.clear();
    dialogsRun.clear();
}

QStringList RecordingModalUi::messageTexts() const
{
    QStringList texts;
    for (const RecordedMessage& m : messages)
        texts.append(m.text);
    return texts;
}
