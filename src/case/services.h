// The reference host's payroll services, over settings, concept variables and balances from
// a source. Names, codes and loan numbers match with trailing blanks ignored, case-sensitive,
// leading blanks significant.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "case/key_text.h"
#include "host/host.h"
#include "host/limits.h"

namespace zoral::casefile {

// The literal FNSQLFMT makes: the text between single quotes, each single quote doubled.
std::string SqlLiteral(std::string_view text);

// Where the payroll services find settings, concept variables and balances: the tables a
// host loaded (a case file's), or the snapshot of the period being liquidated.
class ServiceSource {
 public:
  virtual ~ServiceSource() = default;
  // The system-wide setting `name`, or null when there is none.
  virtual const std::string* FindSetting(std::string_view name) const = 0;
  // The variable `name` of concept `code`, or null when there is none.
  virtual const std::string* FindVariable(std::string_view code, std::string_view name) const = 0;
  // The balance of `loan` in concept `code`; 0 for a pair that has none.
  virtual double Balance(std::string_view loan, std::string_view code) const = 0;
};

// Settings, concept variables and balances that the host has loaded.
class ServiceTables final : public ServiceSource {
 public:
  using BalanceLookup = std::function<double(std::string_view loan, std::string_view code)>;

  void SetSetting(std::string_view name, std::string value);
  void SetVariable(std::string_view code, std::string_view name, std::string value);
  void SetBalance(std::string_view loan, std::string_view code, double balance);
  // Replaces the balance table by a lookup of the host's (for balances read per loan).
  void SetBalanceLookup(BalanceLookup lookup) { balance_lookup_ = std::move(lookup); }
  void ClearBalances() { balances_.clear(); }

  const std::string* FindSetting(std::string_view name) const override;
  const std::string* FindVariable(std::string_view code, std::string_view name) const override;
  double Balance(std::string_view loan, std::string_view code) const override;

 private:
  std::unordered_map<std::string, std::string> settings_;
  std::unordered_map<std::string, std::string> variables_;
  std::unordered_map<std::string, double> balances_;
  BalanceLookup balance_lookup_;
};

// The calls a run made, in order, each its name and then its arguments as passed (texts and
// whole numbers), kept in a few flat buffers: a run records every call it makes.
// Texts appended one after the other into one block, which doubles as it fills and keeps its
// room when emptied: the log's texts, copied without a call for the short ones.
class ByteArena {
 public:
  ByteArena() = default;
  ByteArena(const ByteArena& other) { Append(other.view()); }
  ByteArena& operator=(const ByteArena& other) {
    if (this != &other) {
      size_ = 0;
      Append(other.view());
    }
    return *this;
  }
  ByteArena(ByteArena&& other) noexcept
      : data_(std::move(other.data_)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  ByteArena& operator=(ByteArena&& other) noexcept {
    data_ = std::move(other.data_);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    return *this;
  }

  // Room for `n` more bytes.
  void Reserve(std::size_t n) {
    if (capacity_ - size_ < n) [[unlikely]] Grow(n);
  }
  void Append(std::string_view t) {
    Reserve(t.size());
    AppendReserved(t);
  }
  // Appends `t`, for which Reserve made room.
  void AppendReserved(std::string_view t) {
    CopyBytes(data_.get() + size_, t.data(), t.size());
    size_ += t.size();
  }
  void clear() { size_ = 0; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  std::string_view view() const { return {data_.get(), size_}; }

 private:
  void Grow(std::size_t n);

  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0, capacity_ = 0;
};

// The calls a run made, in order, each its name and then its arguments as passed (texts and
// whole numbers), kept in a few flat buffers: a run records every call it makes.
class CallLog {
 public:
  struct Arg {
    bool text;
    std::int64_t whole;           // a whole number's value
    std::uint32_t offset, size;  // a text's bytes in the log
  };

  void Begin(std::string_view name) {
    starts_.push_back(static_cast<std::uint32_t>(args_.size()));
    Text(name);
  }
  void Text(std::string_view t) {
    args_.push_back({true, 0, static_cast<std::uint32_t>(bytes_.size()),
                     static_cast<std::uint32_t>(t.size())});
    bytes_.Append(t);
  }
  // A call whose arguments are all texts: its name, then them, their room made at once.
  template <typename... Texts>
  void TextCall(std::string_view name, Texts... texts) {
    const std::string_view all[] = {name, texts...};
    std::size_t n = 0;
    for (std::string_view t : all) n += t.size();
    bytes_.Reserve(n);
    starts_.push_back(static_cast<std::uint32_t>(args_.size()));
    for (std::string_view t : all) {
      args_.push_back({true, 0, static_cast<std::uint32_t>(bytes_.size()),
                       static_cast<std::uint32_t>(t.size())});
      bytes_.AppendReserved(t);
    }
  }
  void Whole(std::int64_t v) {
    args_.push_back({false, v, 0, 0});
    ++wholes_;
  }

  std::size_t size() const { return starts_.size(); }
  // Arguments of all the calls (their names counted), whole numbers among them, and the bytes
  // of all their texts.
  std::size_t Args() const { return args_.size(); }
  std::size_t Wholes() const { return wholes_; }
  std::size_t TextBytes() const { return bytes_.size(); }
  // The bytes of all the calls' texts, one after the other.
  std::string_view Bytes() const { return bytes_.view(); }
  bool empty() const { return starts_.empty(); }
  // Empties the log, keeping the room it has for the next run's calls.
  void Clear() {
    bytes_.clear();
    args_.clear();
    starts_.clear();
    wholes_ = 0;
  }
  // Bytes of room the log holds.
  std::size_t Footprint() const {
    return bytes_.capacity() + args_.capacity() * sizeof(Arg) +
           starts_.capacity() * sizeof(std::uint32_t);
  }
  // The name and arguments of call `i`.
  std::span<const Arg> Call(std::size_t i) const {
    std::size_t end = i + 1 < starts_.size() ? starts_[i + 1] : args_.size();
    return std::span<const Arg>(args_).subspan(starts_[i], end - starts_[i]);
  }
  std::string_view TextOf(const Arg& a) const { return bytes_.view().substr(a.offset, a.size); }
  // The calls as a JSON array of arrays.
  nlohmann::json ToJson() const;
  // Appends a call given as a JSON array of texts and whole numbers.
  void Append(const nlohmann::json& call);

 private:
  ByteArena bytes_;
  std::vector<Arg> args_;
  std::vector<std::uint32_t> starts_;
  std::size_t wholes_ = 0;
};

// The reference host's payroll services, for case files and runs alike: each service's rule
// is here, the values come from a source.
class ReferenceServices final : public host::PayrollServices {
 public:
  using BalanceLookup = ServiceTables::BalanceLookup;

  // Answers from its own tables, filled by the Set* calls below.
  ReferenceServices() = default;
  // Answers from `source`, which must outlive it.
  explicit ReferenceServices(const ServiceSource& source) : source_(&source) {}
  // Answers from `source` from now on, or from its own tables again.
  void Use(const ServiceSource& source) { source_ = &source; }
  void UseOwnTables() { source_ = &tables_; }
  ReferenceServices(const ReferenceServices&) = delete;
  ReferenceServices& operator=(const ReferenceServices&) = delete;

  // System-wide settings (LEERVSV): a missing setting returns the caller's default.
  void SetSetting(std::string_view name, std::string value) {
    tables_.SetSetting(name, std::move(value));
  }
  // Concept variables (VARCPTGEN): a missing variable returns "".
  void SetVariable(std::string_view code, std::string_view name, std::string value) {
    tables_.SetVariable(code, name, std::move(value));
  }
  // Balances (O_SLDMSP): a pair not listed has the balance 0.
  void SetBalance(std::string_view loan, std::string_view code, double balance) {
    tables_.SetBalance(loan, code, balance);
  }
  // Replaces the balance table by a lookup of the host's (for balances read per loan).
  void SetBalanceLookup(BalanceLookup lookup) { tables_.SetBalanceLookup(std::move(lookup)); }
  void ClearBalances() { tables_.ClearBalances(); }

  // When on, every call is recorded: its name, then its arguments as passed.
  void RecordCalls(bool on) { record_ = on; }
  // The calls recorded so far, as a JSON array of arrays, or as the log; either empties it.
  nlohmann::json TakeCalls();
  CallLog TakeCallLog() { return std::exchange(calls_, {}); }
  // The calls recorded so far, in place: a runner hands them on and clears them.
  CallLog& call_log() { return calls_; }
  const CallLog& call_log() const { return calls_; }
  // Records a call that is not one of the services (the ledger selection).
  void Record(const nlohmann::json& call) {
    if (record_) calls_.Append(call);
  }
  void RecordStatement(std::string_view sql) {
    if (record_) calls_.TextCall("SQL", sql);
  }

  std::string LEERVSV(std::string_view name, std::string_view description,
                      std::string_view kind, std::string_view default_value,
                      std::string_view extra1, std::string_view extra2) override;
  std::string VARCPTGEN(std::string_view concept_code, std::string_view option1,
                        std::string_view option2, std::string_view variable) override;
  double O_SLDMSP(std::string_view loan, std::string_view concept_code) override;
  host::DayNumber O_FCHCOMERCIAL(host::DayNumber day, host::Long days,
                                 std::string_view direction) override;
  std::string FNSQLFMT(std::string_view text) override;

 private:
  ServiceTables tables_;
  const ServiceSource* source_ = &tables_;
  bool record_ = false;
  CallLog calls_;
};

// The ledger selection the policy builds for this employee and loan, as it sends it. The
// engines recognise it to serve it with a prepared statement.
std::string LedgerStatement(std::string_view employee, std::string_view loan);
// Characters of the ledger selection the policy builds for this employee and loan. The policy
// holds at most host::kLedgerStatementMax; a host must not hand it codes whose selection would
// be longer, since a cut statement would select other rows.
std::size_t LedgerStatementLength(std::string_view employee, std::string_view loan);

// A key of two texts, each with its trailing blanks removed.
std::string PairKey(std::string_view a, std::string_view b);

}  // namespace zoral::casefile
