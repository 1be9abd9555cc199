// The commands that render and keep presets; each returns the process's exit status.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qelt_host {

struct RenderCommand {
    std::filesystem::path input, output;
    std::vector<std::string> settings;
    std::optional<std::filesystem::path> preset;
    std::optional<std::string> type; // the output's container, when not from its extension
    std::optional<double> tail;      // seconds rendered after the input; default: the unit's
    std::optional<double> tempo;     // BPM told through the host callbacks
    std::optional<double> gain_db;   // applied after the unit
    bool no_tail = false;
    unsigned block = 512;
    bool bypass = false;
    bool as_float = false;
    bool json = false;
};

int run_info(const std::filesystem::path& component, bool json);
int run_render(const std::filesystem::path& component, const RenderCommand& command);
int run_preset_save(const std::filesystem::path& component, const std::filesystem::path& file,
                    const std::vector<std::string>& settings,
                    const std::optional<std::string>& name);
int run_preset_show(const std::filesystem::path& component, const std::filesystem::path& file);

} // namespace qelt_host
