// The partitioning operations of the API device and the two converters of
// MPC records.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/cml/common/dev_cuid.h"
#include "platform/fol/device_manager.h"
#include "platform/fol/device_object.h"
#include "sdk/log.h"
#include "src/device.h"
#include "src/qzml_def.h"

// The state check of a record: the log line under the calling function's
// name and the mapped code when the state is not 0.
#define QZ_RECORD_FAILED(record, code) \
    ((record).state != qzmp::QZMP_OK && (QZ_LOGE << "Mv error, state = " << static_cast<uint32_t>((record).state), \
                                         *(code) = toQzmlReturn((record).state), true))

namespace qzml {

namespace {

// Clears with memset, so Record has to be a plain C struct without constructors or owning members.
template <typename Record>
Record zeroRecord() {
    Record r;
    std::memset(&r, 0, sizeof r);
    return r;
}

// A name cut to the field less its terminator, always terminated.
template <size_t N>
void copyName(char (&field)[N], const std::string &name) {
    // For a field of 8 bytes, a name of 10 characters gives n = 7 and the zero goes to field[7];
    // an empty name gives n = 0 and only the zero is written.
    const size_t n = std::min(name.size(), N - 1);
    std::memcpy(field, name.data(), n);
    field[n] = '\0';
}

}  // namespace

// Takes the members one at a time, since each carries its own state. The first that fails ends the
// conversion with its code and an all-zero record, so a caller never sees a half-filled one.
QzmlMpcProfile toQzmlMpcProf(const qzmp::MpcProfile &profile, QzmlReturn *code) {
    const auto zero = zeroRecord<QzmlMpcProfile>();
    QzmlMpcProfile out = zero;
    out.id = QZ_CONSUME_MV(profile.id, code);
    if (*code != QZML_SUCCESS) return zero;
    out.coreCount = QZ_CONSUME_MV(profile.coreCount, code);
    if (*code != QZML_SUCCESS) return zero;
    out.memorySizeMB = QZ_CONSUME_MV(profile.memorySizeMB, code);
    if (*code != QZML_SUCCESS) return zero;
    // The text is checked by its state and then copied from the record itself. The macro writes
    // the code only on a failure, which is why success is set separately at the end.
    if (QZ_RECORD_FAILED(profile.name, code)) return zero;
    copyName(out.name, profile.name.value);
    *code = QZML_SUCCESS;
    return out;
}

// Follows the same rule as toQzmlMpcProf(): a failed id, name or profile list gives the zero
// record, even when earlier members were already converted.
QzmlMpcConfiguration toQzmlMpcConf(const qzmp::MpcConfiguration &configuration, QzmlReturn *code) {
    const auto zero = zeroRecord<QzmlMpcConfiguration>();
    QzmlMpcConfiguration out = zero;
    out.id = QZ_CONSUME_MV(configuration.id, code);
    if (*code != QZML_SUCCESS) return zero;
    if (QZ_RECORD_FAILED(configuration.name, code)) return zero;
    copyName(out.name, configuration.name.value);
    if (QZ_RECORD_FAILED(configuration.profileIds, code)) return zero;
    // The record starts as zeros, so without this fill an unused slot would read as profile id 0.
    // With two ids in the list, slots 0 and 1 hold them and the rest stay -1.
    std::fill(std::begin(out.profileId), std::end(out.profileId), -1);
    const auto &ids = configuration.profileIds.value;
    // Ids beyond the size of the C array are dropped, and the conversion still reports success.
    const size_t n = std::min(ids.size(), std::size(out.profileId));
    for (size_t i = 0; i < n; ++i) out.profileId[i] = static_cast<int32_t>(ids[i]);
    *code = QZML_SUCCESS;
    return out;
}

// Without the MPC feature: the operation's own log line, 4 and a zero value.
#define QZ_REQUIRE_MPC(zero) \
    const auto mpc = deviceObj_->mpcFeat; \
    if (!mpc) { \
        QZ_LOGE << "Feat not supported !"; \
        *code = QZML_ERROR_NOT_SUPPORTED; \
        return zero; \
    }

// Answered from the device's own type, without the MPC feature or a platform call. A device that
// lacks the feature therefore gets false with success, not the "not supported" code.
bool Device::getMpcMode(QzmlReturn *code) {
    *code = QZML_SUCCESS;
    return type_ == qzmp::DEV_TYPE_MPCP || type_ == qzmp::DEV_TYPE_MPCI;
}

void Device::setMpcMode(uint32_t mode, QzmlReturn *code) {
    // The empty argument turns the macro's exit into a plain return, as a void method needs. The
    // macro also declares mpc, which the lambda below captures by reference; the exit comes before
    // withOthersReleased(), so nobody loses access for a change that can't be made.
    QZ_REQUIRE_MPC()
    // A failed change left the GPU as it was: the others get their access back.
    const auto state =
        withOthersReleased([&] { return mpc->setMpcSwitch(static_cast<int>(mode)).state; }, Reopen::OnFailure);
    *code = toQzmlReturn(state);
}

// The same sequence as setMpcMode(): the feature check first, then the change made inside
// withOthersReleased(), then the state mapped to the API code.
void Device::setMpcConfiguration(uint32_t configurationId, QzmlReturn *code) {
    QZ_REQUIRE_MPC()
    const auto state =
        withOthersReleased([&] { return mpc->setMpcConfiguration(configurationId).state; }, Reopen::OnFailure);
    *code = toQzmlReturn(state);
}

uint32_t Device::getMpcInstanceIndex(QzmlReturn *code) {
    // The 0 is also the answer without the feature, so a caller has to look at the code before
    // using the index.
    QZ_REQUIRE_MPC(0u)
    return QZ_CONSUME_MV(mpc->getMpcInstanceId(), code);
}

QzmlMpcProfile Device::getMpcInstanceProfileInfo(QzmlReturn *code) {
    QZ_REQUIRE_MPC(zeroRecord<QzmlMpcProfile>())
    const auto profile = mpc->getMpcProfile();
    // Two levels can fail: the query as a whole, checked here, and each member of its value,
    // checked in the converter. Both end in a zero record with the mapped code.
    if (QZ_RECORD_FAILED(profile, code)) return zeroRecord<QzmlMpcProfile>();
    return toQzmlMpcProf(profile.value, code);
}

QzmlMpcConfiguration Device::getMpcConfiguration(QzmlReturn *code) {
    QZ_REQUIRE_MPC(zeroRecord<QzmlMpcConfiguration>())
    const auto conf = mpc->getMpcConfiguration();
    if (QZ_RECORD_FAILED(conf, code)) return zeroRecord<QzmlMpcConfiguration>();
    return toQzmlMpcConf(conf.value, code);
}

// Hands the name on unchanged; a failed lookup shows in the state of the returned record and is
// mapped like any other failure.
QzmlMpcConfiguration Device::getMpcConfigurationByName(const std::string &name, QzmlReturn *code) {
    QZ_REQUIRE_MPC(zeroRecord<QzmlMpcConfiguration>())
    const auto conf = mpc->getMpcConfigurationByName(name);
    if (QZ_RECORD_FAILED(conf, code)) return zeroRecord<QzmlMpcConfiguration>();
    return toQzmlMpcConf(conf.value, code);
}

namespace {

// Converts in order and stops at the first element that fails.
template <typename Out, typename In, typename Convert>
std::vector<Out> convertList(const std::vector<In> &list, Convert convert, QzmlReturn *code) {
    std::vector<Out> out;
    out.reserve(list.size());
    for (const In &element : list) {
        const Out record = convert(element, code);
        // The code is tested after each element, so a converter has to set success when it
        // finishes, as both MPC converters do. The records made before the failure are returned
        // along with the error: if the second of three fails, the list holds one.
        if (*code != QZML_SUCCESS) return out;
        out.push_back(record);
    }
    *code = QZML_SUCCESS;
    return out;
}

}  // namespace

// An error code can come with an empty list, when the feature or the query failed, or with a
// partial one, when a single profile failed to convert. Only success means that the list is
// complete.
std::vector<QzmlMpcProfile> Device::getSupportedMpcProfiles(QzmlReturn *code) {
    QZ_REQUIRE_MPC({})
    const auto list = mpc->getMpcProfiles();
    if (QZ_RECORD_FAILED(list, code)) return {};
    return convertList<QzmlMpcProfile>(list.value, toQzmlMpcProf, code);
}

std::vector<QzmlMpcConfiguration> Device::getSupportedMpcConfigurations(QzmlReturn *code) {
    QZ_REQUIRE_MPC({})
    const auto list = mpc->getMpcConfigurations();
    // A failed query ends here with an empty list, before any configuration is converted.
    if (QZ_RECORD_FAILED(list, code)) return {};
    return convertList<QzmlMpcConfiguration>(list.value, toQzmlMpcConf, code);
}

}  // namespace qzml
