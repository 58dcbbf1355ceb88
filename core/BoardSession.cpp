#include "core/BoardSession.h"

#include "core/StandardErrorCapture.h"
#include "text/Diagnostics.h"
#include "text/NumberText.h"

#include <algorithm>

namespace evm {

QString ChangeOriginName(ChangeOrigin origin)
{
    switch (origin) {
    case ChangeOrigin::Control: return QStringLiteral("control");
    case ChangeOrigin::Script: return QStringLiteral("script");
    case ChangeOrigin::DirectWrite: return QStringLiteral("direct write");
    case ChangeOrigin::RefreshRead: return QStringLiteral("refresh read");
    case ChangeOrigin::Undo: return QStringLiteral("undo");
    case ChangeOrigin::Map: return QStringLiteral("map");
    case ChangeOrigin::Api: return QStringLiteral("api");
    }
    return QString();
}

BoardSession::BoardSession(SessionEvents* events, QObject* parent) : QObject(parent), m_events(events)
{
    qRegisterMetaType<evm::ChangeOrigin>();
    resetConfig();
}

void BoardSession::resetConfig()
{
    // The I2C bus at address 0x46; word 12 is the board's transfer setting, the
    // same on both buses.
    m_config.fill(0);
    m_config[0] = 1;
    m_config[1] = 0x46;
    m_config[12] = 4;
}

BoardSession::~BoardSession() { shutDown(); }

BringUpResult BoardSession::bringUp(const BringUpOptions& options)
{
    resetMasks();
    const LoadResult result = options.load                   ? options.load(*this)
                              : options.libraryFile.isEmpty() ? load(options.folder)
                                                              : loadFile(options.libraryFile);
    if (result == LoadResult::NotFound)
        return BringUpResult::LibraryMissing;
    if (result != LoadResult::Loaded)
        return BringUpResult::LibraryInvalid;
    if (!open())
        return BringUpResult::NoBoard;
    if (options.opened)
        options.opened();
    if (options.readImage) {
        const int count = StartUpReadLast - StartUpReadFirst + 1;
        readImage([&options, count](int i) {
            if (options.progress)
                options.progress(i, count);
        });
    }
    return BringUpResult::Ready;
}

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
    m_suppressWrites = true;
    StandardErrorCapture report;
    m_handle = isLoaded() ? m_library.init(0, m_config.data()) : 0;
    m_initReport = QString::fromLocal8Bit(report.finish()).trimmed();
    qCDebug(lcBoard) << "_init returned" << m_handle;
    return m_handle != 0;
}

void BoardSession::shutDown()
{
    if (isLoaded())
        m_library.close();
    m_library.unload();
    m_loadedPath.clear();
    // No board without a library: a later call must not reach the unloaded entry points.
    m_handle = 0;
}

void BoardSession::setBus(Bus bus)
{
    const bool i2c = bus == Bus::I2C;
    m_config[0] = i2c ? 1 : 3;
    m_config[1] = i2c ? 0x46 : 0;
    // Without a library there are no entry points to call. The handle is kept
    // as it was: the new _init's result is not looked at, as at every bus change.
    if (!isLoaded())
        return;
    m_library.close();
    StandardErrorCapture report;
    m_library.init(m_handle, m_config.data());
    m_initReport = QString::fromLocal8Bit(report.finish()).trimmed();
}

void BoardSession::resetMasks()
{
    for (int i = 0; i < ImageRegisterCount; ++i)
        m_mask[i] = static_cast<uint8_t>(InitialImageMask(FirstImageRegister + i));
}

void BoardSession::keepStartUpMasks()
{
    for (int i = 0; i < ImageRegisterCount; ++i)
        m_mask[i] = static_cast<uint8_t>(ImageMaskAfterStartUp(FirstImageRegister + i));
}

// The start-up read stores what the read left in its buffer, also after a failure
// (the window has always shown its box and gone on with that byte).
void BoardSession::startUpRead(int address)
{
    storeImage(address, readRegister(address).bufferByte() & mask(address));
}

void BoardSession::storeImage(int32_t address, uint8_t value)
{
    uint8_t& stored = m_image[address - FirstImageRegister];
    if (stored == value)
        return;
    const int old = stored;
    stored = value;
    emit registerChanged(address, old, value, m_origin);
}

void BoardSession::setImage(int32_t address, uint8_t value)
{
    if (inImage(address))
        storeImage(address, value);
}

BoardCallError BoardSession::reportError(BoardOperation operation, int32_t device, int32_t address, int32_t code,
                                         const QString& text)
{
    BoardCallError error{operation, device, address, code, text};
    qCWarning(lcBoard).noquote() << QStringLiteral("%1 of device %2 register 0x%3 failed with code 0x%4: %5")
                                        .arg(operation == BoardOperation::Read ? QLatin1String("read")
                                                                               : QLatin1String("write"))
                                        .arg(device)
                                        .arg(IntToHex(address, 2), IntToHex(code, 4), text);
    emit communicationError(text, device, address, code);
    if (m_events)
        m_events->communicationError(text);
    return error;
}

namespace {
BoardCallError noBoard(BoardOperation operation, int device, int address)
{
    return {operation, device, address, 0, QStringLiteral("No board is open")};
}
}  // namespace

BoardStatus BoardSession::writeRegister(int32_t address, int32_t value)
{
    if (m_handle == 0)
        return BoardStatus(noBoard(BoardOperation::Write, CodecDevice, address));
    uint8_t buffer[10] = {};
    buffer[0] = static_cast<uint8_t>(value);
    BoardStatus status;
    const bool sent = !m_suppressWrites;
    if (sent) {
        const int32_t result = m_library.writeData(CodecDevice, address, buffer, 1);
        if (result != 0)
            status = BoardStatus(reportError(BoardOperation::Write, CodecDevice, address, result,
                                             QStringLiteral("Communication error: WRERR") + IntToHex(result, 4)));
    }
    // Addresses outside the image still reach the board and the history.
    if (inImage(address))
        storeImage(address, static_cast<uint8_t>(value) & mask(address));
    if (m_logHistory) {
        emit historyLine(address, value);
        if (m_events)
            m_events->historyLine(address, value);
    }
    if (sent)
        emit registerWritten(CodecDevice, address, buffer[0], m_origin, status.ok());
    return status;
}

RegisterRead BoardSession::readRegister(int32_t address)
{
    if (m_handle == 0)
        return RegisterRead::failure(noBoard(BoardOperation::Read, CodecDevice, address), 0);
    uint8_t buffer[10] = {};
    const int32_t result = m_library.readData(CodecDevice, address, buffer, 1);
    if (result != 0)
        return RegisterRead::failure(reportError(BoardOperation::Read, CodecDevice, address, result,
                                                 QStringLiteral("Communication error: RDERR") + IntToHex(result, 4)),
                                     buffer[0]);
    return RegisterRead::success(buffer[0]);
}

RegisterReads BoardSession::readRegisters(int first, int last)
{
    RegisterReads out;
    for (int address = first; address <= last; ++address) {
        const RegisterRead r = readRegister(address);
        if (r)
            out.values[address] = r.value();
        else
            out.failures.push_back(r.error());
    }
    return out;
}

BoardStatus BoardSession::writeReceiverWord(int32_t subAddress, uint16_t word)
{
    // Without a library there is nothing to call.
    if (!isLoaded())
        return BoardStatus(noBoard(BoardOperation::Write, ReceiverDevice, subAddress));
    uint8_t buffer[2] = {static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word)};
    const int32_t result = m_library.writeData(ReceiverDevice, subAddress, buffer, 2);
    BoardStatus status;
    if (result != 0)
        status = BoardStatus(reportError(BoardOperation::Write, ReceiverDevice, subAddress, result,
                                         QStringLiteral("Communication error: WRERR") + IntToHex(result, 4) +
                                             QStringLiteral("C")));
    emit registerWritten(ReceiverDevice, subAddress, word, m_origin, status.ok());
    return status;
}

void BoardSession::setReceiverWord(uint16_t& word, int subAddress, uint16_t value)
{
    if (word == value)
        return;
    const int old = word;
    word = value;
    emit receiverWordChanged(subAddress, old, value, m_origin);
}

BoardStatus BoardSession::setReceiverField(ReceiverField field, int tag)
{
    if (LayoutOf(field).subAddress == ReceiverClockSubAddress) {
        setReceiverWord(m_receiverClockWord, ReceiverClockSubAddress, WithReceiverField(m_receiverClockWord, field, tag));
        return writeReceiverWord(ReceiverClockSubAddress, m_receiverClockWord);
    }
    setReceiverWord(m_receiverFormatWord, ReceiverFormatSubAddress, WithReceiverField(m_receiverFormatWord, field, tag));
    return writeReceiverWord(ReceiverFormatSubAddress, m_receiverFormatWord);
}

void BoardSession::resetReceiverWords()
{
    setReceiverWord(m_receiverClockWord, ReceiverClockSubAddress, InitialReceiverClockWord);
    setReceiverWord(m_receiverFormatWord, ReceiverFormatSubAddress, InitialReceiverFormatWord);
}

}  // namespace evm
