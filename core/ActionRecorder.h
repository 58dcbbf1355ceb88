#pragma once
// A recording of what a user's actions wrote to the board, as a register script
// or as a Python script on the evm module. It is a view over a board session:
// it only listens to the session's writes and reads, and never calls the board.
//
// What is recorded: every write that reached the board and put something new
// there (a write of the value the board is known to hold already is passed
// over, so a refresh that changes nothing leaves no trace). A user action is the
// writes of one origin until the event loop turns again (or endAction()).
//
// - Register script: one register line per write, CR LF, as the window's runner
//   and evmctl run read it. The script grammar has no comments, so receiver
//   words and failed writes are left out; when any were, the first line is a
//   pause of 0 ms whose extra fields (ignored by every runner) say so.
// - Python: one line per action. An action of the controls, an undo or redo, or
//   a map edit becomes b.set(ID=value, ...) by field id when setting those
//   fields on the board gives exactly the writes made (a register written twice
//   starts a second line); anything else (a direct write, a script line) becomes
//   b.write(0xAA, 0xVV) per write. Receiver words become b.set(RX_...=n); a
//   failed write becomes a comment.
// With pauses, the idle time between actions is kept: "sleep, N" lines, time.sleep().
#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <array>
#include <functional>
#include <vector>

#include "core/BoardSession.h"

namespace evm {

enum class RecordingFormat { RegisterScript, Python };

// Python for a file name ending in ".py" (any letter case), else a register script.
RecordingFormat RecordingFormatFor(const QString& path);

class ActionRecorder : public QObject {
    Q_OBJECT
public:
    // A monotonic clock in milliseconds; the default is the process's steady clock.
    using Clock = std::function<qint64()>;

    // Starts recording the session's writes from now on.
    ActionRecorder(BoardSession& session, RecordingFormat format, bool withPauses, Clock clock = {},
                   QObject* parent = nullptr);

    RecordingFormat format() const { return m_format; }
    // Ends the action being gathered; the next write starts a new one. Called by
    // itself when the event loop turns after a write.
    void endAction();
    // The recording so far as the file's bytes (8-bit text, CR LF for a register
    // script, LF for Python).
    QByteArray contents() const;
    // The actions recorded so far.
    int actionCount() const { return static_cast<int>(m_actions.size()); }

private:
    struct Write {
        int address = 0;
        int value = 0;
    };
    // One action as it will be written: its lines in both forms.
    struct Action {
        qint64 pauseBeforeMs = 0;
        QStringList scriptLines;
        QStringList pythonLines;
    };
    static constexpr int Unknown = -1;
    using Registers = std::array<int, ImageRegisterCount>;

    void written(int device, int address, int value, ChangeOrigin origin, bool ok);
    void changed(int address, int oldValue, int newValue, ChangeOrigin origin);
    Action& actionFor(ChangeOrigin origin);
    // Moves the codec writes gathered for Python into the action's lines.
    void flushCodecWrites();
    QStringList pythonForCodecWrites() const;
    QString pythonForReceiverWord(int subAddress, int word);
    int& known(int address) { return m_known[address - FirstImageRegister]; }

    BoardSession& m_session;
    RecordingFormat m_format;
    bool m_withPauses;
    Clock m_clock;
    bool m_spi;
    // What the board holds as far as the recording knows (image bits only), and
    // the same when the writes gathered for Python began.
    Registers m_known{};
    Registers m_groupBefore{};
    // The receiver's words as the board holds them, and as a fresh evm.Board holds them.
    std::array<int, 2> m_receiverKnown{};
    std::array<uint16_t, 2> m_receiverPython{};
    std::vector<Action> m_actions;
    bool m_open = false;
    ChangeOrigin m_origin = ChangeOrigin::Api;
    quint64 m_serial = 0;
    qint64 m_lastWriteMs = 0;
    std::vector<Write> m_group;
    ChangeOrigin m_groupOrigin = ChangeOrigin::Api;
    int m_receiverWordsLeftOut = 0;
    int m_failuresLeftOut = 0;
};

}  // namespace evm
