#include "core/BoardSession.h"

#include "core/Diagnostics.h"
#include "core/StandardErrorCapture.h"
#include "text/NumberText.h"

#include <algorithm>

namespace evm {

BoardSession::BoardSession(SessionEvents* events) : m_events(events) { resetConfig(); }

void BoardSession::resetConfig()
{
    // The I2C bus at address 0x46; word 12 is the board's transfer setting, the
    // same on both buses.
    std::fill(std::begin(Config), std::end(Config), 0);
    Config[0] = 1;
    Config[1] = 0x46;
    Config[12] = 4;
}

BoardSession::~BoardSession() { shutDown(); }

BoardSession::LoadResult BoardSession::load(const QString& folder)
{
    shutDown();
    return loaded(m_library.load(folder.toStdString()));
}

BoardSession::LoadResult BoardSession::loadFile(const QString& path)
{
    shutDown();
    return loaded(m_library.loadFile(path.toStdString()));
}

// The library logs its own reasons; the session keeps them for its user.
BoardSession::LoadResult BoardSession::loaded(LoadResult result)
{
    m_loadError = QString::fromStdString(m_library.errorText());
    m_loadedPath = QString::fromStdString(m_library.loadedPath());
    return result;
}

bool BoardSession::isLoaded() const { return m_library.isLoaded(); }

bool BoardSession::open()
{
    SuppressWrites = true;
    StandardErrorCapture report;
    Handle = isLoaded() ? m_library.init(0, Config) : 0;
    m_initReport = QString::fromLocal8Bit(report.finish()).trimmed();
    qCDebug(lcBoard) << "_init returned" << Handle;
    return Handle != 0;
}

void BoardSession::shutDown()
{
    if (isLoaded())
        m_library.close();
    m_library.unload();
    m_loadedPath.clear();
}

void BoardSession::setBus(Bus bus)
{
    const bool i2c = bus == Bus::I2C;
    Config[0] = i2c ? 1 : 3;
    Config[1] = i2c ? 0x46 : 0;
    // Without a library there are no entry points to call. The handle is kept
    // as it was: the new _init's result is not looked at, as at every bus change.
    if (!isLoaded())
        return;
    m_library.close();
    StandardErrorCapture report;
    m_library.init(Handle, Config);
    m_initReport = QString::fromLocal8Bit(report.finish()).trimmed();
}

void BoardSession::resetMasks()
{
    std::fill(std::begin(Mask), std::end(Mask), 0xFF);
    Mask[0x55 - FirstImageRegister] = 0x7F;
    Mask[0x60 - FirstImageRegister] = 0xCF;
}

void BoardSession::reportError(const char* what, int32_t device, int32_t address, int32_t code, const QString& text)
{
    qCWarning(lcBoard).noquote() << QStringLiteral("%1 of device %2 register 0x%3 failed with code 0x%4: %5")
                                        .arg(QLatin1String(what))
                                        .arg(device)
                                        .arg(IntToHex(address, 2), IntToHex(code, 4), text);
    if (m_events)
        m_events->communicationError(text);
}

void BoardSession::writeRegister(int32_t address, int32_t value)
{
    if (Handle == 0)
        return;
    uint8_t buffer[10] = {};
    buffer[0] = static_cast<uint8_t>(value);
    if (!SuppressWrites) {
        const int32_t result = m_library.writeData(CodecDevice, address, buffer, 1);
        if (result != 0)
            reportError("write", CodecDevice, address, result,
                        QStringLiteral("Communication error: WRERR") + IntToHex(result, 4));
    }
    // Addresses outside the image still reach the board and the history.
    if (inImage(address))
        Image[address - FirstImageRegister] = static_cast<uint8_t>(value) & Mask[address - FirstImageRegister];
    if (LogHistory && m_events)
        m_events->historyLine(address, value);
}

uint8_t BoardSession::readRegister(int32_t address)
{
    if (Handle == 0)
        return 0;
    uint8_t buffer[10] = {};
    const int32_t result = m_library.readData(CodecDevice, address, buffer, 1);
    if (result != 0)
        reportError("read", CodecDevice, address, result, QStringLiteral("Communication error: RDERR") + IntToHex(result, 4));
    return buffer[0];
}

void BoardSession::writeReceiverWord(int32_t subAddress, uint16_t word)
{
    // Without a library there is nothing to call.
    if (!isLoaded())
        return;
    uint8_t buffer[2] = {static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word)};
    const int32_t result = m_library.writeData(ReceiverDevice, subAddress, buffer, 2);
    if (result != 0)
        reportError("write", ReceiverDevice, subAddress, result,
                    QStringLiteral("Communication error: WRERR") + IntToHex(result, 4) + QStringLiteral("C"));
}

void BoardSession::setReceiverField(ReceiverField field, int tag)
{
    if (LayoutOf(field).subAddress == ReceiverClockSubAddress) {
        ReceiverClockWord = WithReceiverField(ReceiverClockWord, field, tag);
        writeReceiverWord(ReceiverClockSubAddress, ReceiverClockWord);
    } else {
        ReceiverFormatWord = WithReceiverField(ReceiverFormatWord, field, tag);
        writeReceiverWord(ReceiverFormatSubAddress, ReceiverFormatWord);
    }
}

}  // namespace evm
