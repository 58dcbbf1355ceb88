/*
 * Watches the session's notice descriptor with a socket notifier and, when the window is free,
 * takes the waiting notices and reruns the controls' refresh. While the window is busy, the
 * notifier is disabled and a single-shot timer retries after BusyRetryMs.
 */
#include "mainwindow/BoardNotices.h"

#include "mainwindow/EvmApplication.h"

#include <QSocketNotifier>

namespace {
// A busy window is asked again this often; the descriptor stays readable meanwhile,
// so its notifier rests until then.
constexpr int BusyRetryMs = 100;
}  // namespace

BoardNotices::BoardNotices(evm::BoardSession& session, std::function<void()> refresh, std::function<bool()> busy,
                           QObject* parent)
    : QObject(parent), m_session(session), m_refresh(std::move(refresh)), m_busy(std::move(busy))
{
    m_retry.setSingleShot(true);
    m_retry.setInterval(BusyRetryMs);
    connect(&m_retry, &QTimer::timeout, this, &BoardNotices::takeNow);
}

void BoardNotices::start()
{
    // Calling start again once watching does nothing, and a negative descriptor means the library
    // gives no notices.
    if (m_notifier)
        return;
    const int fd = m_session.noticeDescriptor();
    if (fd < 0)
        return;
    m_notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &BoardNotices::takeNow);
}

void BoardNotices::takeNow()
{
    if (!m_notifier)
        return;
    if (m_busy && m_busy()) {
        m_notifier->setEnabled(false);
        m_retry.start();
        return;
    }
    m_notifier->setEnabled(true);
    const evm::NoticeIntake intake = m_session.takeNotices();
    if (intake.empty())
        return;
    // As at start-up: the handlers a refresh runs change the image only.
    const bool suppressed = m_session.writesSuppressed();
    const bool logs = m_session.logsHistory();
    m_session.setWritesSuppressed(true);
    m_session.setLogHistory(false);
    EvmApplication::guarded([&] {
        const evm::ChangeOriginScope origin(m_session, evm::ChangeOrigin::OtherProgram);
        // When the intake reports lost notices, the whole image is read again before the controls
        // are refreshed.
        if (intake.lost)
            m_session.rereadImage();
        m_refresh();
    });
    m_session.setWritesSuppressed(suppressed);
    m_session.setLogHistory(logs);
}
