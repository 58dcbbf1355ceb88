#include "codec/Gain.h"

#include "text/EvmError.h"

#include <QString>
#include <cmath>

namespace evm {

double GainCodeToDb(int code) {
    if (code < 7) return 4.0 * code - 70.0;
    if (code < 16) return 2.0 * code - 56.0;
    if (code < 29) return code - 40.0;
    return 0.5 * (code - 29) - 11.0;
}

int DbToGainCode(float db) {
    const double x = db;
    // A NaN fits no range; truncating it would be undefined, so it is the invalid
    // operation that converting it to an integer is.
    if (std::isnan(x)) throw FloatingPointError(QStringLiteral("Invalid floating point operation"));
    if (x > 6.0) return 63;
    if (x < -70.0) return 0;
    // Each range truncates toward zero, so values between steps follow their own
    // range's formula rather than snapping to the nearest step.
    if (x <= -46.0) return static_cast<int>(std::trunc((x + 46.0) * 0.25)) + 6;
    if (x <= -26.0) return static_cast<int>(std::trunc((x + 26.0) * 0.5)) + 15;
    if (x <= -12.0) return static_cast<int>(std::trunc(x + 12.0)) + 28;
    return 63 - static_cast<int>(std::trunc((6.0 - x) * 2.0));
}

}  // namespace evm
