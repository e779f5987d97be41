// The entry point's command dispatch, driven through the substitute host.
#include <cstring>
#include <vector>

#include "tests/plugin_fixture.h"

namespace plugintest {
namespace {

// Raw bytes of an out record, padding included, so that "nothing changed"
// means every byte.
std::vector<uint8_t> BytesOf(const PF_OutData& out) {
    std::vector<uint8_t> bytes(sizeof out);
    std::memcpy(bytes.data(), &out, sizeof out);
    return bytes;
}

// The non-zero fill makes a handler that clears a field show up as a change, which a zeroed record
// would hide.
PF_OutData Patterned() {
    PF_OutData out;
    std::memset(&out, 0xA5, sizeof out);
    return out;
}

using EntryTest = PluginTest;

TEST_F(EntryTest, CommandsWithoutWorkReturnZeroAndChangeNothing) {
    Frame output(8, 4, 1);
    FillAllSlots(output, Px(1, 2, 3, 4));
    // One copy taken before the loop serves every command, so damage done by one command also
    // fails the comparisons after it.
    const Frame outputBefore = output;
    // Besides the named commands the list holds bare numbers up to 0x7FFFFFFF, the largest signed
    // 32-bit value; they too must return PF_Err_NONE without touching anything.
    const PF_Cmd idle[] = {PF_Cmd_UNUSED_0,  PF_Cmd_GLOBAL_SETDOWN, PF_Cmd_SEQUENCE_FLATTEN,
                           PF_Cmd_DO_DIALOG, PF_Cmd_FRAME_SETUP,    12,
                           13,               40,                    0x7FFFFFFF};
    for (PF_Cmd cmd : idle) {
        SCOPED_TRACE(cmd);
        const std::array<uint8_t, 16> record = Record();
        PF_InData in = host.HostInData();
        PF_OutData out = Patterned();
        const std::vector<uint8_t> before = BytesOf(out);
        PF_LayerDef layer = output.Layer();
        EXPECT_EQ(host.Call(cmd, &in, &out, &layer), PF_Err_NONE);
        EXPECT_EQ(BytesOf(out), before);
        EXPECT_EQ(Record(), record);
        EXPECT_EQ(output.bytes, outputBefore.bytes);
        EXPECT_TRUE(host.CheckoutEvents().empty());
        EXPECT_EQ(host.CopyCount(), 0);
    }
}

// Each expected value is the host's flags OR 0x800: 0x40000041 becomes 0x40000841, while 0x800 and
// -1 already hold the bit and come back unchanged. A plain assignment of 0x800 would pass only the
// first and third rows.
TEST_F(EntryTest, GlobalSetupKeepsTheHostsFlagsAndAddsItsOwn) {
    const struct {
        int32_t host;
        int32_t expected;
    } cases[] = {
        {0, 0x800},
        {0x1, 0x801},
        {0x800, 0x800},
        {0x40000041, 0x40000841},
        {int32_t(0x80000100), int32_t(0x80000900)},
        {-1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        PF_InData in = host.HostInData();
        // Starting from zero means the version checked below can only have been written by the
        // call.
        PF_OutData out{};
        out.out_flags = c.host;
        EXPECT_EQ(host.Call(PF_Cmd_GLOBAL_SETUP, &in, &out, nullptr), PF_Err_NONE);
        EXPECT_EQ(out.out_flags, c.expected);
        EXPECT_EQ(out.my_version, 0x80600u);
    }
    // And through the host's own command, which starts from its flags.
    host.SetHostOutFlags(0x4);
    EXPECT_EQ(host.GlobalSetup(), PF_Err_NONE);
    EXPECT_EQ(host.OutFlags(), 0x804);
}

TEST_F(EntryTest, AboutNamesTheEffectAndItsVersion) {
    std::string text;
    EXPECT_EQ(host.About(&text), PF_Err_NONE);
    const std::string start =
        "Quor for AE, v1.0\r\nChromakey with shadows, color corrections\n"
        "and natural color spill replacements.\n\n";
    // Only the prefix is compared. A text shorter than start gives a shorter substring and fails
    // the comparison, without an exception.
    EXPECT_EQ(text.substr(0, start.size()), start);
    EXPECT_GT(text.size(), start.size());   // the maker lines follow
}

TEST_F(EntryTest, SequenceSetupGivesACleared16ByteRecord) {
    ASSERT_NE(host.SequenceData(), nullptr);
    EXPECT_EQ(host.FlatSequenceSize(), 16u);
    const std::array<uint8_t, 16> record = Record();
    for (int i = 0; i <= 10; ++i) EXPECT_EQ(record[i], 0) << "byte " << i;
}

TEST_F(EntryTest, ResetupClearsThePickedColourAndKeepsTheRefinedOne) {
    uint8_t* record = static_cast<uint8_t*>(host.SequenceHandle());
    ASSERT_NE(record, nullptr);
    // Filling all 16 bytes with 0xAA separates cleared bytes from untouched ones: after the call
    // bytes 0 to 10 must read 0 and bytes 11 to 13 must still read 0xAA.
    std::memset(record, 0xAA, 16);
    PF_InData in = host.HostInData();
    PF_OutData out = Patterned();
    const std::vector<uint8_t> before = BytesOf(out);
    EXPECT_EQ(host.Call(PF_Cmd_SEQUENCE_RESETUP, &in, &out, nullptr), PF_Err_NONE);
    EXPECT_EQ(BytesOf(out), before);   // nothing allocated, nothing handed back
    for (int i = 0; i <= 10; ++i) EXPECT_EQ(record[i], 0) << "byte " << i;
    for (int i = 11; i <= 13; ++i) EXPECT_EQ(record[i], 0xAA) << "byte " << i;
}

TEST_F(EntryTest, SetdownFreesTheRecordOrLeavesOutDataAlone) {
    // Without a record the out record's sequence_data stays what it was.
    int sentinel = 0;
    PF_InData in = host.HostInData();
    // Only this local in record loses its pointer; the host keeps its own handle, which the second
    // half of the test needs.
    in.sequence_data = nullptr;
    PF_OutData out{};
    // The address of a local is neither null nor a possible new allocation, so finding it again
    // shows that the field was not written.
    out.sequence_data = &sentinel;
    EXPECT_EQ(host.Call(PF_Cmd_SEQUENCE_SETDOWN, &in, &out, nullptr), PF_Err_NONE);
    EXPECT_EQ(out.sequence_data, &sentinel);

    // With one, it is freed (LeakSanitizer watches) and handed back as null.
    ASSERT_NE(host.SequenceHandle(), nullptr);
    EXPECT_EQ(host.SequenceSetdown(), PF_Err_NONE);
    EXPECT_EQ(host.SequenceHandle(), nullptr);
}

TEST_F(EntryTest, RenderWithoutASequenceRecordDrawsNothing) {
    Frame input(16, 8), output(16, 8);
    // A visible input and a chosen show mode give the render something to draw, so an output still
    // at zero, with no checkouts and no copies, comes from the null sequence_data and not from an
    // empty scene.
    FillVisible(input, Px(255, 10, 20, 30));
    host.SetLayer(kParamInputLayer, &input);
    SetShow(kShowForeground);
    PF_InData in = host.HostInData();
    in.sequence_data = nullptr;
    PF_OutData out{};
    PF_LayerDef layer = output.Layer();
    EXPECT_EQ(host.Call(PF_Cmd_RENDER, &in, &out, &layer), PF_Err_NONE);
    EXPECT_EQ(host.TotalCheckouts(), 0);
    EXPECT_EQ(host.CopyCount(), 0);
    EXPECT_EQ(At(output, 0, 0), Px(0, 0, 0, 0));
}

}  // namespace
}  // namespace plugintest
