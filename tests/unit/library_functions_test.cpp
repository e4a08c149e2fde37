// Opening a shared library on first use: the functions found, and errors
// that name the library or the function it lacks.

#include "platform/library_functions.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

// Results are matched to names by position: found[0] is cos and found[1] is sqrt. The table holds
// untyped pointers, so each must be cast back to the function's real signature before the call.
TEST(LibraryFunctions, FindsFunctionsInTheLibrary) {
  const char* const names[] = {"cos", "sqrt"};
  void* found[2] = {};
  ASSERT_TRUE(qv::platform::load_library_functions("libm.so.6", names, found).has_value());
  EXPECT_EQ(reinterpret_cast<double (*)(double)>(found[0])(0.0), 1.0);
  EXPECT_EQ(reinterpret_cast<double (*)(double)>(found[1])(9.0), 3.0);
}

// The name becomes the last part of the test's name, so it must be unique and made of letters,
// digits or underscores. The error is given only as a beginning, because the text after "failed to
// load ...: " comes from the system.
struct FailureCase {
  const char* name;
  const char* file;
  const char* function;
  std::string error_start;
};

class LibraryFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(LibraryFailure, NamesWhatIsMissing) {
  // The first name exists in libm, so the NoFunction case fails on the second one and shows that a
  // single missing function fails the whole load.
  const char* const names[] = {"cos", GetParam().function};
  void* found[2] = {};
  const auto loaded = qv::platform::load_library_functions(GetParam().file, names, found);
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().substr(0, GetParam().error_start.size()), GetParam().error_start) << loaded.error();
}

INSTANTIATE_TEST_SUITE_P(Cases, LibraryFailure,
                         ::testing::Values(FailureCase{"NoLibrary", "libquorvel-absent.so.1", "cos",
                                                       "failed to load libquorvel-absent.so.1: "},
                                           FailureCase{"NoFunction", "libm.so.6", "quorvel_absent",
                                                       "libm.so.6 has no function quorvel_absent"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A table whose library cannot be opened gives the same error on every call.
#define QV_TEST_FUNCTIONS(F) F(cos)
// The same list macro declares the members here and is handed to the loading macro below, so the
// table's fields and the names looked up cannot drift apart.
struct TestLibrary {
  QV_TEST_FUNCTIONS(QV_LIBRARY_FUNCTION)
};
// The loading macro supplies the return. This function and math_library share one table type but
// must end differently, so the kept outcome has to belong to each function, not to the type.
std::expected<const TestLibrary*, std::string> absent_library() {
  QV_LOAD_LIBRARY_ONCE(TestLibrary, QV_TEST_FUNCTIONS, "libquorvel-absent.so.1");
}
std::expected<const TestLibrary*, std::string> math_library() {
  QV_LOAD_LIBRARY_ONCE(TestLibrary, QV_TEST_FUNCTIONS, "libm.so.6");
}

TEST(LibraryFunctions, TableIsFilledOnceAndKeepsItsOutcome) {
  const auto first = absent_library();
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(absent_library().error(), first.error());

  const auto math = math_library();
  ASSERT_TRUE(math.has_value());
  EXPECT_EQ((*math)->cos(0.0), 1.0);
  // Compares pointers, not contents: the second call must hand out the very same table.
  EXPECT_EQ(math_library().value(), *math);
}

}  // namespace
