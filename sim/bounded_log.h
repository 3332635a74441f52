// The record the simulated node keeps of what reached it (requests, opens,
// program starts): the newest entries, at most `capacity` of them.  A full log
// drops its oldest entry for each new one, so a long run of the demo or of a
// benchmark keeps a bounded simulator; `total` still counts every entry since
// the last clear.
//
// The default capacity is well above what any test reads between two clears
// (at most a few hundred entries); at about 2.5 KB for the largest request,
// a full log of a node holds a few megabytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

namespace qzsim {

template <typename T>
class BoundedLog {
public:
    static constexpr size_t kDefaultCapacity = 1024;
    using const_iterator = typename std::deque<T>::const_iterator;

    explicit BoundedLog(size_t capacity = kDefaultCapacity) : capacity_(capacity == 0 ? 1 : capacity) {}

    void push(T entry) {
        if (entries_.size() == capacity_) entries_.pop_front();
        entries_.push_back(std::move(entry));
        ++total_;
    }
    template <typename... Args>
    void emplace(Args &&...args) {
        push(T(std::forward<Args>(args)...));
    }
    // Forgets every entry and the count; the memory of the entries is freed.
    void clear() {
        std::deque<T>().swap(entries_);
        total_ = 0;
    }

    size_t capacity() const { return capacity_; }
    size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    // Entries since the last clear, the dropped ones included.
    uint64_t total() const { return total_; }

    const T &operator[](size_t i) const { return entries_[i]; }
    const T &at(size_t i) const { return entries_.at(i); }
    const T &front() const { return entries_.front(); }
    const T &back() const { return entries_.back(); }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }

    std::vector<T> toVector() const { return std::vector<T>(entries_.begin(), entries_.end()); }

private:
    size_t capacity_;
    std::deque<T> entries_;
    uint64_t total_ = 0;
};

}  // namespace qzsim
