/*
 * Works out, loan by loan, how a new run differs from the rows the period already holds. A
 * background thread pulls rows from the cursor, gathers them into chunks and queues them, up to a
 * limit; Take walks the chunks on the caller's thread and hands out one loan's rows, which
 * CompareLoan then splits into rows to remove and entries to add. The queue, its flags and the
 * error are shared under one mutex, while the chunk being taken belongs to the caller's side. Rows
 * passed over are not returned to, so loans must be asked for in ascending order.
 */
#include "app/run/earlier_posting.h"

#include <utility>

#include "app/db/threads.h"

namespace zoral::app::run {
namespace {

bool SameText(const Cell& c, std::string_view text) {
  return c.kind == Cell::Kind::Text && c.text == text;
}

// An integer must also survive the way back: 2^53 + 1 becomes 2^53 as a double and would pass for
// it, but casting back shows the difference.
bool SameAmount(const Cell& c, double v) {
  return (c.kind == Cell::Kind::Real && c.real == v) ||
         (c.kind == Cell::Kind::Integer && static_cast<double>(c.integer) == v &&
          static_cast<std::int64_t>(v) == c.integer);
}

}  // namespace

void CompareLoan(std::string_view period, std::string_view employee,
                 std::span<const host::TAB_NEntry> entries, std::span<const PostedRow> earlier,
                 LoanChange& out) {
  out.removed.clear();
  out.added.clear();
  out.seqs.clear();
  out.entries_added = out.entries_changed = out.entries_removed = 0;
  const std::int64_t n = static_cast<std::int64_t>(entries.size());
  // The earlier rows of each SEQ 1 to n; a SEQ held twice (a table without its key) or not a
  // whole number never stays.
  std::vector<int>& count = out.count_;
  std::vector<const PostedRow*>& at = out.at_;
  std::vector<char>& kept = out.kept_;
  count.assign(entries.size(), 0);
  at.assign(entries.size(), nullptr);
  kept.assign(entries.size(), 0);
  for (const PostedRow& r : earlier) {
    if (r.seq.kind == Cell::Kind::Integer && r.seq.integer >= 1 && r.seq.integer <= n) {
      const auto i = static_cast<std::size_t>(r.seq.integer - 1);
      ++count[i];
      at[i] = &r;
    }
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const PostedRow* r = at[i];
    // The count is tested first because `r` is null where no earlier row has this SEQ.
    kept[i] = count[i] == 1 && SameText(r->periodo, period) && SameText(r->employee, employee) &&
              SameText(r->concepto, entries[i].Concepto) && SameAmount(r->valor, entries[i].Valor);
    if (kept[i]) continue;
    out.added.push_back(entries[i]);
    out.seqs.push_back(static_cast<int>(i + 1));
    ++(count[i] > 0 ? out.entries_changed : out.entries_added);
  }
  for (const PostedRow& r : earlier) {
    const bool in_range = r.seq.kind == Cell::Kind::Integer && r.seq.integer >= 1 && r.seq.integer <= n;
    if (in_range && kept[static_cast<std::size_t>(r.seq.integer - 1)]) continue;
    out.removed.push_back(r);
    // A row in range was already counted as changed by its entry. Three entries against rows of
    // SEQ 1, 2 and 5, where 2 differs, give one changed (2), one added (3) and one removed (5).
    if (!in_range) ++out.entries_removed;
  }
}

EarlierPosting::EarlierPosting(std::unique_ptr<PostedCursor> cursor) : cursor_(std::move(cursor)) {
  thread_ = StartThread("the thread that reads the earlier posting", [this] { Read(); });
}

EarlierPosting::~EarlierPosting() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  // Wakes a reader waiting for room in a full queue; otherwise the join would never return.
  space_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void EarlierPosting::Read() {
  try {
    PostedRow row;
    bool have = cursor_->Next(row);
    for (;;) {
      std::vector<PostedRow> chunk;
      chunk.reserve(kChunkRows + 4);
      // `row` is read one ahead and carried over to the next chunk. If rows 4096 and 4097 are of
      // one loan, the chunk grows until the loan changes.
      while (have && (chunk.size() < kChunkRows || row.loan == chunk.back().loan)) {
        chunk.push_back(std::move(row));
        have = cursor_->Next(row);
      }
      const bool last = !have;
      {
        std::unique_lock lock(mutex_);
        space_.wait(lock, [&] { return stop_ || chunks_.size() < kChunks; });
        if (stop_) return;
        if (!chunk.empty()) chunks_.push_back(std::move(chunk));
        done_ = last;
      }
      ready_.notify_one();
      if (last) return;
    }
  } catch (...) {
    {
      std::lock_guard lock(mutex_);
      // An exception that left the thread would end the process, so it is kept for NextRow to
      // rethrow.
      error_ = std::current_exception();
      done_ = true;
    }
    ready_.notify_one();
  }
}

bool EarlierPosting::NextRow() {
  if (ended_) return false;
  if (started_ && ++at_ < current_.size()) return true;
  started_ = true;
  std::unique_lock lock(mutex_);
  ready_.wait(lock, [&] { return done_ || !chunks_.empty(); });
  // A failure comes before chunks still queued, which are then not handed out.
  if (error_) std::rethrow_exception(error_);
  if (chunks_.empty()) {
    ended_ = true;
    current_.clear();
    return false;
  }
  current_ = std::move(chunks_.front());
  chunks_.pop_front();
  at_ = 0;
  lock.unlock();
  space_.notify_one();
  return true;
}

std::span<const PostedRow> EarlierPosting::Take(std::string_view loan) {
  if (!started_) {
    NextRow();
  } else if (pending_next_) {
    // The last rows handed out ended the chunk: on to the next one.
    pending_next_ = false;
    // Stands on the last row, so that NextRow steps past the end and fetches a chunk.
    at_ = current_.size() - 1;
    NextRow();
  }
  while (!ended_ && current_[at_].loan < loan) NextRow();
  if (ended_ || current_[at_].loan != loan) return {};
  const std::size_t first = at_;
  std::size_t end = first;
  while (end < current_.size() && current_[end].loan == loan) ++end;
  if (end < current_.size()) at_ = end;
  else pending_next_ = true;
  return {current_.data() + first, end - first};
}

void Changes::Before(const PostedRow& row) {
  const std::string& code = row.concepto.kind == Cell::Kind::Text ? row.concepto.text : Show(row.concepto);
  auto it = before.begin();
  while (it != before.end() && it->first != code) ++it;
  if (it == before.end()) it = before.insert(before.end(), {code, {0, AmountSum{}}});
  ++it->second.first;
  // A Valor that is not a number counts as an entry but adds 0 to the total.
  it->second.second.Add(row.valor.kind == Cell::Kind::Real      ? row.valor.real
                       : row.valor.kind == Cell::Kind::Integer ? static_cast<double>(row.valor.integer)
                                                               : 0.0);
}

}  // namespace zoral::app::run
