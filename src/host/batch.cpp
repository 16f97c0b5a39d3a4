// The batches of the one-call interface, computed on threads of the library: zoral_charge_many
// (each result in a block of its own) and zoral_charge_batch (every result in one block, which
// the host passes again for its next batch, so that its memory is faulted in once).
#include <zoral/zoral.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "host/one_call.h"

namespace zoral::host {
namespace {

// The documents of a batch: its lines, less the empty ones.
void Lines(std::string_view all, std::vector<std::string_view>& lines) {
  lines.clear();
  lines.reserve(static_cast<std::size_t>(std::count(all.begin(), all.end(), '\n')) + 1);
  while (!all.empty()) {
    std::size_t end = all.find('\n');
    std::string_view line = all.substr(0, end);
    if (!line.empty()) lines.push_back(line);
    if (end == std::string_view::npos) break;
    all.remove_prefix(end + 1);
  }
}

std::size_t ThreadCount(std::uint32_t threads, std::size_t documents) {
  std::size_t n = threads != 0 ? threads : std::max(1U, std::thread::hardware_concurrency());
  return std::min(n, documents);
}

// Starts `work(i)` on threads i = 0..n-1, as many as can be started; calls `missing()` once
// for each thread that could not be started, right after the others started. Returns the
// threads started (none: none could be).
template <class Work, class Missing>
std::vector<std::thread> StartThreads(std::size_t n, Work&& work, Missing&& missing) {
  std::vector<std::thread> pool;
  try {
    pool.reserve(n);
    for (std::size_t i = 0; i < n; ++i) pool.emplace_back(work, i);
  } catch (const std::exception&) {
    // The threads that started charge every document.
  }
  for (std::size_t i = pool.size(); i < n; ++i) missing();
  return pool;
}

// Documents go to whichever thread is free a few at a time, in order.
constexpr std::size_t kChunk = 16;

// Memory that grows without being cleared, kept from one batch to the next.
struct Block {
  char* data = nullptr;
  std::size_t size = 0;      // bytes in use
  std::size_t capacity = 0;  // bytes allocated

  Block() = default;
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  Block(Block&& o) noexcept : data(o.data), size(o.size), capacity(o.capacity) {
    o.data = nullptr;
    o.size = o.capacity = 0;
  }
  ~Block() { std::free(data); }

  // At least n bytes allocated, what was in use kept; false when out of memory.
  bool Grow(std::size_t n) noexcept {
    if (n <= capacity) return true;
    std::size_t want = std::max({n, capacity + capacity / 2, std::size_t{64} << 10});
    void* p = std::realloc(data, want);
    if (p == nullptr) return false;
    data = static_cast<char*>(p);
    capacity = want;
    return true;
  }
  // At least n bytes allocated, and not far more (a batch keeps about what its last call
  // needed); nothing in use.
  bool Room(std::size_t n) noexcept {
    size = 0;
    if (n <= capacity && capacity <= 2 * n + kSpare) return true;
    std::free(data);
    data = nullptr;
    capacity = 0;
    void* p = std::malloc(n);
    if (p == nullptr) return false;
    data = static_cast<char*>(p);
    capacity = n;
    return true;
  }
  // bytes and a NUL after them.
  bool Append(const char* bytes, std::size_t n) noexcept {
    if (!Grow(size + n + 1)) return false;
    if (n != 0) std::memcpy(data + size, bytes, n);
    data[size + n] = '\0';
    size += n + 1;
    return true;
  }
  // Lets go of what is in it when it is far more than the `used` bytes of the last call.
  void Trim(std::size_t used) noexcept {
    if (capacity <= 2 * used + kSpare) return;
    std::free(data);
    data = nullptr;
    size = capacity = 0;
  }

  static constexpr std::size_t kSpare = std::size_t{1} << 20;
};

struct Kept;

// Once every thread has charged its chunks: where each chunk goes in the batch's data.
struct Place {
  Kept* kept;
  void operator()() noexcept;
};

// A batch being charged.
struct Run {
  Run(std::size_t threads, Kept& kept)
      : charged(static_cast<std::ptrdiff_t>(threads), Place{&kept}) {}
  std::atomic<std::size_t> next{0};       // the next chunk to charge
  std::atomic<std::size_t> next_copy{0};  // the next chunk to copy into place
  std::barrier<Place> charged;
  std::vector<std::thread> pool;
};

// What a zoral_batch keeps from one call to the next.
struct Kept {
  std::vector<std::string_view> lines;
  std::vector<Block> own;  // each thread's results as it charged them, in its chunks' order
  struct Chunk {
    std::size_t thread;  // which thread charged it
    std::size_t start;   // where its results start in that thread's block
    std::size_t bytes;   // their bytes, NULs included
    std::size_t offset;  // where they start in the batch's data
  };
  std::vector<Chunk> chunks;
  Block items;  // zoral_batch_item[count]
  Block data;
  Entry entry = nullptr;
  std::size_t threads = 0;
  std::atomic<bool> failed{false};  // out of memory: the batch gives no results
  std::unique_ptr<Run> run;         // the batch started and not yet waited for
  int status = ZORAL_OK;            // the last batch's outcome, once waited for
};

void Place::operator()() noexcept {
  Kept& k = *kept;
  if (k.failed.load()) return;
  std::size_t total = 0;
  for (Kept::Chunk& c : k.chunks) {
    c.offset = total;
    total += c.bytes;
  }
  if (!k.data.Room(total)) k.failed.store(true);
  k.data.size = total;
}

// Thread t of a batch: it charges chunks of documents into its own block; once all threads are
// done, the chunks' places in data follow from their sizes, and the threads copy them there.
void Work(Kept& k, Run& run, std::size_t t) noexcept {
  const std::size_t count = k.lines.size();
  const std::size_t chunks = k.chunks.size();
  auto* items = reinterpret_cast<zoral_batch_item*>(k.items.data);
  Block& own = k.own[t];
  own.size = 0;
  for (;;) {
    const std::size_t c = run.next.fetch_add(1, std::memory_order_relaxed);
    if (c >= chunks || k.failed.load(std::memory_order_relaxed)) break;
    const std::size_t start = own.size;
    for (std::size_t i = c * kChunk; i < std::min(count, (c + 1) * kChunk); ++i) {
      zoral_result r{};
      ChargeOne(k.lines[i], k.entry, r);
      items[i] = zoral_batch_item{r.status, own.size, r.size};
      const bool kept = own.Append(r.data, r.size);
      std::free(r.data);
      if (!kept) k.failed.store(true);
    }
    k.chunks[c] = Kept::Chunk{t, start, own.size - start, 0};
  }
  run.charged.arrive_and_wait();
  if (k.failed.load()) return;
  constexpr std::size_t kCopyGroup = 64;  // chunks a thread copies at a time
  for (;;) {
    const std::size_t first = run.next_copy.fetch_add(kCopyGroup, std::memory_order_relaxed);
    if (first >= chunks) break;
    for (std::size_t c = first; c < std::min(chunks, first + kCopyGroup); ++c) {
      const Kept::Chunk& ch = k.chunks[c];
      std::memcpy(k.data.data + ch.offset, k.own[ch.thread].data + ch.start, ch.bytes);
      for (std::size_t i = c * kChunk; i < std::min(count, (c + 1) * kChunk); ++i) {
        items[i].offset = items[i].offset - ch.start + ch.offset;
      }
    }
  }
}

void Empty(zoral_batch& batch) noexcept {
  batch.items = nullptr;
  batch.count = 0;
  batch.data = nullptr;
  batch.data_size = 0;
}

// Starts the batch of k.lines on n threads; its outcome is Finish's.
int Start(Kept& k, Entry entry, std::size_t n) {
  const std::size_t count = k.lines.size();
  k.entry = entry;
  k.threads = n;
  k.failed.store(false);
  k.chunks.assign((count + kChunk - 1) / kChunk, Kept::Chunk{});
  if (k.own.size() < n) k.own.resize(n);
  if (!k.items.Room(count * sizeof(zoral_batch_item))) return ZORAL_ERROR_MEMORY;
  k.run = std::make_unique<Run>(n, k);
  Run& run = *k.run;
  run.pool = StartThreads(n, [&k, &run](std::size_t t) { Work(k, run, t); },
                          [&run] { run.charged.arrive_and_drop(); });
  if (run.pool.empty()) {
    k.run.reset();
    return ZORAL_ERROR_THREADS;
  }
  return ZORAL_OK;
}

// What the batch keeps after a call beside its results: about what the call needed.
void TrimKept(Kept& k) noexcept {
  if (k.own.size() > k.threads) k.own.resize(k.threads);
  for (Block& b : k.own) b.Trim(b.size);
  if (k.lines.capacity() > 2 * k.lines.size() + 4096) k.lines.shrink_to_fit();
  if (k.chunks.capacity() > 2 * k.chunks.size() + 4096) k.chunks.shrink_to_fit();
}

// Waits for the batch started, if any: the outcome of the last batch.
int Finish(Kept& k) noexcept {
  if (k.run == nullptr) return k.status;
  for (std::thread& t : k.run->pool) t.join();
  k.run.reset();
  k.status = k.failed.load() ? ZORAL_ERROR_MEMORY : ZORAL_OK;
  TrimKept(k);
  return k.status;
}

}  // namespace
}  // namespace zoral::host

using namespace zoral::host;

extern "C" {

ZORAL_API int zoral_charge_many(const char* documents, size_t size, uint32_t threads,
                                zoral_result** results, size_t* count) {
  if (results == nullptr || count == nullptr) return ZORAL_ERROR_NULL;
  *results = nullptr;
  *count = 0;
  if (documents == nullptr && size != 0) return ZORAL_ERROR_NULL;
  try {
    int status = ZORAL_OK;
    std::string why;
    Entry entry = Module(status, why);
    if (entry == nullptr) return status;
    std::vector<std::string_view> lines;
    Lines(std::string_view(documents == nullptr ? "" : documents, size), lines);
    if (lines.empty()) return ZORAL_OK;
    auto* out = static_cast<zoral_result*>(std::calloc(lines.size(), sizeof(zoral_result)));
    if (out == nullptr) return ZORAL_ERROR_MEMORY;
    std::atomic<std::size_t> next{0};
    auto work = [&](std::size_t) {
      for (;;) {
        std::size_t first = next.fetch_add(kChunk, std::memory_order_relaxed);
        if (first >= lines.size()) return;
        std::size_t last = std::min(first + kChunk, lines.size());
        for (std::size_t i = first; i < last; ++i) ChargeOne(lines[i], entry, out[i]);
      }
    };
    std::vector<std::thread> pool = StartThreads(ThreadCount(threads, lines.size()), work, [] {});
    for (std::thread& t : pool) t.join();
    if (pool.empty()) {
      std::free(out);
      return ZORAL_ERROR_THREADS;
    }
    *results = out;
    *count = lines.size();
    return ZORAL_OK;
  } catch (const std::bad_alloc&) {
    return ZORAL_ERROR_MEMORY;
  }
}

ZORAL_API void zoral_free_results(zoral_result* results, size_t count) {
  if (results == nullptr) return;
  for (size_t i = 0; i < count; ++i) std::free(results[i].data);
  std::free(results);
}

ZORAL_API int zoral_start_batch(const char* documents, size_t size, uint32_t threads,
                               zoral_batch* batch) {
  if (batch == nullptr) return ZORAL_ERROR_NULL;
  if (batch->size != sizeof(zoral_batch)) return ZORAL_ERROR_SIZE;
  Kept* k = static_cast<Kept*>(batch->kept);
  if (k != nullptr) Finish(*k);
  Empty(*batch);
  try {
    if (k == nullptr) batch->kept = k = new Kept;
    k->status = ZORAL_OK;
    int status = ZORAL_OK;
    std::string why;
    Entry entry = nullptr;
    if (documents == nullptr && size != 0) {
      status = ZORAL_ERROR_NULL;
    } else if ((entry = Module(status, why)) != nullptr) {
      Lines(std::string_view(documents == nullptr ? "" : documents, size), k->lines);
      if (!k->lines.empty()) status = Start(*k, entry, ThreadCount(threads, k->lines.size()));
    }
    k->status = status;
    return status;
  } catch (const std::bad_alloc&) {
    if (k != nullptr) k->status = ZORAL_ERROR_MEMORY;
    return ZORAL_ERROR_MEMORY;
  }
}

ZORAL_API int zoral_wait_batch(zoral_batch* batch) {
  if (batch == nullptr) return ZORAL_ERROR_NULL;
  if (batch->size != sizeof(zoral_batch)) return ZORAL_ERROR_SIZE;
  Kept* k = static_cast<Kept*>(batch->kept);
  if (k == nullptr) return ZORAL_OK;
  const int status = Finish(*k);
  if (status == ZORAL_OK && !k->lines.empty()) {
    batch->items = reinterpret_cast<zoral_batch_item*>(k->items.data);
    batch->count = k->lines.size();
    batch->data = k->data.data;
    batch->data_size = k->data.size;
  }
  return status;
}

ZORAL_API int zoral_charge_batch(const char* documents, size_t size, uint32_t threads,
                                 zoral_batch* batch) {
  const int status = zoral_start_batch(documents, size, threads, batch);
  return status == ZORAL_OK ? zoral_wait_batch(batch) : status;
}

ZORAL_API void zoral_free_batch(zoral_batch* batch) {
  if (batch == nullptr) return;
  if (auto* k = static_cast<Kept*>(batch->kept)) {
    Finish(*k);
    delete k;
  }
  batch->kept = nullptr;
  Empty(*batch);
}

}  // extern "C"
