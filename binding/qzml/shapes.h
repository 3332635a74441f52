// The common steps of the typed operations, by the shape of their result:
// a number or handle cell, a record, a text buffer, a device node path, an
// action, or a number read through the device's Gpu component.  Each shape
// first gives the emulated answer when the row has one and emulation mode
// is on; otherwise it passes zero-filled cells to the raw call and turns the
// code into an error.
#pragma once

#include <cstring>
#include <string>
#include <tuple>
#include <type_traits>

#include "binding/qzml/fake.h"
#include "binding/qzml/qzml.h"
#include "binding/qzml/raw.h"

namespace qzbind::qzml::detail {

// A row without an emulated answer: it reaches the raw layer, which answers
// "not supported" while no library is loaded.
struct NoEmulation {};

template <class T>
struct IsAnswer : std::false_type {};
template <class T>
struct IsAnswer<Answer<T>> : std::true_type {};

// The out cell of a raw member: the pointee of its last parameter.
template <class F>
struct OutCell;
template <class... P>
struct OutCell<QzmlReturn (*)(P...)> {
  using type = std::remove_pointer_t<std::tuple_element_t<sizeof...(P) - 1, std::tuple<P...>>>;
};

inline const EmulationValues& ev() { return emulationValues(); }

template <class T>
Answer<T> notSupported() {
  return {T{}, ToError(QZML_ERROR_NOT_SUPPORTED)};
}

// The emulated answer of a row, when the row has one and emulation is on.
template <class T, class E>
bool emulated(E emu, Answer<T>& out) {
  using R = decltype(emu());
  if constexpr (std::is_same_v<R, NoEmulation>) {
    return false;
  } else {
    if (!emulationOn()) return false;
    if constexpr (IsAnswer<R>::value) {
      out = emu();
    } else {
      out = Answer<T>{static_cast<T>(emu()), {}};
    }
    return true;
  }
}

// The bytes before the first zero byte, or all of them when there is none.
inline std::string bufferText(const char* buf, size_t size) {
  const void* nul = std::memchr(buf, 0, size);
  return std::string(buf, nul != nullptr ? static_cast<const char*>(nul) - buf : size);
}

template <class T, class E, class F, class... A>
Answer<T> valueRow(E emu, F fn, A... args) {
  Answer<T> out;
  if (emulated<T>(emu, out)) return out;
  typename OutCell<F>::type cell{};
  Error err = ToError(fn(args..., &cell));
  return {static_cast<T>(cell), err};
}

template <class T, class E, class F, class... A>
Answer<T> recordRow(E emu, F fn, A... args) {
  Answer<T> out;
  if (emulated<T>(emu, out)) return out;
  T record{};
  Error err = ToError(fn(args..., &record));
  return {record, err};
}

template <size_t N, class E, class F, class... A>
Answer<std::string> textRow(E emu, F fn, A... args) {
  Answer<std::string> out;
  if (emulated<std::string>(emu, out)) return out;
  char buf[N] = {};
  Error err = ToError(fn(args..., buf, N));
  return {bufferText(buf, N), err};
}

template <size_t N, class F, class... A>
Answer<std::string> pathRow(F fn, A... args) {
  Answer<std::string> out;
  if (emulated<std::string>([] { return std::string(); }, out)) return out;
  char buf[N] = {};
  if (Error err = ToError(fn(args..., buf, N))) return {std::string(), err};
  return {bufferText(buf, N), {}};
}

template <class E, class F, class... A>
Error actionRow(E emu, F fn, A... args) {
  if constexpr (!std::is_same_v<decltype(emu()), NoEmulation>) {
    if (emulationOn()) return emu();
  }
  return ToError(fn(args...));
}

template <class T, class E, class F, class... A>
Answer<T> gpuRow(E emu, F fn, QzmlDevice* device, A... args) {
  Answer<T> out;
  if (emulated<T>(emu, out)) return out;
  QzmlGpu* gpu = nullptr;
  if (Error err = ToError(raw::qzmlDeviceInitGpu(device, &gpu))) return {T{}, err};
  return valueRow<T>([] { return NoEmulation{}; }, fn, gpu, args...);
}

}  // namespace qzbind::qzml::detail
