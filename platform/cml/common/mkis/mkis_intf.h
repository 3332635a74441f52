// Kernel interface handles: the version on which library and driver agreed for
// one interface id, and the implementation that speaks it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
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
template <typename F>
class Callable;

template <typename R, typename... Args>
class Callable<R(Args...)> {
public:
    using Signature = R(Args...);

    Callable() = default;
    template <typename Fn>
    explicit Callable(Fn fn) : fn_(std::move(fn)) {}

    explicit operator bool() const { return static_cast<bool>(fn_); }
    bool empty() const { return !fn_; }

    R operator()(Args... args) const { return fn_(std::forward<Args>(args)...); }

private:
    std::function<R(Args...)> fn_;
};

// The process-wide counter behind every handle class's type id.
uint32_t nextTypeId();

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
