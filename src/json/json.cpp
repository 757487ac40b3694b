#include "json/json.hpp"

#include <limits>
#include <optional>

#include "result/try.hpp"
#include "text/quote.hpp"

namespace lumbrin::json {

namespace {

std::string quote_key(std::string_view key) {
    return '"' + std::string(key) + '"';
}

// nlohmann's texts start with "[json.exception.parse_error.101] "; the rest is the useful part.
std::string without_exception_tag(std::string_view what) {
    if (what.starts_with("[json.exception.")) {
        if (auto end = what.find("] "); end != std::string_view::npos)
            what.remove_prefix(end + 2);
    }
    return std::string(what);
}

// nlohmann quotes the token it stopped at ("; last read: '...'", "number overflow parsing
// '...'"). Replies carry signed addresses and session tokens, and an error text reaches the
// page and the log, so the token goes; where it stopped (line and column) and why stay.
std::string without_token(std::string message, const std::string& token) {
    for (std::string_view marked : {"; last read: '", " parsing '"}) {
        const std::string whole = std::string(marked) + token + "'";
        if (auto at = message.find(whole); at != std::string::npos)
            message.erase(at, whole.size());
    }
    return message;
}

Error wrong_type(const std::string& path, std::string_view expected, const Value& found) {
    return Error(path + ": expected " + std::string(expected) + ", found " +
                 std::string(type_name(found)));
}

} // namespace

std::string_view type_name(const Value& value) {
    switch (value.type()) {
    case Value::value_t::object:
        return "object";
    case Value::value_t::array:
        return "array";
    case Value::value_t::string:
        return "string";
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
        return "integer";
    case Value::value_t::number_float:
        return "number";
    case Value::value_t::boolean:
        return "boolean";
    case Value::value_t::null:
    case Value::value_t::discarded:
        return "null";
    case Value::value_t::binary:
        return "binary";
    }
    return "null";
}

namespace {

// Builds the value as nlohmann's own reader does, and refuses what a record must not hold:
// a member named twice and nesting deeper than `max_depth`. A repeat is found in the object
// being built, which already holds every earlier member, so reading stays linear (the library's
// callback reader rescans the parent after every closing brace, quadratic in the objects).
class StrictBuilder {
  public:
    explicit StrictBuilder(Value& root) : m_root(root) {}

    std::optional<Error>& failure() { return m_failure; }

    bool null() { return add(Value(nullptr)); }
    bool boolean(bool value) { return add(Value(value)); }
    bool number_integer(Value::number_integer_t value) { return add(Value(value)); }
    bool number_unsigned(Value::number_unsigned_t value) { return add(Value(value)); }
    bool number_float(Value::number_float_t value, const Value::string_t&) {
        return add(Value(value));
    }
    bool string(Value::string_t& value) { return add(Value(value)); }
    bool binary(Value::binary_t& value) { return add(Value(value)); }

    bool start_object(std::size_t) { return open(Value::value_t::object); }
    bool start_array(std::size_t) { return open(Value::value_t::array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(Value::string_t& key) {
        auto [member, added] = m_open.back()->get_ref<Value::object_t&>().try_emplace(key);
        if (!added) {
            m_failure = Error("duplicate member " + quote_key(text::quote(key)));
            return false;
        }
        m_member = &member->second;
        return true;
    }

    bool parse_error(std::size_t, const std::string& token, const Value::exception& error) {
        m_failure =
            Error("malformed JSON: " + without_token(without_exception_tag(error.what()), token));
        return false;
    }

  private:
    bool add(Value&& value) {
        place(std::move(value));
        return true;
    }

    // Puts the value where the next one goes: the root, the end of the open array, or the
    // member whose key was just read.
    Value* place(Value&& value) {
        if (m_open.empty()) {
            m_root = std::move(value);
            return &m_root;
        }
        Value& parent = *m_open.back();
        if (parent.is_array()) {
            auto& elements = parent.get_ref<Value::array_t&>();
            elements.push_back(std::move(value));
            return &elements.back();
        }
        *m_member = std::move(value);
        return m_member;
    }

    bool open(Value::value_t type) {
        if (m_open.size() == max_depth) {
            m_failure = Error("JSON nested deeper than " + std::to_string(max_depth) + " levels");
            return false;
        }
        // Element pointers stay valid: a container grows only while no child of it is open.
        m_open.push_back(place(Value(type)));
        return true;
    }

    bool close() {
        m_open.pop_back();
        return true;
    }

    Value& m_root;
    std::vector<Value*> m_open;
    Value* m_member = nullptr;
    std::optional<Error> m_failure;
};

} // namespace

Result<Value> parse(std::string_view text) {
    Value root;
    StrictBuilder builder(root);
    try {
        if (Value::sax_parse(text.begin(), text.end(), &builder))
            return root;
    } catch (const Value::exception& e) {
        return std::unexpected(Error("malformed JSON: " + without_exception_tag(e.what())));
    }
    if (auto& failure = builder.failure())
        return std::unexpected(std::move(*failure));
    return std::unexpected(Error("malformed JSON"));
}

Result<Record> Record::open(const Value& value, std::string path, ArrayForm form,
                            std::vector<std::string> fields) {
    const std::string where = path.empty() ? std::string("the record") : path;
    if (value.is_object())
        return Record(&value, std::move(path), {});
    if (form == ArrayForm::Accepted && value.is_array()) {
        if (value.size() != fields.size())
            return std::unexpected(Error(where + ": expected an array of " +
                                         std::to_string(fields.size()) + " elements, found " +
                                         std::to_string(value.size())));
        return Record(&value, std::move(path), std::move(fields));
    }
    return std::unexpected(wrong_type(where, "an object", value));
}

std::string Record::member_path(std::string_view key) const {
    return m_path.empty() ? std::string(key) : m_path + "." + std::string(key);
}

const Value* Record::find(std::string_view key) const {
    const Value* member = nullptr;
    if (m_value->is_array()) {
        for (std::size_t i = 0; i < m_fields.size(); ++i) {
            if (m_fields[i] == key)
                member = &(*m_value)[i];
        }
    } else if (auto it = m_value->find(key); it != m_value->end()) {
        member = &*it;
    }
    if (member == nullptr || member->is_null())
        return nullptr;
    return member;
}

Result<const Value*> Record::required(std::string_view key) const {
    if (const Value* member = find(key))
        return member;
    return std::unexpected(Error("missing member " + quote_key(member_path(key))));
}

namespace {

Result<std::string> as_string(const Value& v, const std::string& path) {
    if (!v.is_string())
        return std::unexpected(wrong_type(path, "a string", v));
    return v.get<std::string>();
}

Result<bool> as_boolean(const Value& v, const std::string& path) {
    if (!v.is_boolean())
        return std::unexpected(wrong_type(path, "a boolean", v));
    return v.get<bool>();
}

Result<std::uint64_t> as_u64(const Value& v, const std::string& path) {
    // Integers above 2^64-1 arrive as floating point numbers, negative ones as signed: both
    // are outside the range and refused here with fractions.
    if (v.is_number_unsigned())
        return v.get<std::uint64_t>();
    if (v.is_number_integer() || v.is_number_float())
        return std::unexpected(Error(path + ": expected an integer from 0 to " +
                                     std::to_string(std::numeric_limits<std::uint64_t>::max()) +
                                     ", found " + v.dump()));
    return std::unexpected(wrong_type(path, "a non-negative integer", v));
}

Result<std::int64_t> as_i64(const Value& v, const std::string& path) {
    if (v.is_number_integer() && !v.is_number_unsigned())
        return v.get<std::int64_t>();
    if (v.is_number_unsigned() &&
        v.get<std::uint64_t>() <=
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return static_cast<std::int64_t>(v.get<std::uint64_t>());
    if (v.is_number())
        return std::unexpected(
            Error(path + ": expected a 64-bit signed integer, found " + v.dump()));
    return std::unexpected(wrong_type(path, "an integer", v));
}

template<typename T, typename Convert>
Result<std::optional<T>> optional_member(const Record& record, std::string_view key,
                                         const std::string& path, Convert convert) {
    const Value* member = record.find(key);
    if (member == nullptr)
        return std::optional<T>();
    auto converted = TRY(convert(*member, path));
    return std::optional<T>(std::move(converted));
}

} // namespace

Result<std::string> Record::string(std::string_view key) const {
    auto member = TRY(required(key));
    return as_string(*member, member_path(key));
}

Result<bool> Record::boolean(std::string_view key) const {
    auto member = TRY(required(key));
    return as_boolean(*member, member_path(key));
}

Result<std::uint64_t> Record::u64(std::string_view key) const {
    auto member = TRY(required(key));
    return as_u64(*member, member_path(key));
}

Result<std::int64_t> Record::i64(std::string_view key) const {
    auto member = TRY(required(key));
    return as_i64(*member, member_path(key));
}

Result<Record> Record::record(std::string_view key, ArrayForm form,
                              std::vector<std::string> fields) const {
    auto member = TRY(required(key));
    return Record::open(*member, member_path(key), form, std::move(fields));
}

Result<std::optional<std::string>> Record::optional_string(std::string_view key) const {
    return optional_member<std::string>(*this, key, member_path(key), as_string);
}

Result<std::optional<bool>> Record::optional_boolean(std::string_view key) const {
    return optional_member<bool>(*this, key, member_path(key), as_boolean);
}

Result<std::optional<std::uint64_t>> Record::optional_u64(std::string_view key) const {
    return optional_member<std::uint64_t>(*this, key, member_path(key), as_u64);
}

Result<std::optional<std::int64_t>> Record::optional_i64(std::string_view key) const {
    return optional_member<std::int64_t>(*this, key, member_path(key), as_i64);
}

Result<std::optional<Record>> Record::optional_record(std::string_view key, ArrayForm form,
                                                      std::vector<std::string> fields) const {
    const Value* member = find(key);
    if (member == nullptr)
        return std::optional<Record>();
    auto record = TRY(Record::open(*member, member_path(key), form, std::move(fields)));
    return std::optional<Record>(std::move(record));
}

} // namespace lumbrin::json
