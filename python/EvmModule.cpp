// The Python module `evm`: the board session, fields by name, scripts and files,
// over the core alone. Board calls run with the GIL released; one lock per board
// keeps two Python threads from using one session at once.

// Python first: its headers name a member `slots`, which Qt defines as a keyword.
#include <pybind11/functional.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "python/NotchResponseModule.h"

#include "core/BoardChoice.h"
#include "core/BoardSession.h"
#include "core/FieldAccess.h"
#include "core/FieldSearch.h"
#include "core/Fields.h"
#include "core/RegisterFiles.h"
#include "core/ScriptRunner.h"
#include "text/EvmError.h"
#include "text/NumberText.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <dlfcn.h>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace py = pybind11;

namespace {

// ---- exceptions ----

// The evm.Error family, made once when the module is imported.
struct Errors {
    // Each type starts as an empty object and is filled by makeError when the module is imported.
    // raise() and its callers use only these objects.
    py::object error, usage, libraryNotLoaded, noBoard, communication, scriptStop, file;
};

Errors& errors()
{
    // Lives as long as the module: the types are owned by it.
    static Errors* e = new Errors;
    return *e;
}

[[noreturn]] void raise(const py::object& type, const QString& message, const py::dict& attributes = py::dict())
{
    // The instance is built from the message alone. Every entry of attributes is then set on it as
    // an attribute, such as path, line or code.
    py::object instance = type(message.toStdString());
    for (const auto& [key, value] : attributes)
        py::setattr(instance, key, value);
    // Setting the Python error and throwing error_already_set lets pybind11 raise this same
    // instance when control returns to Python.
    PyErr_SetObject(type.ptr(), instance.ptr());
    throw py::error_already_set();
}

QString qs(const std::string& s) { return QString::fromStdString(s); }
QString hex2(int v) { return QStringLiteral("0x") + evm::IntToHex(v, 2); }

// Raises the stop of a script or file read as evmctl reports it.
[[noreturn]] void raiseStop(const evm::ScriptStop& stop, const QString& path)
{
    // A missing file gets its path in front of the message; an unreadable file uses the message as
    // it stands. Both raise FileError with .path. Every other end becomes ScriptStop with .file,
    // .line and .message.
    if (stop.end == evm::ScriptEnd::FileMissing)
        raise(errors().file, QStringLiteral("%1: %2").arg(path, stop.message), py::dict(py::arg("path") = path.toStdString()));
    if (stop.end == evm::ScriptEnd::FileUnreadable)
        raise(errors().file, stop.message, py::dict(py::arg("path") = path.toStdString()));
    raise(errors().scriptStop, QStringLiteral("%1:%2: %3").arg(path).arg(stop.line).arg(stop.message),
          py::dict(py::arg("file") = path.toStdString(), py::arg("line") = stop.line,
                   py::arg("message") = stop.message.toStdString()));
}

evm::RegisterValues readFile(const QString& path)
{
    // Any end other than Finished raises, so a caller gets a file's writes only when the whole
    // file was read.
    evm::ScriptWrites read = evm::ReadScriptWrites(path);
    if (read.stop.end != evm::ScriptEnd::Finished)
        raiseStop(read.stop, path);
    return std::move(read.writes);
}

// ---- values ----

// One field's value as read: what `b.fields["HPL"]` gives.
struct FieldValue {
    std::string id;
    int value = 0;
    std::string text;
    std::optional<double> db;

    std::string repr() const
    {
        // For example, "<HPL = 51>" without text, and "<HPL = 51 (text)>" with it.
        std::string r = "<" + id + " = " + std::to_string(value);
        if (!text.empty())
            r += " (" + text + ")";
        return r + ">";
    }
};

FieldValue fieldValue(const evm::FieldInfo& f, int value)
{
    // The shown text and the dB value come from the field tables of the core, for the value
    // already read.
    return {f.id.toStdString(), value, evm::FieldShownText(f, value).toStdString(), evm::FieldDb(f, value)};
}

FieldValue receiverValue(const evm::ReceiverFieldInfo& f, uint16_t word)
{
    // The value is cut from the 16-bit word the session holds. Receiver fields have no dB value.
    const int v = evm::ReceiverFieldValue(f, word);
    return {f.id.toStdString(), v, evm::ReceiverFieldText(f, v).toStdString(), std::nullopt};
}

// The lookup goes through FindFieldById; a null result means the name is not a codec field, and
// callers then try the receiver fields.
const evm::FieldInfo* codecField(const std::string& name) { return evm::FindFieldById(qs(name)); }

[[noreturn]] void unknownField(const std::string& name)
{
    raise(errors().usage, QStringLiteral("unknown field '%1' (evm.fields() lists them)").arg(qs(name)));
}

// A value for a field: an int is the raw value (checked against the range), a str
// is read as evmctl reads it ("20dB", an item text, "on").
evm::FieldValueChoice choose(const evm::FieldInfo& f, const py::handle& value)
{
    try {
        // Python's bool is a subclass of int, so it is checked first. QString::number turns True
        // into "1" and False into "0".
        if (py::isinstance<py::bool_>(value))
            return evm::ParseFieldValue(f, QString::number(value.cast<bool>()));
        // Any int, however large, is read as its digits: out of range, never wrapped.
        if (py::isinstance<py::int_>(value))
            return evm::ParseFieldValue(f, qs(py::str(value).cast<std::string>()));
        // A float on a field that shows dB is read as dB. For example, 20.0 becomes "20dB", since
        // the 'g' format drops the trailing ".0". A float on any other field is read as its str,
        // such as "20.0".
        if (py::isinstance<py::float_>(value) && ShowsDb(f))
            return evm::ParseFieldValue(f, QString::number(value.cast<double>(), 'g', 17) + QStringLiteral("dB"));
        // Any other object is parsed from its str().
        return evm::ParseFieldValue(f, qs(py::str(value).cast<std::string>()));
    } catch (const evm::EvmError& e) {
        // Parse errors from the core become evm.UsageError with the core's message.
        raise(errors().usage, e.message());
    }
}

py::dict decodeSet(const evm::RegisterValues& set)
{
    py::dict out;
    for (const evm::FieldInfo& f : evm::AllFields()) {
        // A field is decoded only when every register it reads is in the set. A field over two
        // registers, one of them missing, is left out.
        bool whole = true;
        for (int r : f.registers)
            whole = whole && set.values.count(r);
        if (!whole)
            continue;
        // at() cannot miss here, because the loop above checked every register of the field.
        const int v = evm::FieldCodec::value(f, [&](int r) { return set.values.at(r); });
        out[py::str(f.id.toStdString())] = fieldValue(f, v);
    }
    return out;
}

py::list diffSets(const evm::RegisterValues& a, const evm::RegisterValues& b)
{
    // Every address of either set, gathered in a std::map so the result is in ascending address
    // order; the bool values are not used.
    std::map<int, bool> all;
    for (const auto& [k, v] : a.values)
        all[k] = true;
    for (const auto& [k, v] : b.values)
        all[k] = true;
    py::list out;
    for (const auto& [address, unused] : all) {
        const auto inA = a.values.find(address), inB = b.values.find(address);
        const bool hasA = inA != a.values.end(), hasB = inB != b.values.end();
        // An address with the same value on both sides is no difference. An address on one side
        // only gets None for the missing side and an empty field list.
        if (hasA && hasB && inA->second == inB->second)
            continue;
        py::list fields;
        // Fields are compared only when both sides hold the address and every register of the
        // field.
        if (hasA && hasB) {
            // A field that reads several registers is checked again at each of its addresses that
            // differs.
            for (const evm::FieldInfo* f : evm::FieldsReading(address)) {
                bool whole = true;
                for (int r : f->registers)
                    whole = whole && a.values.count(r) && b.values.count(r);
                if (!whole)
                    continue;
                const int va = evm::FieldCodec::value(*f, [&](int r) { return a.values.at(r); });
                const int vb = evm::FieldCodec::value(*f, [&](int r) { return b.values.at(r); });
                if (va != vb)
                    fields.append(py::dict(py::arg("id") = f->id.toStdString(), py::arg("old") = fieldValue(*f, va),
                                           py::arg("new") = fieldValue(*f, vb)));
            }
        }
        // Each entry has the raw values and the list of fields whose value differs at this
        // address.
        out.append(py::dict(py::arg("address") = address,
                            py::arg("old") = hasA ? py::object(py::int_(inA->second)) : py::object(py::none()),
                            py::arg("new") = hasB ? py::object(py::int_(inB->second)) : py::object(py::none()),
                            py::arg("fields") = fields));
    }
    return out;
}

// The folder the program (and its board library) is in, found from the module's
// own file so nothing names the build folder: installed, the program's private
// folder at its place relative to the Python path; in a build folder, bin/ beside
// python/.
QString programFolder()
{
    // dladdr on a function of this module gives the path of the shared object it was loaded from.
    // Without it, the folder is an empty QString.
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&programFolder), &info) || !info.dli_fname)
        return QString();
    const QDir moduleDir = QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absoluteDir();
    // The installed layout is recognised by its folder existing at EVM_INSTALLED_PROGRAM_DIR,
    // resolved from the module's folder. Otherwise the build layout, ../bin, is assumed.
    const QString installed = QDir::cleanPath(moduleDir.absoluteFilePath(QStringLiteral(EVM_INSTALLED_PROGRAM_DIR)));
    if (QFileInfo(installed).isDir())
        return installed;
    return QDir::cleanPath(moduleDir.absoluteFilePath(QStringLiteral("../bin")));
}

// ---- arguments ----

// Text that is meant as a number (a sign, then a digit or a hexadecimal prefix),
// whether or not it fits: "-5", "0x80000000", "99999999999".
bool looksNumeric(const std::string& text)
{
    // Text that is empty or only spaces is not numeric.
    size_t i = text.find_first_not_of(' ');
    if (i == std::string::npos)
        return false;
    if (text[i] == '+' || text[i] == '-')
        ++i;
    // After an optional sign, a digit or '$' must follow. " -5", "0x80" and "$1F" pass; "x5" and
    // "+" do not.
    return i < text.size() && (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '$');
}

// An int of any size as a number, or nothing when it does not fit in 64 bits.
std::optional<long long> integerOf(const py::handle& value)
{
    // The overflow flag reports an int beyond 64 bits without raising an error. The second test
    // catches any other conversion error. Either error is cleared so no stale Python error
    // remains.
    int overflow = 0;
    const long long n = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    if (overflow != 0 || (n == -1 && PyErr_Occurred())) {
        PyErr_Clear();
        return std::nullopt;
    }
    return n;
}

QString reprOf(const py::handle& value) { return qs(py::repr(value).cast<std::string>()); }

// A codec register address as given: an int, or a number text as evmctl reads it.
// Anything else, or a register outside the codec's, is a usage error.
int registerArgument(const py::handle& given)
{
    QString shown;
    if (py::isinstance<py::int_>(given)) {
        const std::optional<long long> n = integerOf(given);
        // Comparing with the int32 cast keeps a large value from wrapping into range. For example,
        // 0x100000049 casts to 0x49 but is not equal to it, so it is refused.
        if (n && evm::BoardSession::inImage(static_cast<int32_t>(*n)) && *n == static_cast<int32_t>(*n))
            return static_cast<int>(*n);
        // The error shows a nonnegative int in upper-case hex of at least two digits, such as 300
        // as "0x12C". A negative int, or one beyond 64 bits, is shown as Python's str.
        shown = n && *n >= 0 ? QStringLiteral("0x") + QString::number(*n, 16).toUpper().rightJustified(2, QLatin1Char('0'))
                             : qs(py::str(given).cast<std::string>());
    } else if (py::isinstance<py::str>(given)) {
        const std::string text = given.cast<std::string>();
        const std::optional<int32_t> n = evm::TryParseInteger(text);
        if (n && evm::BoardSession::inImage(*n))
            return *n;
        // Text that is not a number at all is not an address. Numeric text that does not parse, or
        // parses outside the image, falls through to the out-of-range message with the text in
        // quotes.
        if (!n && !looksNumeric(text))
            raise(errors().usage, QStringLiteral("'%1' is not a register address").arg(qs(text)));
        shown = QStringLiteral("'%1'").arg(qs(text));
    } else {
        raise(errors().usage, QStringLiteral("%1 is not a register address").arg(reprOf(given)));
    }
    // Both the int and the str branches end here when a number was given but it lies outside the
    // image.
    raise(errors().usage, QStringLiteral("register %1 is outside the codec's registers 0x40..0x7E").arg(shown));
}

// A register value: an int or a number text, 0..255.
int byteArgument(const py::handle& given)
{
    std::optional<long long> n;
    // A str goes through the same integer parser as register addresses, so "0x7F" and "127" are
    // both accepted.
    if (py::isinstance<py::int_>(given))
        n = integerOf(given);
    else if (py::isinstance<py::str>(given))
        n = evm::TryParseInteger(given.cast<std::string>());
    else
        raise(errors().usage, QStringLiteral("%1 is not a register value").arg(reprOf(given)));
    // The range is checked on the 64-bit value before it is narrowed, so 256 and -1 are both
    // refused, as in "value 256 does not fit in a register".
    if (!n || *n < 0 || *n > 0xFF)
        raise(errors().usage, QStringLiteral("value %1 does not fit in a register (0..255)").arg(reprOf(given)));
    return static_cast<int>(*n);
}

// A field name: a str (an int is taken as its digits, so it is an unknown field).
std::string nameArgument(const py::handle& given)
{
    if (py::isinstance<py::str>(given))
        return given.cast<std::string>();
    // An int becomes its digits, which no field has as its id, so the caller's lookup reports an
    // unknown field.
    if (py::isinstance<py::int_>(given))
        return py::str(given).cast<std::string>();
    raise(errors().usage, QStringLiteral("%1 is not a field name").arg(reprOf(given)));
}

// ---- waiting that Ctrl+C ends ----

// How long a wait goes without running Python's signal handlers: Ctrl+C reaches
// the caller well within a fifth of a second.
constexpr std::chrono::milliseconds SignalSlice{20};

// Whether the calling thread is Python's main thread, the only one that runs
// signal handlers. Needs the GIL.
bool inMainThread()
{
    // This imports threading on each call and compares the ident of the main thread with the
    // calling thread's ident.
    return py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>() ==
           PyThread_get_thread_ident();
}

// Waits `seconds` with the GIL released, running the signal handlers between
// slices; their exception (KeyboardInterrupt) ends the wait. Needs the GIL.
void waitWithSignals(double seconds)
{
    using Clock = std::chrono::steady_clock;
    // The end is fixed once on the steady clock, so a change of the wall clock does not lengthen
    // or shorten the wait.
    const Clock::time_point end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    for (;;) {
        // Signals are checked before each slice, with the GIL held. A handler's exception, such as
        // KeyboardInterrupt, leaves the wait as error_already_set.
        if (PyErr_CheckSignals() != 0)
            throw py::error_already_set();
        const Clock::time_point now = Clock::now();
        if (now >= end)
            return;
        // The GIL is released only for the sleep and is taken back when the block ends, before the
        // next signal check.
        py::gil_scoped_release unlocked;
        // Each sleep is at most 20 ms, or what remains of the wait if that is shorter.
        std::this_thread::sleep_for(std::min<Clock::duration>(end - now, SignalSlice));
    }
}

// ---- the board ----

// A board library is loaded once per process and keeps one board: a second Board
// would share it, and its close() would close the board under the first. Kept by
// process id, so that a forked child knows the open board is its parent's.
pid_t& boardOpenIn()
{
    // A value of 0 means no Board is open. The Board constructor sets it after a successful
    // bring-up; close() and the destructor reset it.
    static pid_t pid = 0;
    return pid;
}

// How many forks this process is from the one that loaded the module, counted in
// each child by fork() itself: a Board compares it on every call, where getpid()
// would be a system call per register read.
std::atomic<unsigned>& forkGeneration()
{
    // The child handler of pthread_atfork runs in each new child, so the count rises there and not
    // in the parent.
    static std::atomic<unsigned> generation{0};
    // The handler is registered once, on the first call. Each Board constructor makes a call, so
    // no Board exists before then.
    static const bool counting = [] {
        pthread_atfork(nullptr, nullptr, [] { forkGeneration().fetch_add(1, std::memory_order_relaxed); });
        return true;
    }();
    (void)counting;
    return generation;
}

// Python learns of failures from the calls' results; nothing is told to anyone else.
class NoEvents : public evm::SessionEvents {
public:
    // Both events are dropped: failures reach Python through the results of the calls.
    void communicationError(const QString&) override {}
    void historyLine(int32_t, int32_t) override {}
};

// The failed calls of one Python call that went on past a failure: the first, and how many.
struct CallsFailed {
    // This is thrown as a C++ exception from the session calls inside withSession and caught
    // there. CommunicationError is raised only after the GIL is held again.
    evm::BoardCallError first;
    uint64_t count = 1;
};

// Raises evm.CommunicationError for the failed calls of one Python call alone.
[[noreturn]] void raiseFailedCalls(const CallsFailed& failed, const py::dict& more = py::dict())
{
    const evm::BoardCallError& e = failed.first;
    // For example, a count of 3 adds " (and 2 more failed calls)" to the first failure's text.
    const QString others =
        failed.count > 1 ? QStringLiteral(" (and %1 more failed calls)").arg(failed.count - 1) : QString();
    py::dict attributes(py::arg("code") = e.code, py::arg("register") = e.address, py::arg("device") = e.device,
                        py::arg("operation") = e.operation == evm::BoardOperation::Read ? "read" : "write",
                        py::arg("failed_calls") = failed.count);
    // Extra attributes, such as lines_run from a run, are added last and take the place of any key
    // they share.
    for (const auto& [key, value] : more)
        attributes[key] = value;
    raise(errors().communication, e.text + others, attributes);
}

class Board {
public:
    // m_events is declared before m_session, so it already exists when the session is made with
    // its address.
    Board(std::optional<std::string> lib, const std::string& bus)
        : m_session(std::make_unique<evm::BoardSession>(&m_events)),
          m_pid(getpid()),
          m_forkGeneration(forkGeneration().load(std::memory_order_relaxed))
    {
        // The same process id means this process already has a Board open. A different nonzero id
        // means the value was inherited across a fork from a parent that had one open.
        if (boardOpenIn() == m_pid)
            raise(errors().error, QStringLiteral("a board is already open in this process: close it first"));
        // A forked child holds a copy of its parent's library, whose device or
        // server connection is the parent's: a second _init there would share it.
        if (boardOpenIn() != 0)
            raise(errors().error, QStringLiteral("this process was forked from process %1 while it had a Board open: "
                                                 "the board library's connection is that process's; open Boards "
                                                 "in processes started afresh or forked before any Board was open")
                                      .arg(boardOpenIn()));
        // The bus is set before the library is chosen or loaded, so a bad bus fails before any
        // board call.
        if (bus == "i2c")
            m_session->setBus(evm::Bus::I2C);
        else if (bus == "spi")
            m_session->setBus(evm::Bus::SPI);
        else
            raise(errors().usage, QStringLiteral("unknown bus '%1' (i2c or spi)").arg(qs(bus)));
        // The board choice of the window and evmctl: lib=, then EVM_BOARD_LIBRARY,
        // then board.conf, each naming sim, hardware, remote or a library file.
        const QString folder = programFolder();
        // A lib of None is passed as an empty string, so the later sources of the choice decide.
        m_choice = evm::ResolveBoardChoice(lib.value_or(std::string()), folder.toStdString());
        if (!m_choice.error.empty())
            raise(errors().libraryNotLoaded,
                  QStringLiteral("cannot load the board library: %1").arg(qs(m_choice.error)));
        evm::BringUpOptions steps;
        steps.load = [&](evm::BoardSession& session) { return evm::LoadChosenBoard(session, folder, m_choice); };
        // Bring-up does not read the register image; the calls below read registers when they need
        // them.
        steps.readImage = false;
        evm::BringUpResult r;
        {
            // Loading the library and looking for the board may take time, so other Python threads
            // run meanwhile.
            py::gil_scoped_release unlocked;
            r = m_session->bringUp(steps);
        }
        switch (r) {
        case evm::BringUpResult::LibraryMissing:
            raise(errors().libraryNotLoaded, QStringLiteral("cannot load the board library: %1").arg(m_session->loadError()));
        case evm::BringUpResult::LibraryInvalid:
            raise(errors().libraryNotLoaded, QStringLiteral("invalid board library: %1").arg(m_session->loadError()));
        // The description is taken before shutDown, while the session still has the library to
        // describe.
        case evm::BringUpResult::NoBoard: {
            const evm::BoardDescription d = evm::DescribeBoard(*m_session);
            m_session->shutDown();
            raise(errors().noBoard, QStringLiteral("No EVM was found (%1)").arg(d.library),
                  py::dict(py::arg("library") = d.library.toStdString(), py::arg("kind") = d.kind.toStdString()));
        }
        case evm::BringUpResult::Ready: break;
        }
        // From here on, writes are let through, so the Board's calls reach the board.
        m_session->setWritesSuppressed(false);
        // The open is recorded only after a successful bring-up; a constructor that raised leaves
        // this value as it was.
        boardOpenIn() = m_pid;
    }
    ~Board()
    {
        // In a forked child the session is let go without any library call, so the parent's board
        // stays open.
        if (forked()) {
            forget();
            return;
        }
        // A board that close() already shut down is not shut down again.
        if (m_session->isLoaded()) {
            m_session->shutDown();
            boardOpenIn() = 0;
        }
    }

    void close()
    {
        if (forked()) {
            forget();
            return;
        }
        // In a run's callback this thread holds the board's lock. Closing then would shut the
        // session down under the running script, so the call is refused.
        if (heldByThisThread())
            raise(errors().usage, QStringLiteral("close() inside this board's own run (its progress callback): "
                                                 "return False from the callback to stop the run, then close"));
        // The GIL is released before the lock is taken. A run holds the lock while its callbacks
        // take the GIL, so waiting for the lock with the GIL held could leave each thread waiting
        // for the other.
        py::gil_scoped_release unlocked;
        const Hold hold(*this);
        if (m_session->isLoaded()) {
            m_session->shutDown();
            boardOpenIn() = 0;
        }
    }
    // This is also true after forget(), when m_session is null.
    bool closed() const { return !m_session || !m_session->isLoaded(); }

    // Refuses a call that cannot reach this board: closed, or made in a child
    // forked after the open (its calls would reach the parent's board, or stall).
    void checkUsable() const
    {
        if (forked())
            raise(errors().error, QStringLiteral("this Board was opened by process %1 before a fork: process %2 "
                                                 "cannot use it (the board library's device or server "
                                                 "connection is that process's)")
                                      .arg(m_pid)
                                      .arg(getpid()));
        if (closed())
            raise(errors().error, QStringLiteral("the board is closed"));
    }

    // Runs `call` on the session without the GIL, then raises its failure: the
    // failures come back in the call's own results (a BoardCallFailed when a
    // failed value is asked for, a CallsFailed from calls that go on past one), in
    // whatever thread made the call. The lock is the board's: a callback of a run
    // may use its board in the run's own thread.
    template <typename Call>
    auto withSession(Call&& call)
    {
        // This is checked with the GIL held, so a forked or closed Board raises before any board
        // call.
        checkUsable();
        using Result = decltype(call(*m_session));
        std::optional<CallsFailed> failed;
        bool closedMeanwhile = false;
        auto guarded = [&](auto&& body) {
            py::gil_scoped_release unlocked;
            const Hold hold(*this);
            // This is checked again under the lock, because another thread may have closed the
            // board between checkUsable and taking the lock.
            if (!m_session->isLoaded()) {
                closedMeanwhile = true;
                return;
            }
            try {
                body();
            } catch (const evm::BoardCallFailed& e) {
                // Failures are kept here and raised later in finishCall, since raising builds
                // Python objects, which needs the GIL this block has released.
                failed = CallsFailed{e.error(), 1};
            } catch (const CallsFailed& e) {
                failed = e;
            }
        };
        // When the call returns nothing, only its failures are raised. Otherwise the result is
        // kept in an optional, and finishCall raises before *result is read unless the body ran to
        // its end.
        if constexpr (std::is_void_v<Result>) {
            guarded([&] { call(*m_session); });
            finishCall(closedMeanwhile, failed);
        } else {
            std::optional<Result> result;
            guarded([&] { result.emplace(call(*m_session)); });
            finishCall(closedMeanwhile, failed);
            return std::move(*result);
        }
    }

    py::dict info()
    {
        // describe() takes the board's lock, so the library answers as it does for any other call.
        const evm::BoardDescription d = describe();
        // The keys of `evmctl info --json`, and what chose the library.
        py::dict out(py::arg("library") = d.library.toStdString(), py::arg("kind") = d.kind.toStdString(),
                     py::arg("bus") = d.bus.toStdString(), py::arg("init") = d.initAnswer,
                     py::arg("board") = d.initAnswer != 0);
        // Empty texts are left out of the dict, so keys such as device or board_file appear only
        // where they apply.
        auto add = [&](const char* key, const QString& v) {
            if (!v.isEmpty())
                out[key] = v.toStdString();
        };
        add("device", d.device);
        add("codec_address", d.codecAddress);
        // The server key is given only for a remote board.
        if (d.kind == QLatin1String("remote"))
            out["server"] = d.server.toStdString();
        add("board_file", d.boardFile);
        // An explicit lib= shows as "lib". Any other source uses DescribeChoiceSource's text.
        out["chosen_by"] = m_choice.source == evm::BoardChoiceSource::Explicit ? std::string("lib")
                                                                               : evm::DescribeChoiceSource(m_choice);
        return out;
    }

    // The library as DescribeBoard tells it, under the board's lock.
    evm::BoardDescription describe()
    {
        checkUsable();
        py::gil_scoped_release unlocked;
        const Hold hold(*this);
        return evm::DescribeBoard(*m_session);
    }

    int read(const py::handle& address)
    {
        // The address is checked before the lock is taken, so a bad address raises UsageError and
        // makes no board call.
        const int a = registerArgument(address);
        return withSession([&](evm::BoardSession& s) { return static_cast<int>(s.readRegister(a).value()); });
    }

    void write(const py::handle& address, const py::handle& value)
    {
        const int a = registerArgument(address);
        const int v = byteArgument(value);
        // check() throws BoardCallFailed on a failed write, and withSession raises it as
        // CommunicationError.
        withSession([&](evm::BoardSession& s) { s.writeRegister(a, v).check(); });
    }

    evm::RegisterValues snapshot()
    {
        return withSession([](evm::BoardSession& s) {
            // The whole snapshot range is read in one call. Any failed read raises with the first
            // failure and the number of failed reads, and no partial set is returned.
            const evm::RegisterReads read = s.readRegisters(evm::FirstSnapshotRegister, evm::LastSnapshotRegister);
            if (!read.ok())
                throw CallsFailed{read.failures.front(), read.failures.size()};
            evm::RegisterValues out;
            for (const auto& [address, value] : read.values)
                out.set(address, value);
            return out;
        });
    }

    py::bytes dump()
    {
        const evm::RegisterValues set = snapshot();
        std::string bytes;
        // Byte i of the result is register FirstSnapshotRegister + i.
        for (int a = evm::FirstSnapshotRegister; a <= evm::LastSnapshotRegister; ++a)
            bytes.push_back(static_cast<char>(set.values.at(a)));
        return py::bytes(bytes);
    }

    FieldValue getOne(const std::string& name)
    {
        // A codec field is read from the board under the lock.
        if (const evm::FieldInfo* f = codecField(name))
            return fieldValue(*f, withSession([&](evm::BoardSession& s) { return evm::ReadFieldValue(s, *f).value(); }));
        // A receiver field comes from the word the session last sent, with no board call, so only
        // usability is checked.
        if (const evm::ReceiverFieldInfo* r = evm::FindReceiverField(qs(name))) {
            checkUsable();
            return receiverValue(*r, receiverWord(*r));
        }
        unknownField(name);
    }

    py::object get(const py::args& names)
    {
        // At least one name is needed.
        if (names.size() == 0)
            raise(errors().usage, QStringLiteral("get needs at least one field"));
        std::vector<std::string> wanted;
        for (const auto& n : names)
            wanted.push_back(nameArgument(n));
        // Every name is checked before anything is read, so one unknown name reads nothing.
        for (const std::string& n : wanted)
            if (!codecField(n) && !evm::FindReceiverField(qs(n)))
                unknownField(n);
        // One name gives a FieldValue. Several names give a dict keyed by each field's id, so
        // names that reach the same id give one entry.
        if (wanted.size() == 1)
            return py::cast(getOne(wanted.front()));
        py::dict out;
        for (const std::string& n : wanted) {
            const FieldValue v = getOne(n);
            out[py::str(v.id)] = v;
        }
        return out;
    }

    uint16_t receiverWord(const evm::ReceiverFieldInfo& f) const
    {
        // The clock sub-address selects the clock word, and every other sub-address the format
        // word.
        return f.subAddress() == evm::ReceiverClockSubAddress ? m_session->receiverClockWord()
                                                             : m_session->receiverFormatWord();
    }

    // set("PG3=20dB", HPL=51, ...) or set({"PG3": "20dB"}).
    py::dict set(const py::args& args, const py::kwargs& kwargs)
    {
        // Pairs are gathered in this order: positional dicts and "FIELD=VALUE" texts as they come,
        // then keyword arguments.
        std::vector<std::pair<std::string, py::object>> pairs;
        for (const auto& a : args) {
            if (py::isinstance<py::dict>(a)) {
                for (const auto& [k, v] : a.cast<py::dict>())
                    pairs.emplace_back(nameArgument(k), py::reinterpret_borrow<py::object>(v));
                continue;
            }
            if (!py::isinstance<py::str>(a))
                raise(errors().usage, QStringLiteral("%1 is not FIELD=VALUE").arg(reprOf(a)));
            const std::string text = a.cast<std::string>();
            const size_t eq = text.find('=');
            // A text is split at its first '=', so "PG3=20dB" gives ("PG3", "20dB"). "=5" and
            // texts without '=' are refused; "PG3=" gives an empty value.
            if (eq == std::string::npos || eq == 0)
                raise(errors().usage, QStringLiteral("'%1' is not FIELD=VALUE").arg(qs(text)));
            pairs.emplace_back(text.substr(0, eq), py::str(text.substr(eq + 1)));
        }
        for (const auto& [k, v] : kwargs)
            pairs.emplace_back(py::str(k).cast<std::string>(), py::reinterpret_borrow<py::object>(v));
        // A call with no pairs at all is refused.
        if (pairs.empty())
            raise(errors().usage, QStringLiteral("set needs at least one FIELD=VALUE"));
        std::vector<evm::FieldAssignment> codec;
        std::vector<std::pair<const evm::ReceiverFieldInfo*, int>> receiver;
        py::list notes;
        // Every value is parsed before the board is touched, so one bad value writes nothing.
        for (const auto& [name, value] : pairs) {
            if (const evm::FieldInfo* f = codecField(name)) {
                const evm::FieldValueChoice c = choose(*f, value);
                codec.push_back({f, c.value});
                if (!c.note.isEmpty())
                    notes.append(c.note.toStdString());
            } else if (const evm::ReceiverFieldInfo* r = evm::FindReceiverField(qs(name))) {
                try {
                    // A bool becomes "1" or "0", as for codec fields. Any other value is parsed
                    // from its str().
                    const QString text = py::isinstance<py::bool_>(value) ? QString::number(value.cast<bool>())
                                                                          : qs(py::str(value).cast<std::string>());
                    receiver.emplace_back(r, evm::ParseReceiverFieldValue(*r, text).value);
                } catch (const evm::EvmError& e) {
                    raise(errors().usage, e.message());
                }
            } else {
                unknownField(name);
            }
        }
        py::list writes;
        py::list words;
        const auto made = withSession([&](evm::BoardSession& s) {
            std::vector<std::pair<int, int>> out;
            // Every register is read before anything is written: a failed read writes nothing.
            const evm::FieldWrites written = evm::WriteFields(s, codec);
            // A failed field write is raised as one BoardCallFailed, so the receiver fields after
            // it are not sent.
            if (!written.ok())
                throw evm::BoardCallFailed(*written.error);
            for (const evm::RegisterWrite& w : written.written)
                out.emplace_back(w.address, w.value);
            // Receiver fields are sent after the codec writes. Each one records the whole 16-bit
            // word as it stands after its field was set.
            for (const auto& [field, value] : receiver) {
                s.setReceiverField(field->field, value).check();
                out.emplace_back(field->subAddress(), field->subAddress() == evm::ReceiverClockSubAddress
                                                          ? s.receiverClockWord()
                                                          : s.receiverFormatWord());
            }
            return out;
        });
        // The codec writes come first in the list and the receiver words last. For example, 3
        // register writes and 1 receiver field give 4 entries, of which 3 are writes.
        const size_t codecWrites = made.size() - receiver.size();
        for (size_t i = 0; i < made.size(); ++i)
            (i < codecWrites ? writes : words).append(py::make_tuple(made[i].first, made[i].second));
        return py::dict(py::arg("writes") = writes, py::arg("receiver_words") = words, py::arg("notes") = notes);
    }

    py::dict decode() { return decodeSet(snapshot()); }

    evm::RegisterValues sideOf(const py::handle& other)
    {
        // Another Board is read under its own lock.
        if (py::isinstance<Board>(other))
            return other.cast<Board&>().snapshot();
        const std::string path = py::str(other).cast<std::string>();
        // The text "board" means this board again; any other text is read as a file path.
        if (path == "board")
            return snapshot();
        return readFile(qs(path));
    }

    py::list diff(const py::handle& other)
    {
        // This board is read first, then the other side.
        const evm::RegisterValues mine = snapshot();
        return diffSets(mine, sideOf(other));
    }

    // apply's reads as batches, then its writes: the board gets the writes one call
    // at a time would make, in their order, up to the first failure, which is raised
    // (a write's, or else the failed read's, after the writes of the registers
    // before it).
    static std::vector<std::pair<int, int>> applyInBatches(evm::BoardSession& s, const evm::RegisterValues& wanted,
                                                           bool dryRun)
    {
        using AtFailure = evm::BoardSession::AtFailure;
        // Reads run in file order and stop at the first failure. Only registers whose value
        // differs from the file are written. For example, if 0x40 and 0x41 read and 0x42 fails,
        // the writes for 0x40 and 0x41 are made first and then the failed read is raised.
        const std::vector<int32_t> addresses(wanted.order.begin(), wanted.order.end());
        const std::vector<evm::RegisterRead> reads = s.readEach(addresses, AtFailure::Stop);
        std::vector<std::pair<int, int>> out;
        std::optional<evm::BoardCallError> failedRead;
        for (size_t i = 0; i < reads.size(); ++i) {
            if (!reads[i]) {
                failedRead = reads[i].error();
                break;
            }
            const int value = wanted.values.at(addresses[i]);
            if (reads[i].value() != value)
                out.emplace_back(addresses[i], value);
        }
        if (!dryRun && !out.empty()) {
            std::vector<std::pair<int32_t, int32_t>> writes(out.begin(), out.end());
            const std::vector<evm::BoardStatus> made = s.writeEach(writes, AtFailure::Stop);
            // Only the last status is checked: if it failed, that failure is raised and the read
            // failure is not.
            if (!made.empty() && !made.back())
                throw evm::BoardCallFailed(made.back().error());
        }
        if (failedRead)
            throw evm::BoardCallFailed(*failedRead);
        return out;
    }

    py::list apply(const std::string& path, bool dryRun)
    {
        const evm::RegisterValues wanted = readFile(qs(path));
        const auto written = withSession([&](evm::BoardSession& s) {
            std::vector<std::pair<int, int>> out;
            // Batches are used only when the file names registers and the session takes batches.
            // Otherwise each register is read and written in turn.
            if (!wanted.order.empty() && s.takesBatches())
                return applyInBatches(s, wanted, dryRun);
            for (int address : wanted.order) {
                const int value = wanted.values.at(address);
                // value() throws on a failed read. Writes already made stay made, and the rest are
                // not tried.
                if (s.readRegister(address).value() == value)
                    continue;
                if (!dryRun)
                    s.writeRegister(address, value).check();
                out.emplace_back(address, value);
            }
            return out;
        });
        return py::cast(written);
    }

    // Runs a script. Ctrl+C is looked at between lines and through pauses (in the
    // main thread); the exception that ends a run, Ctrl+C's KeyboardInterrupt or
    // the callback's own, carries lines_run and line_count.
    py::dict run(const std::string& path, const py::object& progress)
    {
        checkUsable();
        if (heldByThisThread())
            raise(errors().usage, QStringLiteral("run() inside this board's own run (its progress callback)"));
        using Clock = std::chrono::steady_clock;
        // Only Python's main thread runs signal handlers, so only a run started there checks for
        // Ctrl+C.
        const bool handlesSignals = inMainThread();
        evm::ScriptCallbacks callbacks;
        uint64_t count = 0;
        // This holds an exception from the signal handlers or the callback until withSession has
        // returned, so it can be raised with lines_run and line_count added. Returning false ends
        // the run first.
        std::optional<py::error_already_set> raised;
        Clock::time_point lastLook = Clock::now();
        // Runs the signal handlers (with the GIL held); false when one raised.
        auto signalsLetGo = [&] {
            if (!handlesSignals || PyErr_CheckSignals() == 0)
                return true;
            // A default-made error_already_set takes the Python error that is set now, here the
            // one a signal handler raised.
            raised.emplace();
            return false;
        };
        callbacks.started = [&](uint64_t lines) { count = lines; };
        callbacks.progress = [&](uint64_t index) {
            if (progress.is_none()) {
                // Without a callback the GIL is taken only now and then.
                const Clock::time_point now = Clock::now();
                // Without a callback, signals are checked at most once every 20 ms, and not at all
                // outside the main thread.
                if (!handlesSignals || now - lastLook < SignalSlice)
                    return true;
                lastLook = now;
                py::gil_scoped_acquire locked;
                return signalsLetGo();
            }
            py::gil_scoped_acquire locked;
            if (!signalsLetGo())
                return false;
            try {
                const py::object answer = progress(index, count);
                // None or a true value lets the run go on. False, 0 or an empty value stops it.
                return answer.is_none() || answer.cast<bool>();
            } catch (py::error_already_set& e) {
                raised.emplace(std::move(e));
                return false;
            }
        };
        // A pause sleeps in slices, so that Ctrl+C ends it.
        callbacks.pause = [&](int32_t milliseconds) {
            // A negative pause counts as zero. Outside the main thread the pause only sleeps, in
            // slices of at most 20 ms.
            const Clock::time_point end = Clock::now() + std::chrono::milliseconds(std::max(milliseconds, 0));
            for (;;) {
                if (handlesSignals) {
                    // The run holds the board's lock but not the GIL, so the GIL is taken for each
                    // signal check.
                    py::gil_scoped_acquire locked;
                    if (!signalsLetGo())
                        return false;
                }
                const Clock::time_point now = Clock::now();
                if (now >= end)
                    return true;
                std::this_thread::sleep_for(std::min<Clock::duration>(end - now, SignalSlice));
            }
        };
        const evm::ScriptResult r =
            withSession([&](evm::BoardSession& s) { return evm::RunScriptFile(s, qs(path), callbacks); });
        // lines_run and line_count go into the dict returned for a normal end and onto any
        // exception that ended the run.
        const py::dict reached(py::arg("lines_run") = r.linesRun, py::arg("line_count") = r.lineCount);
        if (raised) {
            // If an exception refuses an attribute, that Python error is cleared and the exception
            // is still raised.
            for (const auto& [key, value] : reached) {
                if (PyObject_SetAttr(raised->value().ptr(), key.ptr(), value.ptr()) != 0)
                    PyErr_Clear();
            }
            throw std::move(*raised);
        }
        // The order of what is raised: the callback's or Ctrl+C's exception, then failed writes,
        // then a script stop. A run the user stopped is not an error and returns stopped True.
        if (r.firstFailedWrite)
            raiseFailedCalls(CallsFailed{*r.firstFailedWrite, r.failedWrites}, reached);
        if (r.stop.end != evm::ScriptEnd::Finished && r.stop.end != evm::ScriptEnd::UserStopped)
            raiseStop(r.stop, qs(path));
        py::dict out(py::arg("stopped") = r.stop.end == evm::ScriptEnd::UserStopped);
        for (const auto& [key, value] : reached)
            out[key] = value;
        return out;
    }

    evm::BoardSession& session() { return *m_session; }
    // Comparing fork counts needs no system call, unlike getpid(), so it is cheap to do on every
    // call.
    bool forked() const { return forkGeneration().load(std::memory_order_relaxed) != m_forkGeneration; }
    pid_t openedBy() const { return m_pid; }

private:
    // The board's lock, taken again by the thread that holds it (a run's callback).
    class Hold {
    public:
        // The mutex is recursive, so a run's callback in the same thread can take it again. The
        // depth counts re-entries; the owner is set on the first one and cleared when the depth
        // falls back to zero. Both change only while the lock is held.
        explicit Hold(Board& board) : m_board(board)
        {
            m_board.m_lock.lock();
            if (m_board.m_depth++ == 0)
                m_board.m_owner = std::this_thread::get_id();
        }
        ~Hold()
        {
            if (--m_board.m_depth == 0)
                m_board.m_owner = std::thread::id();
            m_board.m_lock.unlock();
        }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        Board& m_board;
    };

    // The owner is read without the lock. It equals this thread's id only while this thread holds
    // the lock.
    bool heldByThisThread() const { return m_owner.load() == std::this_thread::get_id(); }

    void finishCall(bool closedMeanwhile, const std::optional<CallsFailed>& failed)
    {
        // A closed board is reported before any failure, because the body did not run.
        if (closedMeanwhile)
            raise(errors().error, QStringLiteral("the board is closed"));
        if (failed)
            raiseFailedCalls(*failed);
    }

    // A forked child lets go of its parent's session without a call to the library,
    // which would close the parent's board (or its connection to the server).
    void forget() { (void)m_session.release(); }

    // Its address is given to the session, which is made after it because of the order of the
    // members.
    NoEvents m_events;
    // In a forked child, forget() releases this pointer without deleting the session, so the
    // library is never called there.
    std::unique_ptr<evm::BoardSession> m_session;
    evm::BoardChoice m_choice;
    const pid_t m_pid;
    // The fork count when the Board was made; forked() compares the current count with it.
    const unsigned m_forkGeneration;
    std::recursive_mutex m_lock;
    // Atomic, because heldByThisThread reads it from threads that do not hold the lock.
    std::atomic<std::thread::id> m_owner{};
    int m_depth = 0;
};

// b.fields: a mapping by field id that reads the board on each look-up.
class FieldsView {
public:
    // This keeps a raw pointer. The binding's keep_alive keeps the Board alive for as long as the
    // view lives.
    explicit FieldsView(Board& board) : m_board(&board) {}
    FieldValue get(const std::string& id) { return m_board->getOne(id); }
    // Assignment goes through set() with one keyword argument, so it parses and writes like set();
    // set()'s result is dropped.
    void assign(const std::string& id, const py::object& value)
    {
        py::dict kw;
        kw[py::str(id)] = value;
        m_board->set(py::args(py::tuple()), py::kwargs(kw));
    }
    // Codec fields come first, then receiver fields. __len__ and __iter__ rebuild this list on
    // each call.
    std::vector<std::string> ids() const
    {
        std::vector<std::string> out;
        for (const evm::FieldInfo& f : evm::AllFields())
            out.push_back(f.id.toStdString());
        for (const evm::ReceiverFieldInfo& f : evm::ReceiverFields())
            out.push_back(f.id.toStdString());
        return out;
    }
    bool contains(const std::string& id) const
    {
        return codecField(id) || evm::FindReceiverField(qs(id));
    }

private:
    Board* m_board;
};

// What b.watch() yields for each change; str() is evmctl watch's line.
struct Change {
    std::string time;
    std::string name;
    int value = 0;
    std::optional<int> old;
    std::string text;
    bool isRegister = false;

    // A register's value in hex as evmctl shows it (0xEC); a field's number and text.
    std::string line() const
    {
        // Register values are shown with hex2, as in 0xEC. Field values are shown as decimal
        // numbers followed by their text.
        const auto shown = [&](int v) { return isRegister ? hex2(v).toStdString() : std::to_string(v); };
        std::string r = time + " " + name + " = " + shown(value);
        if (!text.empty())
            r += " (" + text + ")";
        if (old)
            r += " (was " + shown(*old) + ")";
        return r;
    }
    std::string repr() const { return "<" + line() + ">"; }
};

// Polls the asked fields and registers; yields only changes (the first poll
// yields every value). A failed poll raises CommunicationError and changes
// nothing: the next poll compares with the last values read.
class Watcher {
public:
    // Names are checked, and the usability check made, when watch() is called, not at the first
    // next().
    Watcher(Board& board, const py::args& names, double interval, std::optional<long long> count)
        : m_board(&board), m_interval(interval), m_count(count)
    {
        if (names.size() == 0)
            raise(errors().usage, QStringLiteral("watch needs at least one field or register address"));
        // The test is written as !(interval >= 0), so NaN fails as well as negative values. The
        // upper bound is one year in seconds.
        if (!(interval >= 0) || interval > 86400.0 * 365)
            raise(errors().usage, QStringLiteral("interval %1 is not a number of seconds of at least 0").arg(interval));
        // count is a number of polls, not of changes, and None means no limit.
        if (count && *count < 1)
            raise(errors().usage, QStringLiteral("count %1 is not at least 1").arg(*count));
        for (const auto& given : names) {
            Item item;
            // Anything that is not a str goes to registerArgument as an address; an int there is a
            // register. A str that parses or looks numeric is a register too, so "0x4A" is a
            // register and "99999" is an out-of-range error. Other words are codec fields, then
            // receiver fields.
            const bool text = py::isinstance<py::str>(given);
            const std::string n = text ? given.cast<std::string>() : std::string();
            // Numbers are registers, as evmctl watch reads them; other words are fields.
            if (!text || evm::TryParseInteger(n) || looksNumeric(n)) {
                item.address = registerArgument(given);
                item.name = hex2(item.address).toStdString();
            } else if ((item.field = codecField(n))) {
                item.name = item.field->id.toStdString();
            } else if ((item.receiver = evm::FindReceiverField(qs(n)))) {
                item.name = item.receiver->id.toStdString();
            } else {
                unknownField(n);
            }
            m_items.push_back(item);
        }
        // The board's usability is checked only after every name was found, so a bad name is
        // reported first.
        board.checkUsable();
    }

    Change next()
    {
        // next() polls until some change is pending. The first poll has no wait before it; each
        // later poll waits the interval.
        while (m_pending.empty()) {
            // Changes still pending from the last allowed poll are yielded before the iteration
            // stops.
            if (m_count && m_polls >= *m_count)
                throw py::stop_iteration();
            if (m_polls > 0)
                waitWithSignals(m_interval);
            poll();
        }
        // Changes come out in poll order and, within a poll, in the order the names were given.
        Change c = m_pending.front();
        m_pending.erase(m_pending.begin());
        return c;
    }

private:
    struct Item {
        std::string name;
        int address = -1;
        const evm::FieldInfo* field = nullptr;
        const evm::ReceiverFieldInfo* receiver = nullptr;
        std::optional<int> last;
    };

    void poll()
    {
        // The poll is counted before the board is read, so a failed poll still counts toward count
        // and the next call waits the interval first.
        ++m_polls;
        // Each register read once a poll; a failed read ends the poll (a
        // BoardCallFailed out of value()), so nothing is computed from it.
        const std::vector<int> values = m_board->withSession([&](evm::BoardSession& s) {
            std::map<int, int> read;
            // Reads are cached for one poll, so a register shared by several items is read once.
            auto reg = [&](int address) {
                auto at = read.find(address);
                if (at == read.end())
                    at = read.emplace(address, s.readRegister(address).value()).first;
                return at->second;
            };
            std::vector<int> out;
            // Each item's value is computed in the items' order, so values[k] below belongs to
            // m_items[k].
            for (const Item& i : m_items) {
                if (i.address >= 0)
                    out.push_back(reg(i.address));
                else if (i.field)
                    out.push_back(evm::FieldCodec::value(*i.field, reg));
                else
                    out.push_back(evm::ReceiverFieldValue(*i.receiver, i.receiver->subAddress() == evm::ReceiverClockSubAddress
                                                                           ? s.receiverClockWord()
                                                                           : s.receiverFormatWord()));
            }
            return out;
        });
        // All changes of one poll share one timestamp.
        const std::string time = QDateTime::currentDateTime().toString(Qt::ISODateWithMs).toStdString();
        for (size_t k = 0; k < m_items.size(); ++k) {
            Item& i = m_items[k];
            const int v = values[k];
            // On the first poll last is empty, so every value is a change, with old set to None.
            if (i.last == v)
                continue;
            std::string text = i.field      ? evm::FieldShownText(*i.field, v).toStdString()
                               : i.receiver ? evm::ReceiverFieldText(*i.receiver, v).toStdString()
                                            : std::string();
            // last changes only after a successful poll, since a failed one throws out of
            // withSession first.
            m_pending.push_back({time, i.name, v, i.last, text, i.address >= 0});
            i.last = v;
        }
    }

    Board* m_board;
    double m_interval;
    std::optional<long long> m_count;
    long long m_polls = 0;
    std::vector<Item> m_items;
    std::vector<Change> m_pending;
};

// An empty pattern is passed on as it stands, and what it matches is decided by FieldMatchesSearch
// and SearchFinds.
py::list fieldList(const std::string& patternText)
{
    // Found as evmctl fields and the register map window find them.
    const QString pattern = QString::fromStdString(patternText);
    py::list out;
    for (const evm::FieldInfo& f : evm::AllFields()) {
        if (!evm::FieldMatchesSearch(f, pattern))
            continue;
        QStringList items = f.layout->items;
        // A coefficient pair shows its bits as "15-0". Other fields use their layout's text.
        const QString bits = f.type == evm::FieldType::CoefficientPair ? QStringLiteral("15-0") : f.layout->bitsText();
        py::dict d(py::arg("id") = f.id.toStdString(), py::arg("name") = f.name().toStdString(),
                   py::arg("registers") = f.registers, py::arg("bits") = bits.toStdString(),
                   py::arg("kind") = evm::FieldTypeName(f.type).toStdString(), py::arg("writable") = f.writable,
                   py::arg("min") = evm::FieldMinimum(f), py::arg("max") = evm::FieldMaximum(f),
                   py::arg("range") = evm::FieldRangeText(f).toStdString());
        py::list names;
        for (const QString& a : f.aliases)
            names.append(a.toStdString());
        d["aliases"] = names;
        py::list its;
        for (const QString& i : items)
            its.append(i.toStdString());
        d["items"] = its;
        out.append(d);
    }
    for (const evm::ReceiverFieldInfo& f : evm::ReceiverFields()) {
        // A receiver field matches on its id, its name or any of its items.
        if (!evm::SearchFinds(pattern, QStringList{f.id, f.name} + f.items))
            continue;
        py::list its;
        for (const QString& i : f.items)
            its.append(i.toStdString());
        // Bits come from shift and width, and max is 2^width − 1. For example, shift 4 and width 3
        // give "6-4" and a max of 7.
        out.append(py::dict(py::arg("id") = f.id.toStdString(), py::arg("name") = f.name.toStdString(),
                            py::arg("aliases") = py::list(), py::arg("registers") = std::vector<int>{f.subAddress()},
                            py::arg("bits") = QStringLiteral("%1-%2").arg(f.shift() + f.width - 1).arg(f.shift()).toStdString(),
                            py::arg("kind") = "receiver", py::arg("writable") = true, py::arg("min") = 0,
                            py::arg("max") = (1 << f.width) - 1,
                            py::arg("range") = evm::ReceiverFieldRangeText(f).toStdString(), py::arg("items") = its,
                            py::arg("tags") = f.tags));
    }
    return out;
}

py::object makeError(py::module_& m, const char* name, const py::object& base, const char* doc)
{
    // The new reference is stolen, and the name "evm.X" makes the type show as part of the module.
    // A tuple as base, as for UsageError, gives two bases.
    py::object type = py::reinterpret_steal<py::object>(
        PyErr_NewExceptionWithDoc((std::string("evm.") + name).c_str(), doc, base.ptr(), nullptr));
    m.attr(name) = type;
    return type;
}

}  // namespace

PYBIND11_MODULE(evm, m)
{
    // Failures are raised as exceptions; the core's own diagnostics would say each
    // one again on standard error. QT_LOGGING_RULES still switches them on.
    QLoggingCategory::setFilterRules(QStringLiteral("evm.*.warning=false"));

    // The module's docstring with a short example of use.
    m.doc() = "The EVM Controller's board, fields and register scripts from Python, on the program's own core.\n\n"
              "    with evm.Board() as b:\n"
              "        b.set(PG3='20dB')\n"
              "        print(b.fields['PG3'])\n";
    // The version comes from the EVM_VERSION build definition.
    m.attr("__version__") = EVM_VERSION;

    Errors& e = errors();
    // Error is made first, since every other type derives from it.
    e.error = makeError(m, "Error", py::reinterpret_borrow<py::object>(PyExc_Exception),
                        "Every failure the evm module reports.");
    // UsageError also derives from ValueError, so `except ValueError` catches it.
    e.usage = makeError(m, "UsageError",
                        py::make_tuple(e.error, py::reinterpret_borrow<py::object>(PyExc_ValueError)),
                        "An unknown field, a value out of its range, a bad bus, address or argument; also a "
                        "call a run's own progress callback may not make (close(), run()).");
    e.libraryNotLoaded =
        makeError(m, "LibraryNotLoaded", e.error,
                  "The board choice is unusable (evmctl's message), or the library did not load or lacks an entry point.");
    e.noBoard = makeError(m, "NoBoard", e.error, "The library's _init found no board: .library, .kind.");
    e.communication = makeError(m, "CommunicationError", e.error,
                                "The failed library calls of one call, in whatever thread made it: .code (the "
                                "library's), .register, .device, .operation ('read' or 'write') of the first, and "
                                ".failed_calls; from a run also .lines_run and .line_count.");
    e.scriptStop = makeError(m, "ScriptStop", e.error,
                             "A script line a run stops at: .file, .line, .message; str() is FILE:LINE: message.");
    e.file = makeError(m, "FileError", e.error, "A file missing or unreadable: .path.");

    py::class_<FieldValue>(m, "FieldValue", "A field's value as read: raw value, its text and, for sliders, dB.")
        .def_readonly("id", &FieldValue::id, "The field's id.")
        .def_readonly("value", &FieldValue::value, "The raw value (item index, code, bit).")
        .def_readonly("text", &FieldValue::text, "What the window shows: item text, on/off, dB.")
        .def_readonly("db", &FieldValue::db, "The value in dB for the sliders, else None.")
        .def("__int__", [](const FieldValue& v) { return v.value; })
        .def("__index__", [](const FieldValue& v) { return v.value; })
        .def("__eq__",
             [](const FieldValue& v, const py::object& o) {
                 // A FieldValue equals another FieldValue with the same id and value, an int equal
                 // to its value, or a str equal to its text. Anything else is not equal.
                 if (py::isinstance<FieldValue>(o))
                     return v.id == o.cast<FieldValue>().id && v.value == o.cast<FieldValue>().value;
                 if (py::isinstance<py::int_>(o))
                     return v.value == o.cast<int>();
                 if (py::isinstance<py::str>(o))
                     return v.text == o.cast<std::string>();
                 return false;
             })
        .def("__hash__", [](const FieldValue& v) { return py::hash(py::make_tuple(v.id, v.value)); })
        .def("__str__", [](const FieldValue& v) { return v.text.empty() ? std::to_string(v.value) : v.text; })
        .def("__repr__", &FieldValue::repr);

    py::class_<Change>(m, "Change", "One change b.watch() saw.")
        .def_readonly("time", &Change::time, "Local time of the poll, ISO 8601 with milliseconds.")
        .def_readonly("name", &Change::name, "The field id, or the register as 0xNN.")
        .def_readonly("value", &Change::value)
        .def_readonly("old", &Change::old, "The value before; None on the first poll.")
        .def_readonly("text", &Change::text)
        .def("__str__", &Change::line)
        .def("__repr__", &Change::repr);

    py::class_<Watcher>(m, "Watcher", "An iterator of changes (see Board.watch).")
        .def("__iter__", [](Watcher& w) -> Watcher& { return w; })
        .def("__next__", &Watcher::next);

    py::class_<FieldsView>(m, "Fields",
                           "The board's fields by id: b.fields['PG3'] reads the board; b.fields['PG3'] = '20dB' writes.")
        .def("__getitem__",
             [](FieldsView& f, const std::string& id) {
                 // An unknown id raises KeyError here, as a mapping does; get() raises UsageError
                 // instead.
                 if (!f.contains(id))
                     throw py::key_error(id);
                 return f.get(id);
             })
        .def("__setitem__", &FieldsView::assign)
        .def("__contains__", &FieldsView::contains)
        .def("__iter__", [](FieldsView& f) { return py::iter(py::cast(f.ids())); })
        .def("__len__", [](FieldsView& f) { return f.ids().size(); })
        .def("keys", &FieldsView::ids, "Every field id.")
        .def("__repr__", [](FieldsView& f) { return "<evm fields: " + std::to_string(f.ids().size()) + " ids>"; });

    // The binding of Board to Python, with its documentation.
    py::class_<Board>(m, "Board", R"(The evaluation board, opened as the program opens it.

Board(lib=None, bus="i2c"): the board library chosen as the window and evmctl
choose it: lib (evmctl's --lib), else EVM_BOARD_LIBRARY, else board.conf, each
"sim", "hardware", "remote" or a library file; with none, the library beside the
installed program (or the build's bin/ folder), then the system's search. Raises
LibraryNotLoaded (a bad choice, with evmctl's message) or NoBoard. Use as a
context manager, or call close().

Failed calls raise CommunicationError in any thread. A run's progress callback
may use its board, but not close it or run another script. A child forked with
the Board open cannot use it nor open another (evm.Error at once).)")
        .def(py::init<std::optional<std::string>, const std::string&>(), py::arg("lib") = py::none(),
             py::arg("bus") = "i2c")
        .def("__enter__", [](Board& b) -> Board& { return b; }, py::return_value_policy::reference)
        .def("__exit__", [](Board& b, const py::args&) { b.close(); })
        .def("close", &Board::close, "Closes the board (_close) and unloads the library.")
        .def_property_readonly("closed", &Board::closed)
        .def_property_readonly("info", &Board::info,
                               "evmctl info --json's keys: library, kind (simulated, hardware, remote, other), bus, "
                               "init (_init's answer), board, and device, codec_address, server or board_file where "
                               "they apply; chosen_by: 'lib', 'EVM_BOARD_LIBRARY', the board.conf file or no choice.")
        .def("read", &Board::read, py::arg("address"), "Reads one codec register (0x40..0x7E; an int or a number text such as '0x49').")
        .def("write", &Board::write, py::arg("address"), py::arg("value"),
             "Writes one codec register (0x40..0x7E, value 0..255).")
        .def("dump", &Board::dump, "Registers 0x40..0x7C read from the board, as bytes: dump()[i] is 0x40 + i.")
        .def_property_readonly("fields", [](Board& b) { return FieldsView(b); }, py::keep_alive<0, 1>(),
                               "The fields by id (a mapping).")
        .def("get", &Board::get,
             "get('HPL') reads one field (a FieldValue); get('HPL', 'PG3') a dict by id. Receiver fields are "
             "the words this Board last sent (the receiver cannot be read).")
        .def("set", &Board::set,
             "set('PG3=20dB', HPL=51, CMS='Inverted HPOR'): one read-modify-write per register. Returns "
             "{'writes': [(address, value)], 'receiver_words': [(sub_address, word)], 'notes': [how dB was taken]}. "
             "A receiver word is sent whole: its other fields as this Board holds them.")
        .def("decode", &Board::decode, "Every field of the board's registers 0x40..0x7C, a dict by id.")
        .def("diff", &Board::diff, py::arg("other"),
             "What differs from `other` (another Board, a snapshot or script path, or 'board'): a list of "
             "{'address', 'old', 'new', 'fields'}.")
        .def("apply", &Board::apply, py::arg("path"), py::arg("dry_run") = false,
             "Writes the file's registers whose value differs from the board; returns [(address, value)].")
        .def("run", &Board::run, py::arg("path"), py::arg("progress") = py::none(),
             "Runs a register script as the program does. progress(index, count) is called before each line; "
             "returning False stops the run; it may use this board but not close it. Failed writes do not stop "
             "the run: they raise CommunicationError after it. Ctrl+C ends a pause or the run between lines. "
             "An exception that ends the run (KeyboardInterrupt, the callback's own) carries lines_run and "
             "line_count. Raises ScriptStop or FileError; returns {'lines_run', 'line_count', 'stopped'}.")
        .def(
            "watch",
            [](Board& b, const py::args& names, double interval, std::optional<long long> count) {
                // The Watcher is made at the call, so bad names or a closed board raise from
                // watch() itself.
                return Watcher(b, names, interval, count);
            },
            py::kw_only(), py::arg("interval") = 0.5, py::arg("count") = py::none(), py::keep_alive<0, 1>(),
            "watch('HPL', 0x49, '0x4A', interval=0.5, count=None): polls only these and yields a Change for "
            "each change (every value on the first poll); count limits the polls. A failed poll raises "
            "CommunicationError and is no change; Ctrl+C ends the wait between polls.")
        .def("__repr__", [](Board& b) {
            // A forked Board makes no library call: it shows only the process that opened it.
            if (b.forked())
                return "<evm.Board of process " + std::to_string(b.openedBy()) + ">";
            if (b.closed())
                return std::string("<evm.Board closed>");
            // describe() takes the board's lock, so the repr waits for a running call to finish.
            const evm::BoardDescription d = b.describe();
            return "<evm.Board " + d.kind.toStdString() + " " + d.bus.toStdString() + " " + d.library.toStdString() +
                   ">";
        });

    m.def(
        "decode", [](const std::string& path) { return decodeSet(readFile(qs(path))); }, py::arg("path"),
        "Every field of a snapshot or script file (the last value of each register), a dict by id.");
    m.def(
        "diff", [](const std::string& a, const std::string& b) { return diffSets(readFile(qs(a)), readFile(qs(b))); },
        py::arg("a"), py::arg("b"), "What differs between two snapshot or script files (see Board.diff).");
    m.def(
        "check",
        [](const std::string& path) {
            py::list out;
            for (const evm::ScriptStop& s : evm::CheckScriptFile(qs(path))) {
                // Only entries that stop a run are listed. A missing or unreadable file raises
                // instead.
                if (s.end != evm::ScriptEnd::Stopped)
                    raiseStop(s, qs(path));
                out.append(py::make_tuple(path, s.line, s.message.toStdString()));
            }
            return out;
        },
        py::arg("path"),
        "Every line a run of the script would stop at, as (file, line, message); empty when none. Writes nothing.");
    AddNotchResponse(m);
    m.def("fields", &fieldList, py::arg("pattern") = "",
          "Every field, or those whose id, alias, name or item text holds pattern (* and ? as wildcards): id, name, "
          "aliases, registers, bits, kind, writable, min, max, range, items.");
}
