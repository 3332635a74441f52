// What the programs' file-reading targets share: one temporary root for the
// whole run, and fuzzed texts made safe to use as one directory entry name.
#pragma once

#include <string>
#include <string_view>

#include "internal/testing/temp_root.h"

namespace qzfuzz {

// One path component: no slash or NUL, and never empty, "." or ".." (those
// get `prefix` in front).
inline std::string entryName(std::string s, std::string_view prefix) {
    for (char &c : s)
        if (c == '/' || c == '\0') c = '_';
    if (s.empty() || s == "." || s == "..") return std::string(prefix) + s;
    return s;
}

// Created on first use, removed at exit.
inline qztk::testing::TempRoot &root() {
    static qztk::testing::TempRoot r;
    return r;
}

}  // namespace qzfuzz
