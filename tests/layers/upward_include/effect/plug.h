// The effect may use dsp: this include is allowed.
#include "dsp/band.h"
