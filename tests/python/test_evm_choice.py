"""The module chooses its board library exactly as evmctl (and the window) do:
lib=, then EVM_BOARD_LIBRARY, then board.conf; a bad choice is refused with
evmctl's message."""
import json
import os
import signal
import subprocess
import threading

import pytest

import evm
from conftest import BIN_DIR, python

SIM = BIN_DIR + "/Dorvak.dll"
REMOTE = BIN_DIR + "/remote/Dorvak.dll"
HARDWARE = BIN_DIR + "/hardware/Dorvak.dll"

CHILD = """
import json, evm
try:
    b = evm.Board(lib={lib!r})
    i = b.info
    print(json.dumps({{"kind": i["kind"], "library": i["library"], "chosen_by": i["chosen_by"]}}))
except evm.NoBoard as e:
    print(json.dumps({{"kind": e.kind, "library": e.library}}))
except evm.LibraryNotLoaded as e:
    print(json.dumps({{"error": str(e)}}))
"""

CASES = [
    # (what, lib, EVM_BOARD_LIBRARY, board.conf's EVM_BOARD_LIBRARY, kind, library, chosen_by)
    ("nothing chosen", None, None, None, "simulated", SIM, "no choice"),
    ("lib sim", "sim", None, None, "simulated", SIM, "lib"),
    ("lib path", SIM, None, None, "simulated", SIM, "lib"),
    ("lib beats the variable", "sim", "bogus", None, "simulated", SIM, "lib"),
    ("variable sim", None, "sim", None, "simulated", SIM, "EVM_BOARD_LIBRARY"),
    ("variable path", None, SIM, None, "simulated", SIM, "EVM_BOARD_LIBRARY"),
    ("variable remote", None, "remote", None, "remote", REMOTE, None),
    ("variable hardware", None, "hardware", None, "hardware", HARDWARE, None),
    ("board.conf remote", None, None, "remote", "remote", REMOTE, None),
    ("board.conf sim", None, None, "sim", "simulated", SIM, "board.conf"),
    ("the variable beats board.conf", None, "hardware", "sim", "hardware", HARDWARE, None),
    ("variable bogus", None, "bogus", None, "error", "EVM_BOARD_LIBRARY=bogus: unknown board 'bogus'", None),
    ("variable relative", None, "lib/Dorvak.dll", None, "error", "the path 'lib/Dorvak.dll' is not absolute", None),
    ("board.conf bogus", None, None, "bogus", "error", "board.conf: EVM_BOARD_LIBRARY=bogus: unknown board", None),
    ("lib misspelt", "simm", None, None, "error", "unknown board 'simm'", None),
    ("lib missing file", "/nowhere/Dorvak.dll", None, None, "error", "/nowhere/Dorvak.dll", None),
]


@pytest.mark.parametrize("what, lib, variable, conf, kind, library, chosen_by", CASES, ids=[c[0] for c in CASES])
def test_the_module_chooses_as_evmctl_does(tmp_path, what, lib, variable, conf, kind, library, chosen_by):
    config = tmp_path / "config"
    (config / "evm-controller").mkdir(parents=True)
    if conf is not None:
        (config / "evm-controller" / "board.conf").write_text(f"EVM_BOARD_LIBRARY={conf}\n")
    env = dict(os.environ, XDG_CONFIG_HOME=str(config), EVM_BOARD_SERVER="unix:" + str(tmp_path / "no-server"),
               EVM_I2C_DEVICE=str(tmp_path / "no-i2c"))
    env.pop("EVM_BOARD_LIBRARY", None)
    if variable is not None:
        env["EVM_BOARD_LIBRARY"] = variable

    py = json.loads(subprocess.run([os.sys.executable, "-c", CHILD.format(lib=lib)], capture_output=True, text=True,
                                   env=env, timeout=30).stdout)
    args = (["--lib", lib] if lib else []) + ["info", "--json"]
    ctl = json.loads(subprocess.run([os.path.join(BIN_DIR, "evmctl"), *args], capture_output=True, text=True,
                                    env=env, timeout=30).stdout)
    if kind == "error":
        assert "error" in ctl and py["error"] == ctl["error"]["message"]
        assert py["error"].startswith("cannot load the board library: ") and library in py["error"]
        return
    assert (py["kind"], py["library"]) == (ctl["kind"], ctl["library"]) == (kind, library)
    if chosen_by is not None:
        assert chosen_by in py["chosen_by"]


def test_info_has_evmctls_keys_and_values(board):
    r = subprocess.run([os.path.join(BIN_DIR, "evmctl"), "info", "--json"], capture_output=True, text=True)
    ctl = json.loads(r.stdout)
    info = board.info
    assert set(info) == set(ctl)
    assert {k: info[k] for k in ctl} == ctl


@pytest.fixture
def server(tmp_path):
    """evm-boardd on a socket of this test's own, hosting the simulated board."""
    socket = tmp_path / "board.sock"
    process = subprocess.Popen([os.path.join(BIN_DIR, "evm-boardd"), "--socket", str(socket), "--lib", SIM],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        assert process.stdout.readline().startswith("listening on")
        yield "unix:" + str(socket), process
    finally:
        if process.poll() is None:
            os.kill(process.pid, signal.SIGTERM)
        process.wait(30)


def test_the_remote_board_says_its_server_and_a_stopped_server_raises_in_a_thread(server, monkeypatch):
    address, process = server
    monkeypatch.setenv("EVM_BOARD_SERVER", address)
    monkeypatch.setenv("EVM_BOARD_TIMEOUT_MS", "5000")
    with evm.Board(lib="remote") as b:
        info = b.info
        assert (info["kind"], info["library"], info["server"], info["chosen_by"]) == ("remote", REMOTE, address, "lib")
        b.write(0x49, 0x80)
        assert b.read(0x49) == 0x80
        os.kill(process.pid, signal.SIGTERM)
        process.wait(30)
        outcome = {}

        def work():
            for name, call in [("read", lambda: b.read(0x49)), ("get", lambda: b.get("PBIS")),
                               ("set", lambda: b.set(PSPL="on")), ("dump", b.dump)]:
                try:
                    outcome[name] = call()
                except evm.CommunicationError as e:
                    outcome[name] = e

        t = threading.Thread(target=work)
        t.start()
        t.join(60)
        assert not t.is_alive()
        assert all(isinstance(v, evm.CommunicationError) for v in outcome.values()), outcome


def test_a_second_board_in_the_same_process_is_refused_whatever_its_choice():
    r = python("import evm\nb = evm.Board(lib='sim')\ntry:\n evm.Board(lib='remote')\nexcept evm.Error as e:\n print(e)")
    assert "a board is already open in this process" in r.stdout, r.stdout + r.stderr
