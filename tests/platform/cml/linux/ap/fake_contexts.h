// Kernel contexts played by the test: a misc context that hands out canned
// interface handles per interface id, and a render context whose opening can
// be made to fail.  Both count what is asked of them.
#pragma once

#include <any>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/cml/linux/ap/kernel_context.h"

namespace aptest {

using qzmp::MkisError;
using qzmp::MkisSv;
using qzmp::linux_::MiscMkisIntfName;

class FakeMisc final : public qzmp::linux_::MiscContext {
public:
    MkisError initState = qzmp::MKIS_OK;
    MkisError postInitState = qzmp::MKIS_OK;
    std::atomic<int> inits{0};
    std::atomic<uint32_t> arch{0xFFFFFFFFu};

    // Interface `Id` answers with `fn` (a callable of its signature).
    template <MiscMkisIntfName Id, typename Fn>
    FakeMisc &serve(Fn fn) {
        std::lock_guard<std::mutex> lock(mutex_);
        impls_[Id] = typename qzmp::MiscMkisIntf<Id>::CallableType(std::move(fn));
        errors_.erase(Id);
        return *this;
    }
    // Interface `id` cannot be had: the service answers `e`.
    FakeMisc &refuse(uint32_t id, MkisError e) {
        std::lock_guard<std::mutex> lock(mutex_);
        errors_[id] = e;
        return *this;
    }
    // Times interface `id` was asked for.
    int asked(uint32_t id) const {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = asks_.find(id);
        return it == asks_.end() ? 0 : it->second;
    }
    int askedTotal() const {
        std::lock_guard<std::mutex> lock(mutex_);
        int n = 0;
        for (const auto &a : asks_) n += a.second;
        return n;
    }

    MkisSv<int> init() override {
        ++inits;
        return MkisSv<int>(initState, 0);
    }
    MkisSv<int> postInit() override { return MkisSv<int>(postInitState, 0); }
    void setDevArch(uint32_t a) override { arch = a; }

#define MKIS_MISC_INTF(ID, NAME, OP, PK, PT, RT) \
    MkisSv<qzmp::MiscMkisIntf<qzmp::linux_::NAME>> get##NAME() const override { return lookup<qzmp::linux_::NAME>(); }
#include "platform/cml/common/mkis/misc_mkis_intf.def"
#undef MKIS_MISC_INTF

private:
    template <MiscMkisIntfName Id>
    MkisSv<qzmp::MiscMkisIntf<Id>> lookup() const {
        using Handle = qzmp::MiscMkisIntf<Id>;
        std::lock_guard<std::mutex> lock(mutex_);
        ++asks_[Id];
        if (auto e = errors_.find(Id); e != errors_.end()) return MkisSv<Handle>(e->second);
        auto i = impls_.find(Id);
        if (i == impls_.end()) return MkisSv<Handle>(qzmp::MKIS_NOT_OFFERED);
        return MkisSv<Handle>(qzmp::MKIS_OK, Handle(1, std::any_cast<typename Handle::CallableType>(i->second)));
    }

    mutable std::mutex mutex_;
    std::map<uint32_t, std::any> impls_;
    std::map<uint32_t, MkisError> errors_;
    mutable std::map<uint32_t, int> asks_;
};

class FakeRender final : public qzmp::linux_::RenderContext {
public:
    explicit FakeRender(MkisError initState = qzmp::MKIS_OK) : initState_(initState) {}
    MkisSv<int> init() override { return MkisSv<int>(initState_, 0); }
    MkisSv<int> postInit() override { return MkisSv<int>(qzmp::MKIS_OK, 0); }

private:
    MkisError initState_;
};

// A context factory over the fakes, recording what it was asked to make.
struct Contexts {
    std::shared_ptr<FakeMisc> misc = std::make_shared<FakeMisc>();
    bool giveMisc = true;
    std::vector<std::string> miscNames;
    // Render contexts handed out so far (weak: the access point owns them).
    std::vector<std::weak_ptr<FakeRender>> renders;
    std::vector<std::string> renderNames;
    MkisError renderInit = qzmp::MKIS_OK;
    bool withRender = true;

    qzmp::linux_::KernelContextFactory factory() {
        qzmp::linux_::KernelContextFactory f;
        f.misc = [this](const std::string &name) -> std::shared_ptr<qzmp::linux_::MiscContext> {
            miscNames.push_back(name);
            if (!giveMisc) return nullptr;
            return misc;
        };
        if (withRender) {
            f.render = [this](const std::string &name, uint32_t, uint32_t) {
                renderNames.push_back(name);
                auto r = std::make_shared<FakeRender>(renderInit);
                renders.push_back(r);
                return std::shared_ptr<qzmp::linux_::RenderContext>(r);
            };
        }
        return f;
    }
    bool renderOpen() const { return !renders.empty() && !renders.back().expired(); }
};

}  // namespace aptest
