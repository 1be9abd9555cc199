#include "commands.hpp"

#include "component.hpp"
#include "info.hpp"
#include "param_args.hpp"
#include "preset.hpp"
#include "progress.hpp"
#include "render.hpp"
#include "status.hpp"
#include "text_format.hpp"

#include <iostream>

namespace qelt_host {

int run_info(const std::filesystem::path& component) {
    print_info(load_component(component), std::cout);
    return 0;
}

int run_render(const std::filesystem::path& component, const RenderCommand& command) {
    if (command.block < 1 || command.block > 1048576)
        throw UsageError("--block " + std::to_string(command.block) + ": give 1 to 1048576 frames");
    const LoadedComponent loaded = load_component(component);
    const Audio input = read_audio(command.input);
    const Unit unit(loaded.component);
    // Everything that can be refused is settled before a single frame is rendered.
    if (command.preset) restore_preset(unit, loaded.entry, *command.preset);
    apply_settings(unit, command.settings);

    RenderOptions options;
    options.block = command.block;
    options.bypass = command.bypass;
    Progress progress(stderr);
    const double total = static_cast<double>(std::max<std::size_t>(input.frames(), 1));
    options.after_block = [&](std::size_t start, UInt32 frames) {
        progress.update(static_cast<double>(start + frames) / total);
    };
    RenderResult result;
    try {
        result = render_audio(unit, input, options);
    } catch (const CallError& e) {
        if (e.status() == kAudioUnitErr_FormatNotSupported)
            throw UsageError(command.input.string() + ": " + loaded.entry.name + " does not take " +
                             std::to_string(input.channels.size()) + " channels at " +
                             fixed(input.sample_rate, 0) + " Hz (" + e.what() + ")");
        throw;
    }
    write_audio(command.output, result.output, command.as_float);

    const Levels in = measure(input);
    const Levels out = measure(result.output);
    std::cout << "rendered " << command.input.string() << " -> " << command.output.string() << " ("
              << input.channels.size() << " ch, " << fixed(input.sample_rate, 0) << " Hz, "
              << command.block << "-frame blocks" << (command.bypass ? ", bypassed" : "") << ")\n"
              << "  duration  " << fixed(input.seconds(), 3) << " s\n"
              << "  input     peak " << dbfs(in.peak) << "  RMS " << dbfs(in.rms) << "\n"
              << "  output    peak " << dbfs(out.peak) << "  RMS " << dbfs(out.rms) << "\n";
    if (result.meter)
        std::cout << "  meter     " << result.meter->name << " " << fixed(result.meter_min, 3)
                  << " .. " << fixed(result.meter_max, 3) << "\n";
    const double speed = result.wall_seconds > 0.0 ? input.seconds() / result.wall_seconds : 0.0;
    std::cout << "  speed     " << fixed(speed, 0) << "x real time\n";
    return 0;
}

int run_preset_save(const std::filesystem::path& component, const std::filesystem::path& file,
                    const std::vector<std::string>& settings,
                    const std::optional<std::string>& name) {
    const LoadedComponent loaded = load_component(component);
    const Unit unit(loaded.component);
    apply_settings(unit, settings);
    unit.set_preset_name(name.value_or(file.stem().string()));
    save_preset(unit, file);
    std::cout << "saved " << file.string() << " (" << loaded.entry.name << ")\n";
    return 0;
}

int run_preset_show(const std::filesystem::path& component, const std::filesystem::path& file) {
    const auto preset = read_preset(file);
    const PresetHeader header = header_of(preset.get());
    const auto code = [](const std::optional<UInt32>& c) {
        return c ? four_char_code(*c) : std::string("(missing)");
    };
    std::cout << file.string() << "\n"
              << "  name       " << header.name.value_or("(none)") << "\n"
              << "  component  " << code(header.type) << " " << code(header.subtype) << " "
              << code(header.manufacturer) << "\n"
              << "  version    "
              << (header.version ? std::to_string(*header.version) : std::string("(none)")) << "\n"
              << "  state      "
              << (header.data_bytes ? std::to_string(*header.data_bytes) + " bytes"
                                    : std::string("(none)"))
              << "\n";

    const LoadedComponent loaded = load_component(component);
    const Unit unit(loaded.component);
    restore_preset(unit, loaded.entry, file);
    std::cout << "  values (" << loaded.entry.name << ")\n";
    for (const Parameter& p : unit.parameters()) {
        if (p.is_meter()) continue;
        std::cout << "    " << parameter_key(p.name) << " = "
                  << unit.text_of_value(p.id, nullptr).value_or("?") << "\n";
    }
    return 0;
}

} // namespace qelt_host
