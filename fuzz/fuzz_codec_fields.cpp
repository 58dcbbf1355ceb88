// The chip's encoded fields and the register line of the history: composite
// selectors, the PG split, the receiver words and "0x.., 0x.." lines. The input
// is read as a few little-endian 32-bit numbers (missing bytes are zero).
#include <cstdint>
#include <cstring>
#include <string>

#include "codec/ReceiverWords.h"
#include "core/RegisterMap.h"
#include "fuzz/FuzzCheck.h"
#include "scripts/RegisterLine.h"
#include "scripts/ScriptParser.h"
#include "text/NumberText.h"

namespace {

// Accepts exactly "0x", 2 to 8 uppercase hex digits, ", 0x", then 2 to 8 more and nothing after:
// "0x0A, 0xFF" passes, while "0xa, 0x1" fails on the lowercase digit and on the single digit.
bool IsHexLine(const std::string& line)
{
    // "0x" HEX{2,8} ", 0x" HEX{2,8}
    auto digits = [&](size_t& at) {
        // Moves `at` past a run of uppercase hex digits and reports whether the run was 2 to 8
        // long; `at` never passes the end, so the compare calls after it cannot throw.
        const size_t start = at;
        while (at < line.size() && ((line[at] >= '0' && line[at] <= '9') || (line[at] >= 'A' && line[at] <= 'F'))) ++at;
        return at - start >= 2 && at - start <= 8;
    };
    size_t at = 0;
    if (line.compare(0, 2, "0x") != 0) return false;
    at = 2;
    if (!digits(at) || line.compare(at, 4, ", 0x") != 0) return false;
    at += 4;
    return digits(at) && at == line.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // At most 20 bytes are copied; words the input does not reach stay zero.
    int32_t in[5] = {};
    std::memcpy(in, data, size < sizeof in ? size : sizeof in);
    // The register's current contents, 0 to 255; `item` below ranges from -1 to 6.
    const int image = in[0] & 0xFF;
    // Selector items as the lists give them: -1 (none) up to one past the last.
    const int item = (in[1] & 0x7) - 1;

    static const evm::RegisterField& cmsField = *evm::FindField(QStringLiteral("cbCMS"));
    static const evm::RegisterField& hpfField = *evm::FindField(QStringLiteral("cbHPF"));
    static const evm::RegisterField& pg1Field = *evm::FindField(QStringLiteral("cbPG1"));
    static const evm::RegisterField& pg2Field = *evm::FindField(QStringLiteral("cbPG2"));
    const int cms = evm::CodedListRegisterValue(cmsField, image, item);
    // Bits 7 and 3-0 must come through from the image untouched; for image 0xFF and item 2, bits
    // 6-4 become 010, so the result is 0xAF, and items -1, 0 and 4 to 6 clear bits 6-4.
    EVM_FUZZ_CHECK((cms & 0x8F) == (image & 0x8F), "CMS changed bits it does not own");
    EVM_FUZZ_CHECK(((cms >> 4) & 7) == (item >= 1 && item <= 3 ? 1 << (item - 1) : 0), "CMS not one-hot");

    // HPF is only checked for items 0 to 2: item 2 writes code 3 into bits 7-6 (image 0x15 gives
    // 0xD5) and the other items write their own index.
    if (item >= 0 && item <= 2) {
        const int hpf = evm::CodedListRegisterValue(hpfField, image, item);
        EVM_FUZZ_CHECK((hpf & 0x3F) == (image & 0x3F), "HPF changed bits it does not own");
        EVM_FUZZ_CHECK((hpf >> 6) == (item == 2 ? 3 : item), "HPF code");
    }

    // PG1 comes from bits 9-8 of in[1] and PG2 from bits 10-11.
    const int pg1 = in[1] >> 8 & 3, pg2 = in[1] >> 10 & 3;
    const evm::SplitListWrites pg = evm::SplitListRegisterValues(pg1Field, pg1, pg2Field, pg2);
    // Both halves of the split may use only bits 1-0, and reading either field back from the pair
    // must return the index that went in.
    EVM_FUZZ_CHECK((pg.highValue & ~3) == 0 && (pg.lowValue & ~3) == 0, "PG bits outside 1-0");
    EVM_FUZZ_CHECK(evm::FieldValue(pg1Field, pg.lowValue, pg.highValue) == pg1, "PG1 round trip");
    EVM_FUZZ_CHECK(evm::FieldValue(pg2Field, pg.lowValue, pg.highValue) == pg2, "PG2 round trip");
    // Arbitrary register bytes read through either PG field must still give an index of 0 to 3.
    const int anyIndex = evm::FieldValue((in[1] >> 12 & 1) ? pg2Field : pg1Field, in[3] & 0xFF, in[2] & 0xFF);
    EVM_FUZZ_CHECK(anyIndex >= 0 && anyIndex <= 3, "PG index of any images");

    const auto word = static_cast<uint16_t>(in[2]);
    const auto field = static_cast<evm::ReceiverField>((in[1] >> 13) & 3);
    const evm::ReceiverFieldLayout layout = evm::LayoutOf(field);
    // The expected word is the kept bits of `word` ORed with the low 16 bits of in[3] shifted into
    // place, cut to 16 bits.
    const uint16_t changed = evm::WithReceiverField(word, field, in[3]);
    const uint32_t tagBits = static_cast<uint32_t>(static_cast<uint16_t>(in[3])) << layout.shift;
    EVM_FUZZ_CHECK(changed == static_cast<uint16_t>((word & layout.keepMask) | tagBits), "receiver word");
    // A tag only has to read back when, once shifted, it lies wholly outside the kept bits and
    // within 16 bits; otherwise some of its bits are lost by design.
    if ((tagBits & layout.keepMask & 0xFFFF) == 0 && tagBits <= 0xFFFF)
        EVM_FUZZ_CHECK(((changed & ~layout.keepMask & 0xFFFF) >> layout.shift) == static_cast<uint16_t>(in[3]),
                       "a fitting tag reads back");

    // The register line of the history and the snapshot, and its reading as a script line.
    const int32_t address = in[3], value = in[4];
    std::string line;
    evm::AppendRegisterLine(line, address, value);
    // Both ways of forming the line must produce the same text, and that text must have the strict
    // hex form.
    EVM_FUZZ_CHECK(evm::RegisterLine(address, value).toStdString() == line, "two forms of the line differ");
    EVM_FUZZ_CHECK(IsHexLine(line), line.c_str());
    const evm::ScriptLine parsed = evm::ParseScriptLine(line);
    // Any 32-bit address is allowed, but only a value of 0 to 255 parses as a write; every other
    // value is InvalidData.
    EVM_FUZZ_CHECK(parsed.kind == (value >= 0 && value <= 255 ? evm::ScriptLineKind::Write
                                                              : evm::ScriptLineKind::InvalidData),
                   line.c_str());
    if (parsed.kind == evm::ScriptLineKind::Write)
        EVM_FUZZ_CHECK(parsed.address == address && parsed.value == value, line.c_str());
    // The hex text before the comma must read back as the address, negative addresses included.
    EVM_FUZZ_CHECK(evm::TryParseInteger(line.substr(0, line.find(','))) == address, "address reads back");
    return 0;
}
