// The colour operation of both colour corrections. The colour is
// (blue, green, red), 0 … 255, changed in place.
#pragma once

void CorrectColour(double& blue, double& green, double& red, double targetBlue,
                   double targetGreen, double targetRed, int mode, double strength,
                   double brightness);
