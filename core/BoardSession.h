#pragma once
// One board session without any window: the board library and its entry points,
// the device handle and interface configuration, the register image with its
// masks, the read and write paths with their error texts, and the receiver's two
// control words. A window or the command line reaches the board only through it.
#include "codec/ReceiverWords.h"
#include "device/BoardLibrary.h"

#include <QString>
#include <cstdint>

namespace evm {

inline constexpr int FirstImageRegister = 0x40;
inline constexpr int ImageRegisterCount = 63;  // 0x40..0x7E

// What the session tells its user. The window shows these in message boxes and
// its history memo; the command line prints them.
class SessionEvents {
public:
    virtual ~SessionEvents() = default;
    // A library call that returned an error; the text is the one the user sees.
    virtual void communicationError(const QString& text) = 0;
    // A register write made while history logging was on, as (address, value) whole.
    virtual void historyLine(int32_t address, int32_t value) = 0;
};

enum class Bus { I2C, SPI };

class BoardSession {
public:
    using LoadResult = BoardLibrary::LoadResult;

    explicit BoardSession(SessionEvents* events = nullptr);
    ~BoardSession();
    BoardSession(const BoardSession&) = delete;
    BoardSession& operator=(const BoardSession&) = delete;

    void setEvents(SessionEvents* events) { m_events = events; }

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
    bool isOpen() const { return Handle != 0; }
    // What the library wrote to standard error during its last _init: its reason
    // for finding no board, where it gives one.
    QString initReport() const { return m_initReport; }
    // _close (when loaded) and unload; the session can be loaded again.
    void shutDown();

    // The configuration every run starts with: I2C at address 0x46.
    void resetConfig();
    // Sets the configuration for `bus` and, with a library loaded, closes the
    // board and opens it again on that bus.
    void setBus(Bus bus);
    Bus bus() const { return Config[0] == 3 ? Bus::SPI : Bus::I2C; }

    // The start-up read of the image: masks set, registers 0x40..0x68 read and
    // stored through their masks, then the status register's mask narrowed.
    // `progress` is told each index 0..40 before its read.
    template <typename Progress>
    void readImage(Progress&& progress);
    void readImage()
    {
        readImage([](int) {});
    }
    // The masks before any read: every bit kept but bit 7 of 0x55 and the notch
    // update bits of 0x60.
    void resetMasks();

    // The three register paths. Errors go to the events; the paths carry on.
    void writeRegister(int32_t address, int32_t value);
    uint8_t readRegister(int32_t address);
    void writeReceiverWord(int32_t subAddress, uint16_t word);
    // Sets one field of the receiver's clock or format word and writes that word.
    void setReceiverField(ReceiverField field, int tag);

    static bool inImage(int32_t address)
    {
        return address >= FirstImageRegister && address < FirstImageRegister + ImageRegisterCount;
    }
    uint8_t image(int32_t address) const { return Image[address - FirstImageRegister]; }

    // The session's state, public as the window's was, so a view can read it directly.
    int32_t Handle = 0;
    int32_t Config[16] = {};
    uint8_t Image[ImageRegisterCount] = {};
    uint8_t Mask[ImageRegisterCount] = {};
    bool SuppressWrites = true;
    bool LogHistory = false;
    uint16_t ReceiverClockWord = InitialReceiverClockWord;
    uint16_t ReceiverFormatWord = InitialReceiverFormatWord;

private:
    // Logs the failed call with its register and code, then tells the events.
    void reportError(const char* what, int32_t device, int32_t address, int32_t code, const QString& text);
    LoadResult loaded(LoadResult result);

    SessionEvents* m_events;
    BoardLibrary m_library;
    QString m_loadError;
    QString m_loadedPath;
    QString m_initReport;
};

template <typename Progress>
void BoardSession::readImage(Progress&& progress)
{
    resetMasks();
    for (int i = 0; i <= 0x68 - FirstImageRegister; ++i) {
        progress(i);
        Image[i] = readRegister(FirstImageRegister + i) & Mask[i];
    }
    Mask[0x4D - FirstImageRegister] = 0x60;
}

}  // namespace evm
