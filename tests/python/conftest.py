"""The evm module's tests run on a simulated board of their own: a board file in
the run's temporary folder, named before any board library is loaded, so the
user's board (and the user's board choice) is never touched. Each test starts
from the board's reset values."""
import ctypes
import os
import shutil
import subprocess
import sys
import tempfile

import pytest

_folder = tempfile.mkdtemp(prefix="evm-pytest-")
BOARD_FILE = os.path.join(_folder, "simboard")
os.environ["EVM_SIM_BOARD_FILE"] = BOARD_FILE
# The module chooses its board as the program does: no choice of the user's
# (variable or board.conf) may send the tests to another board.
os.environ.pop("EVM_BOARD_LIBRARY", None)
os.environ["XDG_CONFIG_HOME"] = os.path.join(_folder, "config")
BIN_DIR = os.environ.get("EVM_BIN_DIR", "")

import evm  # noqa: E402  (after the board file is named)


@pytest.fixture(autouse=True)
def fresh_board():
    """Deleting the board file resets the board for every process."""
    if os.path.exists(BOARD_FILE):
        os.remove(BOARD_FILE)
    yield


@pytest.fixture
def board():
    with evm.Board() as b:
        yield b


@pytest.fixture
def script(tmp_path):
    def make(name, text):
        path = tmp_path / name
        path.write_bytes(text.encode())
        return str(path)

    return make


def evmctl(*args, env=None):
    """evmctl as a second process on the same board file."""
    e = dict(os.environ, **(env or {}))
    return subprocess.run([os.path.join(BIN_DIR, "evmctl"), *args], capture_output=True, text=True, env=e)


def python(code, env=None):
    """A Python child on the same module and board file (for board library settings read at load)."""
    e = dict(os.environ, **(env or {}))
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=e)


def python_until_done(code, env=None, timeout=30):
    """A Python child that must end within `timeout` seconds (a hang check, not a timing)."""
    e = dict(os.environ, **(env or {}))
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=e, timeout=timeout)


class SimCall(ctypes.Structure):
    _fields_ = [("kind", ctypes.c_int), ("device", ctypes.c_int), ("reg", ctypes.c_int), ("count", ctypes.c_int),
                ("handle", ctypes.c_int), ("config", ctypes.c_int * 16), ("hasBuffer", ctypes.c_int),
                ("bytes", ctypes.c_ubyte * 16), ("result", ctypes.c_int)]


class SimControls:
    """The simulated board's test-only controls, in the library the Board loaded."""
    READ, WRITE = 3, 4
    ADDRESS_ERROR = 0x102

    def __init__(self, board):
        self._lib = ctypes.CDLL(board.info["library"])

    def fail(self, kind, times):
        """The next `times` calls of `kind` fail with the address error."""
        self._lib.simtest_force_result(kind, self.ADDRESS_ERROR if times else 0, times)

    def trace(self):
        self._lib.simtest_trace_enable(1)
        self._lib.simtest_trace_clear()

    def calls(self):
        out = []
        for i in range(self._lib.simtest_trace_count()):
            c = SimCall()
            self._lib.simtest_trace_get(i, ctypes.byref(c))
            out.append(("R" if c.kind == self.READ else "W" if c.kind == self.WRITE else c.kind, c.reg,
                        c.bytes[0], c.result))
        return out


@pytest.fixture
def sim(board):
    controls = SimControls(board)
    yield controls
    controls.fail(SimControls.READ, 0)
    controls.fail(SimControls.WRITE, 0)


_peek = None


def board_register(address):
    """A register of the shared board as every process sees it, with no board call:
    a private copy of the simulated board's library (a library instance of its own
    in this process, beside the evm module's) peeks at the live registers."""
    global _peek
    if _peek is None:
        copy = os.path.join(_folder, "peek-Dorvak.dll")
        shutil.copyfile(os.path.join(BIN_DIR, "Dorvak.dll"), copy)
        _peek = ctypes.CDLL(copy)
    value = _peek.simtest_peek(0, address)
    return None if value < 0 else value
