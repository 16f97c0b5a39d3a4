// Closing a period (`zoral close`): once its entries are posted, its loans are moved forward by
// the close model (close_model.h) in one transaction, every value changed kept with the value
// before in ZORAL_CLOSE_LOANS; `zoral reopen` gives them back. While a period is closed, runs
// and undos of it, and runs of the earlier periods of its payroll type, are refused.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/db/errors.h"
#include "app/db/sql_session.h"

namespace zoral::app {

struct ClosedPeriod {
  std::int64_t close = 0;
  std::string period, nomina;
  std::vector<std::int64_t> runs;  // the runs it closes
  std::int64_t loans = 0;          // loans with entries
  std::int64_t changed = 0;        // values changed
};

// What the close writes about who closed and with what.
struct CloseBy {
  std::string host, version;
};

// Closes `period`. Refuses (Refused, nothing changed): no posting of the
// period, a posting that does not cover every loan of its payroll type, a period closed
// already, an earlier period of the type posted and not closed; throws BadArgument for a
// period the database does not hold, InvalidData for invalid rows. `db_word` names the database
// in the commands a message suggests.
ClosedPeriod ClosePeriod(SqlSession& session, std::string_view period, const CloseBy& by,
                         std::string_view db_word);

// Takes the close of `period` back. Refuses (Refused, nothing changed): a
// period not closed, a later period of the type closed or posted, a value the close set that
// has changed since (each named on standard error).
ClosedPeriod ReopenPeriod(SqlSession& session, std::string_view period, std::string_view db_word);

// The live close of `period`, if it is closed: its id, when and by whom.
struct CloseMark {
  std::int64_t close = 0;
  std::string closed, closed_by;
};
std::optional<CloseMark> PeriodClosed(SqlSession& session, std::string_view period);

// The values of `loan` as the run of closed `period` saw them: for each value a close of the
// period or of a later period of its type changed, the value before the earliest such close
// (nullopt: no close changed it). Dates as ISO text, or NULL.
struct ValuesBeforeClose {
  std::optional<Cell> saldo, f_ult_dscto, f_ult_int;
  std::string concepto;  // the SLD row's concept of saldo
};
ValuesBeforeClose LoanBeforeClose(SqlSession& session, std::string_view period,
                                  std::string_view loan);

// Refuses (Refused) that the period `what` ("be run", "be undone"): it is
// closed, or it ends on or before the last closed period of its payroll type.
void RequireOpenPeriod(SqlSession& session, std::string_view period, std::string_view what,
                       std::string_view db_word);

// Sets in SLD and MSP the values of close `close` that its rows of ZORAL_CLOSE_LOANS mark as
// changed: with `after` the values it set, else the values before. With `in_step` (for a close
// of a large share of the tables' rows), PostgreSQL walks each table's key in step with the
// close's rows (a merge join) instead of looking each loan up on its own.
void ApplyCloseValues(SqlSession& session, std::int64_t close, bool after, bool in_step = false);

}  // namespace zoral::app
