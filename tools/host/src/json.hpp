// A small JSON writer for the --json outputs: one object, written as it is built.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace qelt_host {

// `text` quoted and escaped as a JSON string.
[[nodiscard]] std::string json_string(std::string_view text);
// A finite number, or null.
[[nodiscard]] std::string json_number(double value);

// Builds one object: members in the order they are added.
class JsonObject {
public:
    JsonObject& add(std::string_view key, std::string_view text);
    JsonObject& add(std::string_view key, const char* text) {
        return add(key, std::string_view(text));
    }
    JsonObject& add(std::string_view key, double number);
    JsonObject& add(std::string_view key, long long number);
    JsonObject& add(std::string_view key, int number) {
        return add(key, static_cast<long long>(number));
    }
    JsonObject& add(std::string_view key, unsigned number) {
        return add(key, static_cast<long long>(number));
    }
    JsonObject& add(std::string_view key, std::size_t number) {
        return add(key, static_cast<long long>(number));
    }
    JsonObject& add(std::string_view key, bool value);
    JsonObject& add_null(std::string_view key);
    // `json` is already JSON (an object or an array).
    JsonObject& add_raw(std::string_view key, std::string_view json);
    [[nodiscard]] std::string str() const { return "{" + body_ + "}"; }

private:
    void key(std::string_view key);
    std::string body_;
};

// A JSON array of already-written values.
[[nodiscard]] std::string json_array(const std::vector<std::string>& values);

} // namespace qelt_host
