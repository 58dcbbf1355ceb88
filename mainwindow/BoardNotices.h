#pragma once
// Keeps the window in step with what other programs write to its board. The
// session takes their notices in (the image, origin "another program"); the
// controls then show the new values as the start-up refresh does, with writes
// suppressed and no history, so nothing is written back. Notices that come while
// the window is busy (a script run, a box, the bring-up) wait until it is not.
#include "core/BoardSession.h"

#include <QObject>
#include <QTimer>
#include <functional>

class QSocketNotifier;

class BoardNotices : public QObject {
    Q_OBJECT
public:
    // `refresh` sets the controls from the image; `busy` says when it may not run.
    BoardNotices(evm::BoardSession& session, std::function<void()> refresh, std::function<bool()> busy,
                 QObject* parent = nullptr);

    // Asks the board library for notices (once the board is up); nothing happens
    // with a library that gives none.
    void start();
    bool watching() const { return m_notifier != nullptr; }
    // Takes what waits now, unless the window is busy (then later).
    void takeNow();

private:
    evm::BoardSession& m_session;
    std::function<void()> m_refresh;
    std::function<bool()> m_busy;
    QSocketNotifier* m_notifier = nullptr;
    QTimer m_retry;
};
