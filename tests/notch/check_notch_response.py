"""evmctl notch-response against an independent reference: scipy.signal.freqz on
the transfer function b = [b0, a1, b0], a = [1, a1, a2], b0 = (1 + a2) / 2, with
the coefficient words made here from the calculator's formulas.

Usage: check_notch_response.py EVMCTL"""
import json
import math
import os
import subprocess
import sys
import tempfile

import numpy as np
from scipy.signal import freqz

EVMCTL = sys.argv[1]
TOLERANCE_DB = 0.01
FLOOR_DB = -200.0  # below this both sides only say "an exact zero, within rounding"

# (fc, fb, Fs) in kHz, as the calculator takes them.
DESIGNS = [
    (0.4, 0.1, 44.1),
    (1.0, 0.2, 48.0),
    (0.05, 0.01, 48.0),
    (10.0, 2.0, 48.0),
    (18.0, 1.0, 44.1),
    (3.0, 3.0, 96.0),
]
failures = []


def word(x):
    """Truncated toward zero, low 16 bits, as the calculator shows it."""
    return int(math.trunc(x)) & 0xFFFF


def design_words(fc, fb, fs):
    w0 = 2 * math.pi * fc / fs
    t = math.tan(2 * math.pi * fb / fs * 0.5)
    k = (1 - t) / (t + 1)
    return word(-(1 + k) * math.cos(w0) * 16384), word(k * 16384)


def coefficient(w):
    return (w - 0x10000 if w >= 0x8000 else w) / 16384.0


def reference_db(words, hz, fs_hz):
    a1, a2 = coefficient(words[0]), coefficient(words[1])
    b0 = (1 + a2) / 2
    w = 2 * np.pi * np.asarray(hz, dtype=float) / fs_hz
    with np.errstate(divide="ignore", invalid="ignore"):
        _, h = freqz([b0, a1, b0], [1.0, a1, a2], worN=w)
        return 20 * np.log10(np.abs(h))


def same(ours, ref):
    if ref <= FLOOR_DB or math.isnan(ref):
        return ours <= FLOOR_DB
    return abs(ours - ref) <= TOLERANCE_DB


def check(what, condition):
    if not condition:
        failures.append(what)


def evmctl(*args, env=None):
    r = subprocess.run([EVMCTL, *args], capture_output=True, text=True, env=env)
    return r


def compare(label, doc, words1, words2, enabled, fs_hz, points):
    check(f"{label}: keys {sorted(doc)}", sorted(doc) == ["fs_hz", "points"])
    check(f"{label}: fs_hz {doc['fs_hz']}", doc["fs_hz"] == fs_hz)
    pts = doc["points"]
    check(f"{label}: {len(pts)} points", len(pts) == points)
    hz = [p["hz"] for p in pts]
    check(f"{label}: first {hz[0]}", hz[0] == 10.0)
    check(f"{label}: last {hz[-1]}", abs(hz[-1] - fs_hz / 2) < 1e-9)
    r1 = reference_db(words1, hz, fs_hz)
    r2 = reference_db(words2, hz, fs_hz)
    for i, p in enumerate(pts):
        check(f"{label}: point keys {sorted(p)}", sorted(p) == ["both_db", "filter1_db", "filter2_db", "hz"])
        both = (r1[i] if enabled[0] else 0.0) + (r2[i] if enabled[1] else 0.0)
        for key, ref in (("filter1_db", r1[i]), ("filter2_db", r2[i]), ("both_db", both)):
            if not same(p[key], ref):
                failures.append(f"{label}: {key} at {p['hz']} Hz: {p[key]} against scipy's {ref}")


# Given coefficients: every design as filter 1, the next one as filter 2.
for i, (fc, fb, fs) in enumerate(DESIGNS):
    nxt = DESIGNS[(i + 1) % len(DESIGNS)]
    w1 = design_words(fc, fb, fs)
    w2 = design_words(nxt[0], nxt[1], fs)
    for enable, flags in (("1,2", (True, True)), ("1", (True, False)), ("none", (False, False))):
        r = evmctl("notch-response", "--json", "--fs", str(fs), "--points", "300",
                   "--filter1", "0x%04X,0x%04X" % w1, "--filter2", "%d,%d" % w2, "--enable", enable)
        check(f"design {fc}/{fb}/{fs}: exit {r.returncode} {r.stderr}", r.returncode == 0)
        if r.returncode == 0:
            compare(f"design {fc}/{fb}/{fs} enable {enable}", json.loads(r.stdout), w1, w2, flags, fs * 1000, 300)

# The board's registers: written with evmctl, read back by notch-response, which writes nothing.
with tempfile.TemporaryDirectory() as folder:
    env = dict(os.environ, EVM_SIM_BOARD_FILE=os.path.join(folder, "simboard"))
    w1 = design_words(0.4, 0.1, 44.1)
    w2 = design_words(5.0, 0.5, 44.1)
    for address, value in [(0x61, w1[0] & 0xFF), (0x62, w1[0] >> 8), (0x63, w1[1] & 0xFF), (0x64, w1[1] >> 8),
                           (0x65, w2[0] & 0xFF), (0x66, w2[0] >> 8), (0x67, w2[1] & 0xFF), (0x68, w2[1] >> 8),
                           (0x60, 0x80)]:
        check(f"write {address:#x}", evmctl("write", hex(address), hex(value), env=env).returncode == 0)
    before = evmctl("dump", env=env).stdout
    r = evmctl("notch-response", "--json", "--fs", "44.1", "--points", "500", env=env)
    check(f"board: exit {r.returncode} {r.stderr}", r.returncode == 0)
    if r.returncode == 0:
        compare("board, filter 2 enabled", json.loads(r.stdout), w1, w2, (False, True), 44100.0, 500)
    check("board: nothing written", evmctl("dump", env=env).stdout == before)
    # The library's calls: _init, one read of each notch register, _close; no write.
    trace = os.path.join(folder, "trace")
    evmctl("notch-response", "--points", "2", env=dict(env, SIMBOARD_TEST_TRACE_FILE=trace))
    with open(trace) as f:
        calls = [line.split()[:3] for line in f]
    expected = [["I", "0", "0x00"]] + [["R", "0", "0x%02X" % a] for a in range(0x60, 0x69)] + [["C", "0", "0x00"]]
    check(f"calls {calls}", calls == expected)
    # Both filters given: the board is not opened at all.
    os.remove(trace)
    evmctl("notch-response", "--filter1", "0,0", "--filter2", "0,0", env=dict(env, SIMBOARD_TEST_TRACE_FILE=trace))
    check("no board call with both filters given", not os.path.exists(trace))
    # A failed read ends the command with code 5 and prints no response; no board, code 4.
    r = evmctl("notch-response", "--json", env=dict(env, SIMBOARD_TEST_FAIL_READS="1"))
    check(f"failed read: {r.returncode} {r.stdout!r}",
          r.returncode == 5 and json.loads(r.stdout) == {
              "error": {"code": 5, "message": "notch-response: register 0x60 could not be read"}})
    r = evmctl("notch-response", env=dict(env, SIMBOARD_TEST_NO_BOARD="1"))
    check(f"no board: {r.returncode} {r.stdout!r}", r.returncode == 4 and r.stdout == "")
    text = evmctl("notch-response", "--fs", "44.1", "--points", "3", env=env).stdout
    check(f"text: {text!r}", "filter 1: a1 0x811D, a2 0x3F18, disabled; centre 400.7 Hz, -3 dB band 353.7..453.8 Hz" in text)

# Usage errors say what is wrong.
for args, message in [(["--fs", "0.01"], "--fs needs a sampling frequency above 0.02 kHz"),
                      (["--points", "1"], "--points needs a whole number 2..100000"),
                      (["--filter1", "0x811D"], "--filter1 needs two coefficient words"),
                      (["--enable", "3"], "--enable takes 1, 2, 1,2 or none")]:
    r = evmctl("notch-response", *args, "--filter1", "0,0", "--filter2", "0,0") if args[0] != "--filter1" else \
        evmctl("notch-response", *args)
    check(f"{args}: exit {r.returncode}", r.returncode == 2)
    check(f"{args}: {r.stderr!r}", message in r.stderr)

if failures:
    print(f"{len(failures)} failures:")
    for f in failures[:40]:
        print("  " + f)
    sys.exit(1)
print("notch-response matches scipy.signal.freqz within %.2f dB" % TOLERANCE_DB)
