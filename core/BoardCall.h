#pragma once
// What a board call gives back: its value or its failure, never both. A caller
// that asks a failed result for its value gets a BoardCallFailed exception, so a
// failed read can never pass for a register value further down.
//
//   const evm::RegisterRead r = session.read(0x49);
//   if (!r) report(r.error().describe());   // "read of 0x49 failed: RDERR0102"
//   else use(r.value());
#include "text/EvmError.h"

#include <QString>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace evm {

enum class BoardOperation { Read, Write };

struct BoardCallError {
    BoardOperation operation = BoardOperation::Read;
    int device = 0;
    int address = 0;
    int code = 0;
    // The user's text of the window: "Communication error: RDERR0102".
    QString text;

    // "read of 0x4A failed: RDERR0102" (receiver words: "write of receiver word 0xE8 failed: WRERR0012C").
    QString describe() const;
    // "RDERR0102", "WRERR0012", "WRERR0012C": the code as the user's text shows it.
    QString codeText() const;
};

// Thrown when a failed call's value is asked for, and by front ends that end at a failure.
class BoardCallFailed : public EvmError {
public:
    explicit BoardCallFailed(BoardCallError error) : EvmError(error.describe()), m_error(std::move(error)) {}
    const BoardCallError& error() const noexcept { return m_error; }

private:
    BoardCallError m_error;
};

template <typename T>
class BoardResult {
public:
    static BoardResult success(T value) { return BoardResult(std::move(value)); }
    static BoardResult failure(BoardCallError error) { return BoardResult(std::move(error)); }

    bool ok() const { return !m_error.has_value(); }
    explicit operator bool() const { return ok(); }
    // The value; throws BoardCallFailed when the call failed.
    const T& value() const
    {
        if (m_error)
            throw BoardCallFailed(*m_error);
        return *m_value;
    }
    // The failure; only for a failed result.
    const BoardCallError& error() const { return *m_error; }

private:
    explicit BoardResult(T value) : m_value(std::move(value)) {}
    explicit BoardResult(BoardCallError error) : m_error(std::move(error)) {}
    std::optional<T> m_value;
    std::optional<BoardCallError> m_error;
};

// A call that gives nothing back but its success.
class BoardStatus {
public:
    BoardStatus() = default;
    explicit BoardStatus(BoardCallError error) : m_error(std::move(error)) {}
    bool ok() const { return !m_error.has_value(); }
    explicit operator bool() const { return ok(); }
    const BoardCallError& error() const { return *m_error; }
    // Throws BoardCallFailed when the call failed.
    void check() const
    {
        if (m_error)
            throw BoardCallFailed(*m_error);
    }

private:
    std::optional<BoardCallError> m_error;
};

// One register read. Besides its result it keeps the byte the library left in the
// buffer: the main window shows that byte after a failed read (its read has always
// done so), and nothing else may use it.
class RegisterRead {
public:
    static RegisterRead success(uint8_t value) { return RegisterRead(BoardResult<uint8_t>::success(value), value); }
    static RegisterRead failure(BoardCallError error, uint8_t leftInBuffer)
    {
        return RegisterRead(BoardResult<uint8_t>::failure(std::move(error)), leftInBuffer);
    }
    bool ok() const { return m_result.ok(); }
    explicit operator bool() const { return ok(); }
    uint8_t value() const { return m_result.value(); }
    const BoardCallError& error() const { return m_result.error(); }
    uint8_t bufferByte() const { return m_bufferByte; }

private:
    RegisterRead(BoardResult<uint8_t> result, uint8_t bufferByte) : m_result(std::move(result)), m_bufferByte(bufferByte) {}
    BoardResult<uint8_t> m_result;
    uint8_t m_bufferByte;
};

// Several registers read in order: the values of those that were read, and the
// failures of those that were not. A failed register has no value here.
struct RegisterReads {
    std::map<int, int> values;
    std::vector<BoardCallError> failures;
    bool ok() const { return failures.empty(); }
    bool has(int address) const { return values.count(address) != 0; }
    // The failed registers, "0x4A, 0x4B".
    QString failedList() const;
};

}  // namespace evm
