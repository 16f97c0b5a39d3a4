#include "app/explain/account.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string_view>

#include "app/db/text_forms.h"
#include "host/daynum.h"
#include "host/numbers.h"
#include "host/text.h"

namespace zoral::app {
namespace {

using json = nlohmann::ordered_json;

// ---- Reading trace lines ----

// A piece of a trace line's form: a literal, or a value slot.
struct Piece {
  enum class Kind { Literal, Number, Date, Text };
  Kind kind;
  std::string literal;
};
Piece L(std::string s) { return {Piece::Kind::Literal, std::move(s)}; }
const Piece N{Piece::Kind::Number, {}};
const Piece D{Piece::Kind::Date, {}};
const Piece T{Piece::Kind::Text, {}};

std::optional<double> ParseNumber(std::string_view s) {
  if (s == "inf") return HUGE_VAL;
  if (s == "-inf") return -HUGE_VAL;
  if (s == "nan" || s == "-nan") return std::nan("");
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// "DD.MM.YYYY" as the trace renders a date, or "" for the empty date (0).
std::optional<std::int64_t> ParseDate(std::string_view s) {
  if (s.empty()) return 0;
  if (s.size() < 10 || s[2] != '.' || s[5] != '.') return std::nullopt;
  unsigned day = 0, month = 0;
  std::int64_t year = 0;
  auto whole = [](std::string_view part, auto& out) {
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), out);
    return ec == std::errc() && end == part.data() + part.size();
  };
  if (!whole(s.substr(0, 2), day) || !whole(s.substr(3, 2), month) || !whole(s.substr(6), year)) {
    return std::nullopt;
  }
  return date::ToDayNumber(year, month, day);
}

// A value read from a line: its text as the trace shows it, and as a number or day number.
struct Value {
  std::string text;
  double number = 0;
  std::int64_t day = 0;
};

// Matches `line` against a form. The line's trailing blanks were removed when it was kept, so
// the line counts as filled up with blanks. A slot takes the text up to the next literal; the
// last slot takes the rest, trailing blanks removed. Numbers and dates must read as such.
std::optional<std::vector<Value>> Match(std::string_view line, const std::vector<Piece>& form) {
  std::size_t literal_size = 0;
  for (const Piece& p : form) literal_size += p.literal.size();
  std::string padded(line);
  padded.append(literal_size + 1, ' ');
  std::vector<Value> values;
  std::size_t pos = 0;
  for (std::size_t i = 0; i < form.size(); ++i) {
    const Piece& p = form[i];
    if (p.kind == Piece::Kind::Literal) {
      if (padded.compare(pos, p.literal.size(), p.literal) != 0) return std::nullopt;
      pos += p.literal.size();
      continue;
    }
    std::size_t end;
    if (i + 1 < form.size()) {
      end = padded.find(form[i + 1].literal, pos);
      if (end == std::string::npos) return std::nullopt;
    } else {
      end = padded.size();
    }
    Value v;
    v.text = std::string(text::TrimRight(std::string_view(padded).substr(pos, end - pos)));
    if (i + 1 < form.size() && p.kind == Piece::Kind::Text) {
      v.text = padded.substr(pos, end - pos);  // a text keeps its blanks
    }
    if (p.kind == Piece::Kind::Number) {
      auto n = ParseNumber(v.text);
      if (!n) return std::nullopt;
      v.number = *n;
    } else if (p.kind == Piece::Kind::Date) {
      auto d = ParseDate(v.text);
      if (!d) return std::nullopt;
      v.day = *d;
    }
    values.push_back(std::move(v));
    pos = end;
  }
  if (!text::IsBlank(std::string_view(padded).substr(pos))) return std::nullopt;
  return values;
}

// ---- What the traced run shows ----

struct Call {
  std::string name;
  nlohmann::json args;
  nlohmann::json result;
};

// The lines of one run, by the step that wrote them. Each holds the values of its slots.
struct Seen {
  std::optional<std::vector<Value>> start, v1, v2, v3, pagar, proc_capital, capital, method;
  bool capital_before_interest = false;
  // Normal method.
  std::optional<std::vector<Value>> n1, n2, n3, n4, n5, n6, n7, n8, n9;
  // Day-count method.
  std::optional<std::vector<Value>> d1, d2, d3, d4, d5, d6;
  bool end = false;
  std::vector<std::string> unread;
  std::vector<LedgerRow> rows;
  bool selected = false;
  std::vector<Call> commercial;       // O_FCHCOMERCIAL calls of the verification
  std::vector<Call> balances;         // every O_SLDMSP call, in order
  std::vector<Call> additional_calls; // the calls after the last step's trace line
};

Seen ReadRun(const Case& c, const CaseResult& run) {
  const std::string E = c.MSP.EMPLEADO;
  const std::string e(text::TrimRight(E));
  const std::string Lo = c.MSP.N_PRESTAMO;
  const std::string l(text::TrimRight(Lo));
  const std::string C = c.MSP.Calendar;
  const std::string K = c.CMP.Cpto_K;
  const std::string I = c.CMP.Cpto_I;
  const std::string P = c.MSP.Pag_Interes;

  using Form = std::vector<Piece>;
  const Form start = {L(" ----- INICIA ZORAL -----MSP:EMPLEADO " + E + " Msp:VerificaPag "), T,
                      L(" CMP:Cpto_K concepto capital " + K + " CMP:Cpto_I " + I +
                        " Msp:CuotasAtrasadas "),
                      T, L(" Msp:CTTConstante "), T, L(" MSP:Cuota "), N,
                      L(" MSP:N_PRESTAMO " + Lo)};
  const Form v3 = {L("Veri_pag Prestamo " + l + " empleado " + e +
                     " Cuota No Generada  MSP:F_Ult_Dscto "),
                   D, L(" + MSP:Amortizacion "), N, L(" Fdescto$ "), D,
                   L(" Mayor que CPR:F_Fin "), D, L(" +  DiasExc# "), N, L(" Flimite$ "), D,
                   L(" PAGAR# "), N, L(" Msp:VerificaPag "), T};
  const Form v2 = {L("Veri_pag Prestamo " + l + " empleado " + e + " MSP:F_Ult_Dscto "), D,
                   L(" MSP:Amortizacion "), N, L(" Flimite$ "), D, L(" DiasP$ "), N,
                   L(" Nrocuotas$ "), N, L(" loc:nrocuotas "), N, L(" MSP:CuotasAtrasadas "), T};
  const Form v1 = {L("Veri_pag Prestamo " + l + " empleado " + e + " MSP:F_Ult_Dscto "), D,
                   L(" MSP:Amortizacion "), N, L(" Flimite$ "), D, L(" MSP:Calendar " + C)};
  const Form pagar = {L(" PAGAR# "), N};
  const Form proc_capital = {L(" MSP:EMPLEADO " + E + " Cuota "), N, L(" SldTtl$ "), N};
  const Form capital = {L(" cuotacapital MSP:EMPLEADO " + E + " Vlr_C$ "), N, L(" SldTtl$ "), N,
                        L(" CuotaK$ "), N};
  const Form method = {L(" MSP:EMPLEADO " + E + " LOC:TpCalcInt "), T};
  const Form n1 = {L(" Loc:PerInt "), T};
  const Form n2 = {L(" MSP:Calendar " + C + " DiaPrd# "), N, L(" TNM:Dias_P "), N};
  const Form n3 = {L(" DiaPrd# "), N, L(" TNM:Dias_P "), N};
  const Form n4 = {L(" MSP:EMPLEADO " + E + " SldTtl$ "), N, L(" CMP:Vlr_I_Exc "), N};
  const Form n5 = {L(" MSP:EMPLEADO " + E + " PrcInt$ "), N, L(" MSP:I "), N, L(" DiaAno$ "), N,
                   L(" DiaInt$ "), N};
  const Form n6 = {L(" MSP:EMPLEADO " + E + " VlrInt$ "), N, L(" SldTtl$ "), N, L(" PrcInt$ "), N};
  const Form n7 = {L(" MSP:EMPLEADO " + E + " CuotaK$ "), N, L(" SldTtl$ "), N, L(" VlrInt$ "), N};
  const Form n8 = {L(" MSP:EMPLEADO " + E + " CuotaK$ "), N, L(" VlrInt$ "), N, L(" PrcInt$ "), N};
  const Form n9 = {L("Calcula Intereses Normal Prestamo " + l + " empleado " + e +
                     " MSP:F_Ult_Int "),
                   D, L(" PrcInt$ "), N, L(" CPR:F_Fin "), D, L(" VlrInt$ "), N,
                   L(" LOC:TpCalcInt "), T, L(" DiaPrd# "), N};
  const Form d1 = {L(" MSP:EMPLEADO " + E + " SldTtl$ "), N, L(" Saldo$ "), N,
                   L(" CMP:Vlr_I_Exc "), N};
  const Form d2 = {L(" MSP:EMPLEADO " + E + " MSP:F_Ult_Int "), D, L(" MSP:Per_I "), N,
                   L(" MSP:F_Ult_Int + MSP:Per_I"), D, L(" CPR:F_Fin "), D, L(" DiasExc# "), N,
                   L(" CPR:F_Fin + DiasExc# "), D};
  const Form d3 = {L("Prestamo " + l + " empleado " + e + " Intereses No Generados  MSP:F_Ult_Int "),
                   D, L(" + MSP:Per_I "), N, L(" Mayor que CPR:F_Fin "), D, L(" +  DiasExc# "), N};
  const Form d4 = {L(" DiaInt$ "), N, L(" FchFnlInt$ "), D, L(" MSP:F_Ult_Int"), D,
                   L(" CPR:F_Fin "), D, L(" CPR:F_Ini "), D, L(" DiaPrd# "), N};
  const Form d5 = {L(" MSP:EMPLEADO " + E + " PrcInt$ "), N, L(" MSP:I "), N, L(" DiaAno$ "), N,
                   L(" DiaInt$ "), N, L(" MSP:Pag_Interes " + P + " CuotaK$ "), N};
  const Form end = {L(" ----- FIN ZORAL -----MSP:EMPLEADO " + E + " MSP:N_PRESTAMO " + Lo)};

  Seen s;
  bool in_verification = false;
  // The calls after the last trace line of a step and before the end banner are those of the
  // additional-charge step, which writes no line of its own.
  std::vector<Call> calls_since_line;
  auto take = [](std::optional<std::vector<Value>>& slot, std::optional<std::vector<Value>> v) {
    if (!v || slot) return false;
    slot = std::move(v);
    return true;
  };
  for (const RunEvent& ev : run.events) {
    if (ev.kind == RunEvent::Kind::Fetch) {
      s.rows.push_back(ev.row);
      continue;
    }
    if (ev.kind == RunEvent::Kind::Call) {
      Call call{ev.call[0].get<std::string>(), ev.call, ev.result};
      if (call.name == "O_SLDMSP") s.balances.push_back(call);
      if (call.name == "O_FCHCOMERCIAL" && in_verification) s.commercial.push_back(call);
      if (call.name == "SQL") s.selected = true;
      calls_since_line.push_back(std::move(call));
      continue;
    }
    const std::string& line = ev.line;
    if (line.empty() && !s.start) continue;                 // the opening blank line
    if (line.empty() && s.end) continue;                    // the closing blank line
    if (!s.start && take(s.start, Match(line, start))) {
      in_verification = true;
      calls_since_line.clear();
      continue;
    }
    if (Match(line, end)) {
      s.end = true;
      s.additional_calls = std::move(calls_since_line);
      calls_since_line.clear();
      continue;
    }
    bool read = false;
    if (in_verification) {
      read = take(s.v3, Match(line, v3)) || take(s.v2, Match(line, v2)) ||
             take(s.v1, Match(line, v1)) || take(s.pagar, Match(line, pagar));
      if (s.pagar) in_verification = false;
    }
    if (!read) {
      read = take(s.proc_capital, Match(line, proc_capital)) ||
             take(s.method, Match(line, method)) || take(s.d1, Match(line, d1)) ||
             take(s.d2, Match(line, d2)) || take(s.d3, Match(line, d3)) ||
             take(s.d4, Match(line, d4)) || take(s.d5, Match(line, d5)) ||
             take(s.n1, Match(line, n1)) || take(s.n2, Match(line, n2)) ||
             take(s.n3, Match(line, n3)) || take(s.n5, Match(line, n5)) ||
             take(s.n7, Match(line, n7)) || take(s.n8, Match(line, n8)) ||
             take(s.n9, Match(line, n9)) || (s.n1 && take(s.n4, Match(line, n4)));
      if (!read && Match(line, n6)) {
        read = take(s.d1 ? s.d6 : s.n6, Match(line, n6));
      }
      if (!read && take(s.capital, Match(line, capital))) {
        s.capital_before_interest = !s.method;
        read = true;
      }
    }
    if (!read) s.unread.push_back(line);
    in_verification = in_verification && s.proc_capital == std::nullopt;
    calls_since_line.clear();
  }
  return s;
}

// ---- Wording ----

const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                               "July",    "August",   "September", "October", "November", "December"};

std::string Quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

// A number as the trace shows it, for rates and fractions.
std::string Plain(double v) { return num::RenderNumber(v); }

std::string Days(double n) {
  std::string s = Plain(n);
  return s + (n == 1 ? " day" : " days");
}

std::string Iso(std::int64_t day) {
  if (day <= 0) return {};
  return date::ToIso(day).value_or(std::to_string(day));
}

json IsoOrNull(std::int64_t day) {
  if (day <= 0) return nullptr;
  return Iso(day);
}

const AccountEntry* EntryOf(const Account& a, std::string_view step) {
  for (const AccountEntry& e : a.entries) {
    if (e.step == step) return &e;
  }
  return nullptr;
}

// The entries as appended, each given to the step that appended it: the steps run in the
// order capital, interest (or interest, capital in the constant-total order), additional, and
// each appends at most one entry under its own concept code.
void AssignEntries(const Case& c, const CaseResult& run, bool interest_first, Account& a) {
  auto code = [](const std::string& s) { return std::string(text::Cut(s, 4)); };
  std::vector<std::pair<std::string, std::string>> order = {
      {"capital", code(c.CMP.Cpto_K)}, {"interest", code(c.CMP.Cpto_I)},
      {"additional", code(c.CMP.Cpto_A)}};
  if (interest_first) std::swap(order[0], order[1]);
  std::size_t next = 0;
  for (const host::TAB_NEntry& e : run.entries) {
    std::string step = "other";
    while (next < order.size()) {
      if (order[next].second == e.Concepto) {
        step = order[next].first;
        ++next;
        break;
      }
      ++next;
    }
    a.entries.push_back({e.Concepto, e.Valor, step});
  }
}

std::string EntryWords(const AccountEntry* e, std::string_view none) {
  if (e == nullptr) return std::string(none);
  return "Entry: " + e->Concepto + " " + Money(e->Valor) + ".";
}

// The limit date of the period, in words: its last day and what was added to it.
std::string LimitWords(const Case& c, const Seen& s, std::int64_t limit, bool commercial) {
  std::string out = "the period's limit date of " + LongDate(static_cast<host::DayNumber>(limit));
  if (commercial && s.commercial.size() >= 2) {
    const long long days = s.commercial[1].args[2].get<long long>();
    if (days != 0) {
      out += " (its last day, " + LongDate(c.CPR.F_Fin) + ", moved " + std::to_string(days) +
             (days == 1 ? " day" : " days") + " on the commercial calendar";
      if (limit == c.CPR.F_Fin) out += ", which goes no further than the end of February";
      return out + ")";
    }
    return out + " (its last day)";
  }
  if (limit > c.CPR.F_Fin) {
    const std::int64_t more = limit - c.CPR.F_Fin;
    return out + " (its last day, " + LongDate(c.CPR.F_Fin) + ", and " + std::to_string(more) +
           (more == 1 ? " day" : " days") + " more at the end of February)";
  }
  return out + " (its last day)";
}

void DueStep(const Case& c, const CaseResult& run, const Seen& s, Account& a) {
  AccountStep st{"due", "Is an installment due?", {}, json::object()};
  const std::string verifica = (*s.start)[0].text;
  const std::string atrasadas = (*s.start)[1].text;
  std::string K(text::TrimRight(c.CMP.Cpto_K));
  st.facts["Msp:VerificaPag"] = verifica;
  if (!s.pagar) {
    st.text.push_back("The capital concept " + K + " does not ask for the due date to be checked "
                      "(Msp:VerificaPag " + Quoted(text::TrimRight(verifica)) +
                      "): one installment is charged in every period.");
    st.facts["verified"] = false;
    st.facts["installments"] = 1;
    a.steps.push_back(std::move(st));
    return;
  }
  st.facts["verified"] = true;
  const bool due = (*s.pagar)[0].number != 0;
  st.facts["due"] = due;
  const std::vector<Value>& first = s.v3 ? *s.v3 : s.v2 ? *s.v2 : *s.v1;
  const std::int64_t last = first[0].day;
  const double every = first[1].number;
  const bool commercial = !s.commercial.empty();
  std::string para = "The capital concept " + K + " asks for the due date to be checked "
                     "(Msp:VerificaPag " + Quoted(text::TrimRight(verifica)) + "). ";
  if (c.MSP.F_Ult_Dscto <= 0 && run.MSP.F_Ult_Dscto > 0) {
    para += "The loan has no last deduction yet: its start date, " +
            LongDate(static_cast<host::DayNumber>(last)) +
            ", is taken as the last deduction (a run saves it with the loan). Installments are ";
    st.facts["last_deduction_filled_in"] = true;
  } else {
    para += "The last deduction was on " + LongDate(static_cast<host::DayNumber>(last)) +
            " and installments are ";
  }
  para += Days(every) + " apart, counted " +
          (commercial ? "on the commercial calendar of 30-day months (the loan's calendar is " +
                            Quoted(text::TrimRight(c.MSP.Calendar)) + ", not \"J\")"
                      : std::string("in actual days (the loan's calendar is \"J\")")) +
          ".";
  st.text.push_back(para);
  st.facts["last_deduction"] = IsoOrNull(last);
  st.facts["days_between_installments"] = every;
  st.facts["calendar"] = commercial ? "commercial" : "actual days";
  if (!due) {
    const std::vector<Value>& v = *s.v3;
    st.facts["next_due_date"] = IsoOrNull(v[2].day);
    st.facts["limit_date"] = IsoOrNull(v[5].day);
    st.text.push_back("The next installment falls due on " +
                      LongDate(static_cast<host::DayNumber>(v[2].day)) + ", after " +
                      LimitWords(c, s, v[5].day, commercial) +
                      ": no installment is due, and nothing is charged in this period. The "
                      "balance, the ledger, the interest and the additional charge are not "
                      "looked at.");
    a.steps.push_back(std::move(st));
    return;
  }
  const std::vector<Value>& v = *s.v2;
  // The next due date: the commercial calendar's answer, or the last deduction plus the days.
  std::int64_t next = commercial ? s.commercial[0].result.get<std::int64_t>()
                                 : last + static_cast<std::int64_t>(every);
  st.facts["next_due_date"] = IsoOrNull(next);
  st.facts["limit_date"] = IsoOrNull(v[2].day);
  st.text.push_back("The next installment fell due on " +
                    LongDate(static_cast<host::DayNumber>(next)) + ", on or before " +
                    LimitWords(c, s, v[2].day, commercial) + ": an installment is due.");
  const double days = v[3].number;
  const double elapsed = v[4].number;
  const double charged = v[5].number;
  st.facts["days_to_limit"] = days;
  st.facts["installments"] = charged;
  if (text::SwitchIs(atrasadas, "S")) {
    st.text.push_back("Overdue installments are charged (Msp:CuotasAtrasadas " +
                      Quoted(text::TrimRight(atrasadas)) + "): from the last deduction to the "
                      "limit date are " + Days(days) + ", " + Plain(elapsed) + " whole " +
                      (elapsed == 1 ? "installment" : "installments") + " of " + Days(every) +
                      ", so " + (charged == 1 ? std::string("one installment is")
                                              : Plain(charged) + " installments are") +
                      " charged.");
  } else {
    st.text.push_back("Overdue installments are not charged (Msp:CuotasAtrasadas " +
                      Quoted(text::TrimRight(atrasadas)) + "): one installment is charged, "
                      "although " + Days(days) + " have passed from the last deduction to the "
                      "limit date.");
  }
  a.steps.push_back(std::move(st));
}

std::string RowWords(const LedgerRow& r, bool counted) {
  std::string when = r.FECHA > 0 ? LongDate(r.FECHA) : std::string("No date");
  std::string out = "- " + when + ": " + Money(r.Valor);
  if (!counted) {
    if (text::IsBlank(r.Marca)) return out + ", not counted (no mark).";
    return out + ", not counted (a value of 0 or less).";
  }
  out += ", " + Money(r.Aplicado) + " applied, " + Money(r.Valor - r.Aplicado) + " pending";
  return out + " (mark " + Quoted(text::TrimRight(r.Marca)) + ").";
}

void CapitalStep(const Case& c, const Seen& s, double installments, Account& a) {
  AccountStep st{"capital", "The capital installment", {}, json::object()};
  const double cuota = (*s.start)[3].number;
  const double after_balance = (*s.proc_capital)[0].number;
  const double balance = (*s.proc_capital)[1].number;
  const bool interest_first = text::SwitchIs((*s.start)[2].text, "S");
  std::string K(text::TrimRight(c.CMP.Cpto_K));
  st.facts["installment"] = cuota;
  st.facts["installments"] = installments;
  st.facts["balance"] = balance;
  std::string para = "The installment is " + Money(cuota);
  if (installments != 1) {
    para += "; " + Plain(installments) + " installments make " + Money(cuota * installments);
  }
  para += ". The loan's balance" + (K.empty() ? std::string() : " under " + K) + " is " +
          Money(balance) + ".";
  if (after_balance < cuota * installments) {
    para += " The balance is less, so the installment is lowered to the balance: " +
            Money(after_balance) + ".";
  }
  st.facts["installment_after_balance"] = after_balance;
  st.text.push_back(para);
  if (interest_first) {
    st.text.push_back("The installment is a constant total, interest included "
                      "(Msp:CTTConstante " + Quoted(text::TrimRight((*s.start)[2].text)) +
                      "): the interest is worked out first and the capital is what is left.");
  }
  if (!s.capital) {
    st.text.push_back("The loan type has no capital concept: no capital is charged.");
    a.steps.push_back(std::move(st));
    return;
  }
  const double pending = (*s.capital)[0].number;
  const double limit_balance = (*s.capital)[1].number;
  const double before_limit = (*s.capital)[2].number;
  st.facts["pending"] = pending;
  st.facts["capital_before_ledger"] = before_limit;
  if (interest_first) {
    const AccountEntry* interest = EntryOf(a, "interest");
    st.text.push_back("The capital starts from the installment less the interest of " +
                      Money(interest ? interest->Valor : 0.0) + ": " + Money(before_limit) + ".");
  }
  // The rows the selection fetched. A row counts when its mark is not blank and its value is
  // above 0; the sum the policy found is the trace's, and the rows are marked as counted only
  // when their pending amounts add up to it.
  json rows = json::array();
  double counted_sum = 0;
  for (const LedgerRow& r : s.rows) {
    if (!text::IsBlank(r.Marca) && r.Valor > 0) counted_sum += r.Valor - r.Aplicado;
  }
  const bool marks_agree = std::fabs(counted_sum - pending) <= 1e-9 * std::max(1.0, std::fabs(pending));
  if (s.rows.empty()) {
    st.text.push_back("The ledger has no rows for this loan: nothing is pending.");
  } else {
    st.text.push_back("The ledger rows of this loan, by date:");
    for (const LedgerRow& r : s.rows) {
      const bool counted = !marks_agree || (!text::IsBlank(r.Marca) && r.Valor > 0);
      st.text.push_back(RowWords(r, counted));
      rows.push_back({{"FECHA", IsoOrNull(r.FECHA)}, {"Marca", r.Marca}, {"Valor", r.Valor},
                      {"Aplicado", r.Aplicado}, {"counted", counted}});
    }
    st.text.push_back("Pending in all: " + Money(pending) + ".");
  }
  st.facts["ledger_rows"] = rows;
  const AccountEntry* entry = EntryOf(a, "capital");
  const double capital = entry ? entry->Valor : 0.0;
  st.facts["capital"] = capital;
  if (entry != nullptr && capital == before_limit) {
    if (pending != 0) {
      st.text.push_back("The installment and the pending amounts, together " +
                        Money(before_limit + pending) + ", do not pass the balance of " + Money(limit_balance) +
                        ": the capital is " + Money(capital) + ".");
    } else if (!s.rows.empty()) {
      st.text.push_back("The capital is " + Money(capital) + ".");
    }
  } else if (entry != nullptr) {
    st.text.push_back("The installment and the pending amounts together may not pass the "
                      "balance of " + Money(limit_balance) + ": " + Money(limit_balance) +
                      " less " + Money(pending) + " pending leaves " + Money(capital) +
                      " for the capital.");
  } else if (pending != 0 && before_limit > 0) {
    st.text.push_back("The pending amounts, " + Money(pending) + ", cover the balance of " +
                      Money(limit_balance) + ": nothing is left for the capital.");
  } else {
    st.text.push_back("The capital installment comes to " + Money(before_limit) +
                      ": nothing is charged.");
  }
  st.text.push_back(EntryWords(entry, "No capital entry."));
  a.steps.push_back(std::move(st));
}

// The balance interest is worked on, in words, from the balance line of the method.
std::string InterestBalanceWords(double net, double gross, double excluded) {
  std::string out = "The balance for interest is " + Money(net);
  if (excluded != 0) {
    out += ": the balance " + Money(gross) + " less " + Money(excluded) +
           " excluded (CMP:Vlr_I_Exc)";
    if (gross - excluded != net) out += ", rounded to units";
  } else if (gross != net) {
    out += ": the balance " + Money(gross) + " rounded to units";
  }
  return out + ".";
}

void NormalInterest(const Case& c, const Seen& s, const std::vector<Call>& balance_calls,
                    AccountStep& st) {
  const std::string per_int = (*s.n1)[0].text;
  std::string days_words;
  double days = 0;
  if (s.n2 && s.n3) {
    const double period_days = static_cast<double>(c.CPR.F_Fin) - c.CPR.F_Ini + 1;
    const double capped = (*s.n2)[0].number;
    const double dias_p = (*s.n2)[1].number;
    days = (*s.n3)[0].number;
    if (days != capped) {
      days_words = "the payroll type's " + Days(days) + " (calendar " +
                   Quoted(text::TrimRight(c.MSP.Calendar)) + ")";
    } else if (capped < period_days) {
      days_words = "the period's " + Days(period_days) + ", capped at the payroll type's " +
                   Days(capped);
    } else {
      days_words = "the period's " + Days(days);
      if (dias_p > days) days_words += " (the payroll type's " + Days(dias_p) + " do not lengthen it)";
    }
  } else {
    days = (*s.n5)[3].number;
    days_words = "the loan's " + Days(days) + " between installments (Msp:PerInt " +
                 Quoted(text::TrimRight(per_int)) + ")";
  }
  st.facts["days"] = days;
  st.text.push_back("The interest is worked out by the normal method (MSP:TpCalcInt " +
                    Quoted(text::TrimRight((*s.method)[0].text)) + ") for one period: " +
                    days_words + ".");
  const double net = (*s.n4)[0].number;
  const double excluded = (*s.n4)[1].number;
  double gross = net + excluded;
  if (!balance_calls.empty()) gross = balance_calls.front().result.get<double>();
  st.facts["balance"] = gross;
  st.facts["excluded"] = excluded;
  st.facts["balance_for_interest"] = net;
  const double fraction = (*s.n5)[0].number;
  const double rate = (*s.n5)[1].number;
  const double year = (*s.n5)[2].number;
  st.facts["rate"] = rate;
  st.facts["days_per_year"] = year;
  st.facts["fraction"] = fraction;
  const double interest = (*s.n6)[0].number;
  st.text.push_back(InterestBalanceWords(net, gross, excluded) + " At " + Plain(rate) +
                    "% a year over a year of " + Plain(year) + " days (the loan's calendar " +
                    (year == 365.25 ? std::string("is \"J\"") : std::string("is not \"J\"")) +
                    "), " + Days(days) + " take " + Plain(fraction) + " of it: " + Money(net) +
                    " × " + Plain(fraction) + ", rounded to units, is " + Money(interest) + ".");
  if (interest <= 0) st.text.push_back("That is no interest.");
  const double cuota_before = (*s.n7)[0].number;
  const double cuota_after = (*s.n8)[0].number;
  const double after_floor = (*s.n8)[1].number;
  if (cuota_after < cuota_before) {
    st.text.push_back("The balance and the interest together are below the capital "
                      "installment of " + Money(cuota_before) + ", which is lowered to " +
                      Money(cuota_after) + ".");
    st.facts["capital_lowered_to"] = cuota_after;
  }
  const double final_interest = (*s.n9)[3].number;
  if (final_interest != after_floor) {
    st.text.push_back("Payment mode " + Quoted(c.MSP.Pag_Interes) + ": the interest on the "
                      "installment's capital, " + Money(after_floor - final_interest) +
                      ", is taken off: the interest is " + Money(final_interest) + ".");
    st.facts["payment_mode_reduction"] = after_floor - final_interest;
  }
  st.facts["interest"] = final_interest;
}

void DayCountInterest(const Case& c, const CaseResult& run, const Seen& s, AccountStep& st) {
  st.text.push_back("The interest is worked out by the day-count method (MSP:TpCalcInt " +
                    Quoted(text::TrimRight((*s.method)[0].text)) + "), from the date up to "
                    "which interest was last charged.");
  if (c.MSP.F_Ult_Int <= 0 && run.MSP.F_Ult_Int > 0) {
    st.text.push_back("The loan has no last interest date yet: its start date, " +
                      LongDate(run.MSP.F_Ult_Int) + ", is taken (a run saves it with the loan).");
  }
  if (c.MSP.Per_I == 0 && run.MSP.Per_I != 0) {
    st.text.push_back("The loan has no interest period yet: the period's " +
                      Days(run.MSP.Per_I) + " are taken (a run saves them with the loan).");
  }
  const std::vector<Value>& d2 = *s.d2;
  const double per = d2[1].number;
  st.facts["last_interest_date"] = IsoOrNull(d2[0].day);
  st.facts["interest_period"] = per;
  st.facts["interest_due_date"] = IsoOrNull(d2[2].day);
  st.facts["limit_date"] = IsoOrNull(d2[5].day);
  std::string limit = "the period's limit date of " + LongDate(static_cast<host::DayNumber>(d2[5].day));
  if (d2[4].number != 0) {
    limit += " (its last day, " + LongDate(static_cast<host::DayNumber>(d2[3].day)) + ", and " +
             Days(d2[4].number) + " more at the end of February)";
  }
  const std::string when = "Interest was last charged up to " +
                           LongDate(static_cast<host::DayNumber>(d2[0].day)) +
                           " and falls due every " + Days(per) + ": next on " +
                           LongDate(static_cast<host::DayNumber>(d2[2].day));
  const double net = (*s.d1)[0].number;
  const double gross = (*s.d1)[1].number;
  const double excluded = (*s.d1)[2].number;
  st.facts["balance"] = gross;
  st.facts["excluded"] = excluded;
  st.facts["balance_for_interest"] = net;
  if (s.d3) {
    st.facts["due"] = false;
    st.text.push_back(when + ", after " + limit + ": no interest is due in this period.");
    st.facts["interest"] = 0.0;
    return;
  }
  st.facts["due"] = true;
  st.text.push_back(when + ", on or before " + limit + ": interest is due.");
  const std::vector<Value>& d4 = *s.d4;
  const std::vector<Value>& d5 = *s.d5;
  const double actual = d4[0].number;
  const double counted = d5[3].number;
  const double year = d5[2].number;
  const double fraction = d5[0].number;
  const double rate = d5[1].number;
  std::string days = "It runs from " + LongDate(static_cast<host::DayNumber>(d2[0].day)) + " to " +
                     LongDate(static_cast<host::DayNumber>(d4[1].day));
  if (d4[1].day < c.CPR.F_Fin) days += " (the last of the payroll type's " + Days(d4[5].number) + ")";
  days += ": " + Days(actual);
  if (counted != actual) days += ", counted as " + Days(counted) + " on the 30/360 calendar";
  st.facts["days"] = counted;
  st.facts["rate"] = rate;
  st.facts["days_per_year"] = year;
  st.facts["fraction"] = fraction;
  st.text.push_back(days + ", over a year of " + Plain(year) + " days. At " + Plain(rate) +
                    "% a year that is " + Plain(fraction) + " of the balance.");
  std::string bal = InterestBalanceWords(net, gross, excluded);
  const double on = (*s.d6)[1].number;
  const double interest = (*s.d6)[0].number;
  if (on != net) {
    bal += " Payment mode " + Quoted(c.MSP.Pag_Interes) + ": interest is charged on the balance "
           "less this run's capital installment of " + Money(d5[4].number) + ": " + Money(on) + ".";
  }
  st.text.push_back(bal + " " + Money(on) + " × " + Plain(fraction) + ", rounded to units, is " +
                    Money(interest) + ".");
  if (interest <= 0) st.text.push_back("That is no interest.");
  st.facts["interest"] = interest > 0 ? interest : 0.0;
}

void InterestStep(const Case& c, const CaseResult& run, const Seen& s, Account& a) {
  AccountStep st{"interest", "Interest", {}, json::object()};
  const std::string code(text::TrimRight(c.CMP.Cpto_I));
  if (text::IsBlank(c.CMP.Cpto_I)) {
    st.text.push_back("The loan type has no interest concept: no interest is charged.");
    a.steps.push_back(std::move(st));
    return;
  }
  if (!s.method) {
    st.text.push_back("The loan's interest payment mode is " + Quoted(c.MSP.Pag_Interes) +
                      ", neither \"A\" nor \"V\": no interest is charged.");
    st.facts["payment_mode"] = c.MSP.Pag_Interes;
    a.steps.push_back(std::move(st));
    return;
  }
  st.facts["concept"] = code;
  st.facts["payment_mode"] = c.MSP.Pag_Interes;
  // The balance the interest method asked for: the second O_SLDMSP of the run.
  std::vector<Call> method_balance;
  if (s.balances.size() >= 2) method_balance.push_back(s.balances[1]);
  if (s.n1) {
    st.facts["method"] = "normal";
    NormalInterest(c, s, method_balance, st);
  } else if (s.d1) {
    st.facts["method"] = "day count";
    DayCountInterest(c, run, s, st);
  }
  st.text.push_back(EntryWords(EntryOf(a, "interest"), "No interest entry."));
  a.steps.push_back(std::move(st));
}

void AdditionalStep(const Case& c, const Seen& s, Account& a) {
  AccountStep st{"additional", "Additional charge", {}, json::object()};
  const std::string code(text::TrimRight(c.CMP.Cpto_A));
  st.facts["base"] = c.MSP.Vlr_Base;
  st.facts["threshold"] = c.CMP.Vlr_Min_A;
  st.facts["rate"] = c.MSP.Tasa_A;
  st.facts["factor"] = c.TNM.Fac_A;
  st.facts["divisor"] = c.TNM.Div_A;
  const AccountEntry* entry = EntryOf(a, "additional");
  std::optional<double> balance;
  for (const Call& call : s.additional_calls) {
    if (call.name == "O_SLDMSP") balance = call.result.get<double>();
  }
  const std::string terms = "the loan's base amount " + Money(c.MSP.Vlr_Base) +
                            " against the threshold of " + Money(c.CMP.Vlr_Min_A) +
                            " (CMP:Vlr_Min_A), at " + Plain(c.MSP.Tasa_A) +
                            "% over the period's days, with the payroll type's factor " +
                            Plain(c.TNM.Fac_A) + " and divisor " + Plain(c.TNM.Div_A) +
                            " (TNM:Fac_A, TNM:Div_A)";
  if (text::IsBlank(c.CMP.Cpto_A)) {
    st.text.push_back("The loan type has no additional-charge concept: nothing is charged.");
  } else if (entry != nullptr) {
    st.text.push_back("The additional charge " + code + " is worked out on " + terms +
                      ": the base is above the threshold and the loan has a balance, so it "
                      "comes to " + Money(entry->Valor) + " (not rounded).");
  } else if (!balance) {
    if (c.MSP.Tasa_A <= 0) {
      st.text.push_back("The additional charge " + code + " has a rate of " + Plain(c.MSP.Tasa_A) +
                        "%: nothing is charged.");
    } else {
      st.text.push_back("The loan's base amount " + Money(c.MSP.Vlr_Base) +
                        " is not above the threshold of " + Money(c.CMP.Vlr_Min_A) +
                        " (CMP:Vlr_Min_A): no additional charge " + code + ".");
    }
  } else if (*balance <= 0) {
    st.text.push_back("The loan's balance is " + Money(*balance) + ": no additional charge " +
                      code + ".");
    st.facts["balance"] = *balance;
  } else {
    st.text.push_back("The additional charge " + code + ", worked out on " + terms +
                      ", comes to 0 or less: nothing is charged.");
  }
  if (entry != nullptr) st.text.push_back(EntryWords(entry, ""));
  st.facts["charge"] = entry ? entry->Valor : 0.0;
  a.steps.push_back(std::move(st));
}

std::string Outcome(const Account& a) {
  if (a.entries.empty()) return "Nothing is charged.";
  std::string out = "Charged: ";
  double total = 0;
  for (std::size_t i = 0; i < a.entries.size(); ++i) {
    const AccountEntry& e = a.entries[i];
    total += e.Valor;
    if (i > 0) out += ", ";
    out += e.Concepto + " " + Money(e.Valor);
    if (e.step == "capital") out += " (capital)";
    else if (e.step == "interest") out += " (interest)";
    else if (e.step == "additional") out += " (additional charge)";
  }
  if (a.entries.size() > 1) out += "; total " + Money(total);
  return out + ".";
}

// Words of `text`, wrapped to `width` columns, each line after the first indented by `indent`.
std::string Wrap(const std::string& text, std::size_t width, const std::string& first,
                 const std::string& indent) {
  std::string out = first;
  std::size_t col = text::Length(first);
  std::size_t pos = 0;
  bool start = true;
  while (pos < text.size()) {
    std::size_t sp = text.find(' ', pos);
    if (sp == std::string::npos) sp = text.size();
    std::string_view word(text.data() + pos, sp - pos);
    const std::size_t n = text::Length(word);
    if (!start && col + 1 + n > width) {
      out += "\n" + indent;
      col = indent.size();
    } else if (!start) {
      out += ' ';
      ++col;
    }
    out.append(word);
    col += n;
    start = false;
    pos = sp + 1;
  }
  return out + "\n";
}

}  // namespace

std::string Money(double v) { return RenderGroupedCents(v); }

std::string LongDate(host::DayNumber day) {
  if (day <= 0) return "no date";
  date::Civil c = date::FromDayNumber(day);
  return std::to_string(c.day) + " " + kMonths[c.month - 1] + " " + std::to_string(c.year);
}

Case TracedCase(const Case& c) {
  Case t = c;
  auto set_setting = [&](std::string_view name) {
    for (Setting& s : t.VSV) {
      if (text::Equal(s.NOMBRE, name)) {
        s.VALOR = "1";
        return;
      }
    }
    t.VSV.push_back({std::string(name), "1"});
  };
  set_setting("Msp:DEBUGzoRAL");
  if (!text::IsBlank(c.CMP.Cpto_I)) {
    bool found = false;
    for (ConceptVariable& v : t.VCG) {
      if (text::Equal(v.CONCEPTO, c.CMP.Cpto_I) && text::Equal(v.NOMBRE, "MSP:DebugInt")) {
        v.VALOR = "1";
        found = true;
      }
    }
    if (!found) t.VCG.push_back({c.CMP.Cpto_I, "MSP:DebugInt", "1"});
  }
  return t;
}

Account ExplainCase(const Case& c, const PolicyModule& module, const AccountContext& context) {
  CaseOptions options;
  options.record_events = true;
  CaseResult traced = RunCase(TracedCase(c), module, options);
  return BuildAccount(c, traced, context);
}

Account BuildAccount(const Case& c, const CaseResult& traced, const AccountContext& context) {
  Account a;
  a.context = context;
  a.loan = std::string(text::TrimRight(c.MSP.N_PRESTAMO));
  a.employee = std::string(text::TrimRight(c.MSP.EMPLEADO));
  a.F_Ini = c.CPR.F_Ini;
  a.F_Fin = c.CPR.F_Fin;
  a.trace = traced.trace;
  a.calls = traced.calls;
  Seen s = ReadRun(c, traced);
  if (!s.start) throw AccountError("the traced run of loan " + a.loan + " has no start banner");
  if (!s.unread.empty()) {
    throw AccountError("the traced run of loan " + a.loan + " has a trace line of an unknown "
                       "form: " + s.unread.front());
  }
  const bool due = !s.pagar || (*s.pagar)[0].number != 0;
  const bool interest_first = text::SwitchIs((*s.start)[2].text, "S");
  AssignEntries(c, traced, interest_first, a);

  a.heading = "Loan " + a.loan + ", employee " + a.employee + ", period ";
  if (!context.PERIODO.empty()) {
    a.heading += context.PERIODO + " (payroll type " + context.NOMINA + ", " + LongDate(c.CPR.F_Ini) +
                 " to " + LongDate(c.CPR.F_Fin) + ")";
  } else {
    a.heading += LongDate(c.CPR.F_Ini) + " to " + LongDate(c.CPR.F_Fin);
  }
  a.outcome = Outcome(a);

  DueStep(c, traced, s, a);
  if (!due) {
    a.outcome = "Nothing is charged: the next installment is not due in this period.";
    return a;
  }
  if (!s.proc_capital || !s.end) {
    throw AccountError("the traced run of loan " + a.loan + " ends before its last step");
  }
  const double installments = s.v2 ? (*s.v2)[5].number : 1.0;
  const bool interest_read = s.method && (s.n9 || s.d3 || s.d6);
  if (s.method && !interest_read) {
    throw AccountError("the traced run of loan " + a.loan + " has an incomplete interest step");
  }
  if (interest_first) {
    InterestStep(c, traced, s, a);
    CapitalStep(c, s, installments, a);
  } else {
    CapitalStep(c, s, installments, a);
    InterestStep(c, traced, s, a);
  }
  AdditionalStep(c, s, a);
  return a;
}

std::string AccountText(const Account& a) {
  std::string out = Wrap(a.heading + ".", 90, "", "");
  out += Wrap(a.outcome, 90, "", "");
  int n = 0;
  for (const AccountStep& st : a.steps) {
    out += "\n" + std::to_string(++n) + ". " + st.title + "\n";
    for (const std::string& p : st.text) {
      if (p.starts_with("- ")) out += Wrap(p.substr(2), 90, "   - ", "     ");
      else out += Wrap(p, 90, "   ", "   ");
    }
  }
  return out;
}

json AccountJson(const Account& a) {
  json period = json::object();
  if (!a.context.PERIODO.empty()) {
    period["PERIODO"] = a.context.PERIODO;
    period["NOMINA"] = a.context.NOMINA;
  }
  period["F_Ini"] = IsoOrNull(a.F_Ini);
  period["F_Fin"] = IsoOrNull(a.F_Fin);
  json entries = json::array();
  double total = 0;
  for (const AccountEntry& e : a.entries) {
    entries.push_back({{"Concepto", e.Concepto}, {"Valor", e.Valor}, {"step", e.step}});
    total += e.Valor;
  }
  json steps = json::array();
  for (const AccountStep& st : a.steps) {
    steps.push_back({{"step", st.key}, {"title", st.title}, {"text", st.text}, {"facts", st.facts}});
  }
  json doc = json::object();
  doc["N_PRESTAMO"] = a.loan;
  doc["EMPLEADO"] = a.employee;
  doc["period"] = period;
  doc["heading"] = a.heading;
  doc["outcome"] = a.outcome;
  doc["entries"] = entries;
  doc["total"] = total;
  doc["steps"] = steps;
  doc["trace"] = a.trace;
  doc["calls"] = a.calls;
  return doc;
}

}  // namespace zoral::app
