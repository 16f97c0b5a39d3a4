// zoral: the reference payroll host.
#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/cli/commands.h"
#include "app/cli/options.h"
#include "app/cli/prologue.h"
#include "app/db/conninfo.h"
#include "app/user/interrupt.h"
#include "app/user/shell.h"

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
    if (!zoral::app::IsPostgresConnection(value)) continue;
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


// "; did you mean X?" for the valid name nearest to `given`, when one is near enough.
std::string Suggestion(const std::string& given, const std::vector<std::string>& valid) {
  const std::string nearest = zoral::app::Nearest(given, valid);
  return nearest.empty() ? std::string() : "; did you mean " + nearest + "?";
}

// "; did you mean X?" for the option the user most likely meant by `given`. Any one-letter
// option is one letter from any other, so a one-letter one is taken for what it means by
// custom (-n a dry run, -q quiet, -j jobs, -o output, ...) or for the command's only long
// option that starts with its letter, and for nothing else.
std::string OptionMeant(const std::string& given, const std::vector<std::string>& valid,
                        const CLI::App& sub) {
  if (given.size() != 2 || given[1] == '-') return Suggestion(given, valid);
  static const std::pair<char, const char*> kCustom[] = {
      {'n', "--dry-run"}, {'q', "--quiet"}, {'j', "--jobs"},   {'o', "--output"},
      {'f', "--format"},  {'w', "--wait"},  {'p', "--period"}, {'d', "--db"},
      {'l', "--loan"},    {'e', "--employee"}, {'t', "--trace"}, {'m', "--module"}};
  for (const auto& [letter, meant] : kCustom) {
    if (given[1] == letter && sub.get_option_no_throw(meant) != nullptr) {
      return std::string("; did you mean ") + meant + "?";
    }
  }
  std::string only;
  int starting = 0;
  for (const std::string& v : valid) {
    if (v.size() > 3 && v[0] == '-' && v[1] == '-' && v[2] == given[1]) {
      only = v;
      ++starting;
    }
  }
  return starting == 1 ? "; did you mean " + only + "?" : std::string();
}

bool LooksLikeNumber(const std::string& s) {
  return s.size() > 1 && s[0] == '-' && (std::isdigit(static_cast<unsigned char>(s[1])) || s[1] == '.');
}

// What was misspelt when parsing failed: a command that does not exist, or an option its
// command does not have. nullopt when the failure is of another kind.
std::optional<std::string> Misspelt(CLI::App& app, int argc, char* const* argv) {
  std::vector<std::string> commands;
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
    commands.push_back(sub->get_name());
  }
  std::string list;
  for (const std::string& c : commands) list += (list.empty() ? "" : ", ") + c;
  int at = 1;
  while (at < argc && argv[at][0] == '-') ++at;  // the command's own flags: --help, --version
  if (at >= argc) {
    if (at > 1) return std::nullopt;
    return "name a command: " + list + " (" + zoral::app::CommandName() + " --help says what each does)";
  }
  const std::string name = argv[at];
  CLI::App* sub = nullptr;
  for (CLI::App* s : app.get_subcommands([](const CLI::App*) { return true; })) {
    if (s->get_name() == name) sub = s;
  }
  if (sub == nullptr) {
    std::vector<std::string> quoted;
    for (const std::string& c : commands) quoted.push_back("\"" + c + "\"");
    const std::string nearest = Suggestion("\"" + name + "\"", quoted);
    return "\"" + name + "\" is not a command" + (nearest.empty() ? "." : nearest) +
           " The commands: " + list + ".";
  }
  std::vector<std::string> options;
  for (const CLI::Option* o : sub->get_options()) {
    for (const std::string& l : o->get_lnames()) options.push_back("--" + l);
    for (const std::string& s : o->get_snames()) options.push_back("-" + s);
  }
  for (int i = at + 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") break;
    if (arg.size() < 2 || arg[0] != '-' || LooksLikeNumber(arg)) continue;
    // "--name=value", "-ovalue": the option's name alone.
    const std::string option = arg[1] == '-' ? arg.substr(0, arg.find('=')) : arg.substr(0, 2);
    if (sub->get_option_no_throw(option) != nullptr) continue;
    return name + " has no option " + option + OptionMeant(option, options, *sub) + " (" +
           zoral::app::CommandName() + " " + name + " --help lists its options)";
  }
  return std::nullopt;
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
  SetCommandName(copies.empty() ? "zoral" : copies[0]);
  // An interrupted command says so instead of the error its interruption caused.
  auto failed = [&](const std::string& message, int code) {
    if (interrupt::Requested()) interrupt::Finish();
    if (!message.empty()) std::cerr << "zoral: " << zoral::app::ShownLines(Scrubbed(message, secrets)) << "\n";
    return code;
  };

  CLI::App app{"zoral: liquidates the employee loans of a payroll period"};
  app.set_version_flag("--version", std::string("zoral ") + ZORAL_VERSION);
  app.footer(kExitCodesHelp);
  app.require_subcommand(1);
  // The command's own options are flags: the first argument that is not one names the
  // subcommand, the only one whose options need building (none when there is no such argument:
  // --version, --help).
  std::string named;
  for (std::size_t i = 1; i < copies.size(); ++i) {
    if (copies[i].starts_with("-")) continue;
    named = copies[i];
    break;
  }
  BuildWholeOnly(named);
  AddInitCommand(app);
  AddDemoCommand(app);
  AddRunCommand(app);
  AddEvalCommand(app);
  AddCaseCommand(app);
  AddExplainCommand(app);
  AddReportCommand(app);
  AddRunsCommand(app);
  AddUndoCommand(app);
  AddCloseCommand(app);
  AddReopenCommand(app);
  AddProjectCommand(app);
  AddUpgradeCommand(app);
  // What the parser says about the arguments may quote them.
  auto exit_with = [&](const CLI::Error& e) {
    std::ostringstream out, err;
    const int code = app.exit(e, out, err);
    std::cout << Scrubbed(out.str(), secrets);
    std::cerr << Scrubbed(err.str(), secrets);
    return code;
  };
  // Whatever a command printed reaches standard output, or the command says it did not: a
  // command that prints what it read (a listing, an account, a document) and cannot write it
  // has failed. The commands that change the payroll have said so already, naming the work
  // that was done (ConfirmDone).
  auto finished = [&](int code) {
    const std::optional<std::string> failure = StdoutFailure();
    if (!failure || code != kExitOk) return code;
    return failed("cannot write to standard output" + *failure, kExitStorage);
  };
  try {
    app.parse(argc, args.data());
  } catch (const CLI::CallForHelp& e) {
    return finished(exit_with(e));
  } catch (const CLI::CallForAllHelp& e) {
    return finished(exit_with(e));
  } catch (const CLI::CallForVersion& e) {
    return finished(exit_with(e));
  } catch (const CLI::ParseError& e) {
    if (std::optional<std::string> misspelt = Misspelt(app, argc, args.data())) {
      return failed(*misspelt, kExitUsage);
    }
    // An argument left out or a value refused is said as the command's other mistakes are,
    // with where to look.
    std::string command = CommandName();
    for (const CLI::App* sub : app.get_subcommands()) command += " " + sub->get_name();
    return failed(std::string(e.what()) + " (" + command + " --help lists its options)", kExitUsage);
  } catch (const std::exception& e) {
    return failed(e.what(), ExitCodeOf(e));
  }
  return finished(kExitOk);
}
