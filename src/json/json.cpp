#include "json/json.hpp"

#include <limits>
#include <set>

namespace lumbrin::json {

namespace {

// nlohmann keeps the last of two equal keys; records must refuse them instead, so the parser
// callback tracks the keys of every open object and stops at the first repeat.
struct DuplicateMember {
    std::string key;
};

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

Result<Value> parse(std::string_view text) {
    std::vector<std::set<std::string>> open_objects;
    auto callback = [&](int, Value::parse_event_t event, Value& parsed) {
        switch (event) {
        case Value::parse_event_t::object_start:
            open_objects.emplace_back();
            break;
        case Value::parse_event_t::object_end:
            open_objects.pop_back();
            break;
        case Value::parse_event_t::key: {
            auto key = parsed.get<std::string>();
            if (!open_objects.back().insert(key).second)
                throw DuplicateMember{std::move(key)};
            break;
        }
        default:
            break;
        }
        return true;
    };
    try {
        return Value::parse(text.begin(), text.end(), callback);
    } catch (const DuplicateMember& duplicate) {
        return std::unexpected(Error("duplicate member " + quote_key(duplicate.key)));
    } catch (const Value::exception& e) {
        return std::unexpected(Error("malformed JSON: " + without_exception_tag(e.what())));
    }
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
    auto converted = convert(*member, path);
    if (!converted)
        return std::unexpected(converted.error());
    return std::optional<T>(std::move(*converted));
}

} // namespace

Result<std::string> Record::string(std::string_view key) const {
    auto member = required(key);
    if (!member)
        return std::unexpected(member.error());
    return as_string(**member, member_path(key));
}

Result<bool> Record::boolean(std::string_view key) const {
    auto member = required(key);
    if (!member)
        return std::unexpected(member.error());
    return as_boolean(**member, member_path(key));
}

Result<std::uint64_t> Record::u64(std::string_view key) const {
    auto member = required(key);
    if (!member)
        return std::unexpected(member.error());
    return as_u64(**member, member_path(key));
}

Result<std::int64_t> Record::i64(std::string_view key) const {
    auto member = required(key);
    if (!member)
        return std::unexpected(member.error());
    return as_i64(**member, member_path(key));
}

Result<Record> Record::record(std::string_view key, ArrayForm form,
                              std::vector<std::string> fields) const {
    auto member = required(key);
    if (!member)
        return std::unexpected(member.error());
    return Record::open(**member, member_path(key), form, std::move(fields));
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
    auto record = Record::open(*member, member_path(key), form, std::move(fields));
    if (!record)
        return std::unexpected(record.error());
    return std::optional<Record>(std::move(*record));
}

} // namespace lumbrin::json
