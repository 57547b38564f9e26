#include "qorcuda/qorcurandlcg.hpp"

namespace qorcuda {
namespace random {
namespace lcg {

void test_dprg32() {}
void test_dprg64() {}

} // namespace lcg
} // namespace random
} // namespace qorcuda
