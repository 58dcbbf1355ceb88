"""Board.apply on a board library that takes batches and on the same library
without them: the same writes in the same order, the same result or the same
failure raised; with batches the calls go as batches. The fixture library traces
every call to the file BATCHBOARD_TRACE_FILE names."""
import ctypes
import os

import pytest

import evm
from conftest import BIN_DIR


def library(batches):
    return os.path.join(BIN_DIR, "batchboard" if batches else "plainboard", "Dorvak.dll")


def apply_on(batches, path, tmp_path, failing_reads=()):
    """(what apply gave or raised, the calls, how many went in batches)."""
    trace = tmp_path / ("trace-batches" if batches else "trace-single")
    if trace.exists():
        trace.unlink()
    os.environ["BATCHBOARD_TRACE_FILE"] = str(trace)
    try:
        controls = ctypes.CDLL(library(batches))
        controls.batchboard_reset()
        for reg in failing_reads:
            controls.batchboard_fail_read(reg, 1)
        with evm.Board(lib=library(batches)) as b:
            try:
                outcome = ("gave", b.apply(path))
            except evm.CommunicationError as e:
                outcome = ("raised", str(e), e.code, e.operation)
        lines = trace.read_text().splitlines() if trace.exists() else []
    finally:
        del os.environ["BATCHBOARD_TRACE_FILE"]
    calls = [line.split(" batch ")[0] for line in lines]
    batched = sum(1 for line in lines if not line.endswith(" batch 0"))
    return outcome, calls, batched


CASES = [
    ("no failure", "0x49, 0x80\n0x4A, 0x00\n0x4B, 0x05\n", (),
     ("gave", [(0x49, 0x80), (0x4B, 0x05)]), ["W 0:0x49=0x80 0000", "W 0:0x4B=0x05 0000"]),
    ("a failed write", "0x49, 0x80\n0x4A, 0xEE\n0x4B, 0x05\n", (),
     ("raised", "Communication error: WRERR0E0E", 0x0E0E, "write"),
     ["W 0:0x49=0x80 0000", "W 0:0x4A=0xEE 0E0E"]),
    ("a failed read after writes", "0x49, 0x80\n0x4A, 0x01\n0x4B, 0x05\n0x4C, 0x06\n", (0x4B,),
     ("raised", "Communication error: RDERR0102", 0x0102, "read"),
     ["W 0:0x49=0x80 0000", "W 0:0x4A=0x01 0000"]),
]


@pytest.mark.parametrize("what, text, failing, outcome, writes", CASES, ids=[c[0] for c in CASES])
def test_apply_makes_the_same_writes_with_or_without_batches(script, tmp_path, what, text, failing, outcome, writes):
    path = script("apply.csv", text)
    single = apply_on(False, path, tmp_path, failing)
    batched = apply_on(True, path, tmp_path, failing)
    assert single[0][0] == outcome[0]
    if outcome[0] == "gave":
        assert single[0][1] == outcome[1]
    else:
        assert single[0][1].startswith(outcome[1]) and single[0][2:] == outcome[2:], single[0]
    assert [c for c in single[1] if c.startswith("W")] == writes
    assert single[2] == 0
    assert batched[0] == single[0], "the same result, or the same failure"
    assert [c for c in batched[1] if c.startswith("W")] == writes, "the same writes in the same order"
    assert batched[2] >= 2, "the reads went as a batch"
