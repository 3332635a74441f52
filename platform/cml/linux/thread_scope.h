// What every per-thread scope of answers shares: the outermost of nested
// scopes of one kind is the thread's open one until it closes, an inner one
// adds nothing, and no other thread sees it.
//
//   class Answers : public ThreadScope<Answers> { ... };
//   if (Answers *open = Answers::current()) ... answer from `open` ...
#pragma once

namespace qzmp::linux_ {

template <typename Scope>
class ThreadScope {
public:
    ThreadScope(const ThreadScope &) = delete;
    ThreadScope &operator=(const ThreadScope &) = delete;

    // The scope open on this thread, or null.
    static Scope *current() noexcept { return static_cast<Scope *>(open_); }

protected:
    ThreadScope() noexcept : outer_(open_ == nullptr) {
        if (outer_) open_ = this;
    }
    ~ThreadScope() {
        if (outer_) open_ = nullptr;
    }

    // While it lives, no scope is open on the thread; then the one before is
    // open again.
    class Suspend {
    public:
        Suspend() noexcept : saved_(open_) { open_ = nullptr; }
        ~Suspend() { open_ = saved_; }
        Suspend(const Suspend &) = delete;
        Suspend &operator=(const Suspend &) = delete;

    private:
        ThreadScope *saved_;
    };

private:
    static inline thread_local ThreadScope *open_ = nullptr;
    bool outer_;  // this object opened the thread's scope
};

}  // namespace qzmp::linux_
