// The platform of a run: the stop message of a failed ledger selection, answered by the
// option or by the user on the terminal, and the statement shown to copy.
#pragma once

#include <unistd.h>

#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "app/run/loan_result.h"
#include "app/run/progress.h"
#include "app/user/interrupt.h"
#include "host/host.h"
#include "core/text.h"

namespace zoral::app::run {

// The stop message of a failed ledger selection and the "clipboard" for its statement.
class RunPlatform final : public host::Platform {
 public:
  explicit RunPlatform(Shared& shared) : shared_(shared) {}

  void StartLoan(const std::string* loan, std::vector<std::string>* notes) {
    loan_ = loan;
    notes_ = notes;
    ended_ = false;
  }
  bool ended() const { return ended_; }

  bool StopMessage(std::string_view text) override {
    std::string line = "zoral: ledger selection of loan " + Quote(*loan_) + " failed: ";
    line += text;
    LedgerErrorChoice choice = shared_.choice.load();
    shown_ = choice == LedgerErrorChoice::Ask;
    if (!shown_) {
      // Decided by the option: the writer prints the message in loan order.
      notes_->push_back(std::move(line));
      if (choice == LedgerErrorChoice::Stop) ended_ = true;
      return !ended_;
    }
    std::lock_guard lock(stderr_mutex);
    ClearProgressLocked();
    std::fprintf(stderr, "%s\n", line.c_str());
    // Another loan's answer may have settled it meanwhile.
    choice = shared_.choice.load();
    if (choice == LedgerErrorChoice::Continue) return true;
    if (shared_.stopping) {
      ended_ = true;
      return false;
    }
    for (;;) {
      std::fputs("End the run (nothing is posted), go on, or go on at every such message? "
                 "[e/g/a] ",
                 stderr);
      std::fflush(stderr);
      std::string answer;
      if (!interrupt::ReadLine(STDIN_FILENO, answer)) {
        ended_ = true;
        return false;
      }
      answer = text::TrimUpper(answer);
      if (answer == "E" || answer == "END") {
        ended_ = true;
        return false;
      }
      if (answer == "G" || answer == "GO" || answer == "GO ON") return true;
      if (answer == "A" || answer == "ALL") {
        shared_.choice = LedgerErrorChoice::Continue;
        return true;
      }
    }
  }

  // The statement goes where the user can copy it: standard error, labelled.
  void SetClipboard(std::string_view text) override {
    std::string line = "zoral: ledger selection of loan " + Quote(*loan_) + ", to copy: ";
    line += text;
    if (shown_) PrintError(line);
    else notes_->push_back(std::move(line));
  }

 private:
  Shared& shared_;
  const std::string* loan_ = nullptr;
  std::vector<std::string>* notes_ = nullptr;
  bool ended_ = false;
  bool shown_ = false;  // the last stop message was shown on the terminal
};

}  // namespace zoral::app::run
