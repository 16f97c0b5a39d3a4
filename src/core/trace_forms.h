// The trace's line forms: every kind of line the policy writes to RRU, in one table.
//
// A form is a run of fields, each a literal and the value that follows it, closed by a literal
// of its own: " PAGAR# " and then PAGAR# as an integer; the blank line is a closing " " alone.
// The policy writes its lines from this table (policy/trace.h checks at compile time that it
// hands each form values of the kinds it shows), and a reader of a trace takes a line apart
// with the same table (ReadTraceLine), so a literal is spelt in one place only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace zoral::core {

// How a value stands in a line.
enum class TraceKind : std::uint8_t {
  Text,     // the field's text as stored
  Trimmed,  // the same, trailing blanks off
  Integer,  // decimal digits, a minus sign when negative
  Number,   // a REAL in decimal notation (num::RenderNumber)
  Date,     // a day number as dd.mm.yyyy, empty for an empty date; a REAL day number is taken
            // as its whole day number
};

struct TraceField {
  std::string_view label;  // the literal before the value, blanks included
  TraceKind kind;
};

// The forms, in the order a run traced from start to end may write them.
enum class TraceFormId : std::uint8_t {
  Blank,               // a line of one blank: opens and closes a traced run
  StartBanner,         // the run's switches, installment and loan
  VerificationDates,   // Veri_pag: last deduction, spacing, limit date, calendar
  VerificationDue,     // Veri_pag: the days to the limit and the installments charged
  VerificationNotDue,  // Veri_pag: the installment is not due
  Verified,            // PAGAR#
  Installment,         // the installment capped by the balance
  Pending,             // cuotacapital: the pending ledger amounts before the limit
  Method,              // tipointeres: the interest method code
  PeriodSource,        // Int_Normal: where the period's days come from
  PeriodDays,          // Int_Normal: the period's days against the payroll type's
  PayrollDays,         // Int_Normal: the days after the calendar rule
  NormalBalance,       // Int_Normal: the net balance
  NormalFraction,      // Int_Normal: the interest fraction
  Interest,            // either method: the interest, rounded, on the balance
  NormalFloor,         // Int_Normal: after the floor
  NormalCapped,        // Int_Normal: the installment capped by balance and interest
  NormalDone,          // Int_Normal: the final interest
  DayCountBalance,     // Int_Dias: the net balance
  DayCountDue,         // Int_Dias: the next interest date against the limit
  DayCountNotDue,      // Int_Dias: the interest is not due
  DayCountDays,        // Int_Dias: the actual days up to the last interest day
  DayCountFraction,    // Int_Dias: the interest fraction
  EndBanner,           // the run's end
};

struct TraceForm {
  TraceFormId id;
  std::span<const TraceField> fields;
  std::string_view tail;  // the literal after the last value
};

namespace trace_fields {
using K = TraceKind;
inline constexpr TraceField kStartBanner[] = {
    {" ----- INICIA ZORAL -----MSP:EMPLEADO ", K::Text},
    {" Msp:VerificaPag ", K::Text},
    {" CMP:Cpto_K concepto capital ", K::Text},
    {" CMP:Cpto_I ", K::Text},
    {" Msp:CuotasAtrasadas ", K::Text},
    {" Msp:CTTConstante ", K::Text},
    {" MSP:Cuota ", K::Number},
    {" MSP:N_PRESTAMO ", K::Text}};
inline constexpr TraceField kVerificationDates[] = {
    {"Veri_pag Prestamo ", K::Trimmed},
    {" empleado ", K::Trimmed},
    {" MSP:F_Ult_Dscto ", K::Date},
    {" MSP:Amortizacion ", K::Integer},
    {" Flimite$ ", K::Date},
    {" MSP:Calendar ", K::Text}};
inline constexpr TraceField kVerificationDue[] = {
    {"Veri_pag Prestamo ", K::Trimmed},
    {" empleado ", K::Trimmed},
    {" MSP:F_Ult_Dscto ", K::Date},
    {" MSP:Amortizacion ", K::Integer},
    {" Flimite$ ", K::Date},
    {" DiasP$ ", K::Number},
    {" Nrocuotas$ ", K::Number},
    {" loc:nrocuotas ", K::Integer},
    {" MSP:CuotasAtrasadas ", K::Text}};
inline constexpr TraceField kVerificationNotDue[] = {
    {"Veri_pag Prestamo ", K::Trimmed},
    {" empleado ", K::Trimmed},
    {" Cuota No Generada  MSP:F_Ult_Dscto ", K::Date},
    {" + MSP:Amortizacion ", K::Integer},
    {" Fdescto$ ", K::Date},
    {" Mayor que CPR:F_Fin ", K::Date},
    {" +  DiasExc# ", K::Integer},
    {" Flimite$ ", K::Date},
    {" PAGAR# ", K::Integer},
    {" Msp:VerificaPag ", K::Text}};
inline constexpr TraceField kVerified[] = {
    {" PAGAR# ", K::Integer}};
inline constexpr TraceField kInstallment[] = {
    {" MSP:EMPLEADO ", K::Text},
    {" Cuota ", K::Number},
    {" SldTtl$ ", K::Number}};
inline constexpr TraceField kPending[] = {
    {" cuotacapital MSP:EMPLEADO ", K::Text},
    {" Vlr_C$ ", K::Number},
    {" SldTtl$ ", K::Number},
    {" CuotaK$ ", K::Number}};
inline constexpr TraceField kMethod[] = {
    {" MSP:EMPLEADO ", K::Text},
    {" LOC:TpCalcInt ", K::Text}};
inline constexpr TraceField kPeriodSource[] = {
    {" Loc:PerInt ", K::Text}};
inline constexpr TraceField kPeriodDays[] = {
    {" MSP:Calendar ", K::Text},
    {" DiaPrd# ", K::Integer},
    {" TNM:Dias_P ", K::Number}};
inline constexpr TraceField kPayrollDays[] = {
    {" DiaPrd# ", K::Integer},
    {" TNM:Dias_P ", K::Number}};
inline constexpr TraceField kNormalBalance[] = {
    {" MSP:EMPLEADO ", K::Text},
    {" SldTtl$ ", K::Number},
    {" CMP:Vlr_I_Exc ", K::Number}};
inline constexpr TraceField kFraction[] = {
    {" MSP:EMPLEADO ", K::Text},
    {" PrcInt$ ", K::Number},
    {" MSP:I ", K::Number},
    {" DiaAno$ ", K::Number},
    {" DiaInt$ ", K::Number}};
inline constexpr TraceField kInterest[] = {
    {" MSP:EMPLEADO ", K::Text},
    {" VlrInt$ ", K::Number},
    {" SldTtl$ ", K::Number},
    {" PrcInt$ ", K::Number}};
inline constexpr TraceField kNormalFloor[] = {
    {" MSP:EMPLEADO ", K::Text},
    {" CuotaK$ ", K::Number},
    {" SldTtl$ ", K::Number},
    {" VlrInt$ ", K::Number}};
inline constexpr TraceField kNormalCapped[] = {
    {" MSP:EMPLEADO ", K::Text},
    {" CuotaK$ ", K::Number},
    {" VlrInt$ ", K::Number},
    {" PrcInt$ ", K::Number}};
inline constexpr TraceField kNormalDone[] = {
    {"Calcula Intereses Normal Prestamo ", K::Trimmed},
    {" empleado ", K::Trimmed},
    {" MSP:F_Ult_Int ", K::Date},
    {" PrcInt$ ", K::Number},
    {" CPR:F_Fin ", K::Date},
    {" VlrInt$ ", K::Number},
    {" LOC:TpCalcInt ", K::Text},
    {" DiaPrd# ", K::Integer}};
inline constexpr TraceField kDayCountBalance[] = {
    {" MSP:EMPLEADO ", K::Text},
    {" SldTtl$ ", K::Number},
    {" Saldo$ ", K::Number},
    {" CMP:Vlr_I_Exc ", K::Number}};
inline constexpr TraceField kDayCountDue[] = {
    {" MSP:EMPLEADO ", K::Text},
    {" MSP:F_Ult_Int ", K::Date},
    {" MSP:Per_I ", K::Integer},
    {" MSP:F_Ult_Int + MSP:Per_I", K::Date},
    {" CPR:F_Fin ", K::Date},
    {" DiasExc# ", K::Integer},
    {" CPR:F_Fin + DiasExc# ", K::Date}};
inline constexpr TraceField kDayCountNotDue[] = {
    {"Prestamo ", K::Trimmed},
    {" empleado ", K::Trimmed},
    {" Intereses No Generados  MSP:F_Ult_Int ", K::Date},
    {" + MSP:Per_I ", K::Integer},
    {" Mayor que CPR:F_Fin ", K::Date},
    {" +  DiasExc# ", K::Integer}};
inline constexpr TraceField kDayCountDays[] = {
    {" DiaInt$ ", K::Number},
    {" FchFnlInt$ ", K::Date},
    {" MSP:F_Ult_Int", K::Date},
    {" CPR:F_Fin ", K::Date},
    {" CPR:F_Ini ", K::Date},
    {" DiaPrd# ", K::Integer}};
inline constexpr TraceField kDayCountFraction[] = {
    {" MSP:EMPLEADO ", K::Text},
    {" PrcInt$ ", K::Number},
    {" MSP:I ", K::Number},
    {" DiaAno$ ", K::Number},
    {" DiaInt$ ", K::Number},
    {" MSP:Pag_Interes ", K::Text},
    {" CuotaK$ ", K::Number}};
inline constexpr TraceField kEndBanner[] = {
    {" ----- FIN ZORAL -----MSP:EMPLEADO ", K::Text},
    {" MSP:N_PRESTAMO ", K::Text}};
}  // namespace trace_fields

// The table, indexed by TraceFormId.
inline constexpr std::array<TraceForm, 24> kTraceForms = {{
    {TraceFormId::Blank, {}, " "},
    {TraceFormId::StartBanner, trace_fields::kStartBanner, ""},
    {TraceFormId::VerificationDates, trace_fields::kVerificationDates, ""},
    {TraceFormId::VerificationDue, trace_fields::kVerificationDue, ""},
    {TraceFormId::VerificationNotDue, trace_fields::kVerificationNotDue, ""},
    {TraceFormId::Verified, trace_fields::kVerified, ""},
    {TraceFormId::Installment, trace_fields::kInstallment, ""},
    {TraceFormId::Pending, trace_fields::kPending, ""},
    {TraceFormId::Method, trace_fields::kMethod, ""},
    {TraceFormId::PeriodSource, trace_fields::kPeriodSource, ""},
    {TraceFormId::PeriodDays, trace_fields::kPeriodDays, ""},
    {TraceFormId::PayrollDays, trace_fields::kPayrollDays, ""},
    {TraceFormId::NormalBalance, trace_fields::kNormalBalance, ""},
    {TraceFormId::NormalFraction, trace_fields::kFraction, ""},
    {TraceFormId::Interest, trace_fields::kInterest, ""},
    {TraceFormId::NormalFloor, trace_fields::kNormalFloor, ""},
    {TraceFormId::NormalCapped, trace_fields::kNormalCapped, ""},
    {TraceFormId::NormalDone, trace_fields::kNormalDone, ""},
    {TraceFormId::DayCountBalance, trace_fields::kDayCountBalance, ""},
    {TraceFormId::DayCountDue, trace_fields::kDayCountDue, ""},
    {TraceFormId::DayCountNotDue, trace_fields::kDayCountNotDue, ""},
    {TraceFormId::DayCountDays, trace_fields::kDayCountDays, ""},
    {TraceFormId::DayCountFraction, trace_fields::kDayCountFraction, ""},
    {TraceFormId::EndBanner, trace_fields::kEndBanner, ""},
}};

constexpr const TraceForm& FormOf(TraceFormId id) {
  return kTraceForms[static_cast<std::size_t>(id)];
}

constexpr bool TableIsInIdOrder() {
  for (std::size_t i = 0; i < kTraceForms.size(); ++i) {
    if (static_cast<std::size_t>(kTraceForms[i].id) != i) return false;
  }
  return true;
}
static_assert(TableIsInIdOrder(), "kTraceForms must list the forms in TraceFormId order");

// A value handed to a line: a text, a whole number or a REAL.
class TraceValue {
 public:
  enum class Type : std::uint8_t { Text, Whole, Real };
  TraceValue(std::string_view text) : type_(Type::Text), text_(text) {}
  TraceValue(const char* text) : type_(Type::Text), text_(text) {}
  TraceValue(const std::string& text) : type_(Type::Text), text_(text) {}
  TraceValue(std::int64_t whole) : type_(Type::Whole), whole_(whole) {}
  TraceValue(std::int32_t whole) : type_(Type::Whole), whole_(whole) {}
  TraceValue(double real) : type_(Type::Real), real_(real) {}

  Type type() const { return type_; }
  std::string_view text() const { return text_; }
  std::int64_t whole() const { return whole_; }
  double real() const { return real_; }

 private:
  Type type_;
  std::string_view text_;
  std::int64_t whole_ = 0;
  double real_ = 0;
};

// Whether a value of C++ type T may stand for a value of `kind`: texts for the text kinds,
// whole numbers for integers, REALs for numbers, either for dates.
template <typename T>
constexpr bool ValueFits(TraceKind kind) {
  using U = std::remove_cvref_t<T>;
  constexpr bool text = std::is_convertible_v<const U&, std::string_view>;
  constexpr bool whole = std::is_same_v<U, std::int32_t> || std::is_same_v<U, std::int64_t>;
  constexpr bool real = std::is_same_v<U, double>;
  switch (kind) {
    case TraceKind::Text:
    case TraceKind::Trimmed:
      return text;
    case TraceKind::Integer:
      return whole;
    case TraceKind::Number:
      return real;
    case TraceKind::Date:
      return whole || real;
  }
  return false;
}

// Whether values of the types Values..., in order, are the values form `id` shows.
template <typename... Values>
constexpr bool FitsForm(TraceFormId id) {
  const TraceForm& form = FormOf(id);
  if (form.fields.size() != sizeof...(Values)) return false;
  std::size_t i = 0;
  return (ValueFits<Values>(form.fields[i++].kind) && ...);
}

// The line of form `id` with `values`, one a field, in order; the values must fit the form
// (std::invalid_argument otherwise).
std::string RenderTraceLine(TraceFormId id, std::span<const TraceValue> values);

// A line taken apart: its form and each value's text as the line shows it.
struct ReadLine {
  TraceFormId id;
  std::vector<std::string> values;
};

// The forms `line` reads as, in the table's order: each a form whose literals stand in the line
// in order, with between them texts that the form's kinds render (an integer's digits, a
// number, a date or an empty date; any text for the text kinds). A text that holds the next
// literal itself can be split more than one way: the reading given takes each value the
// shortest, from the left, that lets the rest read. Trailing blanks of the line and of the
// form do not count: a trace line is stored blank-padded. A line cut at its width may read as
// no form.
std::vector<ReadLine> ReadTraceLine(std::string_view line);

}  // namespace zoral::core
