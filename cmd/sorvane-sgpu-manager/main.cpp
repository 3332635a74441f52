/*
 * Passes the process's arguments and environment to sgpumgr::entry, whose result becomes the exit
 * status.
 */
#include "cmd/sorvane-sgpu-manager/app.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  qztk::Environment env = qztk::Environment::fromProcess();
  return sgpumgr::entry(args, env);
}
