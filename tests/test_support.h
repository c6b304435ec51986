#ifndef TEST_SUPPORT_H
#define TEST_SUPPORT_H

// What every test program shares.

#include <ostream>
#include <string>

namespace {

// Test cases are tables of structs with a `name`: show and name them by it.
template <typename Case> auto operator<<(std::ostream &os, const Case &c) -> decltype(c.name, os) {
    return os << c.name;
}

[[maybe_unused]] const auto caseName = [](const auto &info) {
    return std::string(info.param.name);
};

} // namespace

#endif
