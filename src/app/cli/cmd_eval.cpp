// zoral eval CASE.json: runs the policy once on a one-loan case file and prints what the run
// left behind (entries, the loan buffer, trace lines, calls) as one JSON document.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

#include "case/case_file.h"
#include "case/case_run.h"
#include "app/cli/commands.h"
#include "app/cli/options.h"
#include "app/cli/prologue.h"
#include "case/runtime.h"

namespace zoral::app {
namespace {

struct EvalOptions {
  std::string case_path;
  std::string module_path;
};

}  // namespace

std::string ReadCaseFile(const std::string& path) {
  const bool from_stdin = path == "-";
  const std::string name = from_stdin ? std::string("standard input") : path;
  int fd = from_stdin ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    throw ExitError(kExitStorage, "cannot open the case file " + name + ": " + std::strerror(errno));
  }
  std::string bytes;
  char buf[65536];
  int error = 0;
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      bytes.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      error = errno;
      break;
    }
  }
  if (!from_stdin) ::close(fd);
  if (error != 0) {
    throw ExitError(kExitStorage, "cannot read the case file " + name + ": " + std::strerror(error));
  }
  return bytes;
}

namespace {

void RunEval(const EvalOptions& options) {
  std::string bytes = ReadCaseFile(options.case_path);
  casefile::Case c;
  try {
    c = casefile::ParseCaseText(bytes);
  } catch (const casefile::CaseError& e) {
    throw ExitError(kExitInvalidData, e.what());
  }
  std::unique_ptr<casefile::PolicyModule> module = LoadModule(options.module_path);
  // The case's own ledger holds the rows as given; should its selection still fail, the run
  // goes on as for an empty ledger and the message and statement are shown here.
  casefile::CaseResult result =
      casefile::RunCase(c, *module, casefile::CaseOptions{.go_on = true, .calls_json = false});
  for (const std::string& message : result.stop_messages) {
    std::cerr << "zoral: ledger selection failed: " << message << "\n";
  }
  if (result.clipboard) std::cerr << "zoral: statement: " << *result.clipboard << "\n";

  std::string out = casefile::ResultDocument(result);
  PrintDocument(out, "cannot write the result to standard output");
}

}  // namespace

void AddEvalCommand(CLI::App& app) {
  auto options = std::make_shared<EvalOptions>();
  CLI::App* eval = app.add_subcommand(
      "eval", "Run one loan from a case file and print the result document");
  if (!BuiltWhole(*eval)) return;
  eval->add_option("CASE", options->case_path, "The case file, or - for standard input")
      ->required();
  AddModuleOption(*eval, options->module_path,
                  "The policy module to load (default: libzoral.so next to the command)");
  eval->footer(std::string(
      "The case file is one JSON document holding the loan MSP, the concept parameters CMP, "
      "the period CPR, the payroll type TNM, the ledger rows LIB, the balances SLD, the "
      "settings VSV and the concept variables VCG. The result document holds the entries "
      "appended to the output queue, the loan buffer MSP as the run left it, the trace lines "
      "and every call of the payroll services and of the ledger selection. An invalid case "
      "file prints a message naming the buffer, the row or key and the field, exits with 3 "
      "and prints no document.\n\n") + kExitCodesHelp);
  eval->callback([options]() { RunEval(*options); });
}

}  // namespace zoral::app
