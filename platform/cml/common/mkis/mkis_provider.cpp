/*
 * Settles which interface version both sides can speak by comparing two inclusive ranges; disjoint
 * ranges are logged and give an error state with version 0.
 */
#include "platform/cml/common/mkis/mkis_provider.h"

#include "sdk/log.h"

namespace qzmp {

MkisSv<uint32_t> versionStrategy(const VersionRange &remote, const VersionRange &local) {
    if (local.second < remote.first) {
        QZ_LOGI << "remote too new. local max version is " << local.second << " remote mkis min version is "
                << remote.first;
        return MkisSv<uint32_t>(MKIS_DRIVER_TOO_NEW, 0);
    }
    if (local.first > remote.second) {
        QZ_LOGI << "remote too old. local min version is " << local.first << " remote mkis max version is "
                << remote.second;
        return MkisSv<uint32_t>(MKIS_DRIVER_TOO_OLD, 0);
    }
    // The ranges overlap here, so the smaller maximum lies in both: remote 2 to 5 and local 3 to 7
    // give 5.
    return MkisSv<uint32_t>(MKIS_OK, local.second < remote.second ? local.second : remote.second);
}

QzmpReturn toQzmpReturn(uint32_t e) { return mkisErrorToQzmp(e); }

}  // namespace qzmp
