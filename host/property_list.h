// The property list the host reads to find the effect ("PIPL" resource
// 16000). This byte table is its only copy: the Windows resource is written
// from it.
#pragma once
#include <cstddef>

extern const unsigned char kPropertyList[];
extern const size_t kPropertyListSize;
