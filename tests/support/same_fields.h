// Comparisons of records field by field, walking the records' field tables: a failure names
// the record and the field that differs. Amounts are compared bit for bit (0 and -0 differ).
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/records.h"

namespace zoral::testing {

template <typename R, std::size_t N>
void ExpectSameFields(const host::Field<R> (&fields)[N], const R& a, const R& b,
                      const std::string& where) {
  for (const host::Field<R>& f : fields) {
    const std::string field = where + "." + std::string(f.name);
    switch (f.kind) {
      case host::FieldKind::Text:
      case host::FieldKind::Code: EXPECT_EQ(a.*(f.text), b.*(f.text)) << field; break;
      case host::FieldKind::Amount:
        EXPECT_EQ(std::memcmp(&(a.*(f.amount)), &(b.*(f.amount)), sizeof(double)), 0)
            << field << ": " << a.*(f.amount) << " and " << b.*(f.amount);
        break;
      case host::FieldKind::Whole:
      case host::FieldKind::Date: EXPECT_EQ(a.*(f.whole), b.*(f.whole)) << field; break;
      case host::FieldKind::Tag: EXPECT_EQ(a.*(f.tag), b.*(f.tag)) << field; break;
    }
  }
}

template <typename R, std::size_t N>
void ExpectSameRows(const host::Field<R> (&fields)[N], const std::vector<R>& a,
                    const std::vector<R>& b, const std::string& where) {
  ASSERT_EQ(a.size(), b.size()) << where;
  for (std::size_t i = 0; i < a.size(); ++i) {
    ExpectSameFields(fields, a[i], b[i], where + "[" + std::to_string(i) + "]");
  }
}

}  // namespace zoral::testing
