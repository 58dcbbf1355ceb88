"""evm.notch_response() against an independent reference, scipy.signal.freqz on
b = [b0, a1, b0], a = [1, a1, a2], b0 = (1 + a2) / 2: at each notch's centre, at
its -3 dB band edges and far away, for a table of calculator designs."""
import math

import pytest

import evm

np = pytest.importorskip("numpy")
signal = pytest.importorskip("scipy.signal")

HALF_POWER_DB = 10 * math.log10(0.5)

# (fc, fb, Fs) in kHz, as the calculator takes them.
DESIGNS = [(0.4, 0.1, 44.1), (1.0, 0.2, 48.0), (2.0, 0.5, 48.0), (10.0, 2.0, 48.0), (18.0, 1.0, 44.1),
           (0.05, 0.01, 48.0), (3.0, 3.0, 96.0)]


def design_words(fc, fb, fs):
    w0 = 2 * math.pi * fc / fs
    t = math.tan(2 * math.pi * fb / fs * 0.5)
    k = (1 - t) / (t + 1)
    return int(math.trunc(-(1 + k) * math.cos(w0) * 16384)) & 0xFFFF, int(math.trunc(k * 16384)) & 0xFFFF


def coefficient(w):
    return (w - 0x10000 if w >= 0x8000 else w) / 16384.0


def scipy_db(words, hz, fs_hz):
    a1, a2 = coefficient(words[0]), coefficient(words[1])
    b0 = (1 + a2) / 2
    with np.errstate(divide="ignore"):
        _, h = signal.freqz([b0, a1, b0], [1.0, a1, a2], worN=2 * np.pi * np.asarray(hz, dtype=float) / fs_hz)
        return 20 * np.log10(np.abs(h))


@pytest.mark.parametrize("fc, fb, fs", DESIGNS)
def test_centre_edges_and_far_away_match_scipy(fc, fb, fs):
    w1 = design_words(fc, fb, fs)
    w2 = design_words(fs / 4, fb, fs)
    fs_hz = fs * 1000
    first = evm.notch_response(fs_khz=fs, filter1=w1, filter2=w2, points=2)
    band = first["filters"][0]["band"]
    assert band is not None
    assert band["low_hz"] < band["centre_hz"] < band["high_hz"]
    far = [10.0, band["centre_hz"] / 10, min(band["centre_hz"] * 10, fs_hz / 2), fs_hz / 2]
    hz = [band["centre_hz"], band["low_hz"], band["high_hz"]] + far
    r = evm.notch_response(fs_khz=fs, filter1=w1, filter2=w2, frequencies=hz)
    ours1 = [p["filter1_db"] for p in r["points"]]
    ours2 = [p["filter2_db"] for p in r["points"]]
    ref1 = scipy_db(w1, hz, fs_hz)
    ref2 = scipy_db(w2, hz, fs_hz)
    # The centre is a zero of the response: both sides far below anything audible.
    assert ours1[0] < -200 and ref1[0] < -100
    # The band edges are half power, in scipy's figures too.
    for i in (1, 2):
        assert ours1[i] == pytest.approx(HALF_POWER_DB, abs=1e-6)
        assert ref1[i] == pytest.approx(HALF_POWER_DB, abs=0.01)
    for i in range(1, len(hz)):
        assert ours1[i] == pytest.approx(ref1[i], abs=0.01), hz[i]
        assert ours2[i] == pytest.approx(ref2[i], abs=0.01), hz[i]
        assert r["points"][i]["both_db"] == pytest.approx(ref1[i] + ref2[i], abs=0.01), hz[i]


def test_calculator_bandwidth_is_the_band():
    r = evm.notch_response(fs_khz=48.0, filter1=design_words(1.0, 0.2, 48.0), filter2=(0, 0), points=2)
    band = r["filters"][0]["band"]
    assert band["high_hz"] - band["low_hz"] == pytest.approx(200, rel=0.02)
    assert band["centre_hz"] == pytest.approx(1000, rel=0.005)


def test_from_the_boards_registers_without_writing(board):
    w1, w2 = design_words(0.4, 0.1, 44.1), design_words(5.0, 0.5, 44.1)
    for address, word in ((0x61, w1[0]), (0x63, w1[1]), (0x65, w2[0]), (0x67, w2[1])):
        board.write(address, word & 0xFF)
        board.write(address + 1, word >> 8)
    board.write(0x60, 0xC0)
    before = board.dump()
    r = evm.notch_response(board, fs_khz=44.1, points=300)
    assert board.dump() == before
    assert [(f["a1"], f["a2"], f["enabled"]) for f in r["filters"]] == [(*w1, True), (*w2, True)]
    hz = [p["hz"] for p in r["points"]]
    assert hz[0] == 10 and hz[-1] == 22050 and len(hz) == 300
    ref = scipy_db(w1, hz, 44100) + scipy_db(w2, hz, 44100)
    for p, expected in zip(r["points"], ref):
        assert p["both_db"] == pytest.approx(expected, abs=0.01), p["hz"]
    # One filter given, the other and the enable bits from the board.
    only = evm.notch_response(board, fs_khz=44.1, filter1=("0x0000", "0x0000"), points=2)
    assert [(f["a1"], f["enabled"]) for f in only["filters"]] == [(0, True), (w2[0], True)]
    assert evm.notch_response(board, enabled=(2,), points=2)["filters"][0]["enabled"] is False


@pytest.mark.parametrize(
    "kwargs, message",
    [
        ({"filter1": (0, 0)}, "without a board, give both filters"),
        ({"filter1": (0,), "filter2": (0, 0)}, "filter1 takes two coefficient words"),
        ({"filter1": ("0x1G", 0), "filter2": (0, 0)}, "'0x1G' is not a valid integer value"),
        ({"filter1": (0, 0), "filter2": (0, 0), "fs_khz": 0.0}, "fs_khz must be a sampling frequency"),
        ({"filter1": (0, 0), "filter2": (0, 0), "points": 1}, "the number of points must be 2..100000"),
        ({"filter1": (0, 0), "filter2": (0, 0), "enabled": (3,)}, "enabled takes the numbers"),
        ({"filter1": (0, 0), "filter2": (0, 0), "frequencies": [30000]}, "frequencies must lie in 0..fs/2"),
        ({"filter1": (0, 0), "filter2": (0, 0), "frequencies": ["100"]}, "frequencies takes numbers"),
    ],
)
def test_usage_errors(kwargs, message):
    with pytest.raises(evm.UsageError, match=message):
        evm.notch_response(**kwargs)
