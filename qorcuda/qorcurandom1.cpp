/*
 * Owns the state that null-state host draws advance.
 */
#include "qorcuda/qorcurandom1.hpp"

namespace qorcuda {
namespace random {

xs64ss_state global_randstate(0u);

// Seed 0 restores the startup state.
void rand_seed(unsigned int seed) { global_randstate = xs64ss_state(seed); }

} // namespace random
} // namespace qorcuda
