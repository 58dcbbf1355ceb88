#pragma once
// The simulated board's test-only controls, resolved from the same library
// instance the window loads.
#include "SimBoardControl.h"

#include <QString>
#include <vector>

class SimBoard {
public:
    static SimBoard& instance();

    void reset();
    void traceOn();
    std::vector<SimCall> trace() const;
    // Calls of one kind, and the codec writes (device 0) as (register, byte) pairs.
    std::vector<SimCall> calls(int kind) const;
    std::vector<std::pair<int, int>> codecWrites() const;
    void clearTrace();
    void forceResult(int kind, int result, int times);
    void setNoBoard(bool noBoard);
    void poke(int device, int reg, int value);
    int peek(int device, int reg) const;
    void setStatusFlapping(bool flapping);

    static QString libraryPath();

private:
    SimBoard();
    void* m_handle;
    SimTestResetFn m_reset;
    SimTestTraceEnableFn m_traceEnable;
    SimTestTraceClearFn m_traceClear;
    SimTestTraceCountFn m_traceCount;
    SimTestTraceGetFn m_traceGet;
    SimTestForceResultFn m_forceResult;
    SimTestSetNoBoardFn m_setNoBoard;
    SimTestPokeFn m_poke;
    SimTestPeekFn m_peek;
    SimTestSetStatusFlappingFn m_setStatusFlapping;
};
