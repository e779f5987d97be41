// frei0r's header declares its functions without C linkage for C++.
#pragma once
extern "C" {
#include <frei0r.h>
}
