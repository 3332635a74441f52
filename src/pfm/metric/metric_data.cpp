// The metric parser's data side: counter points from the cells' dumps, and the series of
// metric values computed from them.
#include <algorithm>
#include <exception>
#include <new>
#include <set>
#include <utility>
#include <vector>

#include "src/pfm/metric/metric_parser.h"

namespace pfm {

namespace {

// Reads a little-endian word byte by byte, so the offset needs no alignment and the host's byte
// order does not matter: bytes 01 02 00 00 give 513.
uint32_t metricWordAt(const char *bytes, size_t offset) {
    const auto *p = reinterpret_cast<const unsigned char *>(bytes) + offset;
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Bit-sliced counter value summed in 64 bits, shift counts modulo 64.
uint64_t sliceSum64(const char *sample, const PerfCounterDesc &desc) {
    uint64_t value = 0;
    for (uint32_t k = 0; k < desc.wordCount; ++k) {
        // Word k weighs 2^k, so the words 3, 1, 2 give 3 + 2 + 8 = 13. The modulo keeps the shift
        // below 64, since a wider shift would be undefined.
        value += uint64_t{metricWordAt(sample, (size_t{desc.firstWord} + k) * 4)} << (k % 64);
    }
    return value;
}

// Packs one byte per number: core 1, wrapper 2, instance 3 give 0x010203. Each number must fit in
// 8 bits, or two cells would share a key. The per-metric average over cores reads the core back
// from bits 16 to 23.
uint32_t cellKey(uint32_t core, uint32_t wrapper, uint32_t instance) {
    return (core & 0xFF) << 16 | (wrapper & 0xFF) << 8 | (instance & 0xFF);
}

}  // namespace

// The group parameter is ignored, because a cell's series are stored by counter id alone. An
// unknown cell or id yields the shared empty list, so the returned reference is valid either way.
const MetricParser::PointList &MetricParser::getCounterPointList(uint32_t core, uint32_t wrapper, uint32_t instance,
                                                                 uint32_t, uint32_t counterId) {
    static const PointList empty;
    auto it = counterPoints.find(cellKey(core, wrapper, instance));
    if (it == counterPoints.end() || counterId >= it->second.size()) {
        return empty;
    }
    return it->second[counterId];
}

// Takes the mean point by point, with the times of the first list: values 4 and 6 at one position
// give 5. The first list also sets the length, so longer lists are cut to it and a shorter one
// makes the whole result empty. Running totals are not averaged but set to 0.
MetricParser::PointList MetricParser::getAverageOfCounterPointList(const std::vector<PointList> &lists) {
    if (lists.empty()) {
        return {};
    }
    const size_t m = lists.front().size();
    for (const PointList &list : lists) {
        if (list.size() < m) {
            return {};  // the lists do not line up
        }
    }
    const double n = static_cast<double>(lists.size());
    PointList out;
    out.reserve(m);
    for (size_t i = 0; i < m; ++i) {
        double sum = 0.0;
        for (const PointList &list : lists) {
            sum += list[i].value;
        }
        out.push_back(CounterPoint{lists.front()[i].start, lists.front()[i].end, sum / n, 0.0});
    }
    return out;
}

// The result is true exactly when the number of samples merged equals the expected count,
// so the one-argument form is true only for a dump without samples, and a strict call with
// an expected count never is. The data is merged whenever the checks before it pass; no
// caller inside the library acts on the result.
bool MetricParser::addMetricData(const MetricSourceData &source, uint32_t expectedSamples, bool strict) {
    if (!bufferParser) {
        return false;
    }
    const uint32_t type = bufferParser->getEnclosureType(source.cell.wrapper, source.cell.instance);
    const uint32_t stride = bufferParser->getCounterStrideBytes(type);
    const std::vector<PerfCounterDesc> &counters = bufferParser->getCounters(source.cell);
    if (counters.empty()) {
        return false;
    }
    // A cell without a sample layout cannot be cut into samples.
    if (stride == 0 || source.dataBytes % stride != 0) {
        return false;
    }
    // The check above makes this division exact: 4096 bytes at a stride of 128 are 32 samples.
    const auto count = static_cast<uint32_t>(source.dataBytes / stride);
    if (strict && expectedSamples != 0 && expectedSamples <= count) {
        return false;
    }
    return addMetricDataInternal(AddMetricDataIn{&source, &counters, count, expectedSamples, stride}) ==
           expectedSamples;
}

bool MetricParser::addMetricData(const MetricSourceData &source) { return addMetricData(source, 0, false); }

// Cuts a dump into samples, turns them into one series per counter and stores the series under the
// cell's key. The return value is the number of samples read, even when the cell already had all
// of these counters and nothing new was kept.
uint32_t MetricParser::addMetricDataInternal(const AddMetricDataIn &in) {
    if (!bufferParser) {
        return 0;
    }
    const PfmInstanceCell &cell = in.source->cell;
    // One slot per counter id, so an id is also an index. Counters absent from this dump keep an
    // empty slot, which the merge below relies on.
    std::vector<PointList> series(bufferParser->counterCount());
    if (in.expectedSamples != 0) {
        for (PointList &s : series) {
            s.reserve(in.expectedSamples);
        }
    }
    const char *bytes = in.source->bytes();
    const bool fillD2d = bufferParser->needFillD2dClock(cell.wrapper);
    for (uint32_t i = 0; i < in.sampleCount; ++i) {
        const char *sample = bytes + size_t{i} * in.strideBytes;
        // The last word of a sample holds its length in cycles, so the stride must be at least 4.
        uint32_t cycles = metricWordAt(sample, in.strideBytes - 4);
        if (fillD2d) {
            // The length is computed here and stored in the points, so the frequencies have to be
            // set before the dumps are added; a later change does not reach points already stored.
            cycles = bufferParser->getD2dDeltaClock(freqGroup.d2dFreq, samplePeriod);
        }
        const double length = unifyCycles ? toUnifiedGpuCycle(cell.wrapper, cycles) : static_cast<double>(cycles);
        for (const PerfCounterDesc &desc : *in.counters) {
            if (desc.counterId >= series.size()) {
                continue;  // the chip's descriptors stay below its counter count
            }
            PointList &s = series[desc.counterId];
            // Samples are laid end to end from 0: lengths 100 and 120 give the spans 0 to 100 and
            // 100 to 220.
            const double start = s.empty() ? 0.0 : s.back().end;
            s.push_back(CounterPoint{start, start + length, static_cast<double>(sliceSum64(sample, desc)), 0.0});
        }
    }
    // Each counter's series of a cell comes from the first dump that held the counter.
    auto [it, inserted] = counterPoints.try_emplace(cellKey(cell.core, cell.wrapper, cell.instance));
    if (inserted) {
        it->second = std::move(series);
    } else {
        std::vector<PointList> &stored = it->second;
        // A later dump of the same cell fills only the slots that are still empty. Its points are
        // never appended to a stored series, as each dump's times start at 0 again.
        for (size_t j = 0; j < stored.size() && j < series.size(); ++j) {
            if (stored[j].empty() && !series[j].empty()) {
                stored[j] = std::move(series[j]);
            }
        }
    }
    return in.sampleCount;
}

// Runs after the last dump has been added: it first pads the shorter series to the longest one,
// then forms the running totals. Series added afterwards have neither until it runs again. A
// repeat without new data changes nothing, since the totals are rebuilt from the values.
void MetricParser::finishAddMetricData() {
    size_t longest = 0;
    for (const auto &entry : counterPoints) {
        for (const PointList &s : entry.second) {
            longest = std::max(longest, s.size());
        }
    }
    const uint32_t period = samplePeriod;
    for (auto &entry : counterPoints) {
        for (PointList &s : entry.second) {
            // Empty series stay empty, because getMetricEventRow takes emptiness as the sign that
            // a region has no data.
            if (s.empty() || s.size() >= longest) {
                continue;
            }
            // Read before the loop, since each push_back changes what s.back() returns. With a
            // last end of 1000 and a period of 256, the added points start at 1000, 1256 and 1512,
            // all with value 0.
            const double lastEnd = s.back().end;
            const size_t missing = longest - s.size();
            for (size_t k = 0; k < missing; ++k) {
                const double start = lastEnd + static_cast<double>(static_cast<uint32_t>(period * k));
                s.push_back(CounterPoint{start, start + period, 0.0, 0.0});
            }
        }
    }
    if (!arrays || arrays->accCounterList().empty()) {
        return;
    }
    // Without a buffer parser the count is 0, and no totals are formed.
    const uint32_t n = bufferParser ? bufferParser->counterCount() : 0;
    std::vector<bool> accumulated(n, false);
    for (uint32_t id : arrays->accCounterList()) {
        if (id < n) {
            accumulated[id] = true;
        }
    }
    for (auto &entry : counterPoints) {
        for (size_t j = 0; j < entry.second.size() && j < n; ++j) {
            PointList &s = entry.second[j];
            if (!accumulated[j] || s.empty()) {
                continue;
            }
            // Values 5, 3, 4 give the totals 5, 8, 12. Padded points have value 0 and so carry the
            // last total forward, which is why padding comes first.
            s[0].accumulated = s[0].value;
            for (size_t t = 1; t < s.size(); ++t) {
                s[t].accumulated = s[t - 1].accumulated + s[t].value;
            }
        }
    }
}

// Computes one metric for one core. It gathers the series of every input counter, evaluates the
// formula at each time point once per instance, and then sums or averages the instances. A row
// without events means that the metric could not be computed.
MetricEventRow MetricParser::getMetricEventRow(uint32_t core, uint16_t category, uint16_t type) {
    const MetricEventRow empty;
    const PfmMetric metric = getMetric(category, type);
    // A metric without a formula cannot be computed either.
    if (metric.type == 0xFFFF || metric.counterIds.empty() || metric.formula == nullptr) {
        return empty;
    }
    // The instances of every counter: the series of the first region that has data.
    std::vector<std::vector<const PointList *>> instances;
    instances.reserve(metric.counterIds.size());
    for (uint32_t counterId : metric.counterIds) {
        std::vector<const PointList *> found;
        for (const PerfCounterRegion &region : getCounterRegions(counterId)) {
            for (const PfmCounterConfig &config : getCounterConfigsByRegion(region)) {
                const PointList &s =
                    getCounterPointList(core, config.wrapper, config.instance, config.group, counterId);
                if (!s.empty()) {
                    // The pointers lead into counterPoints, which must not change until the row is
                    // finished.
                    found.push_back(&s);
                }
            }
            if (!found.empty()) {
                break;
            }
        }
        // One input without data is enough to drop the metric, as the formulas need all their
        // values.
        if (found.empty()) {
            return empty;
        }
        instances.push_back(std::move(found));
    }
    // The first instance of the first counter supplies the times and the number of points for the
    // whole row.
    const PointList &first = *instances.front().front();
    const size_t instanceCount = instances.front().size();
    // Instances are matched by position: every counter needs as many as the first.
    for (const auto &counter : instances) {
        // Instances beyond the first counter's number are left unused.
        if (counter.size() < instanceCount) {
            return empty;
        }
    }
    MetricEventRow row;
    row.events.reserve(first.size());
    CalcInput input{};
    input.formulaArg = metric.formulaArg;
    input.values.resize(metric.counterIds.size());
    for (size_t t = 0; t < first.size(); ++t) {
        const CounterPoint &p = first[t];
        input.start = static_cast<uint64_t>(p.start);
        input.end = static_cast<uint64_t>(p.end);
        double sum = 0.0;
        for (size_t k = 0; k < instanceCount; ++k) {
            for (size_t c = 0; c < instances.size(); ++c) {
                // Every series must be at least as long as the first, which holds once
                // finishAddMetricData has padded them; at() throws otherwise, and this line is
                // outside the try block.
                const CounterPoint &point = instances[c][k]->at(t);
                input.values[c] = CalcInput::ValueGroup{point.value, point.accumulated};
            }
            double v = 0.0;
            try {
                v = metric.formula(input);
            } catch (const std::bad_alloc &) {
                throw;  // memory running out is no value of the formula
            } catch (const std::exception &) {
                // A formula that fails, for instance on a zero divisor, counts as 0 and still
                // takes part in the average.
                v = 0.0;
            }
            sum += v;
        }
        // Instance values 2 and 4 give 6 when summed and 3 when averaged. The count is at least 1,
        // because counters without data have already returned.
        if (!metric.sumOverInstances) {
            sum = sum / static_cast<double>(instanceCount);
        }
        row.events.push_back(MetricEvent{p.start, p.end, sum});
    }
    row.category = category;
    row.type = type;
    row.name = metric.name ? metric.name : "";
    row.description = metric.description ? metric.description : "";
    row.unit = metric.unit ? metric.unit : "";
    row.extra[0] = metric.extra[0];
    row.extra[1] = metric.extra[1];
    return row;
}

// Averages the metric over the cores that have data; a core with an empty row is left out rather
// than counted as 0.
MetricEventRow MetricParser::getMetricEventRow(uint16_t category, uint16_t type) {
    std::set<uint32_t> cores;
    for (const auto &entry : counterPoints) {
        cores.insert((entry.first >> 16) & 0xFF);
    }
    std::vector<MetricEventRow> rows;
    for (uint32_t core : cores) {
        MetricEventRow row = getMetricEventRow(core, category, type);
        if (!row.events.empty()) {
            rows.push_back(std::move(row));
        }
    }
    return getAverageOfEventRows(rows);
}

std::vector<MetricEventRow> MetricParser::getMetricEventRows(uint16_t category) {
    std::vector<MetricEventRow> out;
    const uint16_t types = arrays ? arrays->getMaxMetricType(category) : 0;
    for (uint32_t type = 0; type < types; ++type) {
        MetricEventRow row = getMetricEventRow(category, static_cast<uint16_t>(type));
        // Metrics without data are skipped, so a position in the result is not the type; read the
        // type from the row.
        if (!row.events.empty()) {
            out.push_back(std::move(row));
        }
    }
    return out;
}

std::vector<MetricEventRow> MetricParser::getAllMetricEventRows() {
    std::vector<MetricEventRow> out;
    // Only the number of categories is used, which relies on their ids running from 0 without
    // gaps.
    const size_t categories = getMetricCategries().size();
    for (size_t id = 0; id < categories; ++id) {
        std::vector<MetricEventRow> rows = getMetricEventRows(static_cast<uint16_t>(id));
        out.insert(out.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    }
    return out;
}

// Averages rows event by event, taking times and labels from the first row. No rows, or a row
// shorter than the first, gives an empty row.
MetricEventRow MetricParser::getAverageOfEventRows(std::vector<MetricEventRow> &rows) const {
    MetricEventRow out;
    if (rows.empty()) {
        return out;
    }
    const MetricEventRow &first = rows.front();
    const size_t events = first.events.size();
    for (const MetricEventRow &row : rows) {
        if (row.events.size() < events) {
            return out;  // the rows do not line up
        }
    }
    const double r = static_cast<double>(rows.size());
    out.events.reserve(events);
    for (size_t e = 0; e < events; ++e) {
        double value = 0.0;
        for (const MetricEventRow &row : rows) {
            // Each value is divided before it is added: 3 and 5 from two rows give 1.5 + 2.5 = 4.
            value += row.events[e].value / r;
        }
        out.events.push_back(MetricEvent{first.events[e].start, first.events[e].end, value});
    }
    out.category = first.category;
    out.type = first.type;
    out.name = first.name;
    out.description = first.description;
    out.unit = first.unit;
    out.extra[0] = first.extra[0];
    out.extra[1] = first.extra[1];
    return out;
}

}  // namespace pfm
