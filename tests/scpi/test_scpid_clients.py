"""evm-scpid driven by real SCPI clients: PyVISA (@py backend, a raw socket
resource) and lxi scpi --raw, as test stations use them. Each test starts its own
server on a free loopback port with a simulated board of its own, and ends it by
its process id."""
import os
import queue
import shutil
import socket
import subprocess
import sys
import threading

import pytest

pyvisa = pytest.importorskip("pyvisa")
pytest.importorskip("pyvisa_py")

BIN_DIR = os.environ.get("EVM_BIN_DIR", "")
SCPID = os.path.join(BIN_DIR, "evm-scpid")
TWO_LINES = b"0x40, 0x12\r\n0x41, 0x34\r\n"


class Server:
    def __init__(self, tmp_path, *args):
        env = dict(os.environ)
        env["EVM_SIM_BOARD_FILE"] = str(tmp_path / "simboard")
        env["XDG_DATA_HOME"] = str(tmp_path / "data")
        env["EVM_BOARD_LIBRARY"] = os.path.join(BIN_DIR, "Dorvak.dll")
        self.process = subprocess.Popen([SCPID, "--listen", "127.0.0.1:0", *args], stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, env=env, text=True)
        line = self.process.stdout.readline()
        if not line.startswith("listening on tcp:127.0.0.1:"):
            self.process.wait()
            pytest.fail(line + self.process.stderr.read())
        self.port = int(line.rsplit(":", 1)[1])
        self.resource = f"TCPIP::127.0.0.1::{self.port}::SOCKET"
        # Its log is read all along, so the server never waits on a full pipe.
        self.log = queue.Queue()
        threading.Thread(target=self._read_log, daemon=True).start()

    def _read_log(self):
        for line in self.process.stderr:
            self.log.put(line)

    def wait_for_log(self, text):
        while text not in self.log.get(timeout=30):
            pass

    def rss_kib(self):
        with open(f"/proc/{self.process.pid}/status") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return 0

    def stop(self):
        self.process.terminate()
        code = self.process.wait()
        self.process.stdout.close()
        return code


@pytest.fixture
def server(tmp_path):
    s = Server(tmp_path)
    yield s
    assert s.stop() == 0


@pytest.fixture
def visa():
    rm = pyvisa.ResourceManager("@py")
    opened = []

    def open_(server):
        inst = rm.open_resource(server.resource, read_termination="\n", write_termination="\n", timeout=10000)
        opened.append(inst)
        return inst

    yield open_
    for inst in opened:
        inst.close()
    rm.close()


def errors(inst):
    out = []
    while True:
        e = inst.query("SYST:ERR?")
        if e == '0,"No error"':
            return out
        out.append(e)


def test_identity_field_by_name_program_and_empty_queue(server, visa):
    inst = visa(server)
    maker, model, serial, version = inst.query("*IDN?").split(",")
    assert (maker, model, serial) == ("EVM Controller", "VRX2231 EVM", "0")
    assert version
    inst.write('FIELd "HPL","-3.5 dB"')
    assert inst.query('FIELd? "HPL"') == "44"
    assert inst.query('FIELd:TEXT? "HPL"') == '"-3.5 dB"'
    # A two-line program as a definite-length block PyVISA makes itself.
    inst.write_binary_values("PROGram:DEFine ", list(TWO_LINES), datatype="B")
    inst.write("PROGram:STATe RUN")
    assert inst.query("*OPC?") == "1"
    assert inst.query("PROGram:ERRor?") == '0,""'
    assert inst.query("REG? #H40;REG? #H41") == "18;52"
    assert inst.query("SYSTem:ERRor?") == '0,"No error"'


def test_error_queue_in_order(server, visa):
    inst = visa(server)
    inst.write("FOO")
    inst.write("REG #H30,1")
    inst.write("REG #H49,1.5")
    assert inst.query("SYST:ERR:COUN?") == "3"
    assert inst.query("*ESR?") == str(0x20 | 0x10)
    assert errors(inst) == [
        '-113,"Undefined header;FOO"',
        '-222,"Data out of range;register 0x30 is outside 0x40..0x7E (DIAGnostic:POKE writes any)"',
        '-224,"Illegal parameter value;the value: a whole number is expected, not 1.5"',
    ]


def test_pipelined_writes_then_opc(server, visa):
    inst = visa(server)
    for i in range(1000):
        inst.write(f"REG #H49,{i % 256}")
    assert inst.query("*OPC?") == "1"
    assert inst.query("REG? #H49") == str(999 % 256)
    assert errors(inst) == []


def test_token_before_the_board(tmp_path, visa):
    token = tmp_path / "token"
    token.write_text("s3cret\n")
    token.chmod(0o600)
    s = Server(tmp_path, "--token-file", str(token))
    try:
        inst = visa(s)
        assert inst.query("*IDN?").startswith("EVM Controller,")
        inst.write("REG? #H40")
        assert errors(inst) == ['-203,"Command protected;send SYSTem:PASSword:CENable with the token first"']
        inst.write('SYST:PASS:CEN "s3cret"')
        inst.write("REG #H40,7")
        assert inst.query("REG? #H40") == "7"
        other = visa(s)
        assert inst.query("SYST:PASS:STAT?") == "1" and other.query("SYST:PASS:STAT?") == "0"
    finally:
        assert s.stop() == 0


def test_beyond_loopback_needs_a_token(tmp_path):
    run = subprocess.run([SCPID, "--listen", "0.0.0.0:0"], capture_output=True, text=True,
                         env=dict(os.environ, EVM_SIM_BOARD_FILE=str(tmp_path / "simboard")))
    assert run.returncode == 2
    assert "needs --token-file" in run.stderr


def test_two_clients_each_with_its_own_queue(server, visa):
    a, b = visa(server), visa(server)
    a.write("FOO")
    assert a.query("SYST:ERR:COUN?") == "1" and b.query("SYST:ERR:COUN?") == "0"
    b.write("REG #H49,99")
    assert b.query("*OPC?") == "1"  # B's write is done before A asks: the clients run side by side
    assert a.query("REG? #H49") == "99"
    # A's program pauses; B is served meanwhile, and cannot start one of its own.
    a.write('PROG:DEF "sleep, 1000000\r0x49, 0x01"')
    a.write("PROG:STAT RUN")
    assert a.query("PROG:STAT?") == "RUN"
    assert b.query("REG? #H49;:PROG:STAT?") == "99;STOP"
    b.write('PROG:DEF "0x49, 0x02";:PROG:STAT RUN')
    assert errors(b) == ['-221,"Settings conflict;another client\'s program is running"']
    a.write("PROG:STAT STOP")
    assert a.query("PROG:ERR?;STAT?") == '1,"stopped";STOP'
    assert b.query("REG? #H49") == "99"


def test_floods_and_clients_that_never_read_cost_bounded_memory(server, visa):
    watcher = visa(server)
    before = server.rss_kib()
    # An endless line, 8 MB without a line feed, then one.
    flood = socket.create_connection(("127.0.0.1", server.port))
    flood.sendall(b"A" * (8 << 20))
    assert watcher.query("*IDN?").startswith("EVM Controller,")
    flood.sendall(b"\n*IDN?\n")
    flood.settimeout(10)
    answer = b""
    while not answer.endswith(b"\n"):
        answer += flood.recv(4096)
    assert answer.startswith(b"EVM Controller,")
    flood.sendall(b"SYST:ERR?\n")
    assert flood.recv(4096).startswith(b'-363,"Input buffer overrun;')
    # A huge block header, then a megabyte of binary bytes (no line feed among them).
    flood.sendall(b"PROG:DEF #9999999999" + os.urandom(1 << 20).replace(b"\n", b"") + b"\n")
    flood.sendall(b"SYST:ERR?;*OPC?\n")
    answer = b""
    while not answer.endswith(b"\n"):
        answer += flood.recv(4096)
    assert answer.startswith(b'-223,"Too much data;a block of 999999999 bytes;') and answer.endswith(b";1\n")
    flood.close()
    # A client that sends queries and never reads: the server stops reading it
    # once its answers wait, and serves the others.
    silent = socket.create_connection(("127.0.0.1", server.port))
    silent.setblocking(False)
    sent = 0
    chunk = b"*IDN?\n" * 100000
    try:
        for _ in range(1000):
            sent += silent.send(chunk)
    except BlockingIOError:
        pass
    assert sent < 1000 * len(chunk)  # it was held back
    assert watcher.query("REG? #H49") is not None
    assert watcher.query("*IDN?").startswith("EVM Controller,")
    assert server.rss_kib() - before < 32 * 1024
    silent.close()
    assert watcher.query("*OPC?") == "1"


def test_many_clients_at_once(server, visa):
    socks = [socket.create_connection(("127.0.0.1", server.port)) for _ in range(32)]
    for i, s in enumerate(socks):
        s.sendall(f"REG #H49,{i};REG? #H49\n".encode())
    for i, s in enumerate(socks):
        s.settimeout(10)
        answer = b""
        while not answer.endswith(b"\n"):
            answer += s.recv(100)
        assert answer == f"{i}\n".encode()
    # One more than the bound is refused: closed without an answer.
    extra = socket.create_connection(("127.0.0.1", server.port))
    extra.settimeout(10)
    extra.sendall(b"*IDN?\n")
    try:
        assert extra.recv(100) == b""
    except ConnectionResetError:
        pass
    extra.close()
    socks.pop().close()
    # Once the server has seen that one go (its log says so), a place is free again.
    server.wait_for_log("disconnected")
    assert visa(server).query("*OPC?") == "1"
    for s in socks:
        s.close()


@pytest.mark.skipif(shutil.which("lxi") is None, reason="lxi-tools is not installed")
def test_lxi_raw(server):
    def lxi(command):
        run = subprocess.run(["lxi", "scpi", "--raw", "-a", "127.0.0.1", "-p", str(server.port), "-t", "10", command],
                             capture_output=True, text=True)
        assert run.returncode == 0, run.stderr
        return run.stdout

    assert lxi("*IDN?").startswith("EVM Controller,VRX2231 EVM,0,")
    lxi("REG #H49,77")
    assert lxi("REG? #H49") == "77\n"
    lxi('FIEL "HPL","-6 dB"')
    assert lxi('FIEL:TEXT? "HPL"') == '"-6.0 dB"\n'
    lxi("FOO")  # each lxi call is a client of its own, with its own queue
    assert lxi("SYST:ERR?") == '0,"No error"\n'


def test_station_example(server):
    example = os.path.join(os.environ.get("EVM_SOURCE_DIR", ""), "examples", "scpi_station.py")
    run = subprocess.run([sys.executable, example, server.resource], capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stdout + run.stderr
    assert run.stdout.splitlines() == [
        "instrument: " + subprocess.run([SCPID, "--version"], capture_output=True, text=True).stdout.split()[1].join(
            ["EVM Controller,VRX2231 EVM,0,", ""]),
        'HPL: 44 "-3.5 dB"',
        'program: 0,"" registers 0x40, 0x41: 18;52',
        "errors: none",
    ]
