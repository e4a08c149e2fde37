#pragma once
// Parameterised test cases print as their name rather than as a dump of their
// bytes, in GoogleTest's output and in the test names that ctest lists.

#include <ostream>

// Defines PrintTo for a case type with a `name` text; placed in the case
// type's own namespace, beside its INSTANTIATE_TEST_SUITE_P.
#define QV_PRINT_CASES_BY_NAME(CaseType) \
  [[maybe_unused]] void PrintTo(const CaseType& c, std::ostream* out) { *out << c.name; }
