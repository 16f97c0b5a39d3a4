// zoral: the reference payroll host.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "app/cli/commands.h"
#include "app/db/postgres/payroll_pg.h"

namespace {

// A password given in a connection string on the command line is in the process's arguments,
// which every user of the machine can read while the command runs: it is blanked there at once
// (the command works on its own copies), and the user is told once where it belongs instead.
// Returns the passwords found, so that no message shows them either.
std::vector<std::string> BlankPasswords(int argc, char** argv) {
  std::vector<std::string> secrets;
  bool any = false;
  for (int i = 1; i < argc; ++i) {
    char* value = argv[i];
    if (std::strncmp(value, "--db=", 5) == 0) value += 5;
    std::vector<std::string> found = zoral::app::PasswordsOf(value);
    if (!zoral::app::BlankPassword(value)) continue;
    any = true;
    secrets.insert(secrets.end(), found.begin(), found.end());
  }
  if (any) {
    std::fputs("zoral: warning: a password on the command line can be seen by other users of "
               "this machine while the command runs; give it in PGPASSWORD or in the password "
               "file (~/.pgpass, or the file PGPASSFILE names) instead\n",
               stderr);
  }
  return secrets;
}

std::string Scrubbed(std::string text, const std::vector<std::string>& secrets) {
  for (const std::string& s : secrets) {
    if (s.empty()) continue;
    for (std::size_t at = text.find(s); at != std::string::npos; at = text.find(s, at + 3)) {
      text.replace(at, s.size(), "***");
    }
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zoral::app;
  // Output to a reader that went away fails as a write (and is reported with the exit code
  // that tells whether the period was posted) instead of killing the command midway.
  std::signal(SIGPIPE, SIG_IGN);
  // The parser reads copies of the arguments, made before any is blanked.
  std::vector<std::string> copies(argv, argv + argc);
  std::vector<char*> args;
  for (std::string& a : copies) args.push_back(a.data());
  args.push_back(nullptr);
  const std::vector<std::string> secrets = BlankPasswords(argc, argv);

  CLI::App app{"zoral: liquidates the employee loans of a payroll period"};
  app.set_version_flag("--version", std::string("zoral ") + ZORAL_VERSION);
  app.footer(kExitCodesHelp);
  app.require_subcommand(1);
  AddInitCommand(app);
  AddDemoCommand(app);
  AddRunCommand(app);
  AddEvalCommand(app);
  AddCaseCommand(app);
  // What the parser says about the arguments may quote them.
  auto exit_with = [&](const CLI::Error& e) {
    std::ostringstream out, err;
    const int code = app.exit(e, out, err);
    std::cout << Scrubbed(out.str(), secrets);
    std::cerr << Scrubbed(err.str(), secrets);
    return code;
  };
  try {
    app.parse(argc, args.data());
  } catch (const CLI::CallForHelp& e) {
    return exit_with(e);
  } catch (const CLI::CallForAllHelp& e) {
    return exit_with(e);
  } catch (const CLI::CallForVersion& e) {
    return exit_with(e);
  } catch (const CLI::ParseError& e) {
    exit_with(e);
    return kExitUsage;
  } catch (const ExitError& e) {
    if (*e.what() != '\0') std::cerr << "zoral: " << Scrubbed(e.what(), secrets) << "\n";
    return e.code();
  } catch (const std::exception& e) {
    std::cerr << "zoral: " << Scrubbed(e.what(), secrets) << "\n";
    return kExitStorage;
  }
  return kExitOk;
}
