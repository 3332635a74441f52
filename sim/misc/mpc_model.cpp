/*
 * Encodes the fields of an MpcModel into the byte layouts of its command frames and records what
 * the two setters receive. attach() registers one handler per interface, and each handler reads
 * the model when the frame arrives, so a field changed after attach() shows in the next reply. The
 * entry writers are shared between the list queries, which place entries behind a 20-byte header,
 * and the single-entry queries, which place one at 0. An accepted configuration id becomes the
 * current one, which the last handler looks up.
 */
#include "sim/misc/mpc_model.h"

#include <algorithm>

#include "sim/misc/command_codes.h"
#include "sim/misc/model_handlers.h"

namespace qzsim {

namespace {

constexpr size_t kNameFieldBytes = 32;
constexpr size_t kProfileBytes = 60;
// 54 bytes up to the ids plus 32 ids of 2 bytes: 54 + 64 = 118, so kMaxEntries ids fill an entry
// exactly.
constexpr size_t kConfBytes = 118;
constexpr size_t kMaxEntries = 32;

// Cuts the name at 32 bytes, because the next field starts at offset 34. No terminator is added,
// and the bytes behind a shorter name stay as sent.
void putName(Bytes &d, size_t at, const std::string &name) {
    std::copy_n(name.begin(), std::min(name.size(), kNameFieldBytes), d.begin() + static_cast<long>(at));
}

// Profile entry: id 0, name 2, cores 34, memory bytes 36.
void putProfile(Bytes &d, size_t at, const MpcModel::Profile &p) {
    le::put16(d, at, p.id);
    putName(d, at + 2, p.name);
    le::put16(d, at + 34, p.cores);
    le::put64(d, at + 36, p.memoryBytes);
}

// Configuration entry: id 0, name 2, count 34, ids from 54.
void putConfiguration(Bytes &d, size_t at, const MpcModel::Configuration &c) {
    le::put16(d, at, c.id);
    putName(d, at + 2, c.name);
    // The count is not capped with the ids: 40 ids without an override give a count of 40 and 32
    // written ids.
    le::put32(d, at + 34, c.count ? *c.count : static_cast<uint32_t>(c.profileIds.size()));
    for (size_t i = 0; i < std::min(c.profileIds.size(), kMaxEntries); ++i)
        le::put16(d, at + 54 + 2 * i, c.profileIds[i]);
}

}  // namespace

// The model must already be owned by a shared_ptr, or shared_from_this() throws.
void MpcModel::attach(MiscGpu &gpu) {
    const ModelHandlers<MpcModel> on(gpu, shared_from_this());

    // Profile list: count 0, entries from 20.
    on.offerAndAnswer(intf::kMpcProfiles, 1, [](MpcModel &m, Bytes &d) {
        le::put32(d, 0, m.profileCount ? *m.profileCount : static_cast<uint32_t>(m.profiles.size()));
        for (size_t i = 0; i < std::min(m.profiles.size(), kMaxEntries); ++i)
            putProfile(d, 20 + kProfileBytes * i, m.profiles[i]);
        return status::kOk;
    });
    // Configuration list: count 0, entries from 20.
    on.offerAndAnswer(intf::kMpcConfigurations, 1, [](MpcModel &m, Bytes &d) {
        le::put32(d, 0, m.configurationCount ? *m.configurationCount : static_cast<uint32_t>(m.configurations.size()));
        for (size_t i = 0; i < std::min(m.configurations.size(), kMaxEntries); ++i)
            putConfiguration(d, 20 + kConfBytes * i, m.configurations[i]);
        return status::kOk;
    });
    // Instance list: head 0, count 2, ids from 22.
    on.offerAndAnswer(intf::kMpcInstances, 1, [](MpcModel &m, Bytes &d) {
        le::put16(d, 0, m.listHead);
        le::put32(d, 2, static_cast<uint32_t>(m.instances.size()));
        for (size_t i = 0; i < std::min(m.instances.size(), kMaxEntries); ++i) le::put16(d, 22 + 2 * i, m.instances[i]);
        return status::kOk;
    });
    // Apply a configuration: id at 0.
    on.offerAndAnswer(intf::kSetMpcConfiguration, 1, [](MpcModel &m, Bytes &d) {
        const uint16_t id = le::get16(d, 0);
        // Recorded before the status check, so refused requests show up in `configured` too.
        m.configured.push_back(id);
        if (m.configureStatus != status::kOk) return m.configureStatus;
        // Set before the callback, which therefore sees the new configuration in force. The id is
        // not checked against the list.
        m.current = id;
        if (m.onConfigure) m.onConfigure(id);
        return status::kOk;
    });
    on.offerAndAnswer(intf::kMpcParent, 1, [](MpcModel &m, Bytes &d) {
        le::put16(d, 0, m.parentId);
        return status::kOk;
    });
    on.offerAndAnswer(intf::kMpcProfile, 1, [](MpcModel &m, Bytes &d) {
        putProfile(d, 0, m.profile);
        return status::kOk;
    });
    // Switch: mode byte at 0.
    on.offerAndAnswer(intf::kSetMpcSwitch, 1, [](MpcModel &m, Bytes &d) {
        const uint8_t mode = d.at(0);
        m.switched.push_back(mode);
        if (m.switchStatus != status::kOk) return m.switchStatus;
        if (m.onSwitch) m.onSwitch(mode);
        return status::kOk;
    });
    // The configuration in force: one entry.
    on.offerAndAnswer(intf::kMpcConfiguration, 1, [](MpcModel &m, Bytes &d) {
        const auto it = std::find_if(m.configurations.begin(), m.configurations.end(),
                                     [&m](const Configuration &c) { return c.id == m.current; });
        if (it != m.configurations.end())
            putConfiguration(d, 0, *it);
        else
            le::put16(d, 0, m.current);
        return status::kOk;
    });
}

}  // namespace qzsim
