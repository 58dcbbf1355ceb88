// The notch filters' response from their coefficient words: the gain at the
// centre, at the band edges and far away, the band the calculator asked for,
// the cascade, and the settings read through the register map's fields.
#include "codec/NotchCalculator.h"
#include "codec/NotchResponse.h"
#include "core/NotchFilters.h"
#include "text/EvmError.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

using namespace evm;

namespace {

constexpr double HalfPowerDb = -3.0102999566398120;  // 10 log10(1/2)

NotchWords Design(double f0, double fb, double fs)
{
    const NotchCoefficients c = CalculateNotch(f0, fb, fs);
    return {TruncatedLow16(c.a1), TruncatedLow16(c.a2)};
}

}  // namespace

TEST(NotchResponse, WordsAreSignedWithFourteenFractionBits)
{
    EXPECT_DOUBLE_EQ(CoefficientOfWord(0x4000), 1.0);
    EXPECT_DOUBLE_EQ(CoefficientOfWord(0x8000), -2.0);
    EXPECT_DOUBLE_EQ(CoefficientOfWord(0x811D), -32483.0 / 16384.0);
    EXPECT_DOUBLE_EQ(CoefficientOfWord(-32483), CoefficientOfWord(0x811D));
    EXPECT_DOUBLE_EQ(CoefficientOfWord(0x12345), CoefficientOfWord(0x2345));  // low 16 bits only
    EXPECT_DOUBLE_EQ(CoefficientOfWord(0x7FFF), 2.0 - 1.0 / 16384.0);
}

TEST(NotchResponse, CalculatorDesignsHaveTheirCentreAndBandwidth)
{
    // (fc, fb, Fs) in kHz as the calculator takes them.
    const struct {
        double f0, fb, fs;
    } designs[] = {{0.4, 0.1, 44.1}, {1.0, 0.2, 48.0}, {2.0, 0.5, 48.0}, {10.0, 2.0, 48.0}, {18.0, 1.0, 44.1}};
    for (const auto& d : designs) {
        const double fs = d.fs * 1000.0;
        const NotchFilter filter = FilterOfWords(Design(d.f0, d.fb, d.fs));
        const std::optional<NotchBand> band = NotchBandOf(filter, fs);
        ASSERT_TRUE(band) << d.f0;
        // The words are truncated to 14 fraction bits: a fraction of a percent.
        EXPECT_NEAR(band->centreHz, d.f0 * 1000.0, d.f0 * 1000.0 * 0.005) << d.f0;
        EXPECT_NEAR(band->highHz - band->lowHz, d.fb * 1000.0, d.fb * 1000.0 * 0.02) << d.f0;
        EXPECT_LT(band->lowHz, band->centreHz);
        EXPECT_GT(band->highHz, band->centreHz);
        // Half power at the edges, nothing at the centre, full gain far away.
        EXPECT_NEAR(NotchGainDb(filter, band->lowHz, fs), HalfPowerDb, 1e-9) << d.f0;
        EXPECT_NEAR(NotchGainDb(filter, band->highHz, fs), HalfPowerDb, 1e-9) << d.f0;
        EXPECT_LT(NotchGainDb(filter, band->centreHz, fs), -200.0) << d.f0;
        EXPECT_NEAR(NotchGainDb(filter, 0.0, fs), 0.0, 1e-12);
        EXPECT_NEAR(NotchGainDb(filter, fs / 2.0, fs), 0.0, 1e-9);
    }
}

TEST(NotchResponse, FourteenFractionBitsMoveALowNotch)
{
    // Near 0 Hz the centre hangs on cos w0 close to 1, which 2^-14 steps resolve
    // coarsely: a 50 Hz design at 48 kHz sits near 60 Hz in the chip.
    const std::optional<NotchBand> band = NotchBandOf(FilterOfWords(Design(0.05, 0.01, 48.0)), 48000.0);
    ASSERT_TRUE(band);
    EXPECT_NEAR(band->centreHz, 59.7, 0.1);
}

TEST(NotchResponse, WordsWithoutANotch)
{
    const double fs = 48000.0;
    // a2 = 1: zero bandwidth, the zeros cancel the poles; everything passes.
    const NotchFilter identity = FilterOfWords({0x8000 + 0x1000, 0x4000});
    EXPECT_FALSE(NotchBandOf(identity, fs));
    for (double hz : {10.0, 1000.0, 12000.0, 24000.0})
        EXPECT_NEAR(NotchGainDb(identity, hz, fs), 0.0, 1e-9) << hz;
    // The zeros off the unit circle: |a1| > 1 + a2.
    EXPECT_FALSE(NotchBandOf(FilterOfWords({0x6000, 0x0000}), fs));
    // All zero words: H = 1/2 (1 + z^-2), a notch at Fs/4 with the band up to Fs/2.
    const std::optional<NotchBand> zero = NotchBandOf(FilterOfWords({0, 0}), fs);
    ASSERT_TRUE(zero);
    EXPECT_NEAR(zero->centreHz, 12000.0, 1e-9);
    EXPECT_NEAR(zero->lowHz, 6000.0, 1e-6);
    EXPECT_NEAR(zero->highHz, 18000.0, 1e-6);
}

TEST(NotchResponse, UnstableWordsStillGiveFiniteValues)
{
    for (const NotchWords words : {NotchWords{0x7FFF, 0x7FFF}, NotchWords{0x8000, 0x8000}, NotchWords{0, 0xC000}}) {
        for (double hz : LogFrequencies(48000.0, 50)) {
            const double db = NotchGainDb(FilterOfWords(words), hz, 48000.0);
            EXPECT_TRUE(std::isfinite(db));
            EXPECT_GE(db, NotchFloorDb);
            EXPECT_LE(db, 1e-9);
        }
    }
}

TEST(NotchResponse, LogFrequenciesFromTenHertzToHalfTheSamplingRate)
{
    const std::vector<double> f = LogFrequencies(48000.0, 5);
    ASSERT_EQ(f.size(), 5u);
    EXPECT_EQ(f.front(), 10.0);
    EXPECT_EQ(f.back(), 24000.0);
    for (size_t i = 1; i + 1 < f.size(); ++i)
        EXPECT_NEAR(f[i] / f[i - 1], f[i + 1] / f[i], 1e-9);
    EXPECT_THROW(LogFrequencies(20.0, 10), EvmError);
    EXPECT_THROW(LogFrequencies(std::nan(""), 10), EvmError);
    EXPECT_THROW(LogFrequencies(48000.0, 1), EvmError);
    EXPECT_THROW(LogFrequencies(48000.0, MaxNotchPoints + 1), EvmError);
}

TEST(NotchResponse, TheCascadeIsTheEnabledFiltersTogether)
{
    NotchSettings s;
    s.filter1 = Design(0.4, 0.1, 48.0);
    s.filter2 = Design(5.0, 1.0, 48.0);
    const std::vector<double> f = LogFrequencies(48000.0, 64);
    const struct {
        bool one, two;
    } cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
    for (const auto& c : cases) {
        s.enabled1 = c.one;
        s.enabled2 = c.two;
        for (const NotchResponsePoint& p : NotchResponse(s, 48000.0, f)) {
            EXPECT_DOUBLE_EQ(p.filter1Db, NotchGainDb(FilterOfWords(s.filter1), p.hz, 48000.0));
            EXPECT_DOUBLE_EQ(p.filter2Db, NotchGainDb(FilterOfWords(s.filter2), p.hz, 48000.0));
            const double expected = (c.one ? p.filter1Db : 0.0) + (c.two ? p.filter2Db : 0.0);
            EXPECT_NEAR(p.bothDb, expected, 1e-9) << p.hz;
        }
    }
}

TEST(NotchResponse, SettingsComeFromTheCoefficientAndEnableRegisters)
{
    std::map<int, int> registers{{0x60, 0x40}, {0x61, 0x1D}, {0x62, 0x81}, {0x63, 0x18}, {0x64, 0x3F},
                                 {0x65, 0x05}, {0x66, 0x0A}, {0x67, 0xFF}, {0x68, 0xFF}};
    const RegisterReader reader = [&registers](int address) { return registers.count(address) ? registers[address] : 0; };
    NotchSettings s = NotchSettingsOf(reader);
    EXPECT_EQ(s.filter1, (NotchWords{0x811D, 0x3F18}));
    EXPECT_EQ(s.filter2, (NotchWords{0x0A05, 0xFFFF}));
    EXPECT_TRUE(s.enabled1);
    EXPECT_FALSE(s.enabled2);
    registers[0x60] = 0x81;
    s = NotchSettingsOf(reader);
    EXPECT_FALSE(s.enabled1);
    EXPECT_TRUE(s.enabled2);
    EXPECT_EQ(NotchRegisters(), (std::vector<int>{0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68}));
    EXPECT_TRUE(IsNotchRegister(0x65));
    EXPECT_FALSE(IsNotchRegister(0x5F));
    EXPECT_FALSE(IsNotchRegister(0x69));
}
