"""The evm module's tests run on a simulated board of their own: a board file in
the run's temporary folder, named before any board library is loaded, so the
user's board is never touched. Each test starts from the board's reset values."""
import os
import subprocess
import sys
import tempfile

import pytest

_folder = tempfile.mkdtemp(prefix="evm-pytest-")
BOARD_FILE = os.path.join(_folder, "simboard")
os.environ["EVM_SIM_BOARD_FILE"] = BOARD_FILE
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
