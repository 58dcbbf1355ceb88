/*
 * Wraps one loaded board library and keeps an image of the codec's registers in step with what is
 * written and read. bringUp drives the start: it resets the masks, loads a library through load,
 * loadFile or a caller's hook, opens it with _init and the config words, then may read the
 * start-up registers. Reads and writes go through callOne or runBatch, then through finishWrite or
 * finishRead, which report failures and pass masked bytes to storeImage. storeImage notifies image
 * listeners and, when connected, the registerChanged signal, tagging each change with m_origin,
 * which ChangeOriginScope sets. takeNotices brings in changes that the library reports, for codec
 * registers and for the receiver's two words.
 */
#include "core/BoardSession.h"

#include "core/StandardErrorCapture.h"
#include "text/Diagnostics.h"
#include "text/NumberText.h"

#include <QMetaMethod>
#include <algorithm>

namespace evm {

// Gives each origin its lowercase name for people; a value outside the enum gives an empty string.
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
    case ChangeOrigin::OtherProgram: return QStringLiteral("another program");
    }
    return QString();
}

// Registering ChangeOrigin lets it travel in signals over queued connections; the config starts at
// its defaults before any library is loaded.
BoardSession::BoardSession(SessionEvents* events, QObject* parent) : QObject(parent), m_events(events)
{
    qRegisterMetaType<evm::ChangeOrigin>();
    resetConfig();
}

// Word 0 is the bus selector, 1 for I2C and 3 for the other bus, and word 1 is the device address;
// setBus changes only these two words.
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

// Masks are reset before loading, so a read that follows uses the initial masks. Load failures are
// split into two results: NotFound becomes LibraryMissing and any other result that is not Loaded
// becomes LibraryInvalid. `opened` runs only after _init gives a handle, and before the image
// read.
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
        // The range is inclusive; with a first register of 2 and a last of 5, count is 4.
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
    // Closing first drops the old library and zeroes the handle, so a failed load leaves no board
    // open.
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
    // Both are taken even when loading failed, so the caller can show why it failed and which file
    // was tried.
    m_loadError = QString::fromStdString(m_library.errorText());
    m_loadedPath = QString::fromStdString(m_library.loadedPath());
    return result;
}

bool BoardSession::isLoaded() const { return m_library.isLoaded(); }

bool BoardSession::open()
{
    // From here on, callOne sends no single write, and runBatch runs any batch holding a write one
    // call at a time; no shown code turns this off again.
    m_suppressWrites = true;
    StandardErrorCapture report;
    // A handle of 0 means no board; every call below checks it before reaching the library.
    m_handle = isLoaded() ? m_library.init(0, m_config.data()) : 0;
    // The captured text is what finish() returns, trimmed, and it is kept for the user even when
    // _init succeeds.
    m_initReport = QString::fromLocal8Bit(report.finish()).trimmed();
    qCDebug(lcBoard) << "_init returned" << m_handle;
    return m_handle != 0;
}

// close is called only while loaded, but unload is called every time; m_loadError is left as it
// was.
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
    // I2C sets words 1 and 0x46, any other bus sets 3 and 0; word 12 is left unchanged.
    const bool i2c = bus == Bus::I2C;
    m_config[0] = i2c ? 1 : 3;
    m_config[1] = i2c ? 0x46 : 0;
    // Without a library there are no entry points to call. The handle is kept
    // as it was: the new _init's result is not looked at, as at every bus change.
    if (!isLoaded())
        return;
    // The library is closed and then initialised again with the current handle, so the new bus
    // takes effect without a fresh load.
    m_library.close();
    StandardErrorCapture report;
    m_library.init(m_handle, m_config.data());
    m_initReport = QString::fromLocal8Bit(report.finish()).trimmed();
}

void BoardSession::resetMasks()
{
    // Each mask is looked up by its absolute address, FirstImageRegister plus the index.
    for (int i = 0; i < ImageRegisterCount; ++i)
        m_mask[i] = static_cast<uint8_t>(InitialImageMask(FirstImageRegister + i));
}

void BoardSession::keepStartUpMasks()
{
    for (int i = 0; i < ImageRegisterCount; ++i)
        m_mask[i] = static_cast<uint8_t>(ImageMaskAfterStartUp(FirstImageRegister + i));
}

// The start-up registers in batches, on past a failure; each told to `progress`
// (its index) before its read goes out, and stored through its mask once read:
// what the read left in its buffer, also after a failure (the window has always
// shown its box and gone on with that byte).
void BoardSession::readImageRange(const std::function<void(int index)>& progress)
{
    // Each pass batches every register from `next` to the end. After a failure, the next pass
    // starts just past the call that failed. For example, with registers 0 to 9 and a failure at
    // the fourth call, registers 0 to 3 are stored, the failed byte included, and the next batch
    // starts at 4.
    const int first = StartUpReadFirst;
    int next = first;
    while (next <= StartUpReadLast) {
        std::vector<BoardCall> calls;
        for (int address = next; address <= StartUpReadLast; ++address)
            calls.push_back({BoardOperation::Read, address, 0});
        const int start = next;
        BatchHooks hooks;
        // The index passed to progress counts from the first start-up register, not from the start
        // of this batch.
        hooks.sending = [&](size_t i) { progress(start + static_cast<int>(i) - first); };
        const BatchOutcome outcome = runBatch(calls, hooks);
        for (size_t i = 0; i < outcome.made; ++i)
            storeImage(start + static_cast<int>(i), outcome.bytes[i] & mask(start + static_cast<int>(i)));
        // The loop advances at least one address even when a batch made no call, so it always
        // ends.
        next = start + static_cast<int>(std::max<size_t>(outcome.made, 1));
    }
}

void BoardSession::rereadImage()
{
    // Every image change stored during this call carries OtherProgram as its origin.
    const ChangeOriginScope scope(*this, ChangeOrigin::OtherProgram);
    // Unlike the start-up read, a register whose read failed keeps its image: the
    // byte a failed read leaves behind is never taken for the board's.
    const RegisterReads read = readRegisters(StartUpReadFirst, StartUpReadLast);
    // Only addresses that read successfully appear in values.
    for (const auto& [address, value] : read.values)
        storeImage(address, static_cast<uint8_t>(value) & mask(address));
}

void BoardSession::storeImage(int32_t address, uint8_t value)
{
    // There is no range check here. setImage, finishWrite and takeNotices test inImage before they
    // call this.
    uint8_t& stored = m_image[address - FirstImageRegister];
    // When the byte is unchanged, no listener is told and no signal is sent.
    if (stored == value)
        return;
    const int old = stored;
    stored = value;
    for (size_t i = 0; i < m_imageListeners.size(); ++i)
        m_imageListeners[i]->imageChanged(address, old, value, m_origin);
    // Sent only when connectNotify has counted a receiver.
    if (m_changedListeners > 0)
        emit registerChanged(address, old, value, m_origin);
}

void BoardSession::removeImageListener(ImageListener* listener)
{
    // Only the first match is removed; a listener that is not present is ignored.
    const auto found = std::find(m_imageListeners.begin(), m_imageListeners.end(), listener);
    if (found != m_imageListeners.end())
        m_imageListeners.erase(found);
}

void BoardSession::setImage(int32_t address, uint8_t value)
{
    // Addresses outside the image are dropped silently. No mask is applied and the board is not
    // called.
    if (inImage(address))
        storeImage(address, value);
}

BoardCallError BoardSession::reportError(BoardOperation operation, int32_t device, int32_t address, int32_t code,
                                         const QString& text)
{
    // The error is logged, sent as a signal, passed to the events object when there is one, and
    // returned to the caller.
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
    // Code 0 marks that the library was never called.
    return {operation, device, address, 0, QStringLiteral("No board is open")};
}
}  // namespace

// Asking Qt whether a signal has receivers costs as much as emitting it, so the
// session counts the receivers of the two signals a script run would emit for
// every line. A count may stay high (see below), which only costs an emission
// nobody hears; it is never too low.
void BoardSession::connectNotify(const QMetaMethod& signal)
{
    if (signal == QMetaMethod::fromSignal(&BoardSession::registerWritten))
        ++m_writtenListeners;
    else if (signal == QMetaMethod::fromSignal(&BoardSession::registerChanged))
        ++m_changedListeners;
}

void BoardSession::disconnectNotify(const QMetaMethod& signal)
{
    // A disconnect of all signals at once names none (an invalid method), and may
    // have kept other receivers: the counts stay, on the safe side.
    if (signal == QMetaMethod::fromSignal(&BoardSession::registerWritten) && m_writtenListeners > 0)
        --m_writtenListeners;
    else if (signal == QMetaMethod::fromSignal(&BoardSession::registerChanged) && m_changedListeners > 0)
        --m_changedListeners;
}

BoardSession::Made BoardSession::callOne(const BoardCall& call)
{
    Made made;
    // With no handle the result has called false; finishWrite and finishRead then report that no
    // board is open.
    if (m_handle == 0)
        return made;
    if (call.operation == BoardOperation::Write) {
        // Only the low byte of the value is sent.
        made.buffer[0] = static_cast<uint8_t>(call.value);
        // A suppressed write is not sent and has called false, so finishWrite treats it as a
        // success.
        if (m_suppressWrites)
            return made;
        made.called = true;
        made.code = m_library.writeData(CodecDevice, call.address, made.buffer, 1);
    } else {
        made.called = true;
        made.code = m_library.readData(CodecDevice, call.address, made.buffer, 1);
    }
    return made;
}

BoardStatus BoardSession::finishWrite(int32_t address, int32_t value, const Made& made)
{
    // With no board, neither the image nor the history is touched.
    if (m_handle == 0)
        return BoardStatus(noBoard(BoardOperation::Write, CodecDevice, address));
    BoardStatus status;
    // A failed write is reported, but the image below still takes the written value, masked.
    if (made.called && made.code != 0)
        status = BoardStatus(reportError(BoardOperation::Write, CodecDevice, address, made.code,
                                         QStringLiteral("Communication error: WRERR") + IntToHex(made.code, 4)));
    // Addresses outside the image still reach the board and the history.
    if (inImage(address))
        storeImage(address, static_cast<uint8_t>(value) & mask(address));
    // The history line is written for suppressed writes too, because it does not depend on
    // made.called.
    if (m_logHistory) {
        emit historyLine(address, value);
        if (m_events)
            m_events->historyLine(address, value);
    }
    // Only a recorder listens, seldom; a script's every write would pay for the signal.
    if (made.called && m_writtenListeners > 0)
        emit registerWritten(CodecDevice, address, static_cast<uint8_t>(value), m_origin, status.ok());
    return status;
}

RegisterRead BoardSession::finishRead(int32_t address, const Made& made)
{
    if (m_handle == 0)
        return RegisterRead::failure(noBoard(BoardOperation::Read, CodecDevice, address), 0);
    // A failed read still carries its buffer byte, which readImageRange stores.
    if (made.code != 0)
        return RegisterRead::failure(reportError(BoardOperation::Read, CodecDevice, address, made.code,
                                                 QStringLiteral("Communication error: RDERR") + IntToHex(made.code, 4)),
                                     made.buffer[0]);
    return RegisterRead::success(made.buffer[0]);
}

BoardStatus BoardSession::writeRegister(int32_t address, int32_t value)
{
    return finishWrite(address, value, callOne({BoardOperation::Write, address, value}));
}

RegisterRead BoardSession::readRegister(int32_t address)
{
    return finishRead(address, callOne({BoardOperation::Read, address, 0}));
}

BatchOutcome BoardSession::runBatch(const std::vector<BoardCall>& calls, const BatchHooks& hooks)
{
    BatchOutcome out;
    runBatch(calls, hooks, out);
    return out;
}

void BoardSession::runBatch(const std::vector<BoardCall>& calls, const BatchHooks& hooks, BatchOutcome& out)
{
    // The outcome is cleared first, so the outcome struct can be reused from one batch to the
    // next.
    out.made = 0;
    out.failedIndex.reset();
    out.failure.reset();
    out.bytes.clear();
    // Takes in call i's result; false when it failed.
    auto take = [&](size_t i, const Made& made) {
        const BoardCall& call = calls[i];
        // `made` counts the calls taken so far, the failed one included.
        out.made = i + 1;
        if (hooks.taking)
            hooks.taking(i);
        std::optional<BoardCallError> failure;
        if (call.operation == BoardOperation::Write) {
            const BoardStatus status = finishWrite(call.address, call.value, made);
            out.bytes.push_back(static_cast<uint8_t>(call.value));
            if (!status)
                failure = status.error();
        } else {
            const RegisterRead read = finishRead(call.address, made);
            out.bytes.push_back(read.bufferByte());
            if (!read)
                failure = read.error();
        }
        if (failure) {
            out.failedIndex = i;
            out.failure = failure;
        }
        if (hooks.took)
            hooks.took(i);
        return !failure;
    };
    const bool anyWrite = std::any_of(calls.begin(), calls.end(),
                                      [](const BoardCall& c) { return c.operation == BoardOperation::Write; });
    // The batch is run one call at a time when the library takes no batches, when writes are
    // suppressed and the batch holds one, or when the batch has fewer than two calls. In each of
    // these cases it stops at the first failure.
    if (!takesBatches() || (anyWrite && m_suppressWrites) || calls.size() < 2) {
        for (size_t i = 0; i < calls.size(); ++i) {
            if (hooks.sending)
                hooks.sending(i);
            if (!take(i, callOne(calls[i])))
                break;
        }
        return;
    }
    std::vector<Made> made(calls.size());
    std::vector<EvmBoardCall> raw(calls.size());
    // Every sending hook runs before the single batchData call goes out.
    for (size_t i = 0; i < calls.size(); ++i) {
        if (hooks.sending)
            hooks.sending(i);
        const bool write = calls[i].operation == BoardOperation::Write;
        made[i].called = true;
        // A read's buffer starts at 0, so a read the library never filled in leaves 0 behind.
        made[i].buffer[0] = write ? static_cast<uint8_t>(calls[i].value) : 0;
        raw[i] = {write ? EVM_CALL_WRITE : EVM_CALL_READ, CodecDevice, calls[i].address, 1, made[i].buffer};
    }
    const int32_t count = static_cast<int32_t>(calls.size());
    int32_t failed = count;
    const int32_t code = m_library.batchData(raw.data(), count, &failed);
    // A library that names no call in range for its failure is taken at its first.
    const size_t done = code == 0 ? calls.size() : static_cast<size_t>(failed >= 0 && failed < count ? failed : 0) + 1;
    if (code != 0)
        made[done - 1].code = code;
    for (size_t i = 0; i < done; ++i)
        if (!take(i, made[i]))
            break;
}

// runBatch is restarted on what remains after each failure. Under Stop, the output ends with the
// failed call; under GoOn, it covers every call. The output index matches the input index.
std::vector<BoardSession::EachMade> BoardSession::runEach(const std::vector<BoardCall>& calls, AtFailure atFailure,
                                                           const std::function<void(size_t index)>& taking)
{
    std::vector<EachMade> out;
    out.reserve(calls.size());
    size_t next = 0;
    while (next < calls.size()) {
        const size_t start = next;
        BatchHooks hooks;
        if (taking)
            hooks.taking = [&](size_t i) { taking(start + i); };
        const BatchOutcome outcome =
            runBatch(std::vector<BoardCall>(calls.begin() + static_cast<std::ptrdiff_t>(start), calls.end()), hooks);
        for (size_t i = 0; i < outcome.made; ++i) {
            EachMade made;
            made.byte = outcome.bytes[i];
            if (outcome.failedIndex == i)
                made.failure = outcome.failure;
            out.push_back(made);
        }
        if (outcome.failedIndex && atFailure == AtFailure::Stop)
            break;
        // The loop advances at least one call, so it ends even when a batch made no call.
        next = start + std::max<size_t>(outcome.made, 1);
    }
    return out;
}

std::vector<RegisterRead> BoardSession::readEach(const std::vector<int32_t>& addresses, AtFailure atFailure,
                                                 const std::function<void(size_t index)>& taking)
{
    std::vector<BoardCall> calls;
    calls.reserve(addresses.size());
    for (int32_t address : addresses)
        calls.push_back({BoardOperation::Read, address, 0});
    std::vector<RegisterRead> out;
    for (const EachMade& made : runEach(calls, atFailure, taking))
        out.push_back(made.failure ? RegisterRead::failure(*made.failure, made.byte) : RegisterRead::success(made.byte));
    return out;
}

std::vector<BoardStatus> BoardSession::writeEach(const std::vector<std::pair<int32_t, int32_t>>& writes,
                                                 AtFailure atFailure, const std::function<void(size_t index)>& taking)
{
    std::vector<BoardCall> calls;
    calls.reserve(writes.size());
    for (const auto& [address, value] : writes)
        calls.push_back({BoardOperation::Write, address, value});
    std::vector<BoardStatus> out;
    for (const EachMade& made : runEach(calls, atFailure, taking))
        out.push_back(made.failure ? BoardStatus(*made.failure) : BoardStatus());
    return out;
}

// The range is inclusive, and first greater than last reads nothing. Because reads go on past
// failures, each address ends up in either values or failures.
RegisterReads BoardSession::readRegisters(int first, int last, const std::function<void(int address)>& taking)
{
    std::vector<int32_t> addresses;
    for (int address = first; address <= last; ++address)
        addresses.push_back(address);
    std::function<void(size_t)> told;
    if (taking)
        told = [&](size_t i) { taking(addresses[i]); };
    const std::vector<RegisterRead> reads = readEach(addresses, AtFailure::GoOn, told);
    RegisterReads out;
    for (size_t i = 0; i < reads.size(); ++i) {
        if (reads[i])
            out.values[addresses[i]] = reads[i].value();
        else
            out.failures.push_back(reads[i].error());
    }
    return out;
}

// Returns −1 when the library offers no descriptor to watch for notices.
int BoardSession::noticeDescriptor() { return m_library.noticeFd ? m_library.noticeFd() : -1; }

// Notices are drained in chunks of 32 until a poll returns fewer than that; a negative count reads
// none and stops. A codec notice stores its first byte, masked, when its register lies in the
// image. A receiver notice needs two bytes, high byte first, so data {0x12, 0x34} gives the word
// 0x1234. Other notices are ignored.
NoticeIntake BoardSession::takeNotices()
{
    NoticeIntake in;
    if (!m_library.pollNotices)
        return in;
    const ChangeOriginScope scope(*this, ChangeOrigin::OtherProgram);
    constexpr int Chunk = 32;
    EvmBoardNotice notices[Chunk];
    for (;;) {
        const int n = m_library.pollNotices(notices, Chunk);
        // min keeps the loop inside the array if the library returns more than it was asked for.
        for (int i = 0; i < std::min(n, Chunk); ++i) {
            const EvmBoardNotice& notice = notices[i];
            if (notice.count == EVM_NOTICE_LOST) {
                // A lost notice only sets the flag, so the caller must reread to learn the missed
                // changes.
                in.lost = true;
            } else if (notice.device == CodecDevice && notice.count >= 1 && inImage(notice.reg)) {
                storeImage(notice.reg, notice.data[0] & mask(notice.reg));
                in.registers.push_back(notice.reg);
            } else if (notice.device == ReceiverDevice && notice.count >= 2) {
                const uint16_t word = static_cast<uint16_t>(notice.data[0] << 8 | notice.data[1]);
                if (notice.reg == ReceiverClockSubAddress)
                    setReceiverWord(m_receiverClockWord, ReceiverClockSubAddress, word);
                else if (notice.reg == ReceiverFormatSubAddress)
                    setReceiverWord(m_receiverFormatWord, ReceiverFormatSubAddress, word);
                else
                    continue;
                in.registers.push_back(notice.reg);
            }
        }
        if (n < Chunk)
            break;
    }
    return in;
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
    // Sent after every attempt, failed ones included and without a receiver count, with ok telling
    // which.
    emit registerWritten(ReceiverDevice, subAddress, word, m_origin, status.ok());
    return status;
}

// No signal is sent when the word is unchanged.
void BoardSession::setReceiverWord(uint16_t& word, int subAddress, uint16_t value)
{
    if (word == value)
        return;
    const int old = word;
    word = value;
    emit receiverWordChanged(subAddress, old, value, m_origin);
}

// The stored word, and its signal, change before the write goes out, so a failed write leaves the
// new word in place. A field not laid out on the clock sub-address goes to the format word.
BoardStatus BoardSession::setReceiverField(ReceiverField field, int tag)
{
    if (LayoutOf(field).subAddress == ReceiverClockSubAddress) {
        setReceiverWord(m_receiverClockWord, ReceiverClockSubAddress, WithReceiverField(m_receiverClockWord, field, tag));
        return writeReceiverWord(ReceiverClockSubAddress, m_receiverClockWord);
    }
    setReceiverWord(m_receiverFormatWord, ReceiverFormatSubAddress, WithReceiverField(m_receiverFormatWord, field, tag));
    return writeReceiverWord(ReceiverFormatSubAddress, m_receiverFormatWord);
}

// Only the stored words change, and their signals are sent; nothing is written to the board.
void BoardSession::resetReceiverWords()
{
    setReceiverWord(m_receiverClockWord, ReceiverClockSubAddress, InitialReceiverClockWord);
    setReceiverWord(m_receiverFormatWord, ReceiverFormatSubAddress, InitialReceiverFormatWord);
}

}  // namespace evm
