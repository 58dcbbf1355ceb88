#pragma once
// The test's hold on the batch fixture library (tests/fixtures/BatchBoard.c), in
// the instance a session loads from the same file: its call trace, the batches it
// was handed, and its controls. Built with the optional entry points into
// batchboard/ and without them into plainboard/.
#include <dlfcn.h>

#include <cstdio>
#include <string>
#include <vector>

inline std::string BatchFixtureFolder(bool batches)
{
    return std::string(EVM_BIN_DIR) + (batches ? "/batchboard" : "/plainboard");
}

inline std::string BatchFixturePath(bool batches) { return BatchFixtureFolder(batches) + "/Dorvak.dll"; }

class BatchFixtureBoard {
public:
    // Loads (or takes the loaded instance of) the library and resets it.
    explicit BatchFixtureBoard(bool batches) : m_handle(dlopen(BatchFixturePath(batches).c_str(), RTLD_NOW | RTLD_LOCAL))
    {
        if (m_handle)
            fn<void (*)()>("batchboard_reset")();
    }
    ~BatchFixtureBoard()
    {
        if (m_handle)
            dlclose(m_handle);
    }
    BatchFixtureBoard(const BatchFixtureBoard&) = delete;
    BatchFixtureBoard& operator=(const BatchFixtureBoard&) = delete;

    bool loaded() const { return m_handle != nullptr; }
    // "W 0:0x49=0x80 0000" / "R 0:0x7E=0x00 0102", in the order the board saw them.
    std::vector<std::string> calls()
    {
        std::vector<std::string> out;
        const int n = fn<int (*)()>("batchboard_trace_count")();
        for (int i = 0; i < n; ++i) {
            int e[6];
            fn<void (*)(int, int*)>("batchboard_trace_get")(i, e);
            char text[64];
            std::snprintf(text, sizeof text, "%c %d:0x%02X=0x%02X %04X", e[0] ? 'W' : 'R', e[1], e[2], e[3] & 0xFF,
                          e[4]);
            out.push_back(text);
        }
        return out;
    }
    // How many batches the library was handed.
    int batches() { return fn<int (*)()>("batchboard_batches")(); }
    void failRead(int reg, bool on = true) { fn<void (*)(int, int)>("batchboard_fail_read")(reg, on ? 1 : 0); }
    void poke(int reg, int value) { fn<void (*)(int, int)>("batchboard_poke")(reg, value); }
    // A notice of another program's write, for the session to take.
    void pushNotice(int device, int reg, int count, int first, int second = 0)
    {
        fn<void (*)(int, int, int, int, int)>("batchboard_push_notice")(device, reg, count, first, second);
    }

private:
    template <typename F>
    F fn(const char* name)
    {
        return reinterpret_cast<F>(dlsym(m_handle, name));
    }
    void* m_handle;
};
