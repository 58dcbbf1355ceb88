#include "instrument/BoardAccess.h"

#include "text/NumberText.h"

#include <QThread>

namespace evm {

BoardAccess::BoardAccess(BoardSession& session) : m_session(session)
{
    session.setEvents(this);
    // The signal comes first and names the device, register and code; the events
    // call after it is where a failure leaves the core's call.
    m_signal = QObject::connect(&session, &BoardSession::communicationError,
                                [this](const QString&, int device, int address, int code) {
                                    m_lastDevice = device;
                                    m_lastAddress = address;
                                    m_lastCode = code;
                                });
}

BoardAccess::~BoardAccess()
{
    QObject::disconnect(m_signal);
    m_session.setEvents(nullptr);
}

void BoardAccess::communicationError(const QString& text)
{
    // The session's text is the window's ("Communication error: RDERR0102"); the
    // instrument's names the call and the register before the code.
    const QString prefix = QStringLiteral("Communication error: ");
    const QString code = text.startsWith(prefix) ? text.mid(prefix.size()) : text;
    const QString verb = code.startsWith(QLatin1String("RD")) ? QStringLiteral("read") : QStringLiteral("write");
    const QString subject = m_lastDevice == ReceiverDevice
                                ? QStringLiteral("receiver word 0x") + IntToHex(m_lastAddress, 2)
                                : QStringLiteral("0x") + IntToHex(m_lastAddress, 2);
    BoardFailure failure{false, m_lastAddress, m_lastCode,
                         QStringLiteral("%1 of %2 failed: %3").arg(verb, subject, code)};
    if (m_throwOnFailure) {
        m_failure = std::move(failure);
        throw Caught{};
    }
    if (m_runFailed)
        m_runFailed(failure);
}

std::optional<BoardFailure> BoardAccess::requireBoard()
{
    if (m_session.isOpen())
        return std::nullopt;
    if (!m_session.isLoaded())
        return BoardFailure{true, 0, 0, QStringLiteral("no board library is loaded")};
    // The board may have come since the last try (a cable, the board server).
    if (!m_session.open()) {
        QString reason = QStringLiteral("No EVM was found (%1)").arg(m_session.loadedPath());
        if (!m_session.initReport().isEmpty())
            reason += QStringLiteral(": ") + m_session.initReport();
        return BoardFailure{true, 0, 0, reason};
    }
    m_session.setWritesSuppressed(false);
    return std::nullopt;
}

template <typename T, typename Call>
BoardResult<T> BoardAccess::call(Call&& body)
{
    const std::lock_guard<FairLock> hold(m_lock);
    if (std::optional<BoardFailure> missing = requireBoard())
        return *missing;
    m_throwOnFailure = true;
    m_failure.reset();
    try {
        return BoardResult<T>(body());
    } catch (const Caught&) {
        return *m_failure;
    }
}

BoardResult<uint8_t> BoardAccess::readRegister(int address)
{
    return call<uint8_t>([&] { return m_session.readRegister(address); });
}

BoardResult<Done> BoardAccess::writeRegister(int address, int value)
{
    return call<Done>([&] {
        m_session.writeRegister(address, value);
        return Done{};
    });
}

BoardResult<Done> BoardAccess::writeRegisters(const std::vector<RegisterWrite>& writes)
{
    return call<Done>([&] {
        for (const RegisterWrite& w : writes)
            m_session.writeRegister(w.address, w.value);
        return Done{};
    });
}

BoardResult<std::vector<uint8_t>> BoardAccess::readRegisters(int first, int last)
{
    return call<std::vector<uint8_t>>([&] {
        const RegisterValues read = m_session.readRegisters(first, last);
        std::vector<uint8_t> values;
        for (int address = first; address <= last; ++address)
            values.push_back(static_cast<uint8_t>(read.values.at(address)));
        return values;
    });
}

BoardResult<int> BoardAccess::readField(const FieldInfo& field)
{
    return call<int>([&] { return ReadFieldValue(m_session, field); });
}

BoardResult<Done> BoardAccess::writeFields(const std::vector<FieldAssignment>& assignments)
{
    return call<Done>([&] {
        WriteFields(m_session, assignments);
        return Done{};
    });
}

BoardResult<Done> BoardAccess::setReceiverField(const ReceiverFieldInfo& field, int value)
{
    return call<Done>([&] {
        m_session.setReceiverField(field.field, value);
        return Done{};
    });
}

uint16_t BoardAccess::receiverWord(int subAddress)
{
    const std::lock_guard<FairLock> hold(m_lock);
    return subAddress == ReceiverClockSubAddress ? m_session.receiverClockWord() : m_session.receiverFormatWord();
}

Bus BoardAccess::bus()
{
    const std::lock_guard<FairLock> hold(m_lock);
    return m_session.bus();
}

BoardResult<Done> BoardAccess::setBus(Bus bus)
{
    return call<Done>([&] {
        m_session.setBus(bus);
        return Done{};
    });
}

ScriptResult BoardAccess::runScript(const QString& path, const std::function<bool()>& stopRequested,
                                    const std::function<bool(int milliseconds)>& pause,
                                    const std::function<void(const BoardFailure&)>& failed)
{
    std::unique_lock<FairLock> hold(m_lock);
    // Each holder of the lock sets how failures are taken: this run hears them and goes on.
    auto own = [&] {
        m_throwOnFailure = false;
        m_runFailed = failed;
    };
    auto giveBack = [&] {
        m_throwOnFailure = true;
        m_runFailed = nullptr;
        hold.unlock();
    };
    if (std::optional<BoardFailure> missing = requireBoard()) {
        ScriptResult result;
        result.stop = {ScriptEnd::Stopped, missing->message, path, 0};
        return result;
    }
    own();
    ScriptCallbacks callbacks;
    callbacks.progress = [&](uint64_t index) {
        if (index > 0) {  // between lines the others get their turn
            giveBack();
            hold.lock();
            own();
        }
        return !stopRequested();
    };
    callbacks.pause = [&](int32_t milliseconds) {
        giveBack();
        const bool completed = pause(milliseconds);
        hold.lock();
        own();
        return completed;
    };
    ScriptResult result = RunScriptFile(m_session, path, callbacks);
    m_throwOnFailure = true;
    m_runFailed = nullptr;
    return result;
}

}  // namespace evm
