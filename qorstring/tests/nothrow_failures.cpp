// The one source file of the test executable that defines the allocation
// failure injection.
#include "testsupport/nothrow_failures.hpp"
