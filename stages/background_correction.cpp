#include "render/keyer.h"

// Not built yet: reports failure.
int CKeyer::CorrectBackground(CImageBaseClass*) { return 0; }
int CKeyer::ShowCorrectedBackground() { return 0; }
