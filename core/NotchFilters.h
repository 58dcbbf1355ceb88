#pragma once
// The two notch filters as the register map places them: each filter's
// coefficient words and enable bit, read through the fields (no register number
// here), for every front end that shows or lists their response.
#include "codec/NotchResponse.h"
#include "core/Fields.h"

#include <vector>

namespace evm {

// The settings the registers hold, through the fields NF1A1, NF1A2, NF2A1, NF2A2,
// NEN1 and NEN2.
NotchSettings NotchSettingsOf(const RegisterReader& registers);
// The registers those fields are made of, ascending, each once.
std::vector<int> NotchRegisters();
// Whether a change of `address` can change the settings.
bool IsNotchRegister(int address);

}  // namespace evm
