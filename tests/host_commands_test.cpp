// The small commands: About, global set-up and the sequence record's life.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include "host/about.h"
#include "host/sequence.h"
#include "tests/fake_host_callbacks.h"

namespace {

TEST(HostCommands, AboutNamesTheEffectVersionAndMaker) {
    FakeHostCallbacks host;
    ASSERT_EQ(WriteAboutText(&host.in, &host.out), PF_Err_NONE);
    const std::string text = host.out.return_msg;
    const std::string head =
        "Quor for AE, v1.0\r"
        "\nChromakey with shadows, color corrections\n"
        "and natural color spill replacements.\n\n";
    // Stops the test on a mismatch, because substr below throws when the text is shorter than the
    // head.
    ASSERT_EQ(text.compare(0, head.size(), head), 0) << text;
    // Two lines after the description: the maker and a contact address.
    const std::string tail = text.substr(head.size());
    const size_t newline = tail.find('\n');
    // Must hold before the next checks: with npos, newline + 1 would wrap to 0 and the last search
    // would start from the beginning.
    ASSERT_NE(newline, std::string::npos);
    EXPECT_EQ(tail.substr(0, newline), "Quor Keying Team");
    EXPECT_NE(tail.find('@', newline), std::string::npos);
    // The address line ends the text, with no line break after it.
    EXPECT_EQ(tail.find('\n', newline + 1), std::string::npos);
}

// Set-up ORs 0x800 into whatever flags are already there: 0x40000100 becomes 0x40000900, while
// 0x800 and -1, which have the bit already, stay as they are.
TEST(HostCommands, GlobalSetupKeepsTheHostsFlags) {
    const struct {
        int32_t host;
        int32_t expected;
    } cases[] = {
        {0, 0x800}, {0x1, 0x801}, {0x800, 0x800}, {0x40000100, 0x40000900}, {-1, -1},
    };
    for (const auto& c : cases) {
        FakeHostCallbacks host;
        host.out.out_flags = c.host;
        EXPECT_EQ(GlobalSetup(&host.out), PF_Err_NONE);
        EXPECT_EQ(host.out.out_flags, c.expected) << std::hex << c.host;
        EXPECT_EQ(host.out.my_version, 0x80600u);
    }
}

TEST(HostCommands, SequenceSetupHandsOverSixteenZeroBytes) {
    FakeHostCallbacks host;
    ASSERT_EQ(SequenceSetup(&host.out), PF_Err_NONE);
    ASSERT_NE(host.out.sequence_data, nullptr);
    EXPECT_EQ(host.out.flat_sdata_size, 16u);
    const uint8_t zero[16] = {};
    EXPECT_EQ(std::memcmp(host.out.sequence_data, zero, 16), 0);

    // Set-down takes the record from the input block and clears the pointer in the output block,
    // so the test carries it across as a host would between commands.
    host.in.sequence_data = host.out.sequence_data;
    EXPECT_EQ(SequenceSetdown(&host.in, &host.out), PF_Err_NONE);
    EXPECT_EQ(host.out.sequence_data, nullptr);
}

TEST(HostCommands, ResetupForgetsThePickedColourAndKeepsTheRefinedOne) {
    FakeHostCallbacks host;
    ASSERT_EQ(SequenceSetup(&host.out), PF_Err_NONE);
    uint8_t* record = static_cast<uint8_t*>(host.out.sequence_data);
    // Every byte is non-zero, so a cleared byte can be told from a kept one. Byte i holds i + 1:
    // bytes 0 to 10 must become 0, and bytes 11 to 15 keep 12 to 16.
    for (int i = 0; i < 16; ++i) record[i] = uint8_t(i + 1);

    host.in.sequence_data = record;
    EXPECT_EQ(SequenceResetup(&host.in), PF_Err_NONE);
    const uint8_t expected[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 12, 13, 14, 15, 16};
    EXPECT_EQ(std::memcmp(record, expected, 16), 0);

    // Without a record re-set-up does nothing.
    host.in.sequence_data = nullptr;
    EXPECT_EQ(SequenceResetup(&host.in), PF_Err_NONE);

    // The pointer was nulled for the check above; without restoring it, set-down would find no
    // record to take down.
    host.in.sequence_data = record;
    SequenceSetdown(&host.in, &host.out);
}

TEST(HostCommands, SetdownWithoutARecordLeavesOutDataAlone) {
    FakeHostCallbacks host;
    int sentinel = 0;
    host.in.sequence_data = nullptr;
    // The address serves only as a recognisable non-null value, showing that the output pointer is
    // not cleared when the input has no record.
    host.out.sequence_data = &sentinel;
    EXPECT_EQ(SequenceSetdown(&host.in, &host.out), PF_Err_NONE);
    EXPECT_EQ(host.out.sequence_data, &sentinel);
}

}  // namespace
