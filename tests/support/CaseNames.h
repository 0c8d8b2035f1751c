#pragma once
// Printing of test-case rows that carry a `name`. GoogleTest prints a parameter into the test's
// listing (and so into ctest's test name); without a printer of its own a row prints as its raw
// bytes, pointers included, which differ from build to build. A test file whose case types have a
// `name` field says `using casenames::PrintTo;` inside the namespace of those types, so that
// GoogleTest's argument-dependent lookup finds this printer; rows without such a field get a
// PrintTo of their own beside their type.
#include <ostream>
#include <string_view>

namespace casenames {

template <typename Case>
    requires requires(const Case& c) { std::string_view(c.name); }
void PrintTo(const Case& c, std::ostream* os) {
    *os << std::string_view(c.name);
}

}  // namespace casenames
