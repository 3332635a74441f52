// Slash-path handling of the toolkit programs, and the install locations of
// the toolkit's own programs.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace qztk::path {

// Lexical clean: repeated slashes collapse, "." elements go, ".." removes the
// element before it (and is dropped at the root), no trailing slash.  An empty
// path gives ".".
std::string clean(std::string_view p);

// Joins the non-empty parts with "/" and cleans the result; when every part is
// empty the result is empty.
std::string join(std::initializer_list<std::string_view> parts);
inline std::string join(std::string_view a, std::string_view b) { return join({a, b}); }

// The last element: trailing slashes are dropped, then the text after the last
// slash is taken; an empty path gives "." and a path of slashes only "/".
std::string base(std::string_view p);

// Everything but the last element, cleaned; "." when there is no slash.
std::string dir(std::string_view p);

bool isAbs(std::string_view p);

// Install locations: the install directory joined with each program's name.
inline constexpr std::string_view kInstallDir = "/usr/bin/vesk/";
const std::string& ctkPath();               // toolkit command-line tool
const std::string& runcPath();              // runc
const std::string& containerRuntimePath();  // container runtime
const std::string& sgpuManagerPath();       // sGPU manager
const std::string& vgpuManagerPath();       // vGPU manager

}  // namespace qztk::path
