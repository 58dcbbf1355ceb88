#pragma once
// The program's own failure type: a message meant for the user, shown by the
// application's error display when it escapes an event handler.
#include <QString>
#include <stdexcept>

namespace evm {

class EvmError : public std::runtime_error {
public:
    explicit EvmError(const QString& message)
        : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString& message() const noexcept { return m_message; }

private:
    QString m_message;
};

// A text that is not a number of the expected kind.
class ConversionError : public EvmError {
public:
    using EvmError::EvmError;
};

// Division by zero, invalid operation or overflow in floating-point arithmetic.
class FloatingPointError : public EvmError {
public:
    using EvmError::EvmError;
};

}  // namespace evm
