// How the bodies of the C functions write what they answer: the outputs that
// are cleared before the query and written whatever the code, and the lists
// copied into the caller's arrays.
#pragma once

#include <cstring>
#include <vector>

#include "include/qzml.h"
#include "src/handles.h"

namespace qzml {

// A number or record of the object behind a handle, cleared before the query
// and written whatever the code.
template <typename Handle, typename Out, typename Query>
QzmlReturn alwaysWritten(Handle *handle, Out *out, Query query) {
    if (handle == nullptr || out == nullptr) return QZML_ERROR_INVALID_ARGUMENT;
    auto object = resolve(handle);
    if (!object) return object.code;
    std::memset(out, 0, sizeof *out);
    QzmlReturn code = QZML_SUCCESS;
    *out = static_cast<Out>(query(*object, &code));
    return code;
}

// A list into the caller's `count` records: 6 with the array untouched when
// it is too small, else the whole array cleared and the list copied to its
// front.
template <typename Record>
QzmlReturn copyToFront(const std::vector<Record> &list, unsigned int count, Record *out) {
    if (count < list.size()) return QZML_ERROR_INSUFFICIENT_SIZE;
    std::memset(out, 0, sizeof(Record) * count);
    if (!list.empty()) std::memcpy(out, list.data(), sizeof(Record) * list.size());
    return QZML_SUCCESS;
}

// Count-then-fill: the object's list, asked once, into the caller's `count`
// records as copyToFront puts it; the query's code when it fails.
template <typename Handle, typename Record, typename Query>
QzmlReturn fillList(Handle *handle, unsigned int count, Record *out, Query query) {
    if (handle == nullptr || out == nullptr) return QZML_ERROR_INVALID_ARGUMENT;
    auto object = resolve(handle);
    if (!object) return object.code;
    QzmlReturn code = QZML_SUCCESS;
    const std::vector<Record> list = query(*object, &code);
    if (code != QZML_SUCCESS) return code;
    return copyToFront(list, count, out);
}

}  // namespace qzml
