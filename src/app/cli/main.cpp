// zoral: the reference payroll host.
#include <iostream>

#include "app/cli/commands.h"

int main(int argc, char** argv) {
  using namespace zoral::app;
  CLI::App app{"zoral: liquidates the employee loans of a payroll period"};
  app.set_version_flag("--version", std::string("zoral ") + ZORAL_VERSION);
  app.footer(kExitCodesHelp);
  app.require_subcommand(1);
  AddInitCommand(app);
  AddDemoCommand(app);
  AddRunCommand(app);
  AddEvalCommand(app);
  AddCaseCommand(app);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return kExitUsage;
  } catch (const ExitError& e) {
    if (*e.what() != '\0') std::cerr << "zoral: " << e.what() << "\n";
    return e.code();
  } catch (const std::exception& e) {
    std::cerr << "zoral: " << e.what() << "\n";
    return kExitStorage;
  }
  return kExitOk;
}
