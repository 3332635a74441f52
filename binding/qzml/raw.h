// The raw call layer: one member per C function of libqzml that the binding
// calls, with the function's own name and arguments in C order.  Each asks
// the loaded library for the function first and answers 4 without calling
// when the library is not loaded or lacks it; otherwise it calls the function
// and returns its code unchanged.  A text argument is taken as a program
// string and handed over zero-terminated (never as a null address).
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "binding/qzml/lib.h"
#include "include/qzml.h"

namespace qzbind::qzml::raw {

namespace detail {

// What the member takes for a C argument: program strings for texts.
template <class T>
struct ProgramArg {
  using type = T;
  static T toC(T v, std::string&) { return v; }
};
template <>
struct ProgramArg<const char*> {
  using type = std::string_view;
  // An empty text becomes a single zero byte; a text that ends in a zero
  // byte goes as it is; any other is copied with a zero byte appended.
  static const char* toC(std::string_view s, std::string& copy) {
    if (s.empty()) return "";
    if (s.back() == '\0') return s.data();
    copy.assign(s);
    return copy.c_str();
  }
};

template <class Name, class F>
struct Member;

// The header may declare the functions noexcept; either way they are called
// through a pointer of their own type.
template <class Name, bool NoExcept, class... A>
struct Member<Name, QzmlReturn (*)(A...) noexcept(NoExcept)> {
  using Fn = QzmlReturn (*)(A...) noexcept(NoExcept);

  static QzmlReturn call(typename ProgramArg<A>::type... args) {
    void* address = nullptr;
    if (qzml::detail::lookup(Name::value, &address)) return QZML_ERROR_NOT_SUPPORTED;
    return invoke(reinterpret_cast<Fn>(address), std::index_sequence_for<A...>{}, args...);
  }

 private:
  template <size_t... I>
  static QzmlReturn invoke(Fn fn, std::index_sequence<I...>, typename ProgramArg<A>::type... args) {
    // One slot per argument; only text arguments ever fill theirs.
    [[maybe_unused]] std::string copies[sizeof...(A) + 1];
    return fn(ProgramArg<A>::toC(args, copies[I])...);
  }
};

}  // namespace detail

#define QZ_RAW_CALL(fn) \
  namespace detail { \
  struct fn##Name { \
    static constexpr const char* value = #fn; \
  }; \
  } \
  inline constexpr auto fn = &detail::Member<detail::fn##Name, decltype(&::fn)>::call;
#include "binding/qzml/raw_calls.def"
#undef QZ_RAW_CALL

}  // namespace qzbind::qzml::raw
