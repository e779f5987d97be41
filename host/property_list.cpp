#include "host/property_list.h"

#include <cstring>

// Little-endian throughout. A four-character code is a 32-bit integer whose
// most significant byte is the first character, so its bytes appear
// reversed ("8BIM" is stored as "MIB8"). Each property: vendor, key,
// identifier 0, data length, then the data padded with zeros to 4 bytes.
// clang-format off
const unsigned char kPropertyList[] = {
    1, 0,                                   // 16-bit 1
    0, 0, 0, 0,                             // version 0
    11, 0, 0, 0,                            // 11 properties

    // kind: an effect, eFKT
    'M','I','B','8', 'd','n','i','k', 0,0,0,0, 4,0,0,0,  'T','K','F','e',
    // name: "Quor", length-prefixed
    'M','I','B','8', 'e','m','a','n', 0,0,0,0, 8,0,0,0,  4,'Q','u','o','r',0,0,0,
    // catg: "Keying", length-prefixed
    'M','I','B','8', 'g','t','a','c', 0,0,0,0, 8,0,0,0,  6,'K','e','y','i','n','g',0,
    // wx86: the entry point for 32-bit Windows on x86, zero-terminated (the
    // 64-bit file has 8664 here instead: PropertyListFor)
    'M','I','B','8', '6','8','x','w', 0,0,0,0, 8,0,0,0,  'm','a','i','n',0,0,0,0,
    // ePVR: 2
    'M','I','B','8', 'R','V','P','e', 0,0,0,0, 4,0,0,0,  2,0,0,0,
    // eSVR: 11
    'M','I','B','8', 'R','V','S','e', 0,0,0,0, 4,0,0,0,  11,0,0,0,
    // eVER: the effect version 0x80600
    'M','I','B','8', 'R','E','V','e', 0,0,0,0, 4,0,0,0,  0x00,0x06,0x08,0x00,
    // eINF: 16-bit 0, padded
    'M','I','B','8', 'F','N','I','e', 0,0,0,0, 2,0,0,0,  0,0,0,0,
    // eGLO: the global output flags 0x800
    'M','I','B','8', 'O','L','G','e', 0,0,0,0, 4,0,0,0,  0x00,0x08,0x00,0x00,
    // eMNA: the match name "Quor", length-prefixed
    'M','I','B','8', 'A','N','M','e', 0,0,0,0, 8,0,0,0,  4,'Q','u','o','r',0,0,0,
    // aeFL: 0
    'M','I','B','8', 'L','F','e','a', 0,0,0,0, 4,0,0,0,  0,0,0,0,
};
// clang-format on
const size_t kPropertyListSize = sizeof kPropertyList;

// The entry-point property is the fourth: after the 10-byte header and three
// properties of 20, 24 and 24 bytes comes its vendor code, then its key.
const size_t kEntryPointKeyOffset = 10 + 20 + 24 + 24 + 4;

const unsigned char* EntryPointKey(PluginTarget target) {
    static const unsigned char kWindows32[4] = {'6', '8', 'x', 'w'};
    static const unsigned char kWindows64[4] = {'4', '6', '6', '8'};
    return target == PluginTarget::Windows64 ? kWindows64 : kWindows32;
}

std::vector<unsigned char> PropertyListFor(PluginTarget target) {
    std::vector<unsigned char> bytes(kPropertyList, kPropertyList + kPropertyListSize);
    std::memcpy(bytes.data() + kEntryPointKeyOffset, EntryPointKey(target), 4);
    return bytes;
}
