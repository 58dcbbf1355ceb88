#pragma once
// One client's IEEE 488.2 status: the error queue of bounded length, the standard
// event status register with its enable mask, the service request enable mask,
// and the status byte made from them.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

namespace evm::scpi {

// Standard event status register bits.
enum EventBit : uint8_t {
    OperationComplete = 0x01,
    QueryError = 0x04,
    DeviceError = 0x08,
    ExecutionErrorBit = 0x10,
    CommandErrorBit = 0x20,
    PowerOn = 0x80,
};
// Status byte bits.
enum StatusBit : uint8_t {
    ErrorAvailable = 0x04,    // the error queue is not empty (SCPI)
    MessageAvailable = 0x10,  // a response waits
    EventSummary = 0x20,      // ESR & ESE
    ServiceRequest = 0x40,    // MSS: STB & SRE
};

class ScpiStatus {
public:
    static constexpr size_t QueueLength = 32;
    static constexpr size_t MaxErrorText = 255;

    // Queues an error and sets its class's bit in the ESR. A full queue keeps its
    // entries and turns the newest into -350 "Queue overflow".
    void push(int code, const std::string& detail = std::string());
    // The oldest entry as SYSTem:ERRor? answers, and takes it: -113,"Undefined header;FOO";
    // 0,"No error" when the queue is empty.
    std::string next();
    size_t count() const { return m_queue.size(); }
    // *CLS: the queue and the ESR cleared (the masks stay).
    void clear();

    // *ESR? reads and clears.
    uint8_t takeEventRegister();
    uint8_t eventRegister() const { return m_esr; }
    void setEvent(uint8_t bits) { m_esr = static_cast<uint8_t>(m_esr | bits); }
    uint8_t eventEnable() const { return m_ese; }
    void setEventEnable(uint8_t mask) { m_ese = mask; }
    uint8_t serviceEnable() const { return m_sre; }
    // Bit 6 cannot be enabled.
    void setServiceEnable(uint8_t mask) { m_sre = static_cast<uint8_t>(mask & ~ServiceRequest); }
    // *STB?: `messageAvailable` when a response of this client waits.
    uint8_t statusByte(bool messageAvailable) const;

private:
    struct Entry {
        int code;
        std::string text;
    };
    std::deque<Entry> m_queue;
    uint8_t m_esr = 0;
    uint8_t m_ese = 0;
    uint8_t m_sre = 0;
};

// The ESR bit an error's class sets: -1xx command, -2xx execution, -3xx and device
// codes device-dependent, -4xx query.
uint8_t EventBitOf(int code);

}  // namespace evm::scpi
