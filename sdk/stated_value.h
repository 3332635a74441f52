// A value paired with the state of the query that produced it.
#pragma once

#include <utility>

namespace qzsdk {

// `value` is meaningful only when `state == OkState`; producers leave it
// value-initialised after a failure and consumers pass that value on.
template <typename State, typename T, State DefaultState, State OkState>
class StatedValue {
public:
    using state_type = State;
    using value_type = T;
    static constexpr State kDefaultState = DefaultState;
    static constexpr State kOkState = OkState;

    StatedValue() = default;
    explicit StatedValue(State s) : state(s) {}
    StatedValue(State s, T v) : state(s), value(std::move(v)) {}
    StatedValue(const StatedValue &) = default;
    StatedValue(StatedValue &&) noexcept = default;
    StatedValue &operator=(const StatedValue &) = default;
    StatedValue &operator=(StatedValue &&) noexcept = default;
    // Not polymorphic: the stated value of a trivially copyable value is one
    // itself, so it is copied as plain bytes and returned in registers.
    ~StatedValue() = default;

    static StatedValue ok(T v) { return StatedValue(OkState, std::move(v)); }

    bool isOk() const { return state == OkState; }
    void set(T v) {
        value = std::move(v);
        state = OkState;
    }

    State state = DefaultState;
    T value{};
};

}  // namespace qzsdk
