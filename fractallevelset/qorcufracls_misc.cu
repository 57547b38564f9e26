// The mesher's CPU entry points, declared in qorcufracls_marchingtets.hpp:
// present with their signatures, empty, called by nothing. The empty stubs
// of the mesher live here and nowhere else; every helper with a body lives in
// the unit named after it.

#include "fractallevelset/qorcufracls_marchingtets.hpp"

namespace qorcuda {
namespace fractallevelset {

void marchingtets_cpu(marchingtet_pars, bagoftriangles*, int) {}
void marchingtets_cpu_tricount(int, int, marchingtet_pars, int*) {}
void marchingtets_cpu_meshfill(int, int, marchingtet_pars, float*) {}
void marchingtets_cpu_areacount(int, int, marchingtet_pars, float*) {}

} // namespace fractallevelset
} // namespace qorcuda
