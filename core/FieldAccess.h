#pragma once
// Fields by name for the programs built on the core (evmctl, the Python module):
// a value text read the way a person types it, the range a field accepts, several
// fields set together with one write per register, the receiver's menu fields,
// and a script checked line by line without running it.
#include "codec/ReceiverWords.h"
#include "core/BoardSession.h"
#include "core/Fields.h"
#include "core/ScriptRunner.h"

#include <QString>
#include <QStringList>
#include <map>
#include <optional>
#include <vector>

namespace evm {

// ---- codec fields ----

// Whether the window shows the field in dB (the gain, offset and tone sliders).
bool ShowsDb(const FieldInfo& field);
// The dB a slider code stands for, as its edit shows it; nullopt for a tone band off
// and for fields without dB.
std::optional<double> FieldDb(const FieldInfo& field, int value);
// The raw values the field takes, "0..63", and for a slider its dB range too:
// "0..63, or -70..6 dB".
QString FieldRangeText(const FieldInfo& field);
// The raw value range the field takes (a list: its item indices or codes).
int FieldMinimum(const FieldInfo& field);
int FieldMaximum(const FieldInfo& field);

// A value text read for a field: a number (decimal or hex), an item text of a
// list (any letter case), "on"/"off" for a bit, or for a slider a value in dB
// ("20dB", "-3.5 dB"), taken to the code the window's edit gives it.
struct FieldValueChoice {
    int value = 0;
    // How a dB text was taken, e.g. "PG3: 20dB -> code 32 (20 dB)"; empty otherwise.
    QString note;
};
// Throws EvmError naming the field and its range when the text is none of these
// or out of range, or the field cannot be written.
FieldValueChoice ParseFieldValue(const FieldInfo& field, const QString& text);

struct FieldAssignment {
    const FieldInfo* field = nullptr;
    int value = 0;
};
// The register writes that give every field its value together: each register
// read once through `current`, the fields applied in order, then one write per
// register touched, in the order first touched.
std::vector<RegisterWrite> CombinedFieldWrites(const std::vector<FieldAssignment>& assignments,
                                               const RegisterReader& current);

// The field's value read from the board: each of its registers read once. A
// failed read gives the failure, never a value computed without that register.
BoardResult<int> ReadFieldValue(BoardSession& session, const FieldInfo& field);
// The field's value from registers already read; nullopt when one of its registers
// is not among them.
std::optional<int> FieldValueFrom(const FieldInfo& field, const std::map<int, int>& registers);

struct FieldWrites {
    std::vector<RegisterWrite> written;  // the writes the board took, in order
    std::optional<BoardCallError> error;  // the read or write that stopped it
    bool ok() const { return !error; }
};
// Sets the fields together on the board: each register read once from the board,
// then written once through the session's write path (CombinedFieldWrites). A
// failed read writes nothing (the other fields of that register would be lost);
// a failed write ends the writes there.
FieldWrites WriteFields(BoardSession& session, const std::vector<FieldAssignment>& assignments);
// A field's value as a person reads it: the codec's text, with " dB" after a
// slider's number as the window labels it.
QString FieldShownText(const FieldInfo& field, int value);

// ---- the board library in use ----

struct BoardDescription {
    QString library;  // the file loaded
    QString kind;     // "simulated", "hardware", "remote" or "other"
    QString bus;      // "i2c" or "spi"
    int initAnswer = 0;  // what _init returned (0: no board)
    // Where the library reaches the board: the device node and codec address of the
    // hardware library, the server of the remote one, the board file of the simulated one.
    QString device;
    QString codecAddress;
    QString server;
    QString boardFile;
};
// A board library may export, besides its four entry points,
//     const char* evm_board_describe(void);
// returning "KEY=VALUE" lines (one per '\n', the text owned by the library and valid
// until its next call): kind (simulated, hardware, remote, other), and where it
// reaches the board: server, device, codecAddress, boardFile. Keys it leaves out
// are worked out as for a library without the function.
inline constexpr const char* BoardDescribeEntry = "evm_board_describe";
// Describes a loaded session's library: what it says of itself (above; the
// simulated board answers its own control calls), else by its place: its folder
// (hardware/, remote/), or, beside the program, a copy of the one in such a folder
// (a build folder's board swap). The remote library's server is EVM_BOARD_SERVER or
// its default socket.
BoardDescription DescribeBoard(const BoardSession& session);

// ---- the receiver's menu fields ----

// The receiver's words cannot be read back: its fields are known only as this
// process last sent them (the start-up words in a fresh one).
struct ReceiverFieldInfo {
    QString id;           // "RX_PLL_SCK", ...
    ReceiverField field;
    QString name;         // the menu's caption
    int width = 1;
    QStringList items;    // menu items, in menu order
    std::vector<int> tags;  // the value each item sends
    int subAddress() const { return LayoutOf(field).subAddress; }
    int shift() const { return LayoutOf(field).shift; }
};
const std::vector<ReceiverFieldInfo>& ReceiverFields();
// By id, any letter case; null when none.
const ReceiverFieldInfo* FindReceiverField(const QString& id);
int ReceiverFieldValue(const ReceiverFieldInfo& field, uint16_t word);
// The items that send `value`, joined by " or "; empty when none.
QString ReceiverFieldText(const ReceiverFieldInfo& field, int value);
QString ReceiverFieldRangeText(const ReceiverFieldInfo& field);
FieldValueChoice ParseReceiverFieldValue(const ReceiverFieldInfo& field, const QString& text);

// ---- scripts ----

// Every line of a script a run would stop at, read as a run reads the file,
// nothing written. A missing or unreadable file is one entry (its end says which).
std::vector<ScriptStop> CheckScriptFile(const QString& path);

}  // namespace evm
