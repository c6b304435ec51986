#ifndef TEST_SUPPORT_H
#define TEST_SUPPORT_H

// What every test program shares.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Test cases are tables of structs with a `name`: show and name them by it.
template <typename Case> auto operator<<(std::ostream &os, const Case &c) -> decltype(c.name, os) {
    return os << c.name;
}

[[maybe_unused]] const auto caseName = [](const auto &info) {
    return std::string(info.param.name);
};

// RGB pixels, bottom row first, against the expected ones, each channel
// within `tolerance`; says where they first differ.
[[maybe_unused]] ::testing::AssertionResult sameWithin(const unsigned char *got,
                                                       const std::vector<unsigned char> &expected,
                                                       int width, int tolerance) {
    for (size_t i = 0; i < expected.size(); ++i) {
        if (std::abs(got[i] - expected[i]) > tolerance) {
            return ::testing::AssertionFailure()
                   << "pixel " << i / 3 % width << ", " << i / 3 / width
                   << " (bottom row 0), channel " << i % 3 << ": " << int{got[i]} << " where "
                   << int{expected[i]} << " was expected";
        }
    }
    return ::testing::AssertionSuccess();
}

} // namespace

#endif
