// How the case file's messages name the place of a fault and quote a value: MSP.Cuota,
// LIB[2].Valor, VSV["MSP:TpCalcInt"], VCG["K001"]["Msp:PerInt"]. Shared by the case file's
// readers and its writer, so that each fault is named in the same words wherever it is found.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "case/case_file.h"

namespace zoral::casefile::case_text {

using ojson = nlohmann::ordered_json;

inline constexpr std::size_t kConceptCodeWidth = 4;

// `s` with every byte that is not part of a UTF-8 character replaced by U+FFFD, so that a
// message never carries broken text to the terminal.
std::string SafeText(std::string_view s);

// A text as a message quotes it: JSON string notation, cut when it is long.
std::string Quote(std::string_view s);

// A member of a keyed object (VSV, VCG): where["key"].
std::string Key(const std::string& where, std::string_view key);
// A field of a record: where.Name, or where["name"] for a name that is not a plain name, so
// that a stray key shows as it is.
std::string Field(const std::string& where, std::string_view name);
// A top-level key.
std::string TopKey(std::string_view name);
// A row of a list: where[index].
std::string Row(const std::string& where, std::size_t index);

[[noreturn]] void Fail(const std::string& where, const std::string& what);

// The members of an object, in order, to append to without the search for the key that the
// object's own insertion makes (the caller knows the key is new).
inline ojson::object_t::Container& Members(ojson& object) {
  return static_cast<ojson::object_t::Container&>(object.get_ref<ojson::object_t&>());
}

}  // namespace zoral::casefile::case_text
