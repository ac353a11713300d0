/*
 * Turns the text of a query into JSON text in two stages: a recursive-descent parser builds a list
 * of assignments, then an evaluator carries them out once for each period. The syntax tree is
 * built once and only read afterwards, while variables belong to a single run and the store is
 * shared by all runs. A call evaluates its arguments, wraps them in an object that checks their
 * number and types, and runs an entry of a static function table. Event lists pass between calls
 * as shared pointers and become text only when the result is written.
 */
#include "testserver/query.hpp"

#include <fmt/format.h>

#include <cctype>
#include <functional>
#include <map>
#include <memory>
#include <unordered_map>
#include <variant>

#include "hl_core/utf8.hpp"
#include "hl_transform/hl_transform.hpp"

namespace hl_testserver {
namespace {

using hl_core::Event;
using hl_core::Json;
using hl_transform::Events;

// Declared noreturn, so a value-returning function may end in this call without a return statement
// after it.
[[noreturn]] void fail(int line, const std::string& message) {
  throw QueryError(fmt::format("line {}: {}", line, message));
}

// ---------------------------------------------------------------------------------------------
// Values: JSON, or event lists kept as events (a year of them is never turned into a JSON
// tree), or arrays and objects that hold event lists.

struct Value;
using ValueList = std::vector<Value>;
using ValueMap = std::vector<std::pair<std::string, Value>>;

// Event lists are shared, not copied, when a variable is read or passed on.
using EventList = std::shared_ptr<const Events>;

// The result of evaluating an expression. Code that accepts only JSON looks for the first
// alternative, so arrays and objects without event lists must be stored as Json and not in the
// last two forms.
struct Value {
  // Json comes first, so a default-constructed Value holds JSON; variables_[name] relies on Value
  // having a default constructor.
  std::variant<Json, EventList, std::shared_ptr<ValueList>, std::shared_ptr<ValueMap>> data;
};

// Appends to out instead of returning a string, so nested lists are written into one buffer. The
// ", " and ": " separators match the spacing of to_json_text, and an empty list gives "[]".
void write_value(const Value& value, std::string& out) {
  if (const auto* json = std::get_if<Json>(&value.data)) {
    out += hl_core::to_json_text(*json);
  } else if (const auto* events = std::get_if<EventList>(&value.data)) {
    out += '[';
    for (std::size_t k = 0; k < (*events)->size(); ++k) {
      if (k) out += ", ";
      out += (**events)[k].to_json_str();
    }
    out += ']';
  } else if (const auto* list = std::get_if<std::shared_ptr<ValueList>>(&value.data)) {
    out += '[';
    for (std::size_t k = 0; k < (*list)->size(); ++k) {
      if (k) out += ", ";
      write_value((**list)[k], out);
    }
    out += ']';
  } else {
    const auto& map = *std::get<std::shared_ptr<ValueMap>>(value.data);
    out += '{';
    for (std::size_t k = 0; k < map.size(); ++k) {
      if (k) out += ", ";
      // The key goes through Json to gain its quotes and escapes.
      out += hl_core::to_json_text(Json(map[k].first));
      out += ": ";
      write_value(map[k].second, out);
    }
    out += '}';
  }
}

// Names a value for error messages. An array reads as "array" whether it is held as Json or as a
// ValueList.
const char* kind_of(const Value& value) {
  if (const auto* json = std::get_if<Json>(&value.data)) return json->type_name();
  if (std::holds_alternative<EventList>(value.data)) return "event list";
  if (std::holds_alternative<std::shared_ptr<ValueList>>(value.data)) return "array";
  return "object";
}

// ---------------------------------------------------------------------------------------------
// Syntax.

struct Expr {
  // Has no default value; expression() sets it in every branch that returns.
  enum class Kind { kLiteral, kArray, kObject, kVariable, kCall } kind;
  int line = 0;
  Json literal;                  // kLiteral
  std::string name;              // kVariable, kCall
  // For an object, items[k] is the value of keys[k], so the two vectors must grow together.
  std::vector<Expr> items;       // kArray elements, kCall arguments, kObject values
  std::vector<std::string> keys;  // kObject keys
};

struct Statement {
  std::string name;
  Expr value;
  // The line on which the name starts; run() reports the last one when RETURN is missing.
  int line = 0;
};

// Reads the text from left to right with one character of lookahead and no separate token list.
// The text is held by reference and must outlive the parser.
class Parser {
 public:
  explicit Parser(const std::string& text) : text_(text) {}

  // Repeats "name = expression ;" until the text ends. Space is skipped before the loop test, so
  // trailing blank lines do not start another statement and an empty text gives an empty list.
  std::vector<Statement> program() {
    std::vector<Statement> statements;
    skip_space();
    while (pos_ < text_.size()) {
      Statement statement;
      statement.line = line_;
      statement.name = identifier("a statement (name = value;)");
      expect('=');
      statement.value = expression();
      expect(';');
      statements.push_back(std::move(statement));
      skip_space();
    }
    return statements;
  }

 private:
  // Counts one level of expression() for as long as it is in scope, so the depth also falls when
  // an exception leaves the function. Copying is deleted because a second destructor would lower
  // the count twice.
  struct DepthGuard {
    explicit DepthGuard(std::size_t& depth) : depth_(depth) { ++depth_; }
    ~DepthGuard() { --depth_; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
    std::size_t& depth_;
  };

  void skip_space() {
    // The cast is needed because isspace is undefined for negative values, which bytes above 127
    // have where char is signed.
    while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) {
      if (text_[pos_] == '\n') ++line_;
      ++pos_;
    }
  }

  // Skips space and returns the next character without consuming it. The '\0' at the end of the
  // text matches no token, so callers need no separate end test.
  char peek() {
    skip_space();
    return pos_ < text_.size() ? text_[pos_] : '\0';
  }

  [[noreturn]] void unexpected(const std::string& wanted) {
    skip_space();
    if (pos_ >= text_.size()) fail(line_, "expected " + wanted + ", found the end of the query");
    // At most 12 bytes of the remaining text are quoted, which keeps the message short for a long
    // query.
    fail(line_, fmt::format("expected {}, found '{}'", wanted, text_.substr(pos_, 12)));
  }

  void expect(char c) {
    if (peek() != c) unexpected(std::string("'") + c + "'");
    ++pos_;
  }

  static bool ident_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
  static bool ident_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

  // Calls peek() before it records the start, so leading space is not part of the name.
  std::string identifier(const char* wanted) {
    if (!ident_start(peek())) unexpected(wanted);
    const std::size_t start = pos_;
    while (pos_ < text_.size() && ident_char(text_[pos_])) ++pos_;
    return text_.substr(start, pos_ - start);
  }

  Expr expression() {
    // Parsing, evaluating and freeing an expression recurse by its depth.
    const DepthGuard guard(depth_);
    // The guard has already counted this level, so exactly kMaxJsonDepth nested expressions are
    // accepted and the next one is refused.
    if (depth_ > hl_core::kMaxJsonDepth) {
      fail(line_, fmt::format("nested deeper than {} levels", hl_core::kMaxJsonDepth));
    }
    const char c = peek();
    Expr expr;
    // Taken after peek() has skipped space, so it is the line of the expression's first character
    // and not of the token before it.
    expr.line = line_;
    if (c == '"') {
      expr.kind = Expr::Kind::kLiteral;
      expr.literal = string_literal();
    } else if (c == '-' || std::isdigit(static_cast<unsigned char>(c))) {
      expr.kind = Expr::Kind::kLiteral;
      expr.literal = number();
    } else if (c == '[') {
      ++pos_;
      expr.kind = Expr::Kind::kArray;
      expr.items = list(']');
    } else if (c == '{') {
      ++pos_;
      expr.kind = Expr::Kind::kObject;
      // An empty object skips the loop. After a comma the loop demands another quoted name, so
      // {"a": 1,} is refused.
      if (peek() != '}') {
        while (true) {
          if (peek() != '"') unexpected("a member name in double quotes");
          expr.keys.push_back(string_literal());
          expect(':');
          expr.items.push_back(expression());
          if (peek() != ',') break;
          ++pos_;
        }
      }
      expect('}');
    } else if (ident_start(c)) {
      const std::string name = identifier("a value");
      // The literal words are tested before the '(' below, so true, false and null are never read
      // as variables or function names.
      if (name == "true" || name == "false") {
        expr.kind = Expr::Kind::kLiteral;
        expr.literal = name == "true";
      } else if (name == "null") {
        expr.kind = Expr::Kind::kLiteral;
        expr.literal = nullptr;
      } else if (peek() == '(') {
        ++pos_;
        expr.kind = Expr::Kind::kCall;
        expr.name = name;
        expr.items = list(')');
      } else {
        expr.kind = Expr::Kind::kVariable;
        expr.name = name;
      }
    } else {
      unexpected("a value");
    }
    return expr;
  }

  // Reads comma-separated expressions up to and including the closing character; the caller has
  // consumed the opening one. A trailing comma fails, because expression() then meets the closing
  // character where a value must start.
  std::vector<Expr> list(char close) {
    std::vector<Expr> items;
    if (peek() != close) {
      while (true) {
        items.push_back(expression());
        if (peek() != ',') break;
        ++pos_;
      }
    }
    expect(close);
    return items;
  }

  // Collects every character that could belong to a number and leaves the exact check to the
  // standard conversions. A '.' or an exponent makes it a double, so 1e3 becomes 1000.0 while 1000
  // stays an integer. A sign is taken only directly after e or E, so 1e-5 is one number but 1-5
  // stops after the 1.
  Json number() {
    const std::size_t start = pos_;
    if (text_[pos_] == '-') ++pos_;
    bool real = false;
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (std::isdigit(static_cast<unsigned char>(c))) {
        ++pos_;
      } else if (c == '.' || c == 'e' || c == 'E' ||
                 ((c == '+' || c == '-') && (text_[pos_ - 1] == 'e' || text_[pos_ - 1] == 'E'))) {
        real = true;
        ++pos_;
      } else {
        break;
      }
    }
    const std::string digits = text_.substr(start, pos_ - start);
    try {
      std::size_t used = 0;
      if (!real) {
        const long long value = std::stoll(digits, &used);
        // used shows how far the conversion got. For "1.2.3" stod stops after 3 of the 5
        // characters, so the text is refused and not cut to 1.2.
        if (used == digits.size()) return value;
      } else {
        const double value = std::stod(digits, &used);
        if (used == digits.size()) return value;
      }
    } catch (const std::exception&) {
    }
    fail(line_, "malformed number '" + digits + "'");
  }

  // Double-quoted text. The JSON escapes \" \n \t \r \b \f \/ and \uXXXX are decoded; any
  // other backslash stays with the character after it, so a regular expression such as \. or
  // \\ reaches the function as it was written in the query.
  std::string string_literal() {
    // Kept so that each error inside the string names the line where the string opens.
    const int start_line = line_;
    ++pos_;  // the opening quote
    std::string out;
    while (true) {
      if (pos_ >= text_.size()) fail(start_line, "unterminated string");
      const char c = text_[pos_++];
      if (c == '"') return out;
      // An unescaped line break ends the string with an error, so a forgotten quote is reported
      // here and does not swallow the following statements.
      if (c == '\n') fail(start_line, "unterminated string");
      if (c != '\\') {
        out += c;
        continue;
      }
      if (pos_ >= text_.size()) fail(start_line, "unterminated string");
      // The character after a backslash is consumed together with it. In "\\" the second backslash
      // therefore cannot escape the closing quote.
      const char e = text_[pos_++];
      switch (e) {
        case '"': out += '"'; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case '/': out += '/'; break;
        case 'u': append_code_point(out, start_line); break;
        default:
          out += '\\';
          out += e;
      }
    }
  }

  // Reads exactly four hex digits, shifting the value by 4 bits for each: 00e9 goes through 0, 0,
  // 0xE and ends as 0xE9.
  std::uint32_t hex4(int start_line) {
    if (pos_ + 4 > text_.size()) fail(start_line, "incomplete \\u escape");
    std::uint32_t value = 0;
    for (int k = 0; k < 4; ++k) {
      const char h = text_[pos_++];
      value <<= 4;
      if (h >= '0' && h <= '9') {
        value |= std::uint32_t(h - '0');
      } else if (h >= 'a' && h <= 'f') {
        value |= std::uint32_t(h - 'a' + 10);
      } else if (h >= 'A' && h <= 'F') {
        value |= std::uint32_t(h - 'A' + 10);
      } else {
        fail(start_line, "malformed \\u escape");
      }
    }
    return value;
  }

  void append_code_point(std::string& out, int start_line) {
    std::uint32_t cp = hex4(start_line);
    // The position cannot be past the end here, since hex4 has checked its four digits; a shorter
    // remainder simply compares unequal and falls to the lone-surrogate error.
    if (cp >= 0xD800 && cp <= 0xDBFF && text_.compare(pos_, 2, "\\u") == 0) {
      pos_ += 2;
      const std::uint32_t low = hex4(start_line);
      if (low < 0xDC00 || low > 0xDFFF) fail(start_line, "malformed surrogate pair");
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      fail(start_line, "lone surrogate in \\u escape");
    }
    hl_core::append_utf8(out, cp);
  }

  const std::string& text_;
  std::size_t pos_ = 0;
  int line_ = 1;
  std::size_t depth_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Functions.

struct Context {
  // A reference, so the store must outlive the evaluator that holds this context.
  Store& store;
  Period period;
};

// The evaluated arguments of one call, with typed access that reports a mismatch by line, function
// and argument number. The accessors do not check the index: a function calls count() first and
// tests size() before it reads an optional argument.
class Args {
 public:
  Args(std::string function, int line, std::vector<Value> values)
      : function_(std::move(function)), line_(line), values_(std::move(values)) {}

  void count(std::size_t least, std::size_t most) const {
    if (values_.size() < least || values_.size() > most) {
      fail(line_, least == most
                      ? fmt::format("{} takes {} arguments, not {}", function_, least,
                                    values_.size())
                      : fmt::format("{} takes {} to {} arguments, not {}", function_, least, most,
                                    values_.size()));
    }
  }
  std::size_t size() const { return values_.size(); }

  /// The event list of argument k; JSON arrays of event objects are converted once.
  const Events& events(std::size_t k) const {
    // The returned reference points into a list owned by this object or shared with a variable, so
    // it must not be kept after the call. An empty JSON array is accepted as an empty event list.
    const Value& value = values_[k];
    if (const auto* events = std::get_if<EventList>(&value.data)) return **events;
    if (const auto* json = std::get_if<Json>(&value.data); json && json->is_array()) {
      auto converted = std::make_shared<Events>();
      for (const auto& element : *json) {
        try {
          converted->push_back(Event::from_json_dict(element));
        } catch (const std::exception& error) {
          wrong(k, std::string("an event list (") + error.what() + ")");
        }
      }
      // Storing the pointer keeps the list at its address even when a later conversion makes this
      // vector grow, so references to two converted arguments stay valid together.
      converted_.push_back(converted);
      return *converted;
    }
    wrong(k, "an event list");
  }
  /// A copy of argument k's events, for the transforms that change what they are given.
  Events events_copy(std::size_t k) const { return events(k); }
  const Json& json(std::size_t k) const {
    const auto* json = std::get_if<Json>(&values_[k].data);
    if (!json) wrong(k, "a JSON value");
    return *json;
  }
  std::string text(std::size_t k) const {
    const Json& value = json(k);
    if (!value.is_string()) wrong(k, "text");
    return value.get<std::string>();
  }
  // Accepts integers and doubles alike, in contrast to integer(), so a duration may be written as
  // 5 or 5.0.
  double number(std::size_t k) const {
    const Json& value = json(k);
    if (!value.is_number()) wrong(k, "a number");
    return value.get<double>();
  }
  std::int64_t integer(std::size_t k) const {
    const Json& value = json(k);
    // Decided by the stored type and not by the value: 2.0 is held as a double and is refused like
    // 1.5.
    if (!value.is_number_integer()) wrong(k, "a whole number");
    return value.get<std::int64_t>();
  }
  bool boolean(std::size_t k) const {
    const Json& value = json(k);
    if (!value.is_boolean()) wrong(k, "true or false");
    return value.get<bool>();
  }
  const Json& array(std::size_t k) const {
    const Json& value = json(k);
    if (!value.is_array()) wrong(k, "an array");
    return value;
  }
  std::vector<std::string> texts(std::size_t k) const {
    std::vector<std::string> out;
    for (const auto& element : array(k)) {
      if (!element.is_string()) wrong(k, "an array of texts");
      out.push_back(element.get<std::string>());
    }
    return out;
  }
  Event event(std::size_t k) const {
    try {
      return Event::from_json_dict(json(k));
    } catch (const QueryError&) {
      throw;
    } catch (const std::exception& error) {
      wrong(k, std::string("an event (") + error.what() + ")");
    }
  }
  [[noreturn]] void error(const std::string& message) const {
    fail(line_, function_ + ": " + message);
  }

 private:
  [[noreturn]] void wrong(std::size_t k, const std::string& wanted) const {
    // Arguments are counted from 0 in the code and from 1 in messages.
    fail(line_, fmt::format("{}: argument {} must be {}, not {}", function_, k + 1, wanted,
                            kind_of(values_[k])));
  }

  std::string function_;
  int line_;
  std::vector<Value> values_;
  mutable std::vector<std::shared_ptr<Events>> converted_;  // keeps converted lists alive
};

Value of(Json json) { return Value{std::move(json)}; }
Value of(Events events) {
  return Value{std::make_shared<const Events>(std::move(events))};
}

// Converts an argument such as [["Work", {...}], ...] into the typed table that categorize and tag
// need. Pair is the type of the name alone, and the row order is kept.
template <class Pair>
std::vector<std::pair<Pair, hl_transform::Rule>> rule_table(const Args& args, std::size_t k) {
  std::vector<std::pair<Pair, hl_transform::Rule>> table;
  for (const auto& row : args.array(k)) {
    if (!row.is_array() || row.size() != 2 || !row[1].is_object()) {
      args.error(fmt::format("argument {} must hold [name, rule] pairs", k + 1));
    }
    try {
      table.emplace_back(row[0].get<Pair>(), hl_transform::Rule(row[1]));
    } catch (const Json::exception&) {
      args.error(fmt::format("argument {} holds a name of the wrong type", k + 1));
    }
  }
  return table;
}

using Function = std::function<Value(const Args&, Context&)>;

// Maps the names usable in a query to their implementations. The table is built on the first call
// and then shared by all evaluators. Each entry checks its argument count before it reads an
// argument; to add a function, add an entry that does the same.
const std::unordered_map<std::string, Function>& functions() {
  namespace t = hl_transform;
  static const std::unordered_map<std::string, Function> table = {
      {"find_bucket",
       [](const Args& a, Context& c) {
         a.count(1, 2);
         const std::string filter = a.text(0);
         const std::string host = a.size() > 1 ? a.text(1) : "";
         const auto ids = c.store.bucket_ids();
         // An exact name wins over any prefix match, whatever its place in the list, and the host
         // is not considered for it.
         for (const auto& id : ids) {
           if (id == filter) return of(id);
         }
         for (const auto& id : ids) {
           // rfind with position 0 tests for a prefix. An omitted host is empty and is found in
           // every name, so the first bucket with the prefix is then returned.
           if (id.rfind(filter, 0) == 0 && id.find(host) != std::string::npos) return of(id);
         }
         a.error("no bucket matches '" + filter + "'");
       }},
      {"query_bucket",
       [](const Args& a, Context& c) {
         a.count(1, 1);
         try {
           // The period comes from the context and not from the query, so the same program yields
           // different events in each run.
           return of(c.store.events_in_period(a.text(0), c.period.start, c.period.end));
         } catch (const StoreError& error) {
           a.error(error.what());
         }
       }},
      {"flood",
       [](const Args& a, Context&) {
         a.count(1, 2);
         return of(t::flood(a.events(0), a.size() > 1 ? a.number(1) : 5.0));
       }},
      {"filter_keyvals",
       [](const Args& a, Context&) {
         a.count(3, 4);
         return of(t::filter_keyvals(a.events(0), a.text(1), a.array(2),
                                     a.size() > 3 && a.boolean(3)));
       }},
      {"filter_keyvals_regex",
       [](const Args& a, Context&) {
         a.count(3, 3);
         return of(t::filter_keyvals_regex(a.events(0), a.text(1), a.text(2)));
       }},
      {"filter_period_intersect",
       [](const Args& a, Context&) {
         a.count(2, 2);
         return of(t::filter_period_intersect(a.events(0), a.events(1)));
       }},
      {"period_union",
       [](const Args& a, Context&) {
         a.count(2, 2);
         // Two separate copies, so that period_union(e, e) does not hand the same shared list to
         // the transform twice.
         Events first = a.events_copy(0);
         Events second = a.events_copy(1);
         return of(t::period_union(first, second));
       }},
      {"union",
       [](const Args& a, Context&) {
         a.count(2, 2);
         return of(t::union_(a.events(0), a.events(1)));
       }},
      {"union_no_overlap",
       [](const Args& a, Context&) {
         a.count(2, 2);
         return of(t::union_no_overlap(a.events(0), a.events(1)));
       }},
      {"merge_events_by_keys",
       [](const Args& a, Context&) {
         a.count(2, 2);
         return of(t::merge_events_by_keys(a.events(0), a.texts(1)));
       }},
      {"chunk_events_by_key",
       [](const Args& a, Context&) {
         a.count(2, 3);
         return of(t::chunk_events_by_key(a.events(0), a.text(1), a.size() > 2 ? a.number(2) : 5.0));
       }},
      {"split_url_events",
       [](const Args& a, Context&) {
         a.count(1, 1);
         return of(t::split_url_events(a.events_copy(0)));
       }},
      {"simplify_string",
       [](const Args& a, Context&) {
         a.count(1, 2);
         return of(t::simplify_string(a.events(0), a.size() > 1 ? a.text(1) : "title"));
       }},
      {"concat",
       [](const Args& a, Context&) {
         a.count(2, 2);
         return of(t::concat(a.events(0), a.events(1)));
       }},
      {"sort_by_timestamp",
       [](const Args& a, Context&) {
         a.count(1, 1);
         return of(t::sort_by_timestamp(a.events(0)));
       }},
      {"sort_by_duration",
       [](const Args& a, Context&) {
         a.count(1, 1);
         return of(t::sort_by_duration(a.events(0)));
       }},
      {"limit_events",
       [](const Args& a, Context&) {
         a.count(2, 2);
         return of(t::limit_events(a.events(0), a.integer(1)));
       }},
      {"sum_durations",
       [](const Args& a, Context&) {
         a.count(1, 1);
         // Converts the sum to seconds as a double, so the result is a JSON number and not an
         // event list.
         return of(std::chrono::duration<double>(t::sum_durations(a.events(0))).count());
       }},
      {"categorize",
       [](const Args& a, Context&) {
         a.count(2, 2);
         const auto classes = rule_table<hl_transform::Category>(a, 1);
         return of(t::categorize(a.events_copy(0), classes));
       }},
      {"tag",
       [](const Args& a, Context&) {
         a.count(2, 2);
         const auto classes = rule_table<hl_transform::Tag>(a, 1);
         return of(t::tag(a.events_copy(0), classes));
       }},
      {"heartbeat_reduce",
       [](const Args& a, Context&) {
         a.count(2, 2);
         return of(t::heartbeat_reduce(a.events_copy(0), a.number(1)));
       }},
      {"heartbeat_merge",
       [](const Args& a, Context&) {
         a.count(3, 3);
         Event last = a.event(0);
         const Event* merged = t::heartbeat_merge(last, a.event(1), a.number(2));
         // A null pointer becomes JSON null, so a query can tell that the two events were not
         // merged.
         return of(merged ? merged->to_json_dict() : Json(nullptr));
       }},
  };
  return table;
}

// ---------------------------------------------------------------------------------------------
// Evaluation.

class Evaluator {
 public:
  explicit Evaluator(Context context) : context_(context) {}

  // Carries out the statements in order and returns what RETURN holds at the end. RETURN is an
  // ordinary variable: statements after it still run, and a later assignment replaces the earlier
  // one.
  Value run(const std::vector<Statement>& program) {
    variables_.clear();
    for (const auto& statement : program) {
      // The right side is evaluated before the name is created, so a first statement "a = a;"
      // fails with an unknown variable, while "a = f(a);" can replace an existing value.
      variables_[statement.name] = evaluate(statement.value);
    }
    const auto result = variables_.find("RETURN");
    if (result == variables_.end()) {
      fail(program.empty() ? 1 : program.back().line, "the query never assigns RETURN");
    }
    return result->second;
  }

 private:
  // Computes an expression by recursion, whose depth the parser has already limited. Each case
  // either returns or throws.
  Value evaluate(const Expr& expr) {
    switch (expr.kind) {
      case Expr::Kind::kLiteral: return of(expr.literal);
      case Expr::Kind::kVariable: {
        const auto found = variables_.find(expr.name);
        if (found == variables_.end()) fail(expr.line, "unknown variable '" + expr.name + "'");
        // Copies the Value: event lists and the arrays or objects holding them are shared by
        // pointer, while JSON is duplicated.
        return found->second;
      }
      case Expr::Kind::kArray: {
        ValueList items;
        bool plain = true;
        for (const auto& item : expr.items) {
          items.push_back(evaluate(item));
          // One element that is not JSON makes the whole array a ValueList. An empty array stays
          // plain and becomes the JSON array [].
          plain = plain && std::holds_alternative<Json>(items.back().data);
        }
        if (!plain) return Value{std::make_shared<ValueList>(std::move(items))};
        Json array = Json::array();
        for (auto& item : items) array.push_back(std::move(std::get<Json>(item.data)));
        return of(std::move(array));
      }
      case Expr::Kind::kObject: {
        ValueMap members;
        bool plain = true;
        for (std::size_t k = 0; k < expr.items.size(); ++k) {
          members.emplace_back(expr.keys[k], evaluate(expr.items[k]));
          plain = plain && std::holds_alternative<Json>(members.back().second.data);
        }
        if (!plain) return Value{std::make_shared<ValueMap>(std::move(members))};
        Json object = Json::object();
        // Members are assigned by key, so a name repeated in a plain object keeps its last value.
        for (auto& [key, value] : members) object[key] = std::move(std::get<Json>(value.data));
        return of(std::move(object));
      }
      case Expr::Kind::kCall: {
        const auto found = functions().find(expr.name);
        // The name is checked before the arguments are evaluated, so nope(b) reports the unknown
        // function and not the unknown variable.
        if (found == functions().end()) fail(expr.line, "unknown function '" + expr.name + "'");
        std::vector<Value> values;
        // Outside the try block below, so an error from a nested call is not prefixed with the
        // name of the outer function.
        for (const auto& argument : expr.items) values.push_back(evaluate(argument));
        const Args args(expr.name, expr.line, std::move(values));
        try {
          return found->second(args, context_);
        } catch (const QueryError&) {
          throw;
        } catch (const std::exception& error) {
          // The transforms' own errors (a bad pattern, a value of the wrong type).
          fail(expr.line, expr.name + ": " + error.what());
        }
      }
    }
    fail(expr.line, "cannot evaluate this expression");
  }

  Context context_;
  std::map<std::string, Value> variables_;
};

}  // namespace

// Splits at the first slash; a further slash stays in the end part and is left to the date parser.
// Its messages have no line number, since the period is not part of the program.
Period parse_period(const std::string& text) {
  const auto slash = text.find('/');
  if (slash == std::string::npos) {
    throw QueryError("time period '" + text + "' is not of the form start/end");
  }
  try {
    return {hl_core::DateTime::parse(text.substr(0, slash)).to_instant(),
            hl_core::DateTime::parse(text.substr(slash + 1)).to_instant()};
  } catch (const std::exception& error) {
    throw QueryError("time period '" + text + "': " + error.what());
  }
}

// The program is parsed before the loop, so a syntax error is raised even when periods is empty; a
// valid program then gives "[]". An error in one period ends the whole evaluation without partial
// output.
std::string evaluate_query(const std::string& program, const std::vector<Period>& periods,
                           Store& store) {
  const std::vector<Statement> statements = Parser(program).program();
  std::string out = "[";
  for (std::size_t k = 0; k < periods.size(); ++k) {
    if (k) out += ", ";
    // A new evaluator for each period, so no variable is carried over from the previous one.
    Evaluator evaluator(Context{store, periods[k]});
    write_value(evaluator.run(statements), out);
  }
  out += ']';
  return out;
}

}  // namespace hl_testserver
