#include "codec/NotchResponse.h"

#include "text/EvmError.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace evm {

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kCoefficientScale = 16384.0;  // 14 fraction bits

double AngleOf(double hz, double samplingHz) { return 2.0 * kPi * hz / samplingHz; }
double HzOf(double w, double samplingHz) { return w * samplingHz / (2.0 * kPi); }

}  // namespace

double CoefficientOfWord(int word)
{
    const int low16 = word & 0xFFFF;
    return (low16 >= 0x8000 ? low16 - 0x10000 : low16) / kCoefficientScale;
}

NotchFilter FilterOfWords(NotchWords words) { return {CoefficientOfWord(words.a1), CoefficientOfWord(words.a2)}; }

double NotchGain(const NotchFilter& filter, double w)
{
    const double c = (1.0 + filter.a2) * std::cos(w) + filter.a1;
    const double s = (1.0 - filter.a2) * std::sin(w);
    if (c == 0.0 && s == 0.0)
        // 0/0: with a2 = 1 the zeros cancel the poles and the filter passes
        // everything; otherwise this is a zero at 0 or Fs/2, where the gain tends to 0.
        return filter.a2 == 1.0 ? 1.0 : 0.0;
    return std::abs(c) / std::hypot(c, s);
}

double GainToDb(double gain)
{
    if (!(gain > 0.0))
        return NotchFloorDb;
    return std::max(20.0 * std::log10(gain), NotchFloorDb);
}

double NotchGainDb(const NotchFilter& filter, double hz, double samplingHz)
{
    return GainToDb(NotchGain(filter, AngleOf(hz, samplingHz)));
}

std::optional<NotchBand> NotchBandOf(const NotchFilter& filter, double samplingHz)
{
    const double p = 1.0 + filter.a2;
    const double q = 1.0 - filter.a2;
    if (p == 0.0 || q == 0.0)
        return std::nullopt;
    const double cosCentre = -filter.a1 / p;
    if (!(std::abs(cosCentre) <= 1.0))
        return std::nullopt;
    const double w0 = std::acos(cosCentre);
    // The edges solve c = +-q sin w, that is p cos w -+ q sin w = -a1, or
    // r cos(w +- phi) = -a1 with r = hypot(p, q) and phi = atan2(q, p); r >= |p| >= |a1|.
    const double r = std::hypot(p, q);
    const double phi = std::atan2(q, p);
    const double alpha = std::acos(std::clamp(-filter.a1 / r, -1.0, 1.0));
    double low = 0.0;
    double high = kPi;
    for (double w : {alpha - phi, -alpha - phi, phi + alpha, phi - alpha}) {
        w = std::fmod(w, 2.0 * kPi);
        if (w < 0.0)
            w += 2.0 * kPi;
        if (w > kPi)
            continue;
        if (w < w0 && w > low)
            low = w;
        if (w > w0 && w < high)
            high = w;
    }
    return NotchBand{HzOf(w0, samplingHz), HzOf(low, samplingHz), HzOf(high, samplingHz)};
}

bool UsableSamplingHz(double hz) { return std::isfinite(hz) && hz > 2.0 * NotchLowestHz; }

std::vector<double> LogFrequencies(double samplingHz, int points)
{
    if (!UsableSamplingHz(samplingHz))
        throw EvmError(QStringLiteral("the sampling frequency must be a number above %1 kHz")
                           .arg(2.0 * NotchLowestHz / 1000.0));
    if (points < 2 || points > MaxNotchPoints)
        throw EvmError(QStringLiteral("the number of points must be 2..%1").arg(MaxNotchPoints));
    const double top = samplingHz / 2.0;
    const double span = std::log(top / NotchLowestHz);
    std::vector<double> out(static_cast<size_t>(points));
    for (int i = 0; i < points; ++i)
        out[static_cast<size_t>(i)] = NotchLowestHz * std::exp(span * i / (points - 1));
    // Exact ends, whatever the rounding of exp and log.
    out.front() = NotchLowestHz;
    out.back() = top;
    return out;
}

std::vector<NotchResponsePoint> NotchResponse(const NotchSettings& settings, double samplingHz,
                                              const std::vector<double>& frequencies)
{
    const NotchFilter one = FilterOfWords(settings.filter1);
    const NotchFilter two = FilterOfWords(settings.filter2);
    std::vector<NotchResponsePoint> out;
    out.reserve(frequencies.size());
    for (double hz : frequencies) {
        const double w = AngleOf(hz, samplingHz);
        const double g1 = NotchGain(one, w);
        const double g2 = NotchGain(two, w);
        // The cascade is the product of the gains, taken to dB once.
        const double both = (settings.enabled1 ? g1 : 1.0) * (settings.enabled2 ? g2 : 1.0);
        out.push_back({hz, GainToDb(g1), GainToDb(g2), GainToDb(both)});
    }
    return out;
}

}  // namespace evm
