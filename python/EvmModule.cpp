// The Python module `evm`: the board session, fields by name, scripts and files,
// over the core alone. Board calls run with the GIL released; one lock per board
// keeps two Python threads from using one session at once.

// Python first: its headers name a member `slots`, which Qt defines as a keyword.
#include <pybind11/functional.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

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

#include <chrono>
#include <dlfcn.h>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace py = pybind11;

namespace {

// ---- exceptions ----

// The evm.Error family, made once when the module is imported.
struct Errors {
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
    py::object instance = type(message.toStdString());
    for (const auto& [key, value] : attributes)
        py::setattr(instance, key, value);
    PyErr_SetObject(type.ptr(), instance.ptr());
    throw py::error_already_set();
}

QString qs(const std::string& s) { return QString::fromStdString(s); }
QString hex2(int v) { return QStringLiteral("0x") + evm::IntToHex(v, 2); }

// Raises the stop of a script or file read as evmctl reports it.
[[noreturn]] void raiseStop(const evm::ScriptStop& stop, const QString& path)
{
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
        std::string r = "<" + id + " = " + std::to_string(value);
        if (!text.empty())
            r += " (" + text + ")";
        return r + ">";
    }
};

FieldValue fieldValue(const evm::FieldInfo& f, int value)
{
    return {f.id.toStdString(), value, evm::FieldShownText(f, value).toStdString(), evm::FieldDb(f, value)};
}

FieldValue receiverValue(const evm::ReceiverFieldInfo& f, uint16_t word)
{
    const int v = evm::ReceiverFieldValue(f, word);
    return {f.id.toStdString(), v, evm::ReceiverFieldText(f, v).toStdString(), std::nullopt};
}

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
        if (py::isinstance<py::bool_>(value) || py::isinstance<py::int_>(value))
            return evm::ParseFieldValue(f, QString::number(value.cast<long long>()));
        if (py::isinstance<py::float_>(value) && ShowsDb(f))
            return evm::ParseFieldValue(f, QString::number(value.cast<double>(), 'g', 17) + QStringLiteral("dB"));
        return evm::ParseFieldValue(f, qs(py::str(value).cast<std::string>()));
    } catch (const evm::EvmError& e) {
        raise(errors().usage, e.message());
    }
}

py::dict decodeSet(const evm::RegisterValues& set)
{
    py::dict out;
    for (const evm::FieldInfo& f : evm::AllFields()) {
        bool whole = true;
        for (int r : f.registers)
            whole = whole && set.values.count(r);
        if (!whole)
            continue;
        const int v = evm::FieldCodec::value(f, [&](int r) { return set.values.at(r); });
        out[py::str(f.id.toStdString())] = fieldValue(f, v);
    }
    return out;
}

py::list diffSets(const evm::RegisterValues& a, const evm::RegisterValues& b)
{
    std::map<int, bool> all;
    for (const auto& [k, v] : a.values)
        all[k] = true;
    for (const auto& [k, v] : b.values)
        all[k] = true;
    py::list out;
    for (const auto& [address, unused] : all) {
        const auto inA = a.values.find(address), inB = b.values.find(address);
        const bool hasA = inA != a.values.end(), hasB = inB != b.values.end();
        if (hasA && hasB && inA->second == inB->second)
            continue;
        py::list fields;
        if (hasA && hasB) {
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
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&programFolder), &info) || !info.dli_fname)
        return QString();
    const QDir moduleDir = QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absoluteDir();
    const QString installed = QDir::cleanPath(moduleDir.absoluteFilePath(QStringLiteral(EVM_INSTALLED_PROGRAM_DIR)));
    if (QFileInfo(installed).isDir())
        return installed;
    return QDir::cleanPath(moduleDir.absoluteFilePath(QStringLiteral("../bin")));
}

// ---- the board ----

// A board library is loaded once per process and keeps one board: a second Board
// would share it, and its close() would close the board under the first.
bool& boardOpen()
{
    static bool open = false;
    return open;
}

// Records the first failed library call of a stretch of calls.
class RecordingEvents : public evm::SessionEvents {
public:
    void communicationError(const QString&) override {}
    void historyLine(int32_t, int32_t) override {}
};

struct CallError {
    QString text;
    int device = 0, address = 0, code = 0;
};

class Board {
public:
    Board(std::optional<std::string> lib, const std::string& bus) : m_session(&m_events)
    {
        if (boardOpen())
            raise(errors().error, QStringLiteral("a board is already open in this process: close it first"));
        if (bus == "i2c")
            m_session.setBus(evm::Bus::I2C);
        else if (bus == "spi")
            m_session.setBus(evm::Bus::SPI);
        else
            raise(errors().usage, QStringLiteral("unknown bus '%1' (i2c or spi)").arg(qs(bus)));
        // Direct: the failed call is counted in the thread that made it.
        QObject::connect(&m_session, &evm::BoardSession::communicationError, &m_session,
                         [this](const QString& text, int device, int address, int code) {
                             ++m_errorCount;
                             if (!m_firstError)
                                 m_firstError = CallError{text, device, address, code};
                         },
                         Qt::DirectConnection);
        evm::BringUpOptions steps;
        steps.libraryFile = lib ? qs(*lib) : QString();
        steps.folder = programFolder();
        steps.readImage = false;
        evm::BringUpResult r;
        {
            py::gil_scoped_release unlocked;
            r = m_session.bringUp(steps);
        }
        switch (r) {
        case evm::BringUpResult::LibraryMissing:
            raise(errors().libraryNotLoaded, QStringLiteral("cannot load the board library: %1").arg(m_session.loadError()));
        case evm::BringUpResult::LibraryInvalid:
            raise(errors().libraryNotLoaded, QStringLiteral("invalid board library: %1").arg(m_session.loadError()));
        case evm::BringUpResult::NoBoard: {
            const QString path = m_session.loadedPath();
            m_session.shutDown();
            raise(errors().noBoard, QStringLiteral("No EVM was found (%1)").arg(path));
        }
        case evm::BringUpResult::Ready: break;
        }
        m_session.setWritesSuppressed(false);
        boardOpen() = true;
    }
    ~Board()
    {
        if (m_session.isLoaded()) {
            m_session.shutDown();
            boardOpen() = false;
        }
    }

    void close()
    {
        py::gil_scoped_release unlocked;
        const std::lock_guard lock(m_lock);
        if (m_session.isLoaded()) {
            m_session.shutDown();
            boardOpen() = false;
        }
    }
    bool closed() const { return !m_session.isLoaded(); }

    // Runs `call` on the session without the GIL, then raises the first failed call.
    template <typename Call>
    auto withSession(Call&& call)
    {
        if (closed())
            raise(errors().error, QStringLiteral("the board is closed"));
        m_firstError.reset();
        m_errorCount = 0;
        using Result = decltype(call(m_session));
        // A call's own failure comes back in its result (a BoardCallFailed when its
        // value is asked for); failures inside a run are counted as they happen.
        std::optional<evm::BoardCallError> failed;
        if constexpr (std::is_void_v<Result>) {
            {
                py::gil_scoped_release unlocked;
                const std::lock_guard lock(m_lock);
                try {
                    call(m_session);
                } catch (const evm::BoardCallFailed& e) {
                    failed = e.error();
                }
            }
            raiseFailedCall(failed);
        } else {
            std::optional<Result> result;
            {
                py::gil_scoped_release unlocked;
                const std::lock_guard lock(m_lock);
                try {
                    result.emplace(call(m_session));
                } catch (const evm::BoardCallFailed& e) {
                    failed = e.error();
                }
            }
            raiseFailedCall(failed);
            return std::move(*result);
        }
    }

    void raiseFailedCall(const std::optional<evm::BoardCallError>& failed)
    {
        if (failed)
            m_firstError = CallError{failed->text, failed->device, failed->address, failed->code};
        if (!m_firstError)
            return;
        const CallError e = *m_firstError;
        m_firstError.reset();
        const QString more = m_errorCount > 1 ? QStringLiteral(" (and %1 more failed calls)").arg(m_errorCount - 1) : QString();
        raise(errors().communication, e.text + more,
              py::dict(py::arg("code") = e.code, py::arg("register") = e.address, py::arg("device") = e.device));
    }

    py::dict info()
    {
        if (closed())
            raise(errors().error, QStringLiteral("the board is closed"));
        const evm::BoardDescription d = evm::DescribeBoard(m_session);
        py::dict out(py::arg("library") = d.library.toStdString(), py::arg("kind") = d.kind.toStdString(),
                     py::arg("bus") = d.bus.toStdString(), py::arg("init") = d.initAnswer);
        auto add = [&](const char* key, const QString& v) {
            if (!v.isEmpty())
                out[key] = v.toStdString();
        };
        add("device", d.device);
        add("codec_address", d.codecAddress);
        if (d.kind == QLatin1String("remote"))
            out["server"] = d.server.toStdString();
        add("board_file", d.boardFile);
        return out;
    }

    static void checkAddress(int address)
    {
        if (!evm::BoardSession::inImage(address))
            raise(errors().usage, QStringLiteral("register %1 is outside 0x40..0x7E").arg(hex2(address)));
    }

    int read(int address)
    {
        return withSession([&](evm::BoardSession& s) { return static_cast<int>(s.readRegister(address).value()); });
    }

    void write(int address, int value)
    {
        checkAddress(address);
        if (value < 0 || value > 0xFF)
            raise(errors().usage, QStringLiteral("value %1 does not fit in a register (0..255)").arg(value));
        withSession([&](evm::BoardSession& s) { s.writeRegister(address, value).check(); });
    }

    evm::RegisterValues snapshot()
    {
        return withSession([](evm::BoardSession& s) {
            const evm::RegisterReads read = s.readRegisters(evm::FirstSnapshotRegister, evm::LastSnapshotRegister);
            if (!read.ok())
                throw evm::BoardCallFailed(read.failures.front());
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
        for (int a = evm::FirstSnapshotRegister; a <= evm::LastSnapshotRegister; ++a)
            bytes.push_back(static_cast<char>(set.values.at(a)));
        return py::bytes(bytes);
    }

    FieldValue getOne(const std::string& name)
    {
        if (const evm::FieldInfo* f = codecField(name))
            return fieldValue(*f, withSession([&](evm::BoardSession& s) { return evm::ReadFieldValue(s, *f).value(); }));
        if (const evm::ReceiverFieldInfo* r = evm::FindReceiverField(qs(name)))
            return receiverValue(*r, receiverWord(*r));
        unknownField(name);
    }

    py::object get(const py::args& names)
    {
        if (names.size() == 1)
            return py::cast(getOne(names[0].cast<std::string>()));
        py::dict out;
        for (const auto& n : names) {
            const FieldValue v = getOne(n.cast<std::string>());
            out[py::str(v.id)] = v;
        }
        return out;
    }

    uint16_t receiverWord(const evm::ReceiverFieldInfo& f) const
    {
        return f.subAddress() == evm::ReceiverClockSubAddress ? m_session.receiverClockWord()
                                                             : m_session.receiverFormatWord();
    }

    // set("PG3=20dB", HPL=51, ...) or set({"PG3": "20dB"}).
    py::dict set(const py::args& args, const py::kwargs& kwargs)
    {
        std::vector<std::pair<std::string, py::object>> pairs;
        for (const auto& a : args) {
            if (py::isinstance<py::dict>(a)) {
                for (const auto& [k, v] : a.cast<py::dict>())
                    pairs.emplace_back(py::str(k).cast<std::string>(), py::reinterpret_borrow<py::object>(v));
                continue;
            }
            const std::string text = py::str(a).cast<std::string>();
            const size_t eq = text.find('=');
            if (eq == std::string::npos || eq == 0)
                raise(errors().usage, QStringLiteral("'%1' is not FIELD=VALUE").arg(qs(text)));
            pairs.emplace_back(text.substr(0, eq), py::str(text.substr(eq + 1)));
        }
        for (const auto& [k, v] : kwargs)
            pairs.emplace_back(py::str(k).cast<std::string>(), py::reinterpret_borrow<py::object>(v));
        std::vector<evm::FieldAssignment> codec;
        std::vector<std::pair<const evm::ReceiverFieldInfo*, int>> receiver;
        py::list notes;
        for (const auto& [name, value] : pairs) {
            if (const evm::FieldInfo* f = codecField(name)) {
                const evm::FieldValueChoice c = choose(*f, value);
                codec.push_back({f, c.value});
                if (!c.note.isEmpty())
                    notes.append(c.note.toStdString());
            } else if (const evm::ReceiverFieldInfo* r = evm::FindReceiverField(qs(name))) {
                try {
                    const QString text = py::isinstance<py::int_>(value) ? QString::number(value.cast<long long>())
                                                                         : qs(py::str(value).cast<std::string>());
                    receiver.emplace_back(r, evm::ParseReceiverFieldValue(*r, text).value);
                } catch (const evm::EvmError& e) {
                    raise(errors().usage, e.message());
                }
            } else {
                unknownField(name);
            }
        }
        for (const evm::FieldAssignment& a : codec)
            for (int r : a.field->registers)
                checkAddress(r);
        py::list writes;
        py::list words;
        const auto made = withSession([&](evm::BoardSession& s) {
            std::vector<std::pair<int, int>> out;
            const evm::FieldWrites written = evm::WriteFields(s, codec);
            if (!written.ok())
                throw evm::BoardCallFailed(*written.error);
            for (const evm::RegisterWrite& w : written.written)
                out.emplace_back(w.address, w.value);
            for (const auto& [field, value] : receiver) {
                s.setReceiverField(field->field, value).check();
                out.emplace_back(field->subAddress(), field->subAddress() == evm::ReceiverClockSubAddress
                                                          ? s.receiverClockWord()
                                                          : s.receiverFormatWord());
            }
            return out;
        });
        const size_t codecWrites = made.size() - receiver.size();
        for (size_t i = 0; i < made.size(); ++i)
            (i < codecWrites ? writes : words).append(py::make_tuple(made[i].first, made[i].second));
        return py::dict(py::arg("writes") = writes, py::arg("receiver_words") = words, py::arg("notes") = notes);
    }

    py::dict decode() { return decodeSet(snapshot()); }

    evm::RegisterValues sideOf(const py::handle& other)
    {
        if (py::isinstance<Board>(other))
            return other.cast<Board&>().snapshot();
        const std::string path = py::str(other).cast<std::string>();
        if (path == "board")
            return snapshot();
        return readFile(qs(path));
    }

    py::list diff(const py::handle& other)
    {
        const evm::RegisterValues mine = snapshot();
        return diffSets(mine, sideOf(other));
    }

    py::list apply(const std::string& path, bool dryRun)
    {
        const evm::RegisterValues wanted = readFile(qs(path));
        const auto written = withSession([&](evm::BoardSession& s) {
            std::vector<std::pair<int, int>> out;
            for (int address : wanted.order) {
                const int value = wanted.values.at(address);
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

    py::dict run(const std::string& path, const py::object& progress)
    {
        evm::ScriptCallbacks callbacks;
        uint64_t count = 0;
        std::optional<py::error_already_set> raised;
        callbacks.started = [&](uint64_t lines) { count = lines; };
        if (!progress.is_none()) {
            callbacks.progress = [&](uint64_t index) {
                py::gil_scoped_acquire locked;
                try {
                    const py::object answer = progress(index, count);
                    return answer.is_none() || answer.cast<bool>();
                } catch (py::error_already_set& e) {
                    raised.emplace(std::move(e));
                    return false;
                }
            };
        }
        const evm::ScriptResult r =
            withSession([&](evm::BoardSession& s) { return evm::RunScriptFile(s, qs(path), callbacks); });
        if (raised)
            throw std::move(*raised);
        if (r.stop.end != evm::ScriptEnd::Finished && r.stop.end != evm::ScriptEnd::UserStopped)
            raiseStop(r.stop, qs(path));
        return py::dict(py::arg("lines_run") = r.linesRun, py::arg("line_count") = r.lineCount,
                        py::arg("stopped") = r.stop.end == evm::ScriptEnd::UserStopped);
    }

    evm::BoardSession& session() { return m_session; }
    std::mutex& lock() { return m_lock; }

private:
    RecordingEvents m_events;
    evm::BoardSession m_session;
    std::mutex m_lock;
    std::optional<CallError> m_firstError;
    int m_errorCount = 0;
};

// b.fields: a mapping by field id that reads the board on each look-up.
class FieldsView {
public:
    explicit FieldsView(Board& board) : m_board(&board) {}
    FieldValue get(const std::string& id) { return m_board->getOne(id); }
    void assign(const std::string& id, const py::object& value)
    {
        py::dict kw;
        kw[py::str(id)] = value;
        m_board->set(py::args(py::tuple()), py::kwargs(kw));
    }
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

// What b.watch() yields for each change.
struct Change {
    std::string time;
    std::string name;
    int value = 0;
    std::optional<int> old;
    std::string text;
    std::string repr() const
    {
        std::string r = "<" + time + " " + name + " = " + std::to_string(value);
        if (!text.empty())
            r += " (" + text + ")";
        if (old)
            r += " was " + std::to_string(*old);
        return r + ">";
    }
};

// Polls the asked fields and registers; yields only changes (the first poll
// yields every value).
class Watcher {
public:
    Watcher(Board& board, std::vector<std::string> names, double interval, std::optional<long long> count)
        : m_board(&board), m_interval(interval), m_count(count)
    {
        for (std::string& n : names) {
            Item item;
            item.name = n;
            if (const auto a = evm::TryParseInteger(n)) {
                if (!evm::BoardSession::inImage(*a))
                    raise(errors().usage,
                          QStringLiteral("register '%1' is outside the codec's registers 0x40..0x7E").arg(qs(n)));
                item.address = *a, item.name = hex2(*a).toStdString();
            }
            else if ((item.field = codecField(n)))
                item.name = item.field->id.toStdString();
            else if ((item.receiver = evm::FindReceiverField(qs(n))))
                item.name = item.receiver->id.toStdString();
            else
                unknownField(n);
            m_items.push_back(item);
        }
    }

    Change next()
    {
        while (m_pending.empty()) {
            if (m_count && m_polls >= *m_count)
                throw py::stop_iteration();
            if (m_polls > 0) {
                py::gil_scoped_release unlocked;
                std::this_thread::sleep_for(std::chrono::duration<double>(m_interval));
            }
            if (PyErr_CheckSignals() != 0)
                throw py::error_already_set();
            poll();
        }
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
        ++m_polls;
        const std::vector<int> values = m_board->withSession([&](evm::BoardSession& s) {
            std::map<int, int> read;
            auto reg = [&](int address) {
                auto at = read.find(address);
                if (at == read.end())
                    at = read.emplace(address, s.readRegister(address).value()).first;
                return at->second;
            };
            std::vector<int> out;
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
        const std::string time = QDateTime::currentDateTime().toString(Qt::ISODateWithMs).toStdString();
        for (size_t k = 0; k < m_items.size(); ++k) {
            Item& i = m_items[k];
            const int v = values[k];
            if (i.last == v)
                continue;
            std::string text = i.field      ? evm::FieldShownText(*i.field, v).toStdString()
                               : i.receiver ? evm::ReceiverFieldText(*i.receiver, v).toStdString()
                                            : std::string();
            m_pending.push_back({time, i.name, v, i.last, text});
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

py::list fieldList(const std::string& patternText)
{
    // Found as evmctl fields and the register map window find them.
    const QString pattern = QString::fromStdString(patternText);
    py::list out;
    for (const evm::FieldInfo& f : evm::AllFields()) {
        if (!evm::FieldMatchesSearch(f, pattern))
            continue;
        QStringList items = f.layout->items;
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
        if (!evm::SearchFinds(pattern, QStringList{f.id, f.name} + f.items))
            continue;
        py::list its;
        for (const QString& i : f.items)
            its.append(i.toStdString());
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

    m.doc() = "The EVM Controller's board, fields and register scripts from Python, on the program's own core.\n\n"
              "    with evm.Board() as b:\n"
              "        b.set(PG3='20dB')\n"
              "        print(b.fields['PG3'])\n";
    m.attr("__version__") = EVM_VERSION;

    Errors& e = errors();
    e.error = makeError(m, "Error", py::reinterpret_borrow<py::object>(PyExc_Exception),
                        "Every failure the evm module reports.");
    e.usage = makeError(m, "UsageError",
                        py::make_tuple(e.error, py::reinterpret_borrow<py::object>(PyExc_ValueError)),
                        "An unknown field, a value out of its range, a bad bus or address.");
    e.libraryNotLoaded =
        makeError(m, "LibraryNotLoaded", e.error, "The board library did not load or lacks an entry point.");
    e.noBoard = makeError(m, "NoBoard", e.error, "The library's _init found no board.");
    e.communication = makeError(m, "CommunicationError", e.error,
                                "A library call failed: .code (the library's code), .register, .device.");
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
        .def("__repr__", &Change::repr);

    py::class_<Watcher>(m, "Watcher", "An iterator of changes (see Board.watch).")
        .def("__iter__", [](Watcher& w) -> Watcher& { return w; })
        .def("__next__", &Watcher::next);

    py::class_<FieldsView>(m, "Fields",
                           "The board's fields by id: b.fields['PG3'] reads the board; b.fields['PG3'] = '20dB' writes.")
        .def("__getitem__",
             [](FieldsView& f, const std::string& id) {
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

    py::class_<Board>(m, "Board", R"(The evaluation board, opened as the program opens it.

Board(lib=None, bus="i2c"): the board library beside the installed program (or
the build's bin/ folder), then the system's library search; lib names exactly
one library file. Raises LibraryNotLoaded or NoBoard. Use as a context manager,
or call close().)")
        .def(py::init<std::optional<std::string>, const std::string&>(), py::arg("lib") = py::none(),
             py::arg("bus") = "i2c")
        .def("__enter__", [](Board& b) -> Board& { return b; }, py::return_value_policy::reference)
        .def("__exit__", [](Board& b, const py::args&) { b.close(); })
        .def("close", &Board::close, "Closes the board (_close) and unloads the library.")
        .def_property_readonly("closed", &Board::closed)
        .def_property_readonly("info", &Board::info,
                               "The library loaded: library, kind (simulated, hardware, remote, other), bus, init "
                               "(_init's answer) and device, codec_address, server or board_file where they apply.")
        .def("read", &Board::read, py::arg("address"), "Reads one codec register from the board.")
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
             "returning False stops the run. Raises ScriptStop or FileError; returns "
             "{'lines_run', 'line_count', 'stopped'}.")
        .def(
            "watch",
            [](Board& b, const py::args& names, double interval, std::optional<long long> count) {
                std::vector<std::string> n;
                for (const auto& x : names)
                    n.push_back(py::isinstance<py::int_>(x) ? std::to_string(x.cast<int>()) : x.cast<std::string>());
                if (n.empty())
                    raise(errors().usage, QStringLiteral("watch needs at least one field or register address"));
                return Watcher(b, n, interval, count);
            },
            py::kw_only(), py::arg("interval") = 0.5, py::arg("count") = py::none(), py::keep_alive<0, 1>(),
            "watch('HPL', 0x49, interval=0.5, count=None): polls only these and yields a Change for each "
            "change (every value on the first poll); count limits the polls.")
        .def("__repr__", [](Board& b) {
            if (b.closed())
                return std::string("<evm.Board closed>");
            const evm::BoardDescription d = evm::DescribeBoard(b.session());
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
                if (s.end != evm::ScriptEnd::Stopped)
                    raiseStop(s, qs(path));
                out.append(py::make_tuple(path, s.line, s.message.toStdString()));
            }
            return out;
        },
        py::arg("path"),
        "Every line a run of the script would stop at, as (file, line, message); empty when none. Writes nothing.");
    m.def("fields", &fieldList, py::arg("pattern") = "",
          "Every field, or those whose id, alias, name or item text holds pattern (* and ? as wildcards): id, name, "
          "aliases, registers, bits, kind, writable, min, max, range, items.");
}
