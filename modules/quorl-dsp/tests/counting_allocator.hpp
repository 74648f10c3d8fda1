#pragma once
// The project's counting allocator under the name these tests use; include
// it from exactly one source file of a test executable.

#include "modules/numeric/testing/counting_allocator.hpp"

namespace quorl {
namespace test_allocator = ::quillory::testing;
} // namespace quorl
