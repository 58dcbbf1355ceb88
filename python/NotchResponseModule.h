#pragma once
// evm.notch_response(), in a unit of its own.
#include <pybind11/pybind11.h>

void AddNotchResponse(pybind11::module_& m);
