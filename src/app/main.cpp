// zoral: the reference payroll host.
#include <CLI/CLI.hpp>

// The policy of at most one subcommand lets the program run with none; CLI11_PARSE itself returns
// for help, version and parse errors.
int main(int argc, char** argv) {
  CLI::App app{"zoral: liquidates employee loans of a payroll period"};
  app.set_version_flag("--version", std::string("zoral ") + ZORAL_VERSION);
  app.require_subcommand(0, 1);
  CLI11_PARSE(app, argc, argv);
  return 0;
}
