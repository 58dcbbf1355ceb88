#pragma once
// The six-bit volume code of the headphone and speaker sliders and its dB value.

namespace evm {

// dB value of a volume code 0..63: 4 dB steps below code 7, 2 dB below 16,
// 1 dB below 29, 0.5 dB above.
double GainCodeToDb(int code);
// Volume code for a dB value, truncating toward zero inside each range.
int DbToGainCode(float db);

}  // namespace evm
