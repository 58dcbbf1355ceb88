#pragma once
// One board session without any window: the board library and its entry points,
// the device handle and interface configuration, the register image with its
// masks, the read and write paths with their error texts, and the receiver's two
// control words. A window, the command line or any other front end reaches the
// board only through it, and follows its state through its signals:
//
//   registerChanged       the image of a codec register took a new value
//   receiverWordChanged   one of the receiver's two control words took a new value
//   communicationError    a library call failed (also told to the SessionEvents)
//   historyLine           a register write made while history logging was on
//   registerWritten       a write that reached the board library, with its result
//
// A caller learns of its own call's failure from the call's result (BoardCall.h),
// never from the signals: they are for views that show what happened.
//
// Every change carries its origin (a control, a script, a direct write, ...). The
// writer sets it for a stretch of code with a ChangeOriginScope, so the write
// paths need not pass it along.
#include "codec/ReceiverWords.h"
#include "core/BoardCall.h"
#include "core/RegisterMap.h"
#include "core/RegisterValues.h"
#include "device/BoardLibrary.h"

#include <QObject>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace evm {

inline constexpr int FirstImageRegister = 0x40;
inline constexpr int ImageRegisterCount = 63;  // 0x40..0x7E

// Where a change of the session's state came from.
enum class ChangeOrigin {
    Control,      // a control of the window (and the handlers a refresh runs)
    Script,       // a line of a register script
    DirectWrite,  // the direct register panel's write
    RefreshRead,  // a read of the board into the image (start-up, read-back)
    Undo,         // an undo or redo replayed to the board
    Map,          // a register map view
    Api,          // the command line or a program using the core (the default)
    OtherProgram, // another program on the same board (a notice from the board library)
};
// "control", "script", "direct write", "refresh read", "undo", "map", "api", "another program".
QString ChangeOriginName(ChangeOrigin origin);

// The one handler of what must be told to the user, in order, call for call. The
// window shows these in message boxes and its history memo; the command line
// prints them. Unlike the signals, a handler may throw (the box closed by an
// exception): the write path stops there, as it always has.
class SessionEvents {
public:
    virtual ~SessionEvents() = default;
    // A library call that returned an error; the text is the one the user sees.
    virtual void communicationError(const QString& text) = 0;
    // A register write made while history logging was on, as (address, value) whole.
    virtual void historyLine(int32_t address, int32_t value) = 0;
};

enum class Bus { I2C, SPI };

// One codec register call of a batch.
struct BoardCall {
    BoardOperation operation = BoardOperation::Write;
    int32_t address = 0;
    int32_t value = 0;  // what a write sends
};

// What a batch gave back. Its calls run in order and stop at the first failure:
// calls 0..made-1 were made (the failed one last), the rest were not.
struct BatchOutcome {
    size_t made = 0;
    std::optional<size_t> failedIndex;
    std::optional<BoardCallError> failure;  // the failed call's
    // Per call made: a read's byte (what the library left in the buffer, also
    // after a failure), a write's value.
    std::vector<uint8_t> bytes;
    bool ok() const { return !failedIndex.has_value(); }
};

// Told the index of each call of a batch: `sending` before it goes to the board
// (all of a batch before the library's one call), `taking` before its result is
// taken in (the image stored, a failure reported), `took` after.
struct BatchHooks {
    std::function<void(size_t index)> sending;
    std::function<void(size_t index)> taking;
    std::function<void(size_t index)> took;
};

// What notices brought: the codec registers and receiver words that changed, and
// whether some were lost (whatever is shown of the board is to be read again).
struct NoticeIntake {
    std::vector<int> registers;
    bool lost = false;
    bool empty() const { return registers.empty() && !lost; }
};

class BoardSession;

// How bringUp() goes: where the library comes from and what it is told.
struct BringUpOptions {
    // Exactly this library file; empty: `folder` first, then the system's search.
    QString libraryFile;
    QString folder;
    // The start-up read of the image (the window); the command line reads on demand.
    bool readImage = true;
    // The board answered, before the start-up read.
    std::function<void()> opened;
    // Before each start-up read: index 0..count-1 of `count`.
    std::function<void(int index, int count)> progress;
    // Loads the library in place of libraryFile and folder (the user's board choice).
    std::function<BoardLibrary::LoadResult(BoardSession&)> load;
};

enum class BringUpResult {
    Ready,           // loaded, opened and (when asked) read; writes still suppressed
    LibraryMissing,  // no library file was found or it did not load
    LibraryInvalid,  // the library lacks an entry point
    NoBoard,         // _init answered 0
};

// Told each change of the image as it is made, before registerChanged: for a
// listener that must hear every write of a script (the undo stack), where a
// signal would cost more than the write itself.
class ImageListener {
public:
    virtual void imageChanged(int address, int oldValue, int newValue, ChangeOrigin origin) = 0;

protected:
    ~ImageListener() = default;
};

class BoardSession : public QObject {
    Q_OBJECT
public:
    using LoadResult = BoardLibrary::LoadResult;

    explicit BoardSession(SessionEvents* events = nullptr, QObject* parent = nullptr);
    ~BoardSession() override;

    void setEvents(SessionEvents* events) { m_events = events; }
    // Listeners are told in the order they were added; one added twice hears twice.
    void addImageListener(ImageListener* listener) { m_imageListeners.push_back(listener); }
    void removeImageListener(ImageListener* listener);

    // ---- life cycle ----

    // The one bring-up of the window and the command line: masks reset, library
    // loaded, board opened, then (when asked) the start-up read of the image with
    // origin RefreshRead. Writes stay suppressed and history off: the caller turns
    // them on once it is ready (the window after its first refresh).
    BringUpResult bringUp(const BringUpOptions& options);

    // The library from `folder` first, then the system's search by its plain name.
    LoadResult load(const QString& folder);
    // Exactly the library file at `path`, with no search at all.
    LoadResult loadFile(const QString& path);
    bool isLoaded() const;
    // The loader's reason for the last failed load, and the file loaded.
    QString loadError() const { return m_loadError; }
    QString loadedPath() const { return m_loadedPath; }

    // _init with the current configuration; false when no board answered.
    // Writes stay suppressed, as during bring-up, until the caller clears the flag.
    bool open();
    bool isOpen() const { return m_handle != 0; }
    // What the library wrote to standard error during its last _init: its reason
    // for finding no board, where it gives one.
    QString initReport() const { return m_initReport; }
    // _close (when loaded) and unload; the session can be loaded again.
    void shutDown();

    // The device handle _init returned; 0 when no board is open. Setting it is for
    // a caller that takes a board over (and tests that make the board vanish).
    int32_t handle() const { return m_handle; }
    void setHandle(int32_t handle) { m_handle = handle; }

    // ---- configuration ----

    // The configuration every run starts with: I2C at address 0x46.
    void resetConfig();
    // Sets the configuration for `bus` and, with a library loaded, closes the
    // board and opens it again on that bus.
    void setBus(Bus bus);
    Bus bus() const { return m_config[0] == 3 ? Bus::SPI : Bus::I2C; }
    // The sixteen words _init is given.
    const std::array<int32_t, 16>& config() const { return m_config; }

    // While set (from open() until the caller clears it), writes change the image
    // but do not reach the board.
    bool writesSuppressed() const { return m_suppressWrites; }
    void setWritesSuppressed(bool suppressed) { m_suppressWrites = suppressed; }
    // While set, every register write is told to the events and historyLine.
    bool logsHistory() const { return m_logHistory; }
    void setLogHistory(bool on) { m_logHistory = on; }

    // ---- the register image ----

    static bool inImage(int32_t address)
    {
        return address >= FirstImageRegister && address < FirstImageRegister + ImageRegisterCount;
    }
    // The image of a codec register (0x40..0x7E).
    uint8_t image(int32_t address) const { return m_image[address - FirstImageRegister]; }
    // The bits of a register the image keeps.
    uint8_t mask(int32_t address) const { return m_mask[address - FirstImageRegister]; }
    // The whole image and the masks, register 0x40 first.
    const std::array<uint8_t, ImageRegisterCount>& wholeImage() const { return m_image; }
    const std::array<uint8_t, ImageRegisterCount>& masks() const { return m_mask; }
    // Stores `value` in the image as it is (no mask, no board), with the current origin.
    void setImage(int32_t address, uint8_t value);

    // The start-up read of the image: masks reset, the map's start-up registers
    // read and stored through their masks, then the masks the image keeps
    // afterwards. `progress` is told each index before its read.
    template <typename Progress>
    void readImage(Progress&& progress);
    void readImage()
    {
        readImage([](int) {});
    }
    // The masks before any read (from the register map).
    void resetMasks();

    // ---- the register paths ----
    // Each returns its failure (also told to the events and the signal for the
    // views); the paths themselves carry on as the window's always have.

    // Writes one codec register (when a board is open and writes are not
    // suppressed) and stores it in the image through its mask, also after a
    // failed write. Without a board nothing happens: a failure no one is told of.
    BoardStatus writeRegister(int32_t address, int32_t value);
    // One read of a codec register. Without a board no call is made: a failure
    // (code 0) no one is told of, with 0 in its buffer byte.
    RegisterRead readRegister(int32_t address);
    // Reads registers `first`..`last` from the board in order, one read each, on
    // past a failure: the board snapshot of the files and the command line.
    // With a library that takes batches, the reads go as batches (on past a
    // failure); `taking` is told each register before its result is taken in.
    RegisterReads readRegisters(int first, int last, const std::function<void(int address)>& taking = {});

    // ---- several registers, as batches where the library takes them ----
    // Each call goes through the single paths (readRegister, writeRegister: the
    // image, the history, the reports) in order, and the board sees the same calls
    // as from those paths one after another. After a failure they go on with the
    // next register, or with AtFailure::Stop end there (the failed call last).
    // `taking` is told each index before its result is taken in.
    enum class AtFailure { GoOn, Stop };
    // Per register read: its value, or its failure with the byte the read left.
    std::vector<RegisterRead> readEach(const std::vector<int32_t>& addresses, AtFailure atFailure = AtFailure::GoOn,
                                       const std::function<void(size_t index)>& taking = {});
    // Per write made: its status. Writes (address, value) as writeRegister does.
    std::vector<BoardStatus> writeEach(const std::vector<std::pair<int32_t, int32_t>>& writes,
                                       AtFailure atFailure = AtFailure::GoOn,
                                       const std::function<void(size_t index)>& taking = {});

    // ---- batches ----
    // Codec register calls in order, through the same paths as writeRegister and
    // readRegister (the image, the history, the reports), stopping at the first
    // failure. A library with the batch entry point gets them in one call; any
    // other, or writes while suppressed, one call at a time, exactly as the
    // single paths make them.
    BatchOutcome runBatch(const std::vector<BoardCall>& calls, const BatchHooks& hooks = {});
    // The same into `out`, whose storage is reused: a caller that runs many small
    // batches (a script on a library without batches: one a line) allocates nothing.
    void runBatch(const std::vector<BoardCall>& calls, const BatchHooks& hooks, BatchOutcome& out);
    // Whether runBatch hands the board whole batches (the library takes them and
    // a board is open).
    bool takesBatches() const { return m_library.batchData != nullptr && m_handle != 0; }

    // ---- what other programs write ----
    // A descriptor that is readable while notices wait (watch it, never read it),
    // asking the library for them; -1 when the library gives none.
    int noticeDescriptor();
    // Takes the waiting notices without blocking: each codec register another
    // program wrote takes the value through its mask, each receiver word its
    // value, with origin OtherProgram (the signals tell the views). Writes nothing.
    NoticeIntake takeNotices();
    // Reads the start-up registers again into the image (through their masks),
    // with origin OtherProgram: after notices were lost.
    void rereadImage();
    BoardStatus writeReceiverWord(int32_t subAddress, uint16_t word);
    // Sets one field of the receiver's clock or format word and writes that word.
    BoardStatus setReceiverField(ReceiverField field, int tag);
    // The receiver's clock (ReceiverClockSubAddress) and format words as last set.
    uint16_t receiverClockWord() const { return m_receiverClockWord; }
    uint16_t receiverFormatWord() const { return m_receiverFormatWord; }
    // Both words back to their values at start-up, without writing them.
    void resetReceiverWords();

    // ---- where changes come from ----

    ChangeOrigin changeOrigin() const { return m_origin; }
    // The origin of changes from now on; prefer a ChangeOriginScope.
    void setChangeOrigin(ChangeOrigin origin) { m_origin = origin; }

signals:
    // The image of `address` changed from `oldValue` to `newValue` (only on a change).
    void registerChanged(int address, int oldValue, int newValue, evm::ChangeOrigin origin);
    // A receiver control word changed (subAddress ReceiverClockSubAddress or ReceiverFormatSubAddress).
    void receiverWordChanged(int subAddress, int oldWord, int newWord, evm::ChangeOrigin origin);
    // A library call failed: the user's text, the device, the register and the library's code.
    void communicationError(const QString& text, int device, int address, int code);
    // A register write made while history logging was on, as (address, value) whole.
    void historyLine(int address, int value);
    // A write the board library was called for (none while writes are suppressed or
    // without a board): the device (CodecDevice or ReceiverDevice), the register or
    // receiver sub-address, the byte or word sent, its origin, and whether it succeeded.
    void registerWritten(int device, int address, int value, evm::ChangeOrigin origin, bool ok);

protected:
    void connectNotify(const QMetaMethod& signal) override;
    void disconnectNotify(const QMetaMethod& signal) override;

private:
    // Logs the failed call with its register and code, tells the signal and the
    // events, and gives the failure back for the caller's result.
    BoardCallError reportError(BoardOperation operation, int32_t device, int32_t address, int32_t code,
                               const QString& text);
    LoadResult loaded(LoadResult result);
    void storeImage(int32_t address, uint8_t value);
    void readImageRange(const std::function<void(int index)>& progress);
    // The two halves of a register call: the library call alone, and taking its
    // result in (image, history, report). Without a board no call is made.
    struct Made {
        bool called = false;
        int32_t code = 0;
        uint8_t buffer[10] = {};
    };
    Made callOne(const BoardCall& call);
    // runBatch over `calls` again and again from the call after each failure.
    struct EachMade {
        uint8_t byte = 0;
        std::optional<BoardCallError> failure;
    };
    std::vector<EachMade> runEach(const std::vector<BoardCall>& calls, AtFailure atFailure,
                                  const std::function<void(size_t index)>& taking);
    BoardStatus finishWrite(int32_t address, int32_t value, const Made& made);
    RegisterRead finishRead(int32_t address, const Made& made);
    void keepStartUpMasks();
    void setReceiverWord(uint16_t& word, int subAddress, uint16_t value);

    SessionEvents* m_events;
    BoardLibrary m_library;
    QString m_loadError;
    QString m_loadedPath;
    int32_t m_handle = 0;
    QString m_initReport;
    std::array<int32_t, 16> m_config = {};
    std::array<uint8_t, ImageRegisterCount> m_image = {};
    std::array<uint8_t, ImageRegisterCount> m_mask = {};
    bool m_suppressWrites = true;
    bool m_logHistory = false;
    uint16_t m_receiverClockWord = InitialReceiverClockWord;
    uint16_t m_receiverFormatWord = InitialReceiverFormatWord;
    ChangeOrigin m_origin = ChangeOrigin::Api;
    int m_writtenListeners = 0;  // receivers of registerWritten
    int m_changedListeners = 0;  // receivers of registerChanged
    std::vector<ImageListener*> m_imageListeners;
};

// Sets the session's change origin for the scope's lifetime, then restores the previous one.
class ChangeOriginScope {
public:
    ChangeOriginScope(BoardSession& session, ChangeOrigin origin) : m_session(&session), m_before(session.changeOrigin())
    {
        session.setChangeOrigin(origin);
    }
    ~ChangeOriginScope() { m_session->setChangeOrigin(m_before); }
    ChangeOriginScope(const ChangeOriginScope&) = delete;
    ChangeOriginScope& operator=(const ChangeOriginScope&) = delete;

private:
    BoardSession* m_session;
    ChangeOrigin m_before;
};

template <typename Progress>
void BoardSession::readImage(Progress&& progress)
{
    resetMasks();
    const ChangeOriginScope scope(*this, ChangeOrigin::RefreshRead);
    readImageRange([&progress](int index) { progress(index); });
    keepStartUpMasks();
}

}  // namespace evm

Q_DECLARE_METATYPE(evm::ChangeOrigin)
