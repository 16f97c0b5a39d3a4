// The case file's text read into its JSON document: one UTF-8 JSON document, no key given
// twice in one object, nesting at most kCaseNestingLimit levels deep. The common document is
// read in one pass straight into the case (case_fast_read.h); every other comes here.
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "case/case_fast_read.h"
#include "case/case_file.h"
#include "case/case_messages.h"

namespace zoral::casefile {

using namespace case_text;

namespace {

// A parser's message without its library prefix ("[json.exception.parse_error.101] ").
std::string ParserMessage(const std::exception& e) {
  std::string m = e.what();
  if (!m.empty() && m[0] == '[') {
    auto end = m.find("] ");
    if (end != std::string::npos) m.erase(0, end + 2);
  }
  return SafeText(m);
}

// Builds the document from the parser's events, refusing a key given twice in one object
// (the document could keep only one of them) and nesting deeper than kCaseNestingLimit, each
// named where it is.
//
// The cost is linear in the length of the text and the work per event bounded by the
// nesting limit: each open object or list is collected on a stack of its own and moved into
// its parent whole when it closes, so no value is ever copied, no member is looked up among
// the members already read, and nothing walks a list that grows. Each open object or list
// keeps only its own place; the path is put together only for a message.
class DocumentBuilder {
 public:
  DocumentBuilder() { frames_.reserve(kCaseNestingLimit); }

  bool null() { return Value(nullptr); }
  bool boolean(bool b) { return Value(b); }
  bool number_integer(ojson::number_integer_t n) { return Value(n); }
  bool number_unsigned(ojson::number_unsigned_t n) { return Value(n); }
  bool number_float(ojson::number_float_t x, const ojson::string_t&) { return Value(x); }
  bool string(ojson::string_t& s) { return Value(std::move(s)); }
  bool binary(ojson::binary_t& b) { return Value(ojson::binary(std::move(b))); }

  bool start_object(std::size_t) { return Open(false); }
  bool start_array(std::size_t) { return Open(true); }

  bool key(ojson::string_t& k) {
    Frame& f = frames_.back();
    f.key = std::move(k);
    if (!f.keys.insert(f.key).second) throw CaseError(Path() + ": the key is given twice");
    return true;
  }

  bool end_object() {
    Frame& f = frames_.back();
    ojson object = ojson::object();
    auto& members = Members(object);
    members.reserve(f.members.size());
    // Every key is known to be new: appended as it is, without a search.
    for (auto& [k, v] : f.members) members.emplace_back(std::move(k), std::move(v));
    frames_.pop_back();
    return Value(std::move(object));
  }

  bool end_array() {
    ojson array = ojson::array();
    array.get_ref<ojson::array_t&>() = std::move(frames_.back().elements);
    frames_.pop_back();
    return Value(std::move(array));
  }

  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& e) {
    throw CaseError("the case file is not valid JSON: " + ParserMessage(e));
  }

  ojson Take() { return std::move(root_); }

 private:
  struct Frame {
    bool array;
    bool record;  // an object whose keys are field names: a buffer with fields, or a row
    std::vector<ojson> elements;                          // a list's elements so far
    std::vector<std::pair<std::string, ojson>> members;  // an object's members so far
    std::unordered_set<std::string> keys;                // an object's keys so far
    std::string key;        // the key being read (objects)
    std::size_t index = 0;  // the element being read (lists)
  };

  bool Open(bool array) {
    if (frames_.size() >= kCaseNestingLimit) {
      const std::string where =
          !frames_.empty() && !frames_[0].array ? TopKey(frames_[0].key) : "the case file";
      throw CaseError(where + ": nested more than " + std::to_string(kCaseNestingLimit) +
                      " levels deep (a case file may nest objects and lists " +
                      std::to_string(kCaseNestingLimit) + " levels deep at most)");
    }
    bool record = !frames_.empty() &&
                  (frames_.back().array ||
                   (frames_.size() == 1 && IsRecordBuffer(frames_.back().key)));
    frames_.push_back(Frame{array, record, {}, {}, {}, {}, 0});
    return true;
  }

  bool Value(ojson v) {
    if (frames_.empty()) {
      root_ = std::move(v);
      return true;
    }
    Frame& f = frames_.back();
    if (f.array) {
      f.elements.push_back(std::move(v));
      ++f.index;
    } else {
      f.members.emplace_back(std::move(f.key), std::move(v));
      f.key.clear();
    }
    return true;
  }

  static bool IsRecordBuffer(const std::string& name) {
    return name == "MSP" || name == "CMP" || name == "CPR" || name == "TNM";
  }

  // Where the value being read sits, as messages name it.
  std::string Path() const {
    std::string path;
    for (std::size_t i = 0; i < frames_.size(); ++i) {
      const Frame& f = frames_[i];
      if (f.array) path = Row(path, f.index);
      else if (i == 0) path = TopKey(f.key);
      else path = f.record ? Field(path, f.key) : Key(path, f.key);
    }
    return path;
  }

  std::vector<Frame> frames_;
  ojson root_;
};

}  // namespace

Case ParseCaseText(std::string_view bytes) {
  Case c;
  ParseCaseText(bytes, c);
  return c;
}

void ParseCaseText(std::string_view bytes, Case& into) {
  if (!ReadCommonCase(bytes, into)) into = ParseCaseDocument(bytes);
}

Case ParseCaseDocument(std::string_view bytes) {
  DocumentBuilder builder;
  try {
    ojson::sax_parse(bytes.begin(), bytes.end(), &builder);
  } catch (const CaseError&) {
    throw;
  } catch (const nlohmann::json::exception& e) {
    throw CaseError("the case file is not valid JSON: " + ParserMessage(e));
  }
  return ParseCase(builder.Take());
}

}  // namespace zoral::casefile
