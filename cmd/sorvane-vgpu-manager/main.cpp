#include "cmd/sorvane-vgpu-manager/app.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  qztk::Environment env = qztk::Environment::fromProcess();
  return vgpumgr::entry(args, env);
}
