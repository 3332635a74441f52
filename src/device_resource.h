// The two bases of the API objects: a resource keyed by its identity that owns
// lists of components, and a component that knows its position and its owner.
#pragma once

#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace qzml {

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
    std::vector<std::shared_ptr<C>> &components() {
        return std::get<std::vector<std::shared_ptr<C>>>(components_);
    }
    template <typename C>
    const std::vector<std::shared_ptr<C>> &components() const {
        return std::get<std::vector<std::shared_ptr<C>>>(components_);
    }

protected:
    // Not virtual: a resource is destroyed through its most derived class.
    ~Resource() = default;

private:
    // Declared before the lists so that the lists are released first.
    const Key key_;
    std::tuple<std::vector<std::shared_ptr<Components>>...> components_;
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
