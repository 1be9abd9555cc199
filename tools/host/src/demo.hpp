// The demo: a riff (built in, or a file) rendered through the component, written as dry.wav,
// wet.wav and a spectrogram, wah.png, that shows the sweep.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace qelt_host {

struct DemoCommand {
    std::string input; // empty: the built-in riff
    std::filesystem::path out_dir = "out/demo";
    std::vector<std::string> settings;
};

int run_demo(const std::filesystem::path& component, const DemoCommand& command);

} // namespace qelt_host
