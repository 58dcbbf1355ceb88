/*
 * Reads the two notch filters' coefficients and enable flags from a register source, and lists
 * which register addresses feed them. The six fields are looked up once and shared by every
 * function here.
 */
#include "core/NotchFilters.h"

#include <QString>
#include <algorithm>

namespace evm {

namespace {

// Dereferences the lookup result directly, so each id passed here must be found.
const FieldInfo& field(const char* id) { return *FindFieldById(QString::fromLatin1(id)); }

struct NotchFields {
    const FieldInfo& a1One = field("NF1A1");
    const FieldInfo& a2One = field("NF1A2");
    const FieldInfo& a1Two = field("NF2A1");
    const FieldInfo& a2Two = field("NF2A2");
    const FieldInfo& enableOne = field("cNEN1");
    const FieldInfo& enableTwo = field("cNEN2");
};

const NotchFields& fields()
{
    // Built on first use; the references then stay bound for the rest of the program.
    static const NotchFields f;
    return f;
}

}  // namespace

NotchSettings NotchSettingsOf(const RegisterReader& registers)
{
    const NotchFields& f = fields();
    NotchSettings s;
    s.filter1 = {FieldCodec::value(f.a1One, registers), FieldCodec::value(f.a2One, registers)};
    s.filter2 = {FieldCodec::value(f.a1Two, registers), FieldCodec::value(f.a2Two, registers)};
    s.enabled1 = FieldCodec::value(f.enableOne, registers) != 0;
    s.enabled2 = FieldCodec::value(f.enableTwo, registers) != 0;
    return s;
}

std::vector<int> NotchRegisters()
{
    const NotchFields& f = fields();
    std::vector<int> out;
    for (const FieldInfo* info : {&f.a1One, &f.a2One, &f.a1Two, &f.a2Two, &f.enableOne, &f.enableTwo})
        out.insert(out.end(), info->registers.begin(), info->registers.end());
    std::sort(out.begin(), out.end());
    // Several fields can list the same register, so unique drops the repeats after the sort. Each
    // address then appears once, ascending, as binary_search below requires.
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

bool IsNotchRegister(int address)
{
    static const std::vector<int> all = NotchRegisters();
    return std::binary_search(all.begin(), all.end(), address);
}

}  // namespace evm
