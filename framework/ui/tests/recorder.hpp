// A Controller that keeps what a face writes and touches, in order.
#pragma once

#include <qelt_ui/face.hpp>

#include <cstdint>
#include <optional>
#include <vector>

// Appends writes and touches to one shared vector, so a test can check how grabs, values and
// releases interleave.
struct Recorder final : qelt_ui::Controller {
    struct Call {
        std::uint32_t port;
        enum Kind { set, grab, let_go } what;
        // Holds the written value for set; grab and let_go carry a plain 0.
        float value;
    };
    std::vector<Call> calls;

    void write(const qelt_ui::Port& port, float value) override {
        calls.push_back({port.index, Call::set, value});
    }
    void touch(const qelt_ui::Port& port, bool grabbed) override {
        calls.push_back({port.index, grabbed ? Call::grab : Call::let_go, 0.0f});
    }

    // The last value written to a port.
    [[nodiscard]] std::optional<float> last(std::uint32_t port) const {
        // Searches from the newest call backwards and skips touches, whose 0 would otherwise pass
        // for a written value.
        for (auto it = calls.rbegin(); it != calls.rend(); ++it)
            if (it->port == port && it->what == Call::set) return it->value;
        return std::nullopt;
    }
    [[nodiscard]] std::size_t writes() const {
        std::size_t n = 0;
        for (const Call& c : calls)
            n += c.what == Call::set ? 1u : 0u;
        return n;
    }
};
