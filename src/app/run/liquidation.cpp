// The run of a payroll period.
//
// Threads: one reader streams the loans in loan order and numbers them; N workers each hold
// their own buffers, binding, ledger connection, services and platform, and run ZORAL on one
// loan at a time; the calling thread is the one writer, which takes the results back in loan
// order, posts them in the open transaction and prints them. The reader stays at most a
// window of loans ahead of the writer, so memory does not grow with the period. With one job
// the same steps run one after another on the calling thread. Whatever the number of jobs,
// entries, posted rows, trace lines and messages come out in loan order, the same bytes.
//
// The output queue GLO:TAB_N is one ProcessQueue for the whole process; its appends are
// serialised and each worker takes its loan's entries by the loan's number right after the
// call.
#include "app/run/liquidation.h"

#include <unistd.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "app/cli/commands.h"
#include "app/db/payroll_read.h"
#include "host/daynum.h"
#include "host/text.h"

namespace zoral::app {
namespace {

// Standard error is shared by the writer's messages, the progress line and the question at
// the stop message on a terminal.
std::mutex stderr_mutex;
bool progress_shown = false;  // under stderr_mutex

void ClearProgressLocked() {
  if (progress_shown) {
    std::fputs("\r\033[K", stderr);
    progress_shown = false;
  }
}

void PrintError(const std::string& line) {
  std::lock_guard lock(stderr_mutex);
  ClearProgressLocked();
  std::fputs(line.c_str(), stderr);
  std::fputc('\n', stderr);
}

// What the workers and the writer share.
struct Shared {
  const PolicyModule& module;
  const Configuration& config;
  const PeriodInput& period;
  const RunOptions& options;
  ProcessQueue queue;                 // GLO:TAB_N
  std::atomic<bool> failing{false};   // an invalid row was found: only check what is left
  std::atomic<bool> stopping{false};  // the run ends: do nothing more
  std::atomic<bool> ended{false};     // the user ended it at a stop message
  std::atomic<LedgerErrorChoice> choice;

  Shared(const PolicyModule& m, const Configuration& c, const PeriodInput& p, const RunOptions& o)
      : module(m), config(c), period(p), options(o), choice(o.on_ledger_error) {}
};

struct LoanTask {
  std::int64_t index = 0;
  RawLoan raw;
};

struct LoanResult {
  std::int64_t index = 0;
  bool skipped = false;  // not run: the run was ending
  bool ended = false;    // the user ended the program at the stop message
  std::string employee, loan;
  std::vector<host::TAB_NEntry> entries;
  bool fields_filled = false;  // the policy filled in F_Ult_Dscto, F_Ult_Int or Per_I
  host::MSPRecord msp;
  std::vector<std::string> trace;
  std::string printed;             // the loan's entries as printed, formatted by the worker
  std::vector<std::string> notes;  // stop messages and statements, for standard error
  std::vector<std::string> problems;
  std::string fault;
};

// ---- Output ----


std::string CsvField(std::string_view s) {
  if (s.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(s);
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// Pads `s` with blanks to `width` characters, on the right (left-aligned) or on the left.
std::string Pad(std::string_view s, std::size_t width, bool right_align = false) {
  std::size_t n = text::Length(s);
  std::string fill(n < width ? width - n : 0, ' ');
  return right_align ? fill + std::string(s) : std::string(s) + fill;
}

// One loan's entries as printed: a line each (for JSON, the entries' objects joined by
// ",\n", without the separator before the first).
std::string FormatEntries(const RunOptions& options, const PeriodInput& period,
                          const LoanResult& r) {
  std::string out;
  int seq = 0;
  for (const host::TAB_NEntry& e : r.entries) {
    ++seq;
    switch (options.format) {
      case OutputFormat::Table:
        out += Pad(r.employee, 12) + " " + Pad(r.loan, 12) + " " + Pad(std::to_string(seq), 3, true) +
               " " + Pad(e.Concepto, 8) + " " + Pad(RenderAmount(e.Valor), 16, true) + "\n";
        break;
      case OutputFormat::Csv:
        out += CsvField(period.PERIODO) + "," + CsvField(r.employee) + "," + CsvField(r.loan) + "," +
               std::to_string(seq) + "," + CsvField(e.Concepto) + "," + RenderAmount(e.Valor) + "\n";
        break;
      case OutputFormat::Json:
        if (seq > 1) out += ",\n";
        out += "    {\"PERIODO\": " + Quote(period.PERIODO) + ", \"EMPLEADO\": " + Quote(r.employee) +
               ", \"N_PRESTAMO\": " + Quote(r.loan) + ", \"SEQ\": " + std::to_string(seq) +
               ", \"Concepto\": " + Quote(e.Concepto) + ", \"Valor\": " + RenderAmount(e.Valor) +
               "}";
        break;
    }
  }
  return out;
}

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
      if (!std::getline(std::cin, answer)) {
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

// One worker: its own buffers, binding, ledger connection, services and platform.
class Worker {
 public:
  Worker(PayrollDatabase& db, Shared& shared)
      : shared_(shared),
        ledger_(db.OpenLedger(&buffers_.LIB)),
        services_(shared.config),
        platform_(shared) {
    host::Binding& b = buffers_.binding;
    b.GLO_TAB_N = &shared_.queue;
    b.RRU_FILE = &trace_;
    b.ACCESS_LIB = ledger_.get();
    b.services = &services_;
    b.platform = &platform_;
  }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  host::Binding* binding() { return &buffers_.binding; }

  void ReadLoans(const LoanSelection& selection, const std::string& first, const std::string& last,
                 std::vector<RawLoan>& out) {
    ledger_->ReadLoans(selection, first, last, out);
  }

  // Runs one loan on the calling thread, which has this worker's binding bound.
  void Run(const LoanTask& task, LoanResult& out) {
    out.index = task.index;
    bool ok = ReadLoan(task.raw, shared_.config, input_, out.problems);
    out.employee = input_.MSP.EMPLEADO;
    out.loan = input_.MSP.N_PRESTAMO;
    if (shared_.stopping) {
      out.skipped = true;
      return;
    }
    if (!ok || shared_.failing) {
      // Nothing will be posted: only check the loan's ledger rows.
      ledger_->ReadLoanRows(out.employee, out.loan, nullptr);
      Collect(out);
      return;
    }
    buffers_.MSP = input_.MSP;
    buffers_.CMP = *input_.CMP;
    buffers_.CPR = shared_.period.CPR;
    buffers_.TNM = shared_.period.TNM;
    buffers_.TAB_N.Concepto.clear();
    buffers_.TAB_N.Valor = 0;
    buffers_.TAB_N.EMPLEADO = out.employee;
    buffers_.TAB_N.N_PRESTAMO = out.loan;
    buffers_.TAB_N.Loan = task.index;
    services_.SetLoan(input_.MSP.N_PRESTAMO, &input_.balances);
    ledger_->StartLoan(out.employee, out.loan);
    platform_.StartLoan(&out.loan, &out.notes);

    shared_.module.Call();
    if (task.index == 0) KillPoint("computing");

    out.entries = shared_.queue.Take(task.index);
    out.trace = trace_.Take();
    out.ended = platform_.ended();
    if (out.ended) {
      shared_.ended = true;
      shared_.stopping = true;
      return;
    }
    // Every loan's ledger rows are checked, also when the policy had no need to read them.
    if (!ledger_->Selected()) ledger_->ReadLoanRows(out.employee, out.loan, nullptr);
    Collect(out);
    const host::MSPRecord& after = buffers_.MSP;
    out.fields_filled = after.F_Ult_Dscto != input_.MSP.F_Ult_Dscto ||
                        after.F_Ult_Int != input_.MSP.F_Ult_Int || after.Per_I != input_.MSP.Per_I;
    if (out.fields_filled) out.msp = after;
    if (!shared_.options.quiet) out.printed = FormatEntries(shared_.options, shared_.period, out);
  }

 private:
  void Collect(LoanResult& out) {
    for (std::string& p : ledger_->TakeProblems()) out.problems.push_back(std::move(p));
    out.fault = ledger_->Fault();
  }

  Shared& shared_;
  ThreadBuffers buffers_;
  std::unique_ptr<LedgerConnection> ledger_;
  MemoryTrace trace_;
  RunServices services_;
  RunPlatform platform_;
  LoanInput input_;
};

// Loans go to the workers, and back to the writer, in batches of this many (the threads meet
// once a batch, not once a loan); the reader keeps at most so many batches per job ahead of
// the writer.
constexpr std::size_t kBatchLoans = 64;
constexpr std::int64_t kBatchesPerJob = 4;

// The reader, the workers and the writer's hand-over of results in loan order.
class Pipeline {
 public:
  Pipeline(PayrollDatabase& db, Shared& shared, const LoanSelection& selection, int jobs)
      : shared_(shared), selection_(selection), window_(kBatchesPerJob * jobs),
        results_(static_cast<std::size_t>(window_)),
        ready_(static_cast<std::size_t>(window_), false) {
    keys_ = db.OpenLoanKeys(selection);
    for (int i = 0; i < jobs; ++i) workers_.push_back(std::make_unique<Worker>(db, shared_));
    reader_ = std::thread([this] { Read(); });
    for (auto& w : workers_) threads_.emplace_back([this, &w] { Work(*w); });
  }

  ~Pipeline() { Finish(); }

  // The next result in loan order, or false after the last.
  bool Next(LoanResult& out) {
    if (taken_ == current_.size()) {
      current_.clear();
      taken_ = 0;
      std::unique_lock lock(mutex_);
      const std::size_t slot = Slot(next_);
      result_cv_.wait(lock, [&] { return abort_ || ready_[slot] || (done_ && next_ >= read_); });
      if (error_) std::rethrow_exception(error_);
      if (abort_ || !ready_[slot]) return false;
      current_ = std::move(results_[slot]);
      ready_[slot] = false;
      ++next_;
      lock.unlock();
      space_cv_.notify_one();
      if (current_.empty()) return false;
    }
    out = std::move(current_[taken_++]);
    return true;
  }

  // Stops every thread and waits for them.
  void Finish() {
    {
      std::lock_guard lock(mutex_);
      abort_ = true;
    }
    task_cv_.notify_all();
    space_cv_.notify_all();
    result_cv_.notify_all();
    if (reader_.joinable()) reader_.join();
    for (auto& t : threads_) {
      if (t.joinable()) t.join();
    }
    threads_.clear();
    workers_.clear();
    keys_.reset();
  }

  // Rethrows the failure of a thread, if one failed.
  void RethrowFailure() {
    std::lock_guard lock(mutex_);
    if (error_) std::rethrow_exception(error_);
  }

 private:
  // A range of loans in loan order: the first and last loan numbers, and how many.
  struct Batch {
    std::int64_t index = 0;
    std::int64_t first_loan = 0;  // the number of its first loan in the run
    std::string first, last;
    std::size_t count = 0;
  };

  std::size_t Slot(std::int64_t index) const { return static_cast<std::size_t>(index % window_); }

  void Fail(std::exception_ptr e) {
    {
      std::lock_guard lock(mutex_);
      if (!error_) error_ = e;
      abort_ = true;
    }
    shared_.stopping = true;
    task_cv_.notify_all();
    space_cv_.notify_all();
    result_cv_.notify_all();
  }

  // Reads the loan numbers and hands them out in ranges.
  void Read() {
    try {
      std::int64_t loan = 0;
      std::string key;
      bool have_key = keys_->Next(key);
      for (std::int64_t index = 0; have_key && !shared_.stopping; ++index) {
        {
          std::unique_lock lock(mutex_);
          space_cv_.wait(lock, [&] { return abort_ || index - next_ < window_; });
          if (abort_) return;
        }
        Batch batch;
        batch.index = index;
        batch.first_loan = loan;
        batch.first = key;
        // A range ends between two different loan numbers (a database without its key may
        // hold two that differ only in trailing blanks: they select each other's rows).
        while (have_key && (batch.count < kBatchLoans || text::Equal(key, batch.last))) {
          batch.last = key;
          ++batch.count;
          ++loan;
          have_key = keys_->Next(key);
        }
        {
          std::lock_guard lock(mutex_);
          tasks_.push_back(std::move(batch));
          read_ = index + 1;
        }
        task_cv_.notify_one();
      }
      {
        std::lock_guard lock(mutex_);
        done_ = true;
      }
      task_cv_.notify_all();
      result_cv_.notify_all();
    } catch (...) {
      Fail(std::current_exception());
    }
  }

  void Work(Worker& worker) {
    host::ScopedBinding bound(worker.binding());
    std::vector<RawLoan> raws;
    try {
      for (;;) {
        Batch batch;
        {
          std::unique_lock lock(mutex_);
          task_cv_.wait(lock, [&] { return abort_ || !tasks_.empty() || done_; });
          if (abort_ || tasks_.empty()) return;
          batch = std::move(tasks_.front());
          tasks_.pop_front();
        }
        // The worker reads its range of loans on its own connection.
        worker.ReadLoans(selection_, batch.first, batch.last, raws);
        if (raws.size() != batch.count) {
          throw StorageError("the loans of the period changed while they were being read");
        }
        std::vector<LoanResult> results(batch.count);
        LoanTask task;
        for (std::size_t i = 0; i < batch.count; ++i) {
          task.index = batch.first_loan + static_cast<std::int64_t>(i);
          std::swap(task.raw, raws[i]);
          worker.Run(task, results[i]);
          std::swap(task.raw, raws[i]);
        }
        const std::size_t slot = Slot(batch.index);
        {
          std::lock_guard lock(mutex_);
          results_[slot] = std::move(results);
          ready_[slot] = true;
        }
        result_cv_.notify_one();
      }
    } catch (...) {
      Fail(std::current_exception());
    }
  }

  Shared& shared_;
  const LoanSelection& selection_;
  const std::int64_t window_;  // batches
  std::unique_ptr<LoanKeyCursor> keys_;
  std::vector<std::unique_ptr<Worker>> workers_;
  std::thread reader_;
  std::vector<std::thread> threads_;

  std::mutex mutex_;
  std::condition_variable task_cv_, result_cv_, space_cv_;
  std::deque<Batch> tasks_;
  std::vector<std::vector<LoanResult>> results_;
  std::vector<bool> ready_;
  std::int64_t read_ = 0;  // batches handed to the workers
  std::int64_t next_ = 0;  // the next batch the writer takes
  bool done_ = false;      // the reader has read every loan
  bool abort_ = false;
  std::exception_ptr error_;
  std::vector<LoanResult> current_;  // the writer's batch
  std::size_t taken_ = 0;
};

struct ConceptTotal {
  std::int64_t entries = 0;
  double total = 0;
};

struct Summary {
  std::int64_t loans = 0;
  std::int64_t loans_with_entries = 0;
  std::int64_t entries = 0;
  std::int64_t fields_saved = 0;
  std::map<std::string, ConceptTotal> concepts;  // by concept code
};

class Output {
 public:
  Output(const RunOptions& options, const PeriodInput& period)
      : options_(options), period_(period) {
    if (!options_.quiet) {
      spool_ = std::tmpfile();
      if (spool_ == nullptr) {
        throw ExitError(kExitStorage, "cannot create a temporary file for the entries");
      }
    }
    if (options_.quiet) return;
    switch (options_.format) {
      case OutputFormat::Table:
        Write(Pad("EMPLEADO", 12) + " " + Pad("N_PRESTAMO", 12) + " " + Pad("SEQ", 3, true) + " " +
              Pad("Concepto", 8) + " " + Pad("Valor", 16, true) + "\n");
        break;
      case OutputFormat::Csv:
        Write("PERIODO,EMPLEADO,N_PRESTAMO,SEQ,Concepto,Valor\n");
        break;
      case OutputFormat::Json:
        break;
    }
  }
  ~Output() {
    if (spool_) std::fclose(spool_);
  }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  void Loan(const LoanResult& r) {
    ++summary_.loans;
    if (!r.entries.empty()) ++summary_.loans_with_entries;
    for (const host::TAB_NEntry& e : r.entries) {
      ++summary_.entries;
      ConceptTotal& t = summary_.concepts[e.Concepto];
      ++t.entries;
      t.total += e.Valor;
    }
    if (options_.quiet || r.printed.empty()) return;
    if (options_.format == OutputFormat::Json && json_entries_) Write(",\n");
    json_entries_ = true;
    Write(r.printed);
  }

  void FieldsSaved() { ++summary_.fields_saved; }

  // Copies the entries to standard output and prints the summary.
  void Finish(bool posted) {
    if (spool_ != nullptr) {
      std::rewind(spool_);
      if (options_.format == OutputFormat::Json) {
        std::printf("{\n  \"PERIODO\": %s,\n  \"entries\": [\n", Quote(period_.PERIODO).c_str());
      }
      char buf[1 << 16];
      std::size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, spool_)) > 0) std::fwrite(buf, 1, n, stdout);
      if (std::ferror(spool_)) throw ExitError(kExitStorage, "cannot read back the entries");
      if (options_.format == OutputFormat::Json) {
        std::printf("%s  ],\n", json_entries_ ? "\n" : "");
      }
    } else if (options_.format == OutputFormat::Json) {
      std::printf("{\n  \"PERIODO\": %s,\n", Quote(period_.PERIODO).c_str());
    }
    if (options_.format == OutputFormat::Json) {
      PrintJsonSummary(posted);
    } else {
      std::string text = SummaryText(posted);
      if (options_.format == OutputFormat::Csv) {
        PrintError(text.substr(0, text.size() - 1));
      } else {
        std::fputs(text.c_str(), stdout);
      }
    }
    std::fflush(stdout);
    if (std::ferror(stdout)) throw ExitError(kExitStorage, "cannot write to standard output");
  }

 private:
  void Write(const std::string& s) {
    if (std::fwrite(s.data(), 1, s.size(), spool_) != s.size()) {
      throw ExitError(kExitStorage, "cannot write the entries to a temporary file");
    }
  }

  static std::string Iso(host::DayNumber dn) {
    return dn > 0 ? date::ToIso(dn).value_or(std::to_string(dn)) : std::string("(none)");
  }

  std::string SummaryText(bool posted) const {
    std::string out;
    if (options_.format == OutputFormat::Table && !options_.quiet) out += "\n";
    out += "Period " + period_.PERIODO + " (payroll type " + period_.NOMINA + ", " +
           Iso(period_.CPR.F_Ini) + " to " + Iso(period_.CPR.F_Fin) + ")\n";
    out += "Loans liquidated: " + std::to_string(summary_.loans) + " (" +
           std::to_string(summary_.loans_with_entries) + " with entries, " +
           std::to_string(summary_.loans - summary_.loans_with_entries) +
           " with nothing due)\n";
    out += "Entries: " + std::to_string(summary_.entries) + "\n";
    if (!summary_.concepts.empty()) {
      out += "  " + Pad("Concepto", 8) + " " + Pad("Entries", 10, true) + " " +
             Pad("Total", 18, true) + "\n";
      for (const auto& [code, t] : summary_.concepts) {
        char total[64];
        std::snprintf(total, sizeof total, "%.2f", t.total);
        out += "  " + Pad(code, 8) + " " + Pad(std::to_string(t.entries), 10, true) + " " +
               Pad(total, 18, true) + "\n";
      }
    }
    if (posted) {
      out += "Posted " + std::to_string(summary_.entries) + " entries to TAB_N; filled-in fields of " +
             std::to_string(summary_.fields_saved) + " loans saved to MSP.\n";
    } else {
      out += "Dry run: nothing posted.\n";
    }
    return out;
  }

  void PrintJsonSummary(bool posted) const {
    std::string out = "  \"summary\": {\"loans\": " + std::to_string(summary_.loans) +
                      ", \"loans_with_entries\": " + std::to_string(summary_.loans_with_entries) +
                      ", \"loans_with_nothing_due\": " +
                      std::to_string(summary_.loans - summary_.loans_with_entries) +
                      ", \"entries\": " + std::to_string(summary_.entries) + ", \"concepts\": [";
    bool first = true;
    for (const auto& [code, t] : summary_.concepts) {
      out += first ? "" : ", ";
      first = false;
      out += "{\"Concepto\": " + Quote(code) + ", \"entries\": " + std::to_string(t.entries) +
             ", \"total\": " + RenderAmount(t.total) + "}";
    }
    out += "], \"posted\": ";
    out += posted ? "true" : "false";
    out += ", \"loans_fields_saved\": " + std::to_string(posted ? summary_.fields_saved : 0);
    out += "}\n}\n";
    std::fputs(out.c_str(), stdout);
  }

  const RunOptions& options_;
  const PeriodInput& period_;
  std::FILE* spool_ = nullptr;
  bool json_entries_ = false;
  Summary summary_;
};

class TraceOutput {
 public:
  explicit TraceOutput(const std::string& path) : path_(path) {
    if (path.empty()) return;
    file_ = std::fopen(path.c_str(), "wb");
    if (file_ == nullptr) throw ExitError(kExitStorage, "cannot create the trace file " + path);
  }
  ~TraceOutput() {
    if (file_) std::fclose(file_);
  }
  TraceOutput(const TraceOutput&) = delete;
  TraceOutput& operator=(const TraceOutput&) = delete;

  void Lines(const std::vector<std::string>& lines) {
    if (file_ == nullptr) return;
    for (const std::string& l : lines) {
      std::fwrite(l.data(), 1, l.size(), file_);
      std::fputc('\n', file_);
    }
  }
  void Close() {
    if (file_ == nullptr) return;
    bool failed = std::ferror(file_) != 0;
    failed = std::fclose(file_) != 0 || failed;
    file_ = nullptr;
    if (failed) throw ExitError(kExitStorage, "cannot write the trace file " + path_);
  }

 private:
  std::string path_;
  std::FILE* file_ = nullptr;
};

class Progress {
 public:
  Progress(bool on, std::int64_t total) : on_(on), total_(total), start_(Clock::now()), last_(start_) {}

  void Update(std::int64_t done) {
    if (!on_) return;
    auto now = Clock::now();
    if (now - start_ < std::chrono::seconds(1) || now - last_ < std::chrono::milliseconds(250)) {
      return;
    }
    last_ = now;
    double seconds = std::chrono::duration<double>(now - start_).count();
    double rate = static_cast<double>(done) / seconds;
    double left = rate > 0 ? static_cast<double>(total_ - done) / rate : 0;
    std::lock_guard lock(stderr_mutex);
    std::fprintf(stderr, "\r\033[Kzoral: %lld of %lld loans, %.0f loans/s, %.0f s left",
                 static_cast<long long>(done), static_cast<long long>(total_), rate, left);
    std::fflush(stderr);
    progress_shown = true;
  }

  void Done() {
    if (!on_) return;
    std::lock_guard lock(stderr_mutex);
    ClearProgressLocked();
  }

 private:
  using Clock = std::chrono::steady_clock;
  bool on_;
  std::int64_t total_;
  Clock::time_point start_, last_;
};

bool Matches(const std::vector<std::string>& wanted, const std::string& value,
             std::vector<bool>& matched) {
  bool any = false;
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    if (text::Equal(wanted[i], value)) {
      matched[i] = true;
      any = true;
    }
  }
  return any;
}

}  // namespace

std::string RenderAmount(double v) {
  char buf[512];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (ec != std::errc()) return "0";
  return std::string(buf, end);
}

void LiquidatePeriod(PayrollDatabase& db, const PolicyModule& module, const RunOptions& options) {
  std::int64_t problem_count = 0;
  auto report = [&](std::vector<std::string>& problems) {
    for (const std::string& p : problems) PrintError("zoral: " + p);
    problem_count += static_cast<std::int64_t>(problems.size());
    problems.clear();
  };
  auto refuse = [&]() {
    throw ExitError(kExitInvalidData, std::to_string(problem_count) +
                                          (problem_count == 1 ? " invalid value" : " invalid values") +
                                          " in " + db.Name() + "; nothing posted");
  };

  std::vector<std::string> problems;
  if (!CheckTables(db, problems)) {
    report(problems);
    refuse();
  }
  // The write lock first, so that the run reads what it replaces.
  std::unique_ptr<Posting> posting;
  if (!options.dry_run) posting = db.BeginPosting(options.period, options.shard);

  PeriodInput period;
  if (!ReadPeriodInput(db, options.period, period, problems)) {
    report(problems);
    refuse();
  }
  Configuration config = ReadConfiguration(db, problems);
  report(problems);

  LoanSelection selection{period.NOMINA, options.loans, options.employees, options.shard};
  if (posting) posting->ClearEarlier(period.PERIODO, selection);
  KillPoint("reading");

  Shared shared(module, config, period, options);
  shared.failing = problem_count > 0;
  Output output(options, period);
  TraceOutput trace(options.trace_path);
  Progress progress(options.progress, options.progress ? db.CountLoans(selection) : 0);
  std::vector<bool> loan_matched(options.loans.size()), employee_matched(options.employees.size());
  bool ended = false;

  // Takes one loan's result in loan order. Returns false when the run ends here.
  std::int64_t done = 0;
  std::string previous_loan;
  auto take = [&](LoanResult& r) {
    if (r.skipped) return false;
    if (!r.fault.empty()) throw StorageError(r.fault);
    if (done > 0 && text::Equal(r.loan, previous_loan)) {
      r.problems.push_back(KeyOf("MSP", "N_PRESTAMO", Cell{Cell::Kind::Text, 0, 0, r.loan}) +
                           ": is given twice");
    }
    previous_loan = r.loan;
    Matches(options.loans, r.loan, loan_matched);
    Matches(options.employees, r.employee, employee_matched);
    if (!r.problems.empty()) {
      report(r.problems);
      shared.failing = true;
    }
    for (const std::string& note : r.notes) PrintError(note);
    if (r.ended) {
      ended = true;
      return false;
    }
    if (problem_count == 0) {
      if (posting) {
        posting->PostEntries(period.PERIODO, r.employee, r.loan, r.entries);
        if (r.fields_filled) posting->SaveLoanFields(r.loan, r.msp);
        if (done == 1) KillPoint("posting");
      }
      if (r.fields_filled) output.FieldsSaved();
      output.Loan(r);
      trace.Lines(r.trace);
    }
    progress.Update(++done);
    return true;
  };

  // Workers take the loans in ranges of loan numbers. A loan number that is not a text (a
  // number, a blob or NULL written by another program) cannot bound a range; such loans are
  // invalid anyway, and one reader lists every one of them exactly as a run of one job does.
  if (options.jobs <= 1 || !db.LoanKeysAreText(selection)) {
    std::unique_ptr<LoanCursor> cursor = db.OpenLoans(selection);
    Worker worker(db, shared);
    host::ScopedBinding bound(worker.binding());
    LoanTask task;
    for (std::int64_t index = 0; cursor->Next(task.raw); ++index) {
      task.index = index;
      LoanResult result;
      worker.Run(task, result);
      if (!take(result)) break;
    }
  } else {
    Pipeline pipeline(db, shared, selection, options.jobs);
    LoanResult result;
    while (pipeline.Next(result)) {
      if (!take(result)) break;
      result = LoanResult();
    }
    shared.stopping = true;
    pipeline.Finish();
    pipeline.RethrowFailure();
  }
  progress.Done();

  if (ended || shared.ended) {
    throw ExitError(kExitEnded, "the run was ended at the stop message of a failed ledger "
                                "selection; nothing posted");
  }
  for (std::size_t i = 0; i < options.loans.size(); ++i) {
    // A loan of another shard is not this run's to find.
    if (loan_matched[i] || !selection.Has(options.loans[i])) continue;
    problems.push_back(KeyOf("MSP", "N_PRESTAMO", Cell{Cell::Kind::Text, 0, 0, options.loans[i]}) +
                       ": no such loan of payroll type " + Quote(period.NOMINA));
  }
  for (std::size_t i = 0; i < options.employees.size(); ++i) {
    if (employee_matched[i] || !options.shard.whole()) continue;
    problems.push_back(KeyOf("MSP", "EMPLEADO", Cell{Cell::Kind::Text, 0, 0, options.employees[i]}) +
                       ": no loan of payroll type " + Quote(period.NOMINA));
  }
  report(problems);
  if (problem_count > 0) refuse();

  trace.Close();
  if (posting) posting->Commit();
  output.Finish(posting != nullptr);
}

}  // namespace zoral::app
