#include "demo.hpp"

#include "component.hpp"
#include "param_args.hpp"
#include "render.hpp"
#include "spectrogram.hpp"
#include "status.hpp"
#include "synth.hpp"
#include "text_format.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>
#include <optional>

namespace fs = std::filesystem;

namespace qelt_host {
namespace {

std::optional<float> value_of(const Unit& unit, const std::vector<Parameter>& parameters,
                              const std::string& key) {
    for (const Parameter& p : parameters)
        if (parameter_key(p.name) == key) return unit.parameter(p.id);
    return std::nullopt;
}

// The effect's centre frequency for a follower level, from the parameters as the host reads
// them: fc = min * ratio^t with t the level scaled by the sensitivity and limited to 0..1.
struct CentreFrequency {
    // The gain is a linear factor, the ratio is the highest frequency over the lowest, and the
    // limit is a ceiling in Hz.
    float gain, min_freq, ratio, limit;
    bool down;
    [[nodiscard]] double at(float env) const {
        // With a gain of 1.585, a minimum of 250 and a ratio of 12, a level of 0.3155 gives t =
        // 0.5 and 250 * sqrt(12), about 866 Hz. From a level of about 0.631 up, t stays at 1 and
        // the result at 3000. With down set, silence gives 3000 and louder input lowers it.
        const float u = std::clamp(gain * env, 0.0f, 1.0f);
        const float t = down ? 1.0f - u : u;
        return static_cast<double>(std::min(min_freq * std::pow(ratio, t), limit));
    }
};

std::optional<CentreFrequency> centre_of(const Unit& unit, double rate) {
    const auto parameters = unit.parameters();
    const auto sensitivity = value_of(unit, parameters, "sensitivity");
    const auto min_freq = value_of(unit, parameters, "min_freq");
    const auto max_freq = value_of(unit, parameters, "max_freq");
    const auto direction = value_of(unit, parameters, "direction");
    // The formula needs all four values; without one of them the demo goes on with no frequencies.
    if (!sensitivity || !min_freq || !max_freq || !direction) return std::nullopt;
    // Sensitivity is in decibels: 4 becomes 10^0.2, about 1.585. The ratio stays at about 1.01 or
    // more even when the maximum lies below the minimum, as 1000 and 500 give 1010 / 1000. At
    // 48000 Hz the limit is 21600 Hz.
    return CentreFrequency{std::pow(10.0f, *sensitivity / 20.0f), *min_freq,
                           std::max(*max_freq, *min_freq * 1.01f) / *min_freq,
                           static_cast<float>(rate) * 0.45f, *direction >= 0.5f};
}

} // namespace

int run_demo(const fs::path& component, const DemoCommand& command) {
    const LoadedComponent loaded = load_component(component);
    // What is rendered is dry.wav as written, sample for sample, so that rendering that file
    // again gives wet.wav.
    const Audio source =
        command.input.empty() ? funk_bass_riff(48000.0) : read_audio(command.input);
    std::error_code error;
    fs::create_directories(command.out_dir, error);
    if (error)
        throw UsageError(command.out_dir.string() + ": cannot make the folder (" + error.message() +
                         ")");
    const fs::path dry_file = command.out_dir / "dry.wav";
    const fs::path wet_file = command.out_dir / "wet.wav";
    const fs::path picture_file = command.out_dir / "wah.png";
    write_audio(dry_file, source, false);
    const Audio dry = read_audio(dry_file);
    // The component's own defaults, as a user first hears it; --set changes them.
    const Unit unit(loaded.component);
    const auto parameters = unit.parameters();
    apply_settings(unit, command.settings);

    const auto centre = centre_of(unit, dry.sample_rate);
    Sweep sweep;
    std::optional<AudioUnitParameterID> meter;
    for (const Parameter& p : parameters)
        if (p.is_meter()) {
            meter = p.id;
            break;
        }
    RenderOptions options;
    options.block = 64;  // a meter reading every 1.3 ms at 48 kHz
    options.tail = true; // the wah rings out, as render lets it by default
    const auto started = std::chrono::steady_clock::now();
    const RenderResult result =
        render_audio(unit, dry, options, [&](std::size_t start, UInt32 frames, float level) {
            if (!meter) return;
            sweep.seconds.push_back(static_cast<double>(start + frames) / dry.sample_rate);
            sweep.meter.push_back(level);
            if (centre) sweep.centre_hz.push_back(centre->at(level));
        });
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    write_audio(wet_file, result.output, false);

    const auto mono = [](const Audio& audio) {
        std::vector<float> sum(audio.frames(), 0.0f);
        for (const auto& channel : audio.channels)
            for (std::size_t i = 0; i < sum.size(); ++i)
                sum[i] += channel[i] / static_cast<float>(audio.channels.size());
        return sum;
    };
    // The settings as the component shows them, in the picture and on the terminal.
    std::vector<std::string> used;
    for (const Parameter& p : parameters)
        if (!p.is_meter())
            used.push_back(parameter_key(p.name) + " " +
                           unit.text_of_value(p.id, nullptr).value_or("?"));
    draw_spectrogram(mono(dry), mono(result.output), dry.sample_rate, sweep, used)
        .write_png(picture_file);
    release_font_caches();

    const double speed = wall > 0.0 ? result.output.seconds() / wall : 0.0;
    std::cout << "demo: " << (command.input.empty() ? "built-in funk bass riff" : command.input)
              << ", " << fixed(dry.seconds(), 2) << " s through " << loaded.entry.name << "\n"
              << "  dry      " << dry_file.string() << "\n"
              << "  wet      " << wet_file.string() << " (with a "
              << fixed(result.output.seconds() - dry.seconds(), 2) << " s tail)\n"
              << "  picture  " << picture_file.string() << "\n";
    if (!sweep.centre_hz.empty()) {
        const auto [low, high] =
            std::minmax_element(sweep.centre_hz.begin(), sweep.centre_hz.end());
        std::cout << "  sweep    " << fixed(*low, 0) << " Hz .. " << fixed(*high, 0) << " Hz\n";
    }
    std::cout << "  settings " << joined(used, ", ")
              << (command.settings.empty() ? " (the component's defaults)"
                                           : " (the component's defaults and --set)")
              << "\n";
    // A filter that keeps one band lets the rest of the spectrum go: the wet file is quieter,
    // which a listener would otherwise take for a fault.
    const auto rms = [](const Audio& audio) {
        double sum = 0.0;
        std::size_t n = 0;
        for (const auto& channel : audio.channels)
            for (const float x : channel) {
                sum += static_cast<double>(x) * static_cast<double>(x);
                ++n;
            }
        return n > 0 ? std::sqrt(sum / static_cast<double>(n)) : 0.0;
    };
    const double dry_rms = rms(dry), wet_rms = rms(result.output);
    if (dry_rms > 0.0 && wet_rms > 0.0 && wet_rms < dry_rms * 0.89) // more than 1 dB
        std::cout << "  level    wet is " << fixed(20.0 * std::log10(dry_rms / wet_rms), 1)
                  << " dB quieter than dry (RMS): a band-pass keeps one band of the spectrum and "
                     "lets the rest go; qelt-host render --gain DB makes it up\n";
    std::cout << "  speed    " << fixed(speed, 0) << "x real time\n";
    return 0;
}

} // namespace qelt_host
