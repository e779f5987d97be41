// Processor count, as the executors read it once per construction.
#pragma once

// Number of processors the executors use: those the process may run on (its
// affinity mask), never more than the machine has; at least 1.
unsigned ProcessorCount();

// Test seam: forces the count that ProcessorCount reports, whatever the mask
// and the machine (0 restores the process's own count). Only tests call it;
// the plug-in never does.
void ForceProcessorCount(unsigned count);
