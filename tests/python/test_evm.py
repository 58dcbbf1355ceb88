"""The evm module against the simulated board, one table per area."""
import threading

import pytest

import evm
from conftest import BIN_DIR, evmctl, python

# ---- opening the board ----


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        ({"lib": "/nowhere/Dorvak.dll"}, evm.LibraryNotLoaded, "cannot load the board library: /nowhere/Dorvak.dll"),
        ({"lib": BIN_DIR + "/broken/Dorvak.dll"}, evm.LibraryNotLoaded, "_readData"),
        ({"bus": "usb"}, evm.UsageError, "unknown bus 'usb'"),
    ],
)
def test_open_errors(kwargs, error, message):
    with pytest.raises(error, match=message) as raised:
        evm.Board(**kwargs)
    assert isinstance(raised.value, evm.Error)


def test_no_board_is_its_own_error():
    r = python("import evm\ntry:\n evm.Board()\nexcept evm.NoBoard as e:\n print('NoBoard', e)",
               {"SIMBOARD_TEST_NO_BOARD": "1"})
    assert "NoBoard No EVM was found" in r.stdout, r.stderr


@pytest.mark.parametrize("bus", ["i2c", "spi"])
def test_info_says_what_was_loaded(bus):
    with evm.Board(bus=bus) as b:
        info = b.info
        assert info["kind"] == "simulated"
        assert info["bus"] == bus
        assert info["library"] == BIN_DIR + "/Dorvak.dll"
        assert info["init"] != 0
        assert "simulated" in repr(b)
    assert b.closed and "closed" in repr(b)
    with pytest.raises(evm.Error, match="closed"):
        b.read(0x40)


# ---- registers ----


def test_write_read_and_dump(board):
    board.write(0x49, 0x80)
    assert board.read(0x49) == 0x80
    dump = board.dump()
    assert isinstance(dump, bytes) and len(dump) == 0x7C - 0x40 + 1
    assert dump[0x49 - 0x40] == 0x80


@pytest.mark.parametrize(
    "address, value, message",
    [(0x49, 0x100, "does not fit in a register"), (0x49, -1, "does not fit"), (0x3F, 0, "register 0x3F is outside the codec.s registers 0x40..0x7E"),
     (0x7F, 0, "register 0x7F is outside the codec.s registers 0x40..0x7E")],
)
def test_write_refuses(board, address, value, message):
    with pytest.raises(evm.UsageError, match=message):
        board.write(address, value)


def test_failed_read_is_a_communication_error():
    r = python("import evm\nb = evm.Board()\ntry:\n b.read(0x49)\nexcept evm.CommunicationError as e:\n"
               " print(type(e).__name__, hex(e.code), hex(e.register), e)",
               {"SIMBOARD_TEST_FAIL_READS": "1"})
    assert "CommunicationError 0x102 0x49 Communication error: RDERR0102" in r.stdout, r.stdout + r.stderr


def test_a_second_process_sees_the_module_and_back(board):
    board.write(0x49, 0x5A)
    r = evmctl("read", "0x49")
    assert r.returncode == 0 and "0x49, 0x5A" in r.stdout
    assert evmctl("set", "PG3=20dB").returncode == 0
    assert board.fields["PG3"].value == 32


# ---- fields ----


@pytest.mark.parametrize(
    "name, value, stored, text, address, register",
    [
        ("HPL", 24, 24, "-16.0 dB", 0x40, 24),
        ("HPL", "-16dB", 24, "-16.0 dB", 0x40, 24),
        ("HPL", "-15.7dB", 25, "-15.0 dB", 0x40, 25),  # the edit truncates toward 0 dB
        ("PG3", "20dB", 32, "20 dB", 0x4F, 32),
        ("PG3", 20.0, 32, "20 dB", 0x4F, 32),
        ("BASS", "6dB", 9, "6 dB", 0x5C, 9),
        ("BASS", "off", 0, "off", 0x5C, 0),
        ("CMS", "inverted hpor", 4, "Inverted HPOR", 0x4A, 0x40),
        ("cbCMS", 4, 4, "Inverted HPOR", 0x4A, 0x40),
        ("PBIS", "on", 1, "on", 0x49, 0x80),
        ("NF1A1", 0x1234, 0x1234, None, 0x61, 0x34),
    ],
)
def test_field_values(board, name, value, stored, text, address, register):
    board.fields[name] = value
    got = board.fields[name]
    assert got.value == stored and int(got) == stored
    if text is not None:
        assert got.text == text
    assert board.read(address) == register


@pytest.mark.parametrize(
    "assignment, message",
    [
        ({"PG3": "99dB"}, r"field PG3: '99dB' is out of range \(0..63, or -12..30 dB\)"),
        ({"HPL": 64}, r"field HPL: '64' is out of range \(0..63"),
        ({"CMS": 3}, r"codes"),
        ({"DFQ": "loud"}, r"field DFQ: 'loud' is not a value of it"),
        ({"STSL": 1}, "field STSL is read-only"),
        ({"NOPE": 1}, "unknown field 'NOPE'"),
        ({"RX_FORMAT": 9}, "field RX_FORMAT: '9' is out of range"),
    ],
)
def test_field_refusals(board, assignment, message):
    before = board.dump()
    with pytest.raises(evm.UsageError, match=message):
        board.set(**assignment)
    assert board.dump() == before


def test_set_is_one_read_modify_write_per_register_keeping_the_rest(board):
    board.write(0x49, 0x80)
    result = board.set("PSPL=1", PSPR="on", PG3="20dB")
    assert result["writes"] == [(0x49, 0x83), (0x4F, 32)]
    assert result["notes"] == ["PG3: 20dB -> code 32 (20 dB)"]
    assert board.get("PSPL", "PBIS") == {"PSPL": 1, "PBIS": 1}


def test_receiver_fields_are_what_this_board_sent(board):
    assert board.get("RX_FORMAT").text == "Left-Justified"
    result = board.set(RX_FORMAT="IIS", RX_PLL_SCK="512fs")
    assert result["receiver_words"] == [(0xE9, 0x0102), (0xE8, 0x1040)]
    assert board.fields["RX_FORMAT"] == "IIS"


def test_fields_mapping_and_listing(board):
    ids = list(board.fields)
    assert "HPL" in board.fields and "RX_FORMAT" in ids and len(board.fields) == len(ids)
    with pytest.raises(KeyError):
        board.fields["NOPE"]
    listed = {f["id"]: f for f in evm.fields()}
    assert listed.keys() == set(ids)
    assert listed["PG3"]["range"] == "0..63, or -12..30 dB"
    assert listed["CMS"]["items"][3] == "Inverted HPOR"
    assert listed["STSL"]["writable"] is False


# ---- files and scripts ----


def test_decode_diff_apply(board, script):
    a = script("a.csv", "0x49, 0x80\r\n0x4F, 0x20\r\n")
    b = script("b.csv", "0x49, 0x00\r\n0x4F, 0x20\r\n")
    decoded = evm.decode(a)
    assert decoded["PBIS"].text == "on" and decoded["PG3"].db == 20
    changes = evm.diff(a, b)
    assert [c["address"] for c in changes] == [0x49]
    assert changes[0]["fields"][0]["id"] == "PBIS"
    assert board.apply(a, dry_run=True) == [(0x49, 0x80), (0x4F, 0x20)]
    assert board.read(0x49) != 0x80
    assert board.apply(a) == [(0x49, 0x80), (0x4F, 0x20)]
    assert board.apply(a) == []
    # The board has every register, the file two: only those can differ.
    assert [c for c in board.diff(a) if c["new"] is not None] == []
    assert board.decode()["PG3"].value == 32


@pytest.mark.parametrize(
    "text, stops",
    [
        ("0x49, 0x80\n", []),
        ("0x49, 0x80\n\nfoo\n", [(2, "Line 2 of the register setting file is empty."),
                                  (3, "Invalid record was found on the Register setting file.")]),
    ],
)
def test_check_reports_every_bad_line(board, script, text, stops):
    path = script("s.csv", text)
    before = board.dump()
    assert evm.check(path) == [(path, line, message) for line, message in stops]
    assert board.dump() == before


@pytest.mark.parametrize("call", ["check", "decode", "run", "apply"])
def test_missing_file_is_a_file_error(board, call):
    function = getattr(board, call) if call in ("run", "apply") else getattr(evm, call)
    with pytest.raises(evm.FileError, match="/nowhere.csv: File not exist."):
        function("/nowhere.csv")


def test_run_stops_as_the_program_does(board, script):
    path = script("s.csv", "0x49, 0x80\n\n0x4A, 0x01\n")
    with pytest.raises(evm.ScriptStop) as stop:
        board.run(path)
    assert (stop.value.file, stop.value.line) == (path, 2)
    assert str(stop.value) == f"{path}:2: Line 2 of the register setting file is empty."
    assert board.read(0x49) == 0x80 and board.read(0x4A) != 0x01


def test_run_progress_and_its_stop(board, script):
    path = script("s.csv", "".join(f"0x{0x40 + i:02X}, 0x{i:02X}\n" for i in range(10)))
    seen = []
    result = board.run(path, progress=lambda index, count: seen.append((index, count)) or index < 4)
    assert seen[0] == (0, 10) and seen[-1] == (4, 10)
    assert result["stopped"] and result["line_count"] == 10
    assert board.read(0x43) == 3 and board.read(0x44) != 4
    # An exception in the callback stops the run and reaches the caller.
    with pytest.raises(ZeroDivisionError):
        board.run(path, progress=lambda index, count: 1 / 0)


def test_board_calls_release_the_gil(board, script):
    # A thread that needs the GIL runs while the script's progress is not Python:
    # the run would finish first if the GIL were held throughout.
    path = script("s.csv", "sleep, 50\n" * 3)
    ticks = []
    stop = threading.Event()
    t = threading.Thread(target=lambda: [ticks.append(1) for _ in iter(lambda: stop.wait(0.001) or None, True)])
    t.start()
    board.run(path)
    stop.set()
    t.join()
    assert len(ticks) > 5


# ---- watch ----


def test_watch_yields_first_values_then_changes(board):
    w = board.watch("HPL", 0x49, interval=0.001)
    first = [next(w), next(w)]
    assert [(c.name, c.old) for c in first] == [("HPL", None), ("0x49", None)]
    assert evmctl("set", "HPL=-16dB").returncode == 0  # another process
    change = next(w)
    assert (change.name, change.value, change.old, change.text) == ("HPL", 24, 51, "-16.0 dB")
    # Three polls of an unchanging field: its first value only.
    assert len(list(board.watch("PG3", count=3, interval=0.001))) == 1


def test_one_board_per_process(board):
    with pytest.raises(evm.Error, match="a board is already open in this process"):
        evm.Board()
    board.close()
    with evm.Board() as again:
        assert again.read(0x40) == 51
