// The property list the host reads to find the effect ("PIPL" resource
// 16000). This byte table is its only copy: the Windows resources are written
// from it.
#pragma once
#include <cstddef>
#include <vector>

// The table as the 32-bit Windows file carries it: its entry-point property
// has the key wx86.
extern const unsigned char kPropertyList[];
extern const size_t kPropertyListSize;

// The processor a Windows plug-in file is built for. The property lists of
// the two files differ only in the key of the entry-point property: wx86
// (32-bit x86) or 8664 (x86-64).
enum class PluginTarget { Windows32, Windows64 };

// Where the entry-point key sits in the table, and its stored bytes for each
// target ("68xw" and "4668": four-character codes appear reversed).
extern const size_t kEntryPointKeyOffset;
const unsigned char* EntryPointKey(PluginTarget target);

// The property list of the plug-in file built for `target`.
std::vector<unsigned char> PropertyListFor(PluginTarget target);

// The target of the build compiling this: Windows64 on 64-bit Windows, else
// Windows32 (the only other Windows file).
constexpr PluginTarget BuildTarget() {
#if defined(_WIN64)
    return PluginTarget::Windows64;
#else
    return PluginTarget::Windows32;
#endif
}
