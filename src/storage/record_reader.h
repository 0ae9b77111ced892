#pragma once

// The strict reader of the small JSON records whose fields are all strings.
//
// The text holds exactly one JSON value, optionally surrounded by white space.
// Object form: each known key at most once, its value a string; unknown keys
// are skipped whatever their values; missing keys take the empty default.
// Array form: the values of the known keys in declaration order, each a
// string; missing trailing values take the default; extra values fail.
// Anything else fails.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace quillon::storage {

// The values of keys, in the order of keys. The error says what was wrong.
Result<std::vector<std::string>> read_string_record(std::string_view text, std::span<const std::string_view> keys);

// How a record's fields may be written, beyond the rules above.
struct RecordRules {
    // A null value (object or array form) stands for an absent field.
    bool null_is_absent = false;
    // The array form must hold a value for every field.
    bool array_holds_every_field = false;
};

// The fields of keys in the order of keys, each absent when the record does
// not give it.
Result<std::vector<std::optional<std::string>>> read_record_fields(std::string_view text,
                                                                   std::span<const std::string_view> keys,
                                                                   RecordRules rules = {});

}  // namespace quillon::storage
