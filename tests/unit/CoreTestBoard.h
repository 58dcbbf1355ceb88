/*
 * Loads the simulated board library from the build's output folder and reaches its test-only entry
 * points, looked up by name on every call. Construction runs the private board file check, opens
 * the library and resets it, so each instance starts with reset registers and an enabled, empty
 * trace. The destructor closes the handle. Trace reads copy every recorded call into a vector, and
 * codecWrites narrows that copy to writes on device 0.
 */
#pragma once
// The simulated board's test-only controls, from the same library instance a
// board session loads from the build's output folder.
#include "SimBoardControl.h"
#include "../support/PrivateBoardFile.h"

#include <dlfcn.h>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

class CoreTestBoard {
public:
    static std::string folder() { return EVM_BIN_DIR; }
    static std::string path() { return folder() + "/Dorvak.dll"; }

    // The comma expression runs PrivateBoardFile::requirePath before dlopen inside the initializer
    // and discards its value, so that call always comes before the library is loaded.
    CoreTestBoard() : m_handle((PrivateBoardFile::requirePath(), dlopen(path().c_str(), RTLD_NOW | RTLD_LOCAL)))
    {
        // A failed load throws with the loader's message, so no constructed object holds a null
        // handle for the destructor to close.
        if (!m_handle)
            throw std::runtime_error(dlerror());
        reset();
    }
    ~CoreTestBoard() { dlclose(m_handle); }

    // Registers to their reset values, nothing forced, the trace empty and on.
    void reset()
    {
        fn<SimTestResetFn>("simtest_reset")();
        fn<SimTestTraceEnableFn>("simtest_trace_enable")(1);
    }
    void clearTrace() { fn<SimTestTraceClearFn>("simtest_trace_clear")(); }
    std::vector<SimCall> trace()
    {
        // The vector is sized from the trace count first, then each slot is filled by its index.
        std::vector<SimCall> out(fn<SimTestTraceCountFn>("simtest_trace_count")());
        for (size_t i = 0; i < out.size(); ++i)
            fn<SimTestTraceGetFn>("simtest_trace_get")(static_cast<int>(i), &out[i]);
        return out;
    }
    std::vector<std::pair<int, int>> codecWrites()
    {
        std::vector<std::pair<int, int>> out;
        for (const SimCall& c : trace()) {
            // Each kept write becomes a pair of its register and first data byte; reads, other
            // devices and any further bytes are dropped.
            if (c.kind == SIM_CALL_WRITE && c.device == 0)
                out.emplace_back(c.reg, c.bytes[0]);
        }
        return out;
    }
    void force(int kind, int result, int times) { fn<SimTestForceResultFn>("simtest_force_result")(kind, result, times); }
    void setNoBoard(bool on) { fn<SimTestSetNoBoardFn>("simtest_set_no_board")(on ? 1 : 0); }
    void poke(int device, int reg, int value) { fn<SimTestPokeFn>("simtest_poke")(device, reg, value); }
    int peek(int device, int reg) { return fn<SimTestPeekFn>("simtest_peek")(device, reg); }

private:
    template <typename F>
    F fn(const char* name)
    {
        // Symbols are looked up on each call rather than cached; a missing one throws with its
        // name as the message.
        auto f = reinterpret_cast<F>(dlsym(m_handle, name));
        if (!f)
            throw std::runtime_error(name);
        return f;
    }
    void* m_handle;
};
