"""A failed board call is never a value, in any thread; nothing a caller passes
crashes or deadlocks the module; Ctrl+C and os.fork() end what they should."""
import json
import os
import signal
import subprocess
import sys
import threading

import pytest

import evm
from conftest import SimControls, board_register, python_until_done

READ, WRITE = SimControls.READ, SimControls.WRITE


def in_thread(call):
    """Runs `call` in a worker thread; gives back what it returned or raised."""
    outcome = {}

    def work():
        try:
            outcome["value"] = call()
        except BaseException as e:  # noqa: B902  (handed back to the test)
            outcome["raised"] = e

    t = threading.Thread(target=work, daemon=True)
    t.start()
    t.join(30)
    assert not t.is_alive(), "the call hung"
    return outcome


def in_main(call):
    try:
        return {"value": call()}
    except BaseException as e:  # noqa: B902
        return {"raised": e}


# ---- a failure is raised in every thread ----

CALLS = [
    ("read", READ, lambda b, path: b.read(0x49)),
    ("write", WRITE, lambda b, path: b.write(0x49, 0x80)),
    ("get", READ, lambda b, path: b.get("HPL")),
    ("fields", READ, lambda b, path: b.fields["PG3"]),
    ("set", READ, lambda b, path: b.set(PSPL="on")),
    ("set write", WRITE, lambda b, path: b.set(PSPL="on")),
    ("dump", READ, lambda b, path: b.dump()),
    ("decode", READ, lambda b, path: b.decode()),
    ("diff", READ, lambda b, path: b.diff(path)),
    ("apply", READ, lambda b, path: b.apply(path)),
    ("apply write", WRITE, lambda b, path: b.apply(path)),
    ("run", WRITE, lambda b, path: b.run(path)),
    ("watch", READ, lambda b, path: next(b.watch(0x49))),
]


@pytest.mark.parametrize("where", [in_main, in_thread], ids=["main thread", "worker thread"])
@pytest.mark.parametrize("name, kind, call", CALLS, ids=[c[0] for c in CALLS])
def test_a_failed_call_raises_in_any_thread(board, sim, script, where, name, kind, call):
    path = script("s.csv", "0x49, 0x80\n")
    sim.fail(kind, 1000)
    outcome = where(lambda: call(board, path))
    sim.fail(kind, 0)
    assert "value" not in outcome, f"{name} gave {outcome.get('value')!r} for a failed call"
    e = outcome["raised"]
    assert isinstance(e, evm.CommunicationError), repr(e)
    assert e.code == 0x102 and e.operation == ("read" if kind == READ else "write")
    assert str(e).startswith("Communication error: " + ("RDERR0102" if kind == READ else "WRERR0102"))


def test_each_call_reports_only_its_own_failures(board, sim, script):
    sim.fail(READ, 1000)
    with pytest.raises(evm.CommunicationError) as many:
        board.dump()
    assert many.value.failed_calls == 0x7C - 0x40 + 1
    assert str(many.value) == "Communication error: RDERR0102 (and 60 more failed calls)"
    with pytest.raises(evm.CommunicationError) as one:
        board.read(0x4A)
    assert (str(one.value), one.value.failed_calls, one.value.register) == ("Communication error: RDERR0102", 1, 0x4A)
    sim.fail(READ, 0)
    # A run goes on past its failed writes and reports them, then the next run only its own.
    path = script("s.csv", "0x49, 0x01\n0x4A, 0x02\n0x4B, 0x03\n")
    sim.fail(WRITE, 3)
    with pytest.raises(evm.CommunicationError, match=r"WRERR0102 \(and 2 more failed calls\)") as run:
        board.run(path)
    assert (run.value.register, run.value.lines_run, run.value.line_count) == (0x49, 3, 3)
    sim.fail(WRITE, 1)
    with pytest.raises(evm.CommunicationError) as again:
        board.run(path)
    assert (str(again.value), again.value.failed_calls) == ("Communication error: WRERR0102", 1)
    assert board.read(0x4B) == 0x03  # the last line was written both times
    board.read(0x49)  # and nothing is left over for a call that succeeds


def test_memory_stays_flat_over_failed_calls_in_a_thread(board, sim):
    def rss_pages():
        with open("/proc/self/statm") as f:
            return int(f.read().split()[1])

    def fail_many(n):
        failures = 0
        for _ in range(n):
            try:
                board.read(0x49)
            except evm.CommunicationError:
                failures += 1
        return failures

    sim.fail(READ, 1_000_000)
    assert in_thread(lambda: fail_many(2_000))["value"] == 2_000  # allocations settle
    before = rss_pages()
    assert in_thread(lambda: fail_many(20_000))["value"] == 20_000
    grown = (rss_pages() - before) * os.sysconf("SC_PAGE_SIZE")
    assert grown < 3 * 1024 * 1024, f"{grown} bytes more after 20,000 failed calls"


def test_set_stops_at_a_failed_read_and_writes_nothing(board, sim):
    board.write(0x49, 0x80)
    sim.trace()
    sim.fail(READ, 1)
    with pytest.raises(evm.CommunicationError) as e:
        board.set(PSPL="on", PG3="20dB")
    assert e.value.register == 0x49
    assert [c for c in sim.calls() if c[0] == "W"] == []
    assert board.read(0x49) == 0x80  # the register's other bits kept


def test_a_failed_poll_is_raised_and_never_a_change(board, sim):
    board.write(0x49, 0x80)
    w = board.watch(0x49, "PBIS", interval=0, count=3)
    assert [(c.name, c.value) for c in (next(w), next(w))] == [("0x49", 0x80), ("PBIS", 1)]
    sim.fail(READ, 1)
    with pytest.raises(evm.CommunicationError):
        next(w)
    assert list(w) == []  # the third poll reads what the first did: no change


# ---- no crash, no deadlock ----

FORMS = [-1, "-5", "0x80000000", 2**40, -(2**70), "NOPE", "0x3F0", 0x7F00, "", None, 99.5]


@pytest.mark.parametrize("given", FORMS, ids=[repr(f) for f in FORMS])
@pytest.mark.parametrize(
    "call",
    [
        lambda b, x: b.watch(x),
        lambda b, x: b.read(x),
        lambda b, x: b.write(x, 0),
        lambda b, x: b.write(0x49, x),
        lambda b, x: b.get(x),
        lambda b, x: b.set({x: 1}),
        lambda b, x: b.set(HPL=x),
        lambda b, x: b.set(RX_FORMAT=x),
    ],
    ids=["watch", "read", "write address", "write value", "get", "set name", "set value", "set receiver value"],
)
def test_every_argument_form_out_of_range_is_a_usage_error(board, call, given):
    before = board.dump()
    with pytest.raises(evm.UsageError):
        call(board, given)
    assert board.dump() == before


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda b: b.watch(-1), r"register -1 is outside the codec's registers 0x40..0x7E"),
        (lambda b: b.watch("-5"), r"register '-5' is outside the codec's registers 0x40..0x7E"),
        (lambda b: b.watch("0x80000000"), r"register '0x80000000' is outside"),
        (lambda b: b.read(2**40), r"register 0x10000000000 is outside"),
        (lambda b: b.read("NOPE"), r"'NOPE' is not a register address"),
        (lambda b: b.watch("NOPE"), r"unknown field 'NOPE'"),
        (lambda b: b.watch(0x49, interval=-1), r"interval -1 is not"),
        (lambda b: b.watch(0x49, count=0), r"count 0 is not at least 1"),
        (lambda b: b.set(HPL=2**70), r"field HPL: '1180591620717411303424' is not a value of it"),
    ],
)
def test_usage_error_messages(board, call, message):
    with pytest.raises(evm.UsageError, match=message):
        call(board)


def test_watch_takes_hex_text_as_evmctl_does(board):
    board.write(0x49, 0xEC)
    change = next(board.watch("0x49", interval=0))
    assert (change.name, change.value) == ("0x49", 0xEC)
    assert str(change).endswith(" 0x49 = 0xEC") and repr(change).endswith(" 0x49 = 0xEC>")


def test_a_progress_callback_may_use_its_board_but_not_close_it(board, script):
    path = script("s.csv", "0x49, 0x80\n0x4A, 0x01\n0x4B, 0x02\n")
    seen = []

    def uses_the_board(index, count):
        seen.append(board.read(0x49))
        if index == 1:
            board.write(0x4C, 0x07)
            board.set(PG3="20dB")

    outcome = in_thread(lambda: board.run(path, progress=uses_the_board))
    assert outcome.get("value", {}).get("lines_run") == 3, outcome
    assert seen[1:] == [0x80, 0x80] and board.read(0x4C) == 0x07 and board.read(0x4F) == 32

    def closes(index, count):
        board.close()

    outcome = in_thread(lambda: board.run(path, progress=closes))
    e = outcome["raised"]
    assert isinstance(e, evm.UsageError) and "close() inside this board's own run" in str(e)
    assert (e.lines_run, e.line_count) == (1, 3)
    outcome = in_thread(lambda: board.run(path, progress=lambda i, n: board.run(path)))
    assert isinstance(outcome["raised"], evm.UsageError)
    assert not board.closed and board.read(0x49) == 0x80


def test_another_thread_waits_for_the_run_and_may_close_after_it(board, script):
    path = script("s.csv", "0x49, 0x80\n0x4A, 0x01\n")
    started, close_done = threading.Event(), threading.Event()

    def closer():
        started.wait(30)
        board.close()
        close_done.set()

    t = threading.Thread(target=closer)
    t.start()

    def progress(index, count):
        started.set()
        # The closer waits for the board's lock while the run holds it.
        return not close_done.is_set()

    result = board.run(path, progress=progress)
    t.join(30)
    assert not t.is_alive() and result["lines_run"] == 2 and board.closed


# ---- Ctrl+C ----

CHILD = """
import json, sys, evm
b = evm.Board()
try:
    {body}
except KeyboardInterrupt as e:
    print(json.dumps({{"interrupted": True, "lines_run": getattr(e, "lines_run", None),
                      "line_count": getattr(e, "line_count", None)}}), flush=True)
"""


def interrupted_child(body, ready, tmp_path, script_text=None):
    """Runs `body` in a child; sends SIGINT once `ready()` holds; gives back the child's report."""
    env = dict(os.environ)
    if script_text is not None:
        (tmp_path / "s.csv").write_text(script_text)
    child = subprocess.Popen([sys.executable, "-c", CHILD.format(body=body)], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, env=env, cwd=tmp_path)
    try:
        ready(child)
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=30)  # a hang check
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    lines = [line for line in out.splitlines() if line.startswith("{")]
    assert lines, out + err
    return json.loads(lines[-1])


def until_ready_line(child):
    assert child.stdout.readline().strip() == "ready"


def until_register(address, value):
    def ready(child):
        waited = threading.Event()
        for _ in range(30_000):  # a hang check: 30 s at most
            if board_register(address) == value or child.poll() is not None:
                return
            waited.wait(0.001)
        raise AssertionError("the child never wrote the register")

    return ready


def test_ctrl_c_ends_a_pause_of_a_run_and_tells_how_far_it_got(tmp_path):
    report = interrupted_child("b.run('s.csv')", until_register(0x49, 0x80), tmp_path,
                               "0x49, 0x80\nsleep, 600000\n0x4A, 0x01\n")
    assert report == {"interrupted": True, "lines_run": 2, "line_count": 3}
    assert board_register(0x4A) == 0x00


def test_ctrl_c_ends_a_run_between_lines_without_a_callback(tmp_path):
    # The board's call trace goes to a FIFO: every board call opens it, so with no
    # reader the child's next call waits. The signal is sent while the child waits
    # inside its run, whatever the machine's speed.
    trace = tmp_path / "trace"
    os.mkfifo(trace)
    (tmp_path / "s.csv").write_text("0x49, 0x80\n" + "0x4A, 0x01\n" * 200_000 + "0x4B, 0x55\n")
    child = subprocess.Popen([sys.executable, "-c", CHILD.format(body="b.run('s.csv')")], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, cwd=tmp_path,
                             env=dict(os.environ, SIMBOARD_TEST_TRACE_FILE=str(trace)))
    try:
        seen = ""
        while "W 0 0x49" not in seen:
            with open(trace) as reader:  # waits for the child's next board call
                seen += reader.read()
        child.send_signal(signal.SIGINT)
        # A reader that stays: the child's calls go on without waiting.
        keep = os.open(trace, os.O_RDWR)
        try:
            out, err = child.communicate(timeout=30)  # a hang check
        finally:
            os.close(keep)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    lines = [line for line in out.splitlines() if line.startswith("{")]
    assert lines, out + err
    report = json.loads(lines[-1])
    assert report["interrupted"] and report["line_count"] == 200_002
    assert 1 <= report["lines_run"] < 200_002
    assert board_register(0x4B) != 0x55


def test_ctrl_c_ends_a_pause_with_a_progress_callback(tmp_path):
    body = "b.run('s.csv', progress=lambda i, n: i != 1 or print('ready', flush=True))"
    report = interrupted_child(body, until_ready_line, tmp_path, "0x49, 0x80\nsleep, 600000\n0x4A, 0x01\n")
    assert report == {"interrupted": True, "lines_run": 2, "line_count": 3}


def test_ctrl_c_ends_a_watch_interval(tmp_path):
    body = "w = b.watch(0x49, interval=600)\n    next(w)\n    print('ready', flush=True)\n    next(w)"
    report = interrupted_child(body, until_ready_line, tmp_path)
    assert report["interrupted"]


# ---- os.fork() ----


def test_a_forked_child_refuses_the_parents_board_at_once_and_leaves_it_open():
    code = """
import os, evm
b = evm.Board()
b.write(0x49, 0x80)
pid = os.fork()
if pid == 0:
    try:
        b.read(0x49)
        print('child read the parent board', flush=True)
    except evm.Error as e:
        print('refused:', type(e).__name__, e, flush=True)
    print('repr:', repr(b), flush=True)
    b.close()
    try:
        evm.Board()
        print('child opened a board of its own over the parent library', flush=True)
    except evm.Error as e:
        print('own refused:', e, flush=True)
    os._exit(0)
os.waitpid(pid, 0)
print('parent:', hex(b.read(0x49)), b.closed, flush=True)
"""
    r = python_until_done(code)
    assert "refused: Error this Board was opened by process" in r.stdout and "before a fork" in r.stdout, \
        r.stdout + r.stderr
    assert "repr: <evm.Board of process" in r.stdout
    assert "own refused: this process was forked from process" in r.stdout
    assert "parent: 0x80 False" in r.stdout, r.stdout + r.stderr
