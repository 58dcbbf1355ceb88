/*
 * Keeps one client's error queue and event registers. push files an error under its code's class
 * bit with a bounded text that is never cut inside a UTF-8 character. next and clear empty the
 * queue, and statusByte derives the status byte from the queue, the registers and the masks.
 */
#include "instrument/ScpiStatus.h"

#include "instrument/ScpiParser.h"

namespace evm::scpi {

// For example, -113 gives CommandErrorBit, -222 gives ExecutionErrorBit, and -350 or any positive
// code gives DeviceError.
uint8_t EventBitOf(int code)
{
    if (code <= -100 && code > -200)
        return CommandErrorBit;
    if (code <= -200 && code > -300)
        return ExecutionErrorBit;
    if (code <= -400 && code > -500)
        return QueryError;
    return code == 0 ? 0 : DeviceError;
}

void ScpiStatus::push(int code, const std::string& detail)
{
    setEvent(EventBitOf(code));
    // The ESR bit is set even when the queue is full. The 32nd entry is overwritten, so repeated
    // overflows leave a single -350 entry.
    if (m_queue.size() >= QueueLength) {
        m_queue.back() = {QueueOverflow, ErrorText(QueueOverflow)};
        return;
    }
    std::string text = ErrorText(code);
    if (!detail.empty())
        text += ";" + detail;
    // The standard's bound on an error's text; a cut never splits a UTF-8 character.
    if (text.size() > MaxErrorText) {
        size_t cut = MaxErrorText;
        // Steps back over continuation bytes (10xxxxxx) so the cut lands on a lead byte. For
        // example, a two-byte character at 254–255 gives a cut of 254, dropping the whole
        // character.
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
            --cut;
        text.resize(cut);
    }
    m_queue.push_back({code, std::move(text)});
}

std::string ScpiStatus::next()
{
    if (m_queue.empty())
        return "0," + QuoteString(ErrorText(NoError));
    const Entry e = std::move(m_queue.front());
    m_queue.pop_front();
    return std::to_string(e.code) + "," + QuoteString(e.text);
}

void ScpiStatus::clear()
{
    m_queue.clear();
    m_esr = 0;
}

uint8_t ScpiStatus::takeEventRegister()
{
    const uint8_t value = m_esr;
    m_esr = 0;
    return value;
}

uint8_t ScpiStatus::statusByte(bool messageAvailable) const
{
    uint8_t stb = 0;
    if (!m_queue.empty())
        stb |= ErrorAvailable;
    if (messageAvailable)
        stb |= MessageAvailable;
    if (m_esr & m_ese)
        stb |= EventSummary;
    if (stb & m_sre)
        stb |= ServiceRequest;
    return stb;
}

}  // namespace evm::scpi
