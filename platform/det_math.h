// Elementary functions of our own whose results are the same bit for bit on
// every build: the C runtimes of the platforms we ship on differ in the last
// bit of pow, exp and log, and output bytes depend on them. Only the four
// basic operations, floor and exact scaling by powers of two are used.
#pragma once

double DetExp(double x);
double DetLog(double x);   // x > 0
double DetPow(double x, double y);  // x >= 0
