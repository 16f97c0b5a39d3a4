// The reference host's payroll services, over settings, concept variables and balances that
// the host has loaded. Names, codes and loan numbers match with trailing blanks ignored,
// case-sensitive, leading blanks significant.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "host/host.h"

namespace zoral::app {

// The literal FNSQLFMT makes: the text between single quotes, each single quote doubled.
std::string SqlLiteral(std::string_view text);

class ReferenceServices final : public host::PayrollServices {
 public:
  using BalanceLookup = std::function<double(std::string_view loan, std::string_view code)>;

  // System-wide settings (LEERVSV): a missing setting returns the caller's default.
  void SetSetting(std::string_view name, std::string value);
  // Concept variables (VARCPTGEN): a missing variable returns "".
  void SetVariable(std::string_view code, std::string_view name, std::string value);
  // Balances (O_SLDMSP): a pair not listed has the balance 0.
  void SetBalance(std::string_view loan, std::string_view code, double balance);
  // Replaces the balance table by a lookup of the host's (for balances read per loan).
  void SetBalanceLookup(BalanceLookup lookup) { balance_lookup_ = std::move(lookup); }
  void ClearBalances() { balances_.clear(); }

  // When on, every call is recorded as a JSON array: its name, then its arguments as passed.
  void RecordCalls(bool on) { record_ = on; }
  nlohmann::json TakeCalls();
  // Records a call that is not one of the services (the ledger selection).
  void Record(nlohmann::json call) {
    if (record_) calls_.push_back(std::move(call));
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
  std::unordered_map<std::string, std::string> settings_;
  std::unordered_map<std::string, std::string> variables_;
  std::unordered_map<std::string, double> balances_;
  BalanceLookup balance_lookup_;
  bool record_ = false;
  nlohmann::json calls_ = nlohmann::json::array();
};

// The ledger selection the policy builds for this employee and loan, as it sends it. The
// engines recognise it to serve it with a prepared statement.
std::string LedgerStatement(std::string_view employee, std::string_view loan);
// Characters of the ledger selection the policy builds for this employee and loan. The policy
// holds at most 10039; a host must not hand it codes whose selection would be longer, since a
// cut statement would select other rows.
std::size_t LedgerStatementLength(std::string_view employee, std::string_view loan);
inline constexpr std::size_t kLedgerStatementLimit = 10039;

// A key of two texts, each with its trailing blanks removed.
std::string PairKey(std::string_view a, std::string_view b);

}  // namespace zoral::app
