// Strict reading of JSON records, shared by every module that reads the gate's replies, the
// install record or the sign-in callback.
//
// `parse` refuses malformed JSON, invalid UTF-8, trailing garbage, any object that names a
// member twice and nesting deeper than `max_depth`; it reads in time linear in the text. A `Record`
// then reads members by key (or, for records that allow it, by position in an array of fixed
// length): required and optional members, unknown members ignored, integers checked against the
// exact range of their type. Every failure is an `Error` whose text names the first problem and
// where it is ("files.mac.size: expected ...").
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace lumbrin::json {

using Value = nlohmann::json;

class [[nodiscard]] Error {
  public:
    explicit Error(std::string text) : m_text(std::move(text)) {}
    const std::string& text() const { return m_text; }

  private:
    std::string m_text;
};

template<typename T> using Result = std::expected<T, Error>;

// Objects and arrays nested in each other, at most. Records need four; the bound keeps the
// library's recursive copying, comparing and printing of a value well inside any thread's stack.
inline constexpr std::size_t max_depth = 128;

// Parses one JSON value followed by nothing but white space. An error never quotes the text's
// values (a reply's addresses and tokens): a malformed text is told by where reading stopped
// and why; a repeated member by its name, shortened and kept on one line.
Result<Value> parse(std::string_view text);

// Whether positional (array) form is accepted for a record, as for the sign-in payloads.
enum class ArrayForm { Refused, Accepted };

// A view of one record inside a parsed `Value`; the value must outlive it.
class Record {
  public:
    // An object; with ArrayForm::Accepted also an array of exactly `fields.size()` elements,
    // whose elements are the fields in that order. `path` prefixes error texts (empty: top).
    static Result<Record> open(const Value& value, std::string path = {},
                               ArrayForm form = ArrayForm::Refused,
                               std::vector<std::string> fields = {});

    // A member that must be present and not null.
    Result<std::string> string(std::string_view key) const;
    Result<bool> boolean(std::string_view key) const;
    Result<std::uint64_t> u64(std::string_view key) const;
    Result<std::int64_t> i64(std::string_view key) const;
    Result<Record> record(std::string_view key, ArrayForm form = ArrayForm::Refused,
                          std::vector<std::string> fields = {}) const;

    // A member that may be missing; null counts as missing.
    Result<std::optional<std::string>> optional_string(std::string_view key) const;
    Result<std::optional<bool>> optional_boolean(std::string_view key) const;
    Result<std::optional<std::uint64_t>> optional_u64(std::string_view key) const;
    Result<std::optional<std::int64_t>> optional_i64(std::string_view key) const;
    Result<std::optional<Record>> optional_record(std::string_view key,
                                                  ArrayForm form = ArrayForm::Refused,
                                                  std::vector<std::string> fields = {}) const;

    // The member's raw value, or nullptr when it is missing or null.
    const Value* find(std::string_view key) const;
    const std::string& path() const { return m_path; }

  private:
    Record(const Value* value, std::string path, std::vector<std::string> fields)
        : m_value(value), m_path(std::move(path)), m_fields(std::move(fields)) {}

    std::string member_path(std::string_view key) const;
    Result<const Value*> required(std::string_view key) const;

    const Value* m_value;
    std::string m_path;
    std::vector<std::string> m_fields; // non-empty only for a record read in array form
};

// "object", "array", "string", "integer", "number", "boolean", "null".
std::string_view type_name(const Value& value);

} // namespace lumbrin::json
