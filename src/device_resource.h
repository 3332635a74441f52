// The two bases of the API objects: a resource keyed by its identity that owns
// lists of components, and a component that knows its position and its owner.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace qzml {

// The components of one type, in the order they were added.  A device has one
// of each, so the first is held in place and only more than one takes a list
// of its own.
template <typename C>
class ComponentList {
public:
    using value_type = std::shared_ptr<C>;

    void push_back(value_type c) {
        if (count_ == 0)
            first_ = std::move(c);
        else
            more_.push_back(std::move(c));
        ++count_;
    }
    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    const value_type &operator[](size_t i) const { return i == 0 ? first_ : more_[i - 1]; }
    value_type &operator[](size_t i) { return i == 0 ? first_ : more_[i - 1]; }
    const value_type &front() const { return first_; }
    value_type &front() { return first_; }
    const value_type &back() const { return (*this)[count_ - 1]; }
    value_type &back() { return (*this)[count_ - 1]; }

private:
    value_type first_;
    std::vector<value_type> more_;
    size_t count_ = 0;
};

template <typename Key, typename... Components>
class Resource {
public:
    explicit Resource(Key key) : key_(std::move(key)) {}
    Resource(const Resource &) = delete;
    Resource &operator=(const Resource &) = delete;

    virtual const Key &getKey() const { return key_; }
    virtual std::string getTag() const { return {}; }
    virtual bool isSupported() const { return true; }
    virtual bool isEnabled() const { return true; }

    // The list of components of one type, in the order they were added.
    template <typename C>
    ComponentList<C> &components() {
        return std::get<ComponentList<C>>(components_);
    }
    template <typename C>
    const ComponentList<C> &components() const {
        return std::get<ComponentList<C>>(components_);
    }

protected:
    // Not virtual: a resource is destroyed through its most derived class.
    ~Resource() = default;

private:
    // Declared before the lists so that the lists are released first.
    const Key key_;
    std::tuple<ComponentList<Components>...> components_;
};

template <typename Index, typename Owner>
class Component {
public:
    Component(Index index, const std::shared_ptr<Owner> &owner) : index_(index), owner_(owner) {}
    virtual ~Component() = default;
    Component(const Component &) = delete;
    Component &operator=(const Component &) = delete;

    Index getIndex() const { return index_; }
    std::shared_ptr<Owner> getOwner() const { return owner_.lock(); }

private:
    Index index_;
    std::weak_ptr<Owner> owner_;
};

}  // namespace qzml
