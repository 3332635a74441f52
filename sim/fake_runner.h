// A program runner that answers from a script and records every start.
#pragma once

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/cml/linux/host.h"
#include "sim/bounded_log.h"

namespace qzsim {

class FakeRunner final : public qzmp::linux_::ProgramRunner {
public:
    struct Call {
        std::string program;
        std::vector<std::string> argv;
    };

    // The output of a program started with exactly `argv`.  A start with an argv
    // that has no answer fails, as a program that is not installed.
    void answer(const std::vector<std::string> &argv, std::string output);
    void clear();

    // The newest starts (at most the log's capacity), in order.
    std::vector<Call> calls() const;
    // The argument vectors of the recorded starts, each joined with blanks.
    std::vector<std::string> commandLines() const;

    FILE *start(const std::string &program, const std::vector<std::string> &argv) override;
    int finish(FILE *out) override;

private:
    mutable std::mutex mutex_;
    std::map<std::vector<std::string>, std::string> answers_;
    BoundedLog<Call> calls_;
    std::map<FILE *, std::unique_ptr<std::string>> open_;
};

}  // namespace qzsim
