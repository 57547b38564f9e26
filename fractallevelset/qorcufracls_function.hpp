#pragma once
// The power-8 bulb field whose zero level set the mesher extracts.

#include "qorcuda/cuvec3f.hpp"

namespace qorcuda {
namespace fractallevelset {

// Parameters of the field; every creator fills all three.
struct main_functionpars {
    int maxiter;     // iterations at most
    float threshold; // subtracted from the final magnitude
    float bailout;   // iterating stops once the magnitude exceeds this
};

// Iterates z <- z^8 + p in spherical form (polar axis y) from z = p and
// returns |z| - threshold. Pure; single precision throughout.
QORCU_HD float main_function(cuvec3f p, main_functionpars const& fp);

} // namespace fractallevelset
} // namespace qorcuda
