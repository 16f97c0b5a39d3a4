// The records' field lists (record_fields.h) as C++ tables: for each record, its fields in
// order, each with its name, its kind and the member of the C++ record that holds it.
//
// Whatever goes through a record field by field (the case file's readers and writers, the
// database's row checks, the conversion from the C interface, the tests' comparisons) walks
// these tables instead of naming the fields again. The checks at the end tie the buffers of
// buffers.h to the lists: a field added to a buffer and not to its list, or the other way
// round, or two fields in another order, does not compile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/buffers.h"
#include "host/record_fields.h"

namespace zoral::host {

enum class FieldKind : std::uint8_t { Text, Code, Amount, Whole, Date, Tag };

// One field of record R: its name, kind and member (the one of text, amount, whole or tag
// that its kind holds; the others are null).
template <typename R>
struct Field {
  std::string_view name;
  FieldKind kind;
  std::string R::*text = nullptr;    // Text, Code
  double R::*amount = nullptr;       // Amount
  std::int32_t R::*whole = nullptr;  // Whole, Date
  std::int64_t R::*tag = nullptr;    // Tag

  constexpr Field(std::string_view n, FieldKind k, std::string R::*m) : name(n), kind(k), text(m) {}
  constexpr Field(std::string_view n, FieldKind k, double R::*m) : name(n), kind(k), amount(m) {}
  constexpr Field(std::string_view n, FieldKind k, std::int32_t R::*m)
      : name(n), kind(k), whole(m) {}
  constexpr Field(std::string_view n, FieldKind k, std::int64_t R::*m) : name(n), kind(k), tag(m) {}
};

// The field table of a record, made from its list: in a scope where R names the record,
// `{ZORAL_MSP_FIELDS(ZORAL_FIELD_ENTRY)}`.
#define ZORAL_FIELD_ENTRY(name, kind) \
  ::zoral::host::Field<R>(#name, ::zoral::host::FieldKind::kind, &R::name),
// The offsets of a record's members, in the order of its list (R as above).
#define ZORAL_FIELD_OFFSET(name, kind) offsetof(R, name),

// The field named `name` of a table, or nullptr; its place in the table through `index`.
template <typename R, std::size_t N>
constexpr const Field<R>* FindField(const Field<R> (&fields)[N], std::string_view name,
                                    std::size_t* index = nullptr) {
  for (std::size_t i = 0; i < N; ++i) {
    if (fields[i].name == name) {
      if (index != nullptr) *index = i;
      return &fields[i];
    }
  }
  return nullptr;
}

// Whether two records hold the same values, field by field.
template <typename R, std::size_t N>
bool SameFields(const Field<R> (&fields)[N], const R& a, const R& b) {
  for (const Field<R>& f : fields) {
    switch (f.kind) {
      case FieldKind::Text:
      case FieldKind::Code:
        if (a.*(f.text) != b.*(f.text)) return false;
        break;
      case FieldKind::Amount:
        if (!(a.*(f.amount) == b.*(f.amount))) return false;
        break;
      case FieldKind::Whole:
      case FieldKind::Date:
        if (a.*(f.whole) != b.*(f.whole)) return false;
        break;
      case FieldKind::Tag:
        if (a.*(f.tag) != b.*(f.tag)) return false;
        break;
    }
  }
  return true;
}

namespace layout {

constexpr std::size_t AlignUp(std::size_t n, std::size_t a) { return (n + a - 1) / a * a; }

// Whether a field's member (of a Field, or of any table of the same shape) is of the type its
// kind holds.
template <typename F>
constexpr bool Fits(const F& f) {
  switch (f.kind) {
    case FieldKind::Text:
    case FieldKind::Code: return f.text != nullptr;
    case FieldKind::Amount: return f.amount != nullptr;
    case FieldKind::Whole:
    case FieldKind::Date: return f.whole != nullptr;
    case FieldKind::Tag: return f.tag != nullptr;
  }
  return false;
}

// The size and alignment of a member of kind `k`, texts held as TextType.
template <typename TextType>
constexpr std::size_t SizeOf(FieldKind k) {
  switch (k) {
    case FieldKind::Text:
    case FieldKind::Code: return sizeof(TextType);
    case FieldKind::Amount: return sizeof(double);
    case FieldKind::Whole:
    case FieldKind::Date: return sizeof(std::int32_t);
    case FieldKind::Tag: return sizeof(std::int64_t);
  }
  return 0;
}
template <typename TextType>
constexpr std::size_t AlignOf(FieldKind k) {
  switch (k) {
    case FieldKind::Text:
    case FieldKind::Code: return alignof(TextType);
    case FieldKind::Amount: return alignof(double);
    case FieldKind::Whole:
    case FieldKind::Date: return alignof(std::int32_t);
    case FieldKind::Tag: return alignof(std::int64_t);
  }
  return 1;
}

// Whether the members at `offsets`, each of the size and alignment its kind has (texts held as
// TextType), follow one another from `start` with nothing between them but the padding their
// alignment needs, and end where a record of `size` bytes and `align` ends: the record has
// these fields in this order and no other.
template <typename TextType, typename F, std::size_t N>
constexpr bool Follows(const F (&fields)[N], const std::size_t (&offsets)[N], std::size_t start,
                       std::size_t size, std::size_t align) {
  std::size_t end = start;
  for (std::size_t i = 0; i < N; ++i) {
    if (!Fits(fields[i])) return false;
    if (offsets[i] != AlignUp(end, AlignOf<TextType>(fields[i].kind))) return false;
    end = offsets[i] + SizeOf<TextType>(fields[i].kind);
  }
  return AlignUp(end, align) == size;
}

}  // namespace layout

// The field table k<Name>Fields of record Type, from its list, tied to the record.
#define ZORAL_RECORD_TABLE(Name, Type, LIST)                                                    \
  struct Name##Table {                                                                           \
    using R = Type;                                                                              \
    static constexpr ::zoral::host::Field<R> fields[] = {LIST(ZORAL_FIELD_ENTRY)};               \
    static constexpr std::size_t offsets[] = {LIST(ZORAL_FIELD_OFFSET)};                         \
  };                                                                                             \
  static_assert(::zoral::host::layout::Follows<std::string>(                                   \
                    Name##Table::fields, Name##Table::offsets, 0, sizeof(Type), alignof(Type)), \
                #Type " and its field list differ");                                             \
  inline constexpr const auto& k##Name##Fields = Name##Table::fields;

ZORAL_RECORD_TABLE(MSP, MSPRecord, ZORAL_MSP_FIELDS)
ZORAL_RECORD_TABLE(CMP, CMPRecord, ZORAL_CMP_FIELDS)
ZORAL_RECORD_TABLE(CPR, CPRRecord, ZORAL_CPR_FIELDS)
ZORAL_RECORD_TABLE(TNM, TNMRecord, ZORAL_TNM_FIELDS)
ZORAL_RECORD_TABLE(LIB, LIBRecord, ZORAL_LIB_FIELDS)
ZORAL_RECORD_TABLE(TAB_N, TAB_NEntry, ZORAL_TAB_N_FIELDS)

}  // namespace zoral::host
