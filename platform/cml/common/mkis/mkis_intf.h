// Kernel interface handles: the version on which library and driver agreed for
// one interface id, and the implementation that speaks it.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <type_traits>
#include <utility>

namespace qzsdk {

// Run-time type identity of the handle classes.
class Type {
public:
    virtual uint32_t typeId() const = 0;

protected:
    Type() = default;
    Type(const Type &) = default;
    Type &operator=(const Type &) = default;
    ~Type() = default;
};

// One copyable, possibly empty, type-erased function object of signature F.
// A small trivially copyable function object (the accessors bind a do-function
// to their own pointer) is held in place, so copying a handle copies a few
// bytes; any other is held on the heap and shared by the copies (function
// objects are never changed after construction).
template <typename F>
class Callable;

template <typename R, typename... Args>
class Callable<R(Args...)> {
public:
    using Signature = R(Args...);

    Callable() = default;
    template <typename Fn>
    explicit Callable(Fn fn) {
        // A null function pointer or an empty std::function makes an empty
        // callable, as it would make an empty std::function.
        if (isNull(fn)) return;
        if constexpr (kInPlace<Fn>) {
            new (storage_) Fn(std::move(fn));
            invoke_ = [](const void *f, Args... args) -> R {
                return (*static_cast<const Fn *>(f))(std::forward<Args>(args)...);
            };
        } else {
            auto held = std::make_shared<const Fn>(std::move(fn));
            invoke_ = [](const void *f, Args... args) -> R {
                return (*static_cast<const Fn *>(f))(std::forward<Args>(args)...);
            };
            target_ = held.get();
            heap_ = std::move(held);
        }
    }
    Callable(const Callable &other) { copyFrom(other); }
    Callable(Callable &&other) noexcept { moveFrom(other); }
    Callable &operator=(const Callable &other) {
        if (this != &other) copyFrom(other);
        return *this;
    }
    Callable &operator=(Callable &&other) noexcept {
        if (this != &other) moveFrom(other);
        return *this;
    }

    // The function that a bound callable calls: the callable's storage holds
    // the object pointer it was bound to (see MkisThunk).
    using Thunk = R (*)(const void *storage, Args...);

    // A callable that calls `thunk` for `self`, held in place: what a shared
    // version table's entry gives for one accessor.  A null thunk gives an
    // empty callable.
    static Callable bound(void *self, Thunk thunk) {
        Callable c;
        if (thunk == nullptr) return c;
        std::memcpy(c.storage_, &self, sizeof self);
        c.invoke_ = thunk;
        return c;
    }

    explicit operator bool() const { return invoke_ != nullptr; }
    bool empty() const { return invoke_ == nullptr; }

    R operator()(Args... args) const {
        if (invoke_ == nullptr) throw std::bad_function_call();
        return invoke_(target(), std::forward<Args>(args)...);
    }

private:
    static constexpr size_t kStorage = 2 * sizeof(void *);
    template <typename Fn>
    static constexpr bool kInPlace =
        sizeof(Fn) <= kStorage &&
        alignof(Fn) <= alignof(void *) && std::is_trivially_copyable_v<Fn> &&std::is_trivially_destructible_v<Fn>;

    template <typename T>
    struct IsStdFunction : std::false_type {};
    template <typename S>
    struct IsStdFunction<std::function<S>> : std::true_type {};
    template <typename Fn>
    static bool isNull(const Fn &fn) {
        if constexpr (std::is_pointer_v<Fn> || std::is_member_pointer_v<Fn>) {
            return fn == nullptr;
        } else if constexpr (IsStdFunction<Fn>::value) {
            return !fn;
        } else {
            (void)fn;
            return false;
        }
    }

    const void *target() const { return heap_ ? target_ : static_cast<const void *>(storage_); }
    void copyFrom(const Callable &other) {
        std::memcpy(storage_, other.storage_, kStorage);
        invoke_ = other.invoke_;
        target_ = other.target_;
        if (heap_ || other.heap_) heap_ = other.heap_;
    }
    // The source keeps its in-place object (trivially copyable) and loses its
    // heap one.
    void moveFrom(Callable &other) {
        std::memcpy(storage_, other.storage_, kStorage);
        invoke_ = other.invoke_;
        target_ = other.target_;
        heap_ = std::move(other.heap_);
        if (heap_) other.invoke_ = nullptr;
    }

    alignas(void *) unsigned char storage_[kStorage] = {};
    R (*invoke_)(const void *, Args...) = nullptr;
    const void *target_ = nullptr;
    std::shared_ptr<const void> heap_;
};

// The thunk of member function `Fn` for Callable::bound: reads the object
// pointer back from the callable's storage and calls `Fn` on it.
template <auto Fn>
struct MkisThunk;
template <typename C, typename R, typename... A, R (C::*Fn)(A...)>
struct MkisThunk<Fn> {
    static R call(const void *storage, A... a) {
        C *self = nullptr;
        std::memcpy(&self, storage, sizeof self);
        return (self->*Fn)(std::forward<A>(a)...);
    }
};

// One version of a shared version table: the version and the thunk of the
// do-function that speaks it (null: a version known without an implementation).
template <typename F>
struct VersionEntry;
template <typename R, typename... Args>
struct VersionEntry<R(Args...)> {
    uint32_t version;
    typename Callable<R(Args...)>::Thunk thunk;
};

// An accessor's versions of one interface, in ascending order, read from a
// table that is built at compile time and shared by every accessor of its
// class; `self` is the accessor the thunks are bound to.  `shared` false: the
// accessor has no such table and the lookup reads the map its version-map
// operation builds.
template <typename F>
struct VersionTable {
    bool shared = false;
    const VersionEntry<F> *entries = nullptr;
    size_t count = 0;
    void *self = nullptr;
};

// The process-wide counter behind every handle class's type id.
uint32_t nextTypeId();

// A value built once, at its first use, by whichever thread comes first; the
// others wait for it.  Holds what an accessor's version-map operation built.
template <typename T>
class BuiltOnce {
public:
    template <typename Build>
    const T &get(Build &&build) const {
        std::call_once(once_, [&] { value_ = build(); });
        return value_;
    }

private:
    mutable std::once_flag once_;
    mutable T value_;
};

}  // namespace qzsdk

namespace qzmp {

// Version of every handle that comes from a failed lookup.
inline constexpr uint32_t kMkisNoVersion = 0xFFFFFF00u;

template <typename Name>
class MkisIntfBase : public qzsdk::Type {
public:
    virtual uint32_t getVersion() const = 0;
    virtual Name getIntfName() const = 0;

protected:
    MkisIntfBase() = default;
    MkisIntfBase(const MkisIntfBase &) = default;
    MkisIntfBase &operator=(const MkisIntfBase &) = default;
    ~MkisIntfBase() = default;
};

// The handle of interface Id; CallableT is the qzsdk::Callable of its signature.
template <typename Name, Name Id, typename CallableT>
class MkisIntf final : public MkisIntfBase<Name> {
public:
    using CallableType = CallableT;

    MkisIntf() = default;
    MkisIntf(uint32_t version, CallableT callable) : version_(version), callable_(std::move(callable)) {}
    MkisIntf(const MkisIntf &) = default;
    MkisIntf(MkisIntf &&) noexcept = default;
    MkisIntf &operator=(const MkisIntf &) = default;
    MkisIntf &operator=(MkisIntf &&) noexcept = default;
    ~MkisIntf() = default;

    uint32_t typeId() const override {
        static const uint32_t id = qzsdk::nextTypeId();
        return id;
    }
    uint32_t getVersion() const override { return version_; }
    Name getIntfName() const override { return Id; }

    const CallableT &callable() const { return callable_; }

private:
    uint32_t version_ = kMkisNoVersion;
    CallableT callable_;
};

}  // namespace qzmp
