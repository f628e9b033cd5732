// A dsp file that reaches up into the effect: the check must name this line.
#include <cstdint>
#include "dsp/band.h"
#include "effect/plug.h"
