// A run again of a period writes only what changed: each loan's entries are compared with the
// rows the period holds for it (the earlier posting), which a thread of its own reads in loan
// order while the workers compute.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/db/payroll_db.h"
#include "app/db/text_forms.h"
#include "host/buffers.h"

namespace zoral::app::run {

// What changed of one loan's posting: the earlier rows that go (kept aside by the posting) and
// the entries that come, with their SEQ. A row stays when the entry of its SEQ is the same in
// every column (PERIODO, EMPLEADO, Concepto and Valor as the database holds them); otherwise
// it goes and the entry comes in its place.
struct LoanChange {
  std::vector<PostedRow> removed;
  std::vector<host::TAB_NEntry> added;
  std::vector<int> seqs;  // of `added`
  std::int64_t entries_added = 0, entries_changed = 0, entries_removed = 0;
  // The comparison's own working space, kept from loan to loan.
  std::vector<int> count_;
  std::vector<const PostedRow*> at_;
  std::vector<char> kept_;
  bool any() const { return !removed.empty() || !added.empty(); }
  std::int64_t entries() const { return entries_added + entries_changed + entries_removed; }
};

// Compares the entries the run has for a loan (SEQ 1, 2, ... in order) with its rows of the
// earlier posting.
void CompareLoan(std::string_view period, std::string_view employee,
                 std::span<const host::TAB_NEntry> entries, std::span<const PostedRow> earlier,
                 LoanChange& out);

// The period's earlier posting, read ahead on a thread of its own.
class EarlierPosting {
 public:
  explicit EarlierPosting(std::unique_ptr<PostedCursor> cursor);
  ~EarlierPosting();
  EarlierPosting(const EarlierPosting&) = delete;
  EarlierPosting& operator=(const EarlierPosting&) = delete;

  // The rows of `loan` (trailing blanks removed), valid until the next call; the rows of loans
  // before it, which the run does not liquidate, are passed over. Loans are asked for in loan
  // order. Rethrows a failure of the reading.
  std::span<const PostedRow> Take(std::string_view loan);

 private:
  // A chunk ends between two loans, so that a loan's rows are read together.
  static constexpr std::size_t kChunkRows = 4096, kChunks = 8;
  void Read();
  bool NextRow();  // moves to the next row; false after the last

  std::unique_ptr<PostedCursor> cursor_;
  std::mutex mutex_;
  std::condition_variable ready_, space_;
  std::deque<std::vector<PostedRow>> chunks_;
  bool done_ = false, stop_ = false;
  std::exception_ptr error_;
  std::thread thread_;
  // The reader's side: the chunk being taken and the row it stands on.
  std::vector<PostedRow> current_;
  std::size_t at_ = 0;
  bool started_ = false, ended_ = false;
  bool pending_next_ = false;  // the rows handed out last ended the chunk
};

// What a run changed of the period's posting before it, and what that posting was, for the run
// log and the message that says what the run superseded.
struct Changes {
  std::int64_t loans = 0;  // loans whose entries or fields were written
  std::int64_t added = 0, changed = 0, removed = 0;
  // The earlier posting of the run's loans.
  std::int64_t loans_before = 0, entries_before = 0;
  // By concept: entries, total (a few concepts: looked up in turn).
  std::vector<std::pair<std::string, std::pair<std::int64_t, AmountSum>>> before;
  void Before(const PostedRow& row);
  // Of the run's loans, how many each earlier run had last liquidated; and how many had entries
  // posted without a run (before the log, or by another program).
  std::map<std::int64_t, std::int64_t> superseded;
  std::int64_t without_run = 0;
};

}  // namespace zoral::app::run
