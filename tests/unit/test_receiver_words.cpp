/*
 * Tests how receiver words are edited one field at a time. Each ReceiverField has a layout: a keep
 * mask, a shift and a sub-address. WithReceiverField clears the field with the mask and puts a
 * menu tag there. The sequences start from the initial clock and format words and apply menu
 * choices in order.
 */
#include "codec/ReceiverWords.h"

#include <gtest/gtest.h>

#include <vector>

using namespace evm;

// The keep mask has zeros over the field's bits: 0xFF9F for PllSck clears bits 5 and 6, starting
// at its shift of 5.
TEST(ReceiverWords, LayoutOfEachField) {
    const struct {
        ReceiverField field;
        uint16_t keep;
        int shift;
        int subAddress;
    } cases[] = {
        {ReceiverField::PllSck, 0xFF9F, 5, 0xE8},
        {ReceiverField::XinSck, 0x0FFF, 12, 0xE8},
        {ReceiverField::CkOutDivision, 0xFF7F, 7, 0xE8},
        {ReceiverField::AudioFormat, 0xF8FF, 8, 0xE9},
    };
    for (const auto& c : cases) {
        const ReceiverFieldLayout layout = LayoutOf(c.field);
        EXPECT_EQ(layout.keepMask, c.keep);
        EXPECT_EQ(layout.shift, c.shift);
        EXPECT_EQ(layout.subAddress, c.subAddress);
    }
}

// Each step starts from the previous word, so it must leave the earlier fields alone. For example,
// XinSck tag 8 at shift 12 keeps 0x0060 of 0x1060 and adds 0x8000, giving 0x8060.
TEST(ReceiverWords, MenuSequencesChangeOnlyTheirField) {
    struct Step {
        ReceiverField field;
        int tag;
        uint16_t word;
    };
    const struct {
        uint16_t start;
        std::vector<Step> steps;
    } sequences[] = {
        {InitialReceiverClockWord,
         {{ReceiverField::PllSck, 3, 0x1060},           // 512fs/2
          {ReceiverField::XinSck, 8, 0x8060},           // No X'tal
          {ReceiverField::CkOutDivision, 1, 0x80E0}}},  // 1/2
        {InitialReceiverFormatWord,
         {{ReceiverField::AudioFormat, 4, 0x0402},    // Right-Justified
          {ReceiverField::AudioFormat, 1, 0x0102},    // IIS
          {ReceiverField::AudioFormat, 0, 0x0002}}},  // Left-Justified
        {InitialReceiverClockWord,
         {{ReceiverField::PllSck, 1, 0x1020},    // 384fs
          {ReceiverField::XinSck, 2, 0x2020},    // 24.576MHz
          {ReceiverField::PllSck, 0, 0x2000},    // 256fs again
          {ReceiverField::PllSck, 0, 0x2000}}},  // already checked: same word
    };
    for (const auto& sequence : sequences) {
        uint16_t word = sequence.start;
        for (const Step& step : sequence.steps) {
            word = WithReceiverField(word, step.field, step.tag);
            EXPECT_EQ(word, step.word) << "tag " << step.tag;
        }
    }
}
