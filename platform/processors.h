// Processor count of the machine, as the executors read it once per
// construction.
#pragma once

// Number of processors the executors use: at least 1.
unsigned ProcessorCount();

// Test seam: forces the count that ProcessorCount reports (0 restores the
// machine's own count). Only tests call it; the plug-in never does.
void ForceProcessorCount(unsigned count);
