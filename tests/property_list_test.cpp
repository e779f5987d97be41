// The property list bytes, built here from the list of properties the host
// expects and compared one by one.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>
#include "host/property_list.h"

namespace {

// Numbers go in low byte first whatever the machine's own byte order, because the shifts pick the
// bytes out by value. Each call appends at the end, so the order of calls is the order in the
// list.
class Builder {
public:
    void U16(uint16_t v) {
        bytes.push_back(uint8_t(v));
        bytes.push_back(uint8_t(v >> 8));
    }
    void U32(uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(v >> (8 * i)));
    }
    // A four-character code as a 32-bit integer, first character most significant.
    void Code(const char* c) {
        // U32 then writes the last character first, so "kind" lands in the list as "dnik".
        U32(uint32_t(uint8_t(c[0])) << 24 | uint32_t(uint8_t(c[1])) << 16 |
            uint32_t(uint8_t(c[2])) << 8 | uint32_t(uint8_t(c[3])));
    }
    // The length is written as given, not taken from the data: eINF states 2 but fills four bytes
    // after padding. The texts state their padded size instead: "Quor" with its length byte is
    // five bytes, stated and stored as 8.
    void Property(const char* key, uint32_t length, const std::vector<uint8_t>& data) {
        Code("8BIM");
        Code(key);
        U32(0);
        U32(length);
        std::vector<uint8_t> padded = data;
        while (padded.size() % 4 != 0) padded.push_back(0);
        bytes.insert(bytes.end(), padded.begin(), padded.end());
    }
    std::vector<uint8_t> bytes;
};

std::vector<uint8_t> Int32(uint32_t v) {
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}
std::vector<uint8_t> Pascal(const char* text) {
    std::vector<uint8_t> v(1, uint8_t(std::strlen(text)));
    for (const char* c = text; *c; ++c) v.push_back(uint8_t(*c));
    return v;
}
std::vector<uint8_t> ZeroTerminated(const char* text) {
    std::vector<uint8_t> v(text, text + std::strlen(text));
    v.push_back(0);
    return v;
}
std::vector<uint8_t> CodeBytes(const char* c) {
    return Int32(uint32_t(uint8_t(c[0])) << 24 | uint32_t(uint8_t(c[1])) << 16 |
                 uint32_t(uint8_t(c[2])) << 8 | uint32_t(uint8_t(c[3])));
}

std::vector<uint8_t> ExpectedPropertyList(const char* entryPointKey = "wx86") {
    Builder b;
    b.U16(1);
    b.U32(0);
    // Must equal the number of Property calls below, so adding or removing one means changing this
    // too.
    b.U32(11);
    b.Property("kind", 4, CodeBytes("eFKT"));
    b.Property("name", 8, Pascal("Quor"));
    b.Property("catg", 8, Pascal("Keying"));
    b.Property(entryPointKey, 8, ZeroTerminated("main"));
    b.Property("ePVR", 4, Int32(2));
    b.Property("eSVR", 4, Int32(11));
    b.Property("eVER", 4, Int32(0x80600));
    b.Property("eINF", 2, {0, 0});
    b.Property("eGLO", 4, Int32(0x800));
    b.Property("eMNA", 8, Pascal("Quor"));
    b.Property("aeFL", 4, Int32(0));
    return b.bytes;
}

TEST(PropertyList, BytesMatchTheHostsLayout) {
    const std::vector<uint8_t> expected = ExpectedPropertyList();
    // Fatal on a mismatch, since the loop indexes kPropertyList up to the expected size and could
    // run past its end.
    ASSERT_EQ(kPropertyListSize, expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(int(kPropertyList[i]), int(expected[i])) << "byte " << i;
    }
}

// The 64-bit Windows file differs in the entry-point key alone: 8664 in place
// of wx86, stored reversed like every code.
TEST(PropertyList, EachWindowsTargetNamesItsEntryPoint) {
    EXPECT_EQ(PropertyListFor(PluginTarget::Windows32),
              std::vector<unsigned char>(kPropertyList, kPropertyList + kPropertyListSize));
    const std::vector<uint8_t> expected64 = ExpectedPropertyList("8664");
    const std::vector<unsigned char> list64 = PropertyListFor(PluginTarget::Windows64);
    EXPECT_EQ(std::vector<uint8_t>(list64.begin(), list64.end()), expected64);
    // Starting four bytes before the key takes in the vendor code as well, so both codes are
    // checked in reversed form.
    EXPECT_EQ(std::memcmp(list64.data() + kEntryPointKeyOffset - 4, "MIB84668", 8), 0);
    EXPECT_EQ(std::memcmp(kPropertyList + kEntryPointKeyOffset - 4, "MIB868xw", 8), 0);
}

TEST(PropertyList, CodesAppearReversed) {
    // The vendor code of the first property follows the 10-byte header.
    EXPECT_EQ(std::memcmp(kPropertyList + 10, "MIB8dnik", 8), 0);
    // 10 header bytes, 11 properties with 16 bytes each before their data, and 60 bytes of padded
    // data: 10 + 176 + 60 = 246.
    EXPECT_EQ(kPropertyListSize, 246u);
}

}  // namespace
