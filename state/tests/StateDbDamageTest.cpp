// A database that is damaged, from a newer program, or cannot be written never stops the
// program; a process killed in the middle of writing loses nothing it finished.
#include <gtest/gtest.h>

#include "state/StateDb.h"
#include "state/tests/StateFixture.h"

namespace tessaly {
namespace {
}  // namespace
}  // namespace tessaly
