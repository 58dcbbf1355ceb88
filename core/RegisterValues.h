#pragma once
// Register values by address, remembering the order each register was first set:
// what a script file writes, or what a board snapshot read.
#include <map>
#include <vector>

namespace evm {

struct RegisterValues {
    std::map<int, int> values;
    std::vector<int> order;
    void set(int address, int value)
    {
        if (!values.count(address))
            order.push_back(address);
        values[address] = value;
    }
};

}  // namespace evm
