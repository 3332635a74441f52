// The frame of every feature object: a reference to its device object's
// core-model member.  The pointer behind the reference is read anew at every
// operation, so a feature always uses the core model its device holds now; a
// feature object must not outlive its device object.
#pragma once

#include <memory>

#include "platform/cml/core_model.h"

namespace qzmp {

// The number of entries of a list a feature read, or the state of the read.
template <typename List>
Sv<uint32_t> entryCount(const Sv<List> &list) {
    if (list.state != QZMP_OK) return Sv<uint32_t>(list.state, 0);
    return Sv<uint32_t>::ok(static_cast<uint32_t>(list.value.size()));
}

template <typename Derived>
class FeatObj {
public:
    explicit FeatObj(const std::shared_ptr<CoreModel> &model) : model_(model) {}

protected:
    const std::shared_ptr<CoreModel> &model() const { return model_; }

private:
    const std::shared_ptr<CoreModel> &model_;
};

}  // namespace qzmp
