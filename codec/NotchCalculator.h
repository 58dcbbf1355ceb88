#pragma once
// Notch filter coefficients from centre frequency, bandwidth and sampling rate.
#include <QString>

namespace evm {

struct NotchCoefficients {
    double a1;
    double a2;
};

// a1 = -cos(w0)(k+1) * 2^14, a2 = k * 2^14 with k = (1-t)/(1+t), t = tan(wb/2),
// w0 = 2*pi*f0/fs, wb = 2*pi*fb/fs. Throws FloatingPointError on division by
// zero, invalid operation or overflow instead of producing infinities or NaNs.
NotchCoefficients CalculateNotch(double f0, double fb, double fs);
// The steps of it, for callers that read their inputs one at a time: a frequency
// times 2*pi, that product over the sampling frequency, and the coefficients from
// the centre and bandwidth angles. NormalizedAngle is the first two together.
double TimesTwoPi(double frequency);
double OverSamplingFrequency(double product, double samplingFrequency);
double NormalizedAngle(double frequency, double samplingFrequency);
NotchCoefficients NotchFromAngles(double w0, double wb);

// "0x" + the last four hexadecimal digits of the value truncated toward zero,
// exact for any finite value (a truncated value beyond 64 bits keeps its low 16
// bits too). Infinity is an overflow error, NaN an invalid operation.
QString CoefficientText(double coefficient);
// The low 16 bits of the value truncated toward zero, as 0..65535; same errors.
int TruncatedLow16(double value);

// Text of a coefficient held in two register bytes: "0x" + four hex digits.
QString CoefficientTextFromBytes(int low, int high);

}  // namespace evm
