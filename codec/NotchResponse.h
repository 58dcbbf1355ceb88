#pragma once
// What the two notch filters do to a signal: the magnitude of their response,
// computed from the coefficient words the chip holds. Plain arithmetic.
//
// The calculator makes, from the centre w0 = 2 pi f0 / Fs and the bandwidth
// wb = 2 pi fb / Fs,
//     k  = (1 - tan(wb/2)) / (1 + tan(wb/2)),   a1 = -(1 + k) cos w0,   a2 = k
// (each held as a 16-bit word, coefficient times 2^14). These are the
// coefficients of the notch made of a second-order all-pass section A(z):
//
//     H(z) = (1 + A(z)) / 2,      A(z) = (k + a1 z^-1 + z^-2) / (1 + a1 z^-1 + k z^-2)
//
//            1 + k   1 - 2 cos w0 z^-1 + z^-2               b0 + a1 z^-1 + b0 z^-2
//     H(z) = ----- . ------------------------------------ = ----------------------,  b0 = (1 + a2) / 2
//              2     1 - (1 + k) cos w0 z^-1 + k z^-2        1 + a1 z^-1 + a2 z^-2
//
// On the unit circle, z = e^{jw}, with c = (1 + a2) cos w + a1 and s = (1 - a2) sin w:
//
//     |H(e^{jw})|^2 = c^2 / (c^2 + s^2)
//
// so the gain is 1 (0 dB) at 0 and at Fs/2, 0 at the centre, cos w0 = -a1 / (1 + a2),
// and one half (-3.01 dB) where |c| = |s|: the band edges, wb apart. The form has
// no cancellation near the centre, and holds for any pair of words, stable or not
// (the gain never exceeds 1 on the unit circle).
#include <optional>
#include <vector>

namespace evm {

// Below the resolution of double arithmetic; an exact zero of the response (the
// centre itself) is given as this too, so every value is a finite number.
inline constexpr double NotchFloorDb = -300.0;
// The sampling frequency when none is given: 48 kHz.
inline constexpr double DefaultNotchSamplingHz = 48000.0;
// The response is drawn and listed from here to Fs/2.
inline constexpr double NotchLowestHz = 10.0;
inline constexpr int MaxNotchPoints = 100000;

// One filter's coefficient words as the register pairs hold them: the low 16 bits
// are used, read as two's complement (0x811D and -32483 are the same word).
struct NotchWords {
    int a1 = 0;
    int a2 = 0;
    bool operator==(const NotchWords&) const = default;
};

// The coefficients as numbers: word / 2^14, -2.0 up to 2.0 - 2^-14.
struct NotchFilter {
    double a1 = 0.0;
    double a2 = 0.0;
};

double CoefficientOfWord(int word);
NotchFilter FilterOfWords(NotchWords words);

// Both filters as the chip has them: their words and whether each is enabled.
struct NotchSettings {
    NotchWords filter1, filter2;
    bool enabled1 = false;
    bool enabled2 = false;
    bool operator==(const NotchSettings&) const = default;
};

// |H(e^{jw})| at w radians per sample.
double NotchGain(const NotchFilter& filter, double w);
// 20 log10 |H| at `hz` for the sampling frequency `samplingHz`, never below NotchFloorDb.
double NotchGainDb(const NotchFilter& filter, double hz, double samplingHz);
// A gain (a product of gains for a cascade) in dB, never below NotchFloorDb.
double GainToDb(double gain);

// The notch's centre and the edges of its -3 dB band (half power), in Hz. None when
// the words put no zero on the unit circle (|a1| > 1 + a2) or cancel it (a2 = 1,
// zero bandwidth: the filter passes everything). An edge beyond 0 or Fs/2 is
// given as 0 or Fs/2.
struct NotchBand {
    double centreHz = 0.0;
    double lowHz = 0.0;
    double highHz = 0.0;
};
std::optional<NotchBand> NotchBandOf(const NotchFilter& filter, double samplingHz);

// Whether a sampling frequency can be drawn: finite and above 2 x NotchLowestHz.
bool UsableSamplingHz(double hz);
// `points` frequencies spaced evenly on a logarithmic scale from NotchLowestHz to
// samplingHz / 2, both included. Throws EvmError for an unusable sampling
// frequency or a count outside 2..MaxNotchPoints.
std::vector<double> LogFrequencies(double samplingHz, int points);

struct NotchResponsePoint {
    double hz = 0.0;
    double filter1Db = 0.0;
    double filter2Db = 0.0;
    // The enabled filters in cascade (0 dB when neither is enabled).
    double bothDb = 0.0;
};
std::vector<NotchResponsePoint> NotchResponse(const NotchSettings& settings, double samplingHz,
                                              const std::vector<double>& frequencies);

}  // namespace evm
