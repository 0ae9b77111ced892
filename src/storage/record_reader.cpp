/*
 * Reads a flat JSON object or array into one optional string per wanted key, without building a
 * document tree. The parser calls the handler's event methods in text order, and m_depth tells the
 * outermost container from nested content, which is passed over. A key event leaves its slot in
 * m_pending_key for the value that follows, while the array form counts positions in
 * m_array_index. A handler method that returns false stops the parse, and the first message kept
 * in m_error becomes the caller's error.
 */
#include "storage/record_reader.h"

#include <optional>

#include <nlohmann/json.hpp>

namespace quillon::storage {

namespace {

// Walks the parse events, keeping only the top level: the default DOM parser
// lets a repeated key overwrite the earlier one, which the record format
// rejects.
class RecordSax : public nlohmann::json_sax<nlohmann::json> {
public:
    // The span is kept, not copied, so the keys must outlive the handler.
    RecordSax(std::span<const std::string_view> keys, RecordRules rules)
        : m_keys(keys), m_rules(rules), m_values(keys.size()), m_seen(keys.size(), false) {}

    bool null() override {
        if (m_depth == 1 && m_rules.null_is_absent) {
            // The slot is used up but left empty, so with three keys ["a", null, "b"] fills the
            // first and third fields. In an array that is already full, take_slot sets m_error,
            // which the return value then reports.
            take_slot();
            return m_error.empty();
        }
        return scalar("null");
    }
    bool boolean(bool) override { return scalar("a boolean"); }
    bool number_integer(number_integer_t) override { return scalar("a number"); }
    bool number_unsigned(number_unsigned_t) override { return scalar("a number"); }
    bool number_float(number_float_t, const string_t&) override { return scalar("a number"); }
    bool binary(binary_t&) override { return scalar("binary data"); }

    bool string(string_t& value) override {
        if (m_depth == 0) return fail("the record is a bare string");
        if (m_depth > 1) return true;
        // No slot means either an unknown key, whose string is dropped, or a surplus array value,
        // which has set m_error. The next line tells the two apart.
        if (auto slot = take_slot()) m_values[*slot] = std::move(value);
        return m_error.empty();
    }

    bool start_object(std::size_t) override { return open(Form::Object); }
    bool start_array(std::size_t) override { return open(Form::Array); }
    bool end_object() override { return close(); }
    bool end_array() override {
        // m_array_index equals the number of values taken so far, so two values for three keys
        // fail here. Nulls accepted as absent count too.
        if (m_depth == 1 && m_top == Form::Array && m_rules.array_holds_every_field && m_array_index != m_keys.size())
            return fail("the array has fewer values than the record has fields");
        return close();
    }

    bool key(string_t& name) override {
        if (m_depth != 1) return true;
        // Without the reset, a slot left from an earlier key could receive the value of an unknown
        // one.
        m_pending_key.reset();
        for (std::size_t i = 0; i < m_keys.size(); ++i) {
            if (name != m_keys[i]) continue;
            // Only wanted keys are tracked, so an unknown key may be repeated freely.
            if (m_seen[i]) return fail("the key \"" + name + "\" is repeated");
            m_seen[i] = true;
            m_pending_key = i;
        }
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
        // A message already set by the handler is more specific than the parser's and is kept.
        if (m_error.empty()) m_error = e.what();
        return false;
    }

    const std::string& error() const { return m_error; }
    std::vector<std::optional<std::string>>& values() { return m_values; }

private:
    enum class Form { Object, Array };

    // The field the next top-level value fills, if any; sets the error when
    // the value may not stand there.
    std::optional<std::size_t> take_slot() {
        // Taking the slot also clears it, so one key can fill one field at most.
        if (m_top == Form::Object) return std::exchange(m_pending_key, std::nullopt);
        if (m_array_index >= m_keys.size()) {
            fail("the array has more values than the record has fields");
            return std::nullopt;
        }
        return m_array_index++;
    }

    bool scalar(std::string_view what) {
        if (m_depth == 0) return fail("the record is " + std::string(what));
        if (m_depth > 1) return true;
        return non_string_value(what);
    }

    // A top-level value that is not a string: allowed only under an unknown key.
    bool non_string_value(std::string_view what) {
        // In object form an empty m_pending_key means the current key is not a wanted one.
        if (m_top == Form::Object && !m_pending_key) return true;
        if (m_top == Form::Object) return fail("the value of \"" + std::string(m_keys[*m_pending_key]) + "\" is " + std::string(what));
        return fail("the array holds " + std::string(what));
    }

    // The outermost container fixes the record's form. One nested directly in it must pass the
    // same test as a number or boolean, so it is accepted only under an unknown key; deeper ones
    // are merely counted.
    bool open(Form form) {
        if (m_depth == 0) {
            m_top = form;
        } else if (m_depth == 1 && !non_string_value(form == Form::Object ? "an object" : "an array")) {
            return false;
        } else if (m_depth == 1) {
            m_pending_key.reset();
        }
        ++m_depth;
        return true;
    }

    bool close() {
        --m_depth;
        return true;
    }

    bool fail(std::string why) {
        if (m_error.empty()) m_error = std::move(why);
        return false;
    }

    std::span<const std::string_view> m_keys;
    RecordRules m_rules;
    std::vector<std::optional<std::string>> m_values;
    std::vector<bool> m_seen;
    std::optional<std::size_t> m_pending_key;
    std::size_t m_array_index = 0;
    std::size_t m_depth = 0;
    // Meaningful once m_depth has reached 1; the outermost container sets it.
    Form m_top = Form::Object;
    std::string m_error;
};

}  // namespace

Result<std::vector<std::optional<std::string>>> read_record_fields(std::string_view text,
                                                                   std::span<const std::string_view> keys,
                                                                   RecordRules rules) {
    RecordSax sax(keys, rules);
    // The final true asks for strict parsing, so anything but white space after the first value
    // fails. Empty text is a parse error too, not a record without fields.
    bool parsed = nlohmann::json::sax_parse(text, &sax, nlohmann::json::input_format_t::json, true);
    if (!parsed) return make_error(sax.error().empty() ? std::string("not a record") : sax.error());
    return std::move(sax.values());
}

Result<std::vector<std::string>> read_string_record(std::string_view text, std::span<const std::string_view> keys) {
    auto fields = read_record_fields(text, keys);
    if (!fields) return Error{fields.error()};
    std::vector<std::string> values;
    values.reserve(fields->size());
    // An absent field and one written as "" look the same from here on; callers that need the
    // difference use read_record_fields.
    for (auto& field : *fields) values.push_back(std::move(field).value_or(std::string()));
    return values;
}

}  // namespace quillon::storage
