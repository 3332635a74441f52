// The two programs' command lines: any argument vector through each program's
// own command tree, as its run reads it: which words are flags that no command
// defines (the only places the raw logging options count), the logging options
// scanned there, and the command executed, with its actions over an empty
// temporary root and a management library that never loads.
//
// Input: the argument vector, program name first, its words separated by zero
// bytes (at most 32 words).
//
// Every word gets one mark and the program name none; a log file or format the
// scan takes is the value of a marked word ("--log=x") or the word after one;
// an execution ends with an error that has a text, or none, and a second one
// of the same arguments on the same tree writes and ends alike.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/sorvane-sgpu-manager/app.h"
#include "cmd/sorvane-vgpu-manager/app.h"
#include "gpulib/describe/qzml.h"
#include "internal/logger/leveled.h"
#include "internal/logger/logger.h"
#include "internal/testing/temp_root.h"

namespace {

using qztk::Error;

// A library that is never loaded: describe ends at its start.
class NoLibrary final : public gpulib::qzml::Interface {
public:
    gpulib::qzml::Answer<uint32_t> DeviceGetCount() override { return {0, missing()}; }
    gpulib::qzml::Answer<gpulib::qzml::DevicePtr> DeviceGetHandleByIndex(uint32_t) override {
        return {nullptr, missing()};
    }
    gpulib::qzml::Answer<gpulib::qzml::DevicePtr> DeviceGetHandleByPciSbdf(std::string_view) override {
        return {nullptr, missing()};
    }
    gpulib::qzml::Answer<gpulib::qzml::DevicePtr> DeviceGetHandleByUUID(std::string_view) override {
        return {nullptr, missing()};
    }
    qztk::Result<std::vector<gpulib::qzml::DevicePtr>> GetDevices() override { return missing(); }
    Error Init() override { return missing(); }
    Error Shutdown() override { return {}; }
    gpulib::qzml::Answer<std::string> SystemGetDriverVersion() override { return {{}, missing()}; }
    gpulib::qzml::Answer<std::string> SystemGetQZMLVersion() override { return {{}, missing()}; }
    Error SystemSetMpcConfigurations(const std::vector<uint32_t> &) override { return missing(); }
    Error VisitDevices(const gpulib::qzml::Visitor &) override { return missing(); }

private:
    static Error missing() { return Error::make("library not loaded"); }
};

// One temporary root and run logger for the whole run.
struct Run {
    qztk::testing::TestRun t;
    qztk::logger::Logger logger;
    sgpumgr::Deps deps{[] { return std::make_shared<NoLibrary>(); }};
    Run() {
        auto discard = std::make_shared<qztk::DiscardWriter>();
        logger.leveled = std::make_shared<qztk::logger::LeveledLogger>(discard, discard, t.env.clock);
    }
};

Run &run() {
    static Run r;
    return r;
}

// The marks of the tree and the scan over them, then two executions.
void check(qztk::cli::CommandLine &cli, const std::vector<std::string> &argv) {
    const std::vector<bool> marks = cli.foreignFlags(argv);
    if (marks.size() != argv.size() || (!marks.empty() && marks[0])) std::abort();
    const qztk::logger::LoggerConfig cfg = qztk::logger::parseArgs(argv, marks);
    // A value the scan takes comes from a marked word or the word after one.
    auto fromMarked = [&](const std::string &value) {
        for (size_t i = 0; i < argv.size(); ++i) {
            if (!marks[i]) continue;
            const size_t eq = argv[i].find('=');
            if (eq != std::string::npos && argv[i].substr(eq + 1) == value) return true;
            if (i + 1 < argv.size() && argv[i + 1] == value) return true;
        }
        return false;
    };
    if (!cfg.file.empty() && !fromMarked(cfg.file)) std::abort();
    if (!cfg.format.empty() && !fromMarked(cfg.format)) std::abort();

    Run &r = run();
    const std::vector<std::string> rest(argv.size() > 1 ? argv.begin() + 1 : argv.end(), argv.end());
    std::string outcome[2];
    for (std::string &o : outcome) {
        r.t.out->clear();
        r.t.err->clear();
        const Error e = cli.execute(rest, *r.t.out, *r.t.err);
        if (e && e.text().empty()) std::abort();
        o = e.text() + '\0' + r.t.out->str() + '\0' + r.t.err->str();
    }
    if (outcome[0] != outcome[1]) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    std::vector<std::string> argv;
    for (size_t at = 0; at <= input.size() && argv.size() < 32;) {
        const size_t end = std::min(input.find('\0', at), input.size());
        argv.emplace_back(input.substr(at, end - at));
        at = end + 1;
    }

    Run &r = run();
    {
        sgpumgr::RunContext ctx{r.t.env, r.logger, r.deps};
        qztk::cli::CommandLine cli("sorvane-sgpu-manager", "The QZ sGPU Manager");
        sgpumgr::addCommands(cli, ctx);
        check(cli, argv);
    }
    {
        vgpumgr::RunContext ctx{r.t.env, r.logger};
        qztk::cli::CommandLine cli("sorvane-vgpu-manager", "The QZ vGPU Manager");
        vgpumgr::addCommands(cli, ctx);
        check(cli, argv);
    }
    return 0;
}
