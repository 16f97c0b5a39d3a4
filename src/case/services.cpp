/*
 * Answers the payroll services from a settings, variables and balances source, and logs the calls
 * when recording is on. Each service logs its arguments as passed before it looks anything up, so
 * the log shows the caller's texts with their blanks. The tables trim trailing blanks when storing
 * and when finding, which is what makes the two sides meet. The log keeps texts in one growing
 * block and refers to them by offset, so growth does not disturb earlier calls.
 */
#include "case/services.h"

#include <algorithm>
#include <cstring>

#include "core/date/commercial_move.h"
#include "core/ledger_statement.h"
#include "core/text.h"

namespace zoral::casefile {

std::string SqlLiteral(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('\'');
  for (char c : text) {
    // A quote goes out twice: O'Neil becomes 'O''Neil', 6 characters plus 2 around them plus 1
    // doubled, 9 in all.
    if (c == '\'') out.push_back('\'');
    out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

namespace {

// Characters of SqlLiteral(text): its own, the two quotes around it and one more for each
// quote it doubles.
std::size_t LiteralLength(std::string_view text) {
  return core::text::Length(text) + 2 +
         static_cast<std::size_t>(std::count(text.begin(), text.end(), '\''));
}

}  // namespace

std::string LedgerStatement(std::string_view employee, std::string_view loan) {
  return core::LedgerStatement(SqlLiteral(employee), SqlLiteral(loan));
}

// Counted without building the statement (every run checks it).
std::size_t LedgerStatementLength(std::string_view employee, std::string_view loan) {
  return core::LedgerStatementLength(LiteralLength(employee), LiteralLength(loan));
}

std::string PairKey(std::string_view a, std::string_view b) {
  std::string key(core::text::TrimRight(a));
  // The zero byte marks where the first text ends: without it "AB" with "C" and "A" with "BC"
  // would share the key "ABC".
  key.push_back('\0');
  key.append(core::text::TrimRight(b));
  return key;
}

void ServiceTables::SetSetting(std::string_view name, std::string value) {
  settings_[std::string(core::text::TrimRight(name))] = std::move(value);
}
void ServiceTables::SetVariable(std::string_view code, std::string_view name, std::string value) {
  variables_[PairKey(code, name)] = std::move(value);
}
void ServiceTables::SetBalance(std::string_view loan, std::string_view code, double balance) {
  balances_[PairKey(loan, code)] = balance;
}

// The pointer leads into the table: adding other settings leaves it valid, but setting the same
// name again changes the text it points to.
const std::string* ServiceTables::FindSetting(std::string_view name) const {
  auto it = settings_.find(std::string(core::text::TrimRight(name)));
  return it == settings_.end() ? nullptr : &it->second;
}

const std::string* ServiceTables::FindVariable(std::string_view code,
                                               std::string_view name) const {
  auto it = variables_.find(PairKey(code, name));
  return it == variables_.end() ? nullptr : &it->second;
}

double ServiceTables::Balance(std::string_view loan, std::string_view code) const {
  // Once a lookup is set the table is not consulted, and the lookup receives both texts untrimmed.
  if (balance_lookup_) return balance_lookup_(loan, code);
  auto it = balances_.find(PairKey(loan, code));
  return it == balances_.end() ? 0.0 : it->second;
}

void ByteArena::Grow(std::size_t n) {
  // Doubling alone may not be enough: with 256 bytes of room, 250 used and 300 more wanted, 550 is
  // taken rather than 512. The first block has at least 256.
  const std::size_t capacity = std::max(2 * capacity_, std::max<std::size_t>(size_ + n, 256));
  auto data = std::make_unique_for_overwrite<char[]>(capacity);
  if (size_ != 0) std::memcpy(data.get(), data_.get(), size_);
  data_ = std::move(data);
  capacity_ = capacity;
}

nlohmann::json CallLog::ToJson() const {
  nlohmann::json out = nlohmann::json::array();
  for (std::size_t i = 0; i < size(); ++i) {
    nlohmann::json call = nlohmann::json::array();
    for (const Arg& a : Call(i)) {
      if (a.text) call.push_back(std::string(TextOf(a)));
      else call.push_back(a.whole);
    }
    out.push_back(std::move(call));
  }
  return out;
}

void CallLog::Append(const nlohmann::json& call) {
  // The start is noted before the arguments go in, since Call finds a call's end from the next
  // one's start. The name is simply the array's first element. An element that is neither text nor
  // convertible to a number makes the library throw, with the call already begun.
  starts_.push_back(static_cast<std::uint32_t>(args_.size()));
  for (const nlohmann::json& a : call) {
    if (a.is_string()) Text(a.get_ref<const std::string&>());
    else Whole(a.get<std::int64_t>());
  }
}

nlohmann::json ReferenceServices::TakeCalls() { return TakeCallLog().ToJson(); }

std::string ReferenceServices::LEERVSV(std::string_view name, std::string_view description,
                                       std::string_view kind, std::string_view default_value,
                                       std::string_view extra1, std::string_view extra2) {
  if (record_) calls_.TextCall("LEERVSV", name, description, kind, default_value, extra1, extra2);
  const std::string* value = source_->FindSetting(name);
  // The default stands in only for a missing setting; one stored as empty text is returned empty.
  return value == nullptr ? std::string(default_value) : *value;
}

std::string ReferenceServices::VARCPTGEN(std::string_view concept_code, std::string_view option1,
                                         std::string_view option2, std::string_view variable) {
  // The two options are logged but play no part in the lookup.
  if (record_) calls_.TextCall("VARCPTGEN", concept_code, option1, option2, variable);
  const std::string* value = source_->FindVariable(concept_code, variable);
  return value == nullptr ? std::string() : *value;
}

double ReferenceServices::O_SLDMSP(std::string_view loan, std::string_view concept_code) {
  if (record_) calls_.TextCall("O_SLDMSP", loan, concept_code);
  return source_->Balance(loan, concept_code);
}

host::DayNumber ReferenceServices::O_FCHCOMERCIAL(host::DayNumber day, host::Long days,
                                                  std::string_view direction) {
  // Logged piece by piece because TextCall takes only texts; Begin must come first to open the
  // call.
  if (record_) {
    calls_.Begin("O_FCHCOMERCIAL");
    calls_.Whole(day);
    calls_.Whole(days);
    calls_.Text(direction);
  }
  return core::date::CommercialMove30_360(day, days, direction);
}

std::string ReferenceServices::FNSQLFMT(std::string_view text) {
  if (record_) calls_.TextCall("FNSQLFMT", text);
  return SqlLiteral(text);
}

}  // namespace zoral::casefile
