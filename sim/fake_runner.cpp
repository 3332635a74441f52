/*
 * Plays back scripted program output: start looks up the exact argument vector and opens a stream
 * over its own copy of the answer, and finish closes that stream. A start is recorded even when it
 * has no answer. One mutex guards answers, records and open streams; commandLines takes its
 * snapshot through calls and must not lock it itself.
 */
#include "sim/fake_runner.h"

namespace qzsim {

void FakeRunner::answer(const std::vector<std::string> &argv, std::string output) {
    std::lock_guard<std::mutex> lock(mutex_);
    answers_[argv] = std::move(output);
}

void FakeRunner::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    answers_.clear();
    calls_.clear();
}

std::vector<FakeRunner::Call> FakeRunner::calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_.toVector();
}

std::vector<std::string> FakeRunner::commandLines() const {
    std::vector<std::string> out;
    for (const auto &c : calls()) {
        std::string line;
        for (const auto &a : c.argv) line += (line.empty() ? "" : " ") + a;
        out.push_back(line);
    }
    return out;
}

FILE *FakeRunner::start(const std::string &program, const std::vector<std::string> &argv) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push({program, argv});
    auto it = answers_.find(argv);
    if (it == answers_.end()) return nullptr;
    auto text = std::make_unique<std::string>(it->second);
    // POSIX lets fmemopen refuse a size of zero, so an empty answer reads from /dev/null.
    FILE *f = text->empty() ? std::fopen("/dev/null", "re") : fmemopen(text->data(), text->size(), "r");
    if (f != nullptr) open_[f] = std::move(text);
    return f;
}

int FakeRunner::finish(FILE *out) {
    if (out == nullptr) return -1;
    // Outlives the fclose below, because the stream reads straight from this buffer.
    std::unique_ptr<std::string> keep;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = open_.find(out);
        if (it != open_.end()) {
            keep = std::move(it->second);
            open_.erase(it);
        }
    }
    std::fclose(out);
    return 0;
}

}  // namespace qzsim
