#include "cmd/sorvane-vgpu-manager/app.h"
#include "internal/base/guard.h"

int main(int argc, char** argv) {
  // entry() reports its own exceptions; this covers the set-up around it.
  qztk::FdWriter err(2, "/dev/stderr");
  return qztk::guarded(err, [&] {
    std::vector<std::string> args(argv, argv + argc);
    qztk::Environment env = qztk::Environment::fromProcess();
    return vgpumgr::entry(args, env);
  });
}
