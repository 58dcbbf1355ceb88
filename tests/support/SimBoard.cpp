/*
 * Opens the simulated board library once per process and resolves its test controls, which the
 * SimBoard methods then call straight through. The constructor throws before loading when no
 * private board file is named. It also throws on any missing control, so the first instance() call
 * fails rather than a later test. trace, calls and codecWrites each reread the whole trace.
 */
#include "support/SimBoard.h"

#include "support/PrivateBoardFile.h"

#include <dlfcn.h>
#include <stdexcept>
#include <string>

namespace {

template <typename Fn>
Fn resolve(void* handle, const char* name)
{
    // The error names the missing symbol, so a library built without the test controls is easy to
    // spot.
    auto fn = reinterpret_cast<Fn>(dlsym(handle, name));
    if (!fn)
        throw std::runtime_error(std::string("simulated board lacks ") + name);
    return fn;
}

}  // namespace

QString SimBoard::libraryPath() { return QStringLiteral(EVM_BIN_DIR "/Dorvak.dll"); }

SimBoard& SimBoard::instance()
{
    // Built on first call; if the constructor throws, the next call tries again.
    static SimBoard board;
    return board;
}

SimBoard::SimBoard()
{
    PrivateBoardFile::requirePath();
    // Kept open for the whole test run: the window's own load finds this instance.
    m_handle = dlopen(EVM_BIN_DIR "/Dorvak.dll", RTLD_NOW | RTLD_LOCAL);
    if (!m_handle)
        throw std::runtime_error(dlerror());
    m_reset = resolve<SimTestResetFn>(m_handle, "simtest_reset");
    m_traceEnable = resolve<SimTestTraceEnableFn>(m_handle, "simtest_trace_enable");
    m_traceClear = resolve<SimTestTraceClearFn>(m_handle, "simtest_trace_clear");
    m_traceCount = resolve<SimTestTraceCountFn>(m_handle, "simtest_trace_count");
    m_traceGet = resolve<SimTestTraceGetFn>(m_handle, "simtest_trace_get");
    m_forceResult = resolve<SimTestForceResultFn>(m_handle, "simtest_force_result");
    m_setNoBoard = resolve<SimTestSetNoBoardFn>(m_handle, "simtest_set_no_board");
    m_poke = resolve<SimTestPokeFn>(m_handle, "simtest_poke");
    m_peek = resolve<SimTestPeekFn>(m_handle, "simtest_peek");
    m_setStatusFlapping = resolve<SimTestSetStatusFlappingFn>(m_handle, "simtest_set_status_flapping");
}

void SimBoard::reset() { m_reset(); }
void SimBoard::traceOn() { m_traceEnable(1); }

std::vector<SimCall> SimBoard::trace() const
{
    // The count is read once and each entry is fetched by index into the presized vector.
    std::vector<SimCall> calls(static_cast<size_t>(m_traceCount()));
    for (size_t i = 0; i < calls.size(); ++i)
        m_traceGet(static_cast<int>(i), &calls[i]);
    return calls;
}

std::vector<SimCall> SimBoard::calls(int kind) const
{
    std::vector<SimCall> selected;
    for (const SimCall& call : trace())
        if (call.kind == kind)
            selected.push_back(call);
    return selected;
}

std::vector<std::pair<int, int>> SimBoard::codecWrites() const
{
    std::vector<std::pair<int, int>> writes;
    // Only device 0 is kept, and only the first byte of each write; a write of 0x80 to register
    // 0x49 becomes (0x49, 0x80).
    for (const SimCall& call : calls(SIM_CALL_WRITE))
        if (call.device == 0)
            writes.emplace_back(call.reg, call.bytes[0]);
    return writes;
}

void SimBoard::clearTrace() { m_traceClear(); }

void SimBoard::forceResult(int kind, int result, int times) { m_forceResult(kind, result, times); }
// The library's entry points take int flags, so each bool is passed as 1 or 0.
void SimBoard::setNoBoard(bool noBoard) { m_setNoBoard(noBoard ? 1 : 0); }
void SimBoard::poke(int device, int reg, int value) { m_poke(device, reg, value); }
int SimBoard::peek(int device, int reg) const { return m_peek(device, reg); }
void SimBoard::setStatusFlapping(bool flapping) { m_setStatusFlapping(flapping ? 1 : 0); }
