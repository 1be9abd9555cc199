/*
 * Renders audio files through an Audio Unit and saves, shows or describes its presets and
 * parameters, with failures leaving as exceptions and success as 0. Each command loads the
 * component first, except showing a preset, which reads the preset before it. A render is a
 * stream: the reader fills one buffer per channel, the renderer passes it through the unit, gain
 * and level measurement follow, and the writer takes the result, so memory depends on the block
 * size and not on the file. Setup order matters: preset, then single settings, then the renderer,
 * whose tail length helps fix the output length before the writer opens.
 */
#include "commands.hpp"

#include "component.hpp"
#include "info.hpp"
#include "param_args.hpp"
#include "preset.hpp"
#include "progress.hpp"
#include "render.hpp"
#include "safe_file.hpp"
#include "status.hpp"
#include "text_format.hpp"

#include "json.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>

namespace qelt_host {

int run_info(const std::filesystem::path& component, bool json) {
    const LoadedComponent loaded = load_component(component);
    const ComponentInfo info = gather_info(loaded);
    if (json)
        print_info_json(info, std::cout);
    else
        print_info(info, std::cout);
    return 0;
}

namespace {

// Silence has no finite level in decibels, since log10(0) is minus infinity and JSON has no such
// number, so both dBFS fields become null. A peak of 0.5 gives a peak_dbfs of about -6.02.
std::string level_json(const Levels& levels) {
    JsonObject o;
    o.add("peak", levels.peak()).add("rms", levels.rms());
    if (levels.peak() > 0.0)
        o.add("peak_dbfs", 20.0 * std::log10(levels.peak()))
            .add("rms_dbfs", 20.0 * std::log10(levels.rms()));
    else
        o.add_null("peak_dbfs").add_null("rms_dbfs");
    return o.str();
}

} // namespace

namespace {

// The parameters as the component shows them, with their units: what the render used.
std::vector<std::pair<std::string, std::string>> settings_of(const Unit& unit) {
    std::vector<std::pair<std::string, std::string>> settings;
    for (const Parameter& p : unit.parameters()) {
        // Meters are readings the unit gives out, not values a user set, so they stay out of the
        // settings.
        if (p.is_meter()) continue;
        std::string text = unit.text_of_value(p.id, nullptr).value_or("?");
        // A component whose text has no unit gets the one it declares.
        const std::string label = unit_label(p.unit);
        // The label is added only where the text lacks it: "350" with the label "Hz" becomes "350
        // Hz", while "350 Hz" stays as it is. A parameter with named choices gets none, because
        // its text is a name and not a quantity.
        if (!label.empty() && p.choices.empty() && text.find(label) == std::string::npos)
            text += " " + label;
        settings.emplace_back(parameter_key(p.name), text);
    }
    return settings;
}

// libsndfile keeps the sample encoding in the low 16 bits of a format and the container above
// them, so the mask must come first: 0x010006 becomes 0x0006 and counts as float. Every encoding
// other than the two floating-point ones counts as integer here.
bool integer_encoding(int format) {
    const int encoding = format & 0xFFFF;
    return encoding != 0x0006 && encoding != 0x0007; // SF_FORMAT_FLOAT, SF_FORMAT_DOUBLE
}

// A negative number brings its own minus sign, so only the plus is added: 3 gives "+3.0 dB", -3
// gives "-3.0 dB" and 0 gives "0.0 dB".
std::string signed_db(double db) {
    return (db > 0.0 ? "+" : "") + fixed(db, 1) + " dB";
}

} // namespace

int run_render(const std::filesystem::path& component, const RenderCommand& command) {
    if (command.block < 1 || command.block > 1048576)
        throw ArgumentError("--block " + std::to_string(command.block) +
                            ": give 1 to 1048576 frames");
    // The ranges here and below are written as a negated "inside" test so that NaN is refused too:
    // every comparison with NaN is false, and a plain "below 0 or above 3600" would let it
    // through.
    if (command.tail && !(*command.tail >= 0.0 && *command.tail <= 3600.0))
        throw ArgumentError("--tail " + fixed(*command.tail, 3) + ": give 0 to 3600 seconds");
    if (command.tempo && !(*command.tempo >= 1.0 && *command.tempo <= 999.0))
        throw ArgumentError("--tempo " + fixed(*command.tempo, 3) + ": give 1 to 999 BPM");
    if (command.gain_db && !(*command.gain_db >= -96.0 && *command.gain_db <= 48.0))
        throw ArgumentError("--gain " + fixed(*command.gain_db, 2) + ": give -96 to 48 dB");
    // Standard input can be read only once, so it cannot supply both the audio and the preset.
    if (is_pipe(command.input) && command.preset && is_pipe(*command.preset))
        throw ArgumentError("--preset -: standard input already holds the audio; give the "
                            "preset's file");
    const LoadedComponent loaded = load_component(component);
    AudioReader reader(command.input);
    const auto channels = static_cast<UInt32>(reader.channels());
    const double rate = reader.sample_rate();
    // Everything that can be refused is settled before a single frame is rendered.
    OutputPlan plan = plan_output(command.output, command.type, reader.format(), command.as_float,
                                  reader.channels(), rate);
    const Unit unit(loaded.component);
    std::optional<std::string> preset_used;
    if (command.preset) {
        // With an error code, exists() returns false instead of throwing when the path cannot be
        // examined. The other tests then decide: a missing "Warm.AUPRESET" or "presets/Warm" is
        // still handled as a file, while a bare "Warm" is looked up among the factory presets.
        std::error_code error;
        const auto& preset = *command.preset;
        const std::string extension = lower(preset.extension().string());
        // A file when there is one (or it looks like one); else a factory preset by name.
        if (is_pipe(preset) || std::filesystem::exists(preset, error) || extension == ".aupreset" ||
            preset.has_parent_path()) {
            restore_preset(unit, loaded.entry, preset);
            preset_used = preset_label(preset);
        } else {
            preset_used = restore_factory_preset(unit, loaded, preset.string());
        }
    }
    // Applied after the preset, so a single setting overrides the value the preset brought. In the
    // other order the preset could undo it.
    apply_settings(unit, command.settings);

    RenderOptions options;
    options.block = command.block;
    options.bypass = command.bypass;
    options.tempo = command.tempo;
    std::optional<Renderer> renderer;
    try {
        renderer.emplace(unit, rate, channels, options);
    } catch (const CallError& e) {
        // Only a refused format is turned into a usage error that names the input, its channel
        // count and its rate. Any other failed call is passed on unchanged.
        if (e.status() == kAudioUnitErr_FormatNotSupported)
            throw UsageError(command.input.string() + ": " + loaded.entry.name + " does not take " +
                             std::to_string(channels) + " channels at " + fixed(rate, 0) + " Hz (" +
                             e.what() + ")");
        throw;
    }
    // no_tail wins over a given tail, and the unit's own tail is used only when neither is set.
    // That last case needs the renderer, so this cannot move above its creation.
    const double tail_seconds =
        command.no_tail ? 0.0 : command.tail.value_or(renderer->tail_seconds());
    // Rounded up so that a fraction of a frame is not cut off: 0.0001 s at 48000 Hz is 4.8 frames
    // and becomes 5.
    const auto tail_frames = static_cast<std::size_t>(std::ceil(tail_seconds * rate));
    // The output length is known in advance only if the reader knows the input's. Otherwise this
    // stays empty, and the writer and the progress display have to do without it.
    const std::optional<std::size_t> announced =
        reader.frames() ? std::optional<std::size_t>(*reader.frames() + tail_frames) : std::nullopt;
    // The length is settled before the writer is built, because the writer works from the finished
    // plan. The tail is included in it, so the plan covers the whole output and not just the
    // input.
    settle_length(plan, announced, reader.channels());
    if (!plan.narrowed.empty()) std::cerr << "qelt-host: note: " << plan.narrowed << "\n";
    // Read before the first block, so the summary shows the values the render starts from.
    const auto settings = settings_of(unit);
    AudioWriter writer(plan, reader.channels(), rate, announced, reader.extras());

    // One block of room per channel: memory does not grow with the file.
    const UInt32 block = renderer->block();
    std::vector<std::vector<float>> in_room(channels, std::vector<float>(block, 0.0f));
    std::vector<std::vector<float>> out_room(channels, std::vector<float>(block, 0.0f));
    // These point into the rooms above and are reused for every block. Resizing a room while they
    // are in use would leave them dangling.
    std::vector<float*> in, out;
    for (UInt32 c = 0; c < channels; ++c) {
        in.push_back(in_room[c].data());
        out.push_back(out_room[c].data());
    }
    // Decibels to a linear factor: -20 dB gives 0.1 and +6 dB about 1.995.
    const float gain =
        command.gain_db ? static_cast<float>(std::pow(10.0, *command.gain_db / 20.0)) : 1.0f;
    Levels in_levels, out_levels;
    Progress progress(stderr);
    // Zero means that the length is unknown and turns progress updates off, so a known length of
    // zero frames is raised to 1.
    const double total =
        announced ? static_cast<double>(std::max<std::size_t>(*announced, 1)) : 0.0;
    std::size_t done = 0;
    const auto started = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration in_unit{};
    // The clock runs around the render call alone, which keeps gain, measuring and writing out of
    // in_unit. Gain comes before the level measurement so that the reported peak, RMS and clipped
    // count describe the samples handed to the writer, not the unit's raw output.
    const auto render_block = [&](UInt32 frames) {
        const auto before = std::chrono::steady_clock::now();
        renderer->render(in.data(), out.data(), frames);
        in_unit += std::chrono::steady_clock::now() - before;
        if (command.gain_db) apply_gain(out.data(), channels, frames, gain);
        out_levels.add(out.data(), channels, frames);
        writer.write(out.data(), frames);
        done += frames;
        if (total > 0.0) progress.update(static_cast<double>(done) / total);
    };
    // The tail follows the input without a break in the block rhythm: the unit sees the same
    // calls as for the input with silence appended.
    std::size_t tail_left = tail_frames;
    bool input_ended = false;
    // With 512-frame blocks, 1000 input frames and a 300-frame tail, the first pass renders 512
    // frames. The second reads 488 and adds 24 of silence to fill the block, and the third renders
    // the remaining 276 silent frames, 1300 in all.
    while (!input_ended || tail_left > 0) {
        std::size_t frames = 0;
        if (!input_ended) {
            frames = reader.read(in.data(), block);
            // Measured before silence is added, so the tail does not pull down the input's RMS.
            in_levels.add(in.data(), channels, frames);
            // A short read is taken as the end of the input. When the input is an exact multiple
            // of the block, one more read that returns 0 frames is what ends it.
            input_ended = frames < block;
        }
        if (frames < block) {
            const std::size_t silent = std::min<std::size_t>(block - frames, tail_left);
            // The buffers still hold samples from the previous block, which would be rendered
            // again as part of the tail if they were not overwritten.
            for (auto& channel : in_room)
                std::fill(channel.begin() + static_cast<std::ptrdiff_t>(frames),
                          channel.begin() + static_cast<std::ptrdiff_t>(frames + silent), 0.0f);
            frames += silent;
            tail_left -= silent;
        }
        // Reached when the last read returns nothing and no tail is left, so the unit is not
        // called with an empty block.
        if (frames == 0) break;
        render_block(static_cast<UInt32>(frames));
    }
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    progress.clear();
    // Runs only after every block has been written. An exception in the loop leaves the output
    // uncommitted.
    writer.commit();

    const std::string in_name = command.input.string();
    const std::string out_name = is_pipe(command.output) ? "-" : command.output.string();
    const std::string damage = reader.damage();
    if (!damage.empty())
        std::cerr << "qelt-host: warning: "
                  << (is_pipe(command.input) ? std::string("standard input") : in_name)
                  << " is truncated: " << damage << "; what could be read is rendered\n";
    // Integer samples stop at full scale: what went past it is said, with the ways out.
    const std::size_t clipped = integer_encoding(plan.format) ? out_levels.over_full_scale() : 0;
    if (clipped > 0) {
        const double over = 20.0 * std::log10(out_levels.peak());
        std::cerr << "qelt-host: warning: " << out_name << ": " << clipped
                  << " samples clipped (peak " << signed_db(over)
                  << " dBFS); write --float to keep them, or lower the level with --gain "
                  << fixed(-std::ceil(over * 10.0) / 10.0 - 0.1, 1) << "\n";
    }

    // With the audio on standard output, the summary goes to standard error.
    std::ostream& summary =
        is_pipe(command.output) || names_standard_output(command.output) ? std::cerr : std::cout;
    // The duration counts input frames only, while the speed counts the tail as well: 10 s of
    // input with a 2 s tail rendered in 0.5 s is 24 times real time.
    const double seconds = static_cast<double>(reader.frames_read()) / rate;
    const double rendered = static_cast<double>(done) / rate;
    const double speed = wall > 0.0 ? rendered / wall : 0.0;
    const auto& meter = renderer->meter();
    const std::string identity = four_char_code(loaded.entry.desc.componentType) + " " +
                                 four_char_code(loaded.entry.desc.componentSubType) + " " +
                                 four_char_code(loaded.entry.desc.componentManufacturer);
    if (command.json) {
        JsonObject values;
        for (const auto& [key, text] : settings)
            values.add(key, text);
        JsonObject o;
        o.add("input", in_name)
            .add("output", out_name)
            .add("component", loaded.entry.name)
            .add("identity", identity)
            .add("component_path", loaded.path.string())
            .add("channels", channels)
            .add("sample_rate", rate)
            .add("block", block)
            .add("bypass", command.bypass);
        // A preset, gain, tempo or truncation that does not apply is written as null, so those
        // keys are present in every result. The note and the meter are left out instead when there
        // is nothing to report.
        if (preset_used)
            o.add("preset", *preset_used);
        else
            o.add_null("preset");
        // The settings are already a JSON object in text form, so they go in raw. Added as a
        // string they would arrive quoted.
        o.add_raw("settings", values.str());
        if (command.gain_db)
            o.add("gain_db", *command.gain_db);
        else
            o.add_null("gain_db");
        if (command.tempo)
            o.add("tempo_bpm", *command.tempo);
        else
            o.add_null("tempo_bpm");
        o.add("input_frames", reader.frames_read());
        if (damage.empty())
            o.add_null("truncated");
        else
            o.add("truncated", damage);
        // The tail is reported from the rounded frame count and can be slightly longer than the
        // seconds asked for.
        o.add("tail_frames", tail_frames)
            .add("output_frames", done)
            .add("duration_seconds", seconds)
            .add("tail_seconds", static_cast<double>(tail_frames) / rate)
            .add_raw("input_level", level_json(in_levels))
            .add_raw("output_level", level_json(out_levels))
            .add("clipped_samples", clipped);
        if (!plan.narrowed.empty()) o.add("note", plan.narrowed);
        if (meter && meter->seen)
            o.add_raw("meter", JsonObject()
                                   .add("name", meter->meter.name)
                                   .add("min", static_cast<double>(meter->low))
                                   .add("max", static_cast<double>(meter->high))
                                   .str());
        // The time inside the render calls against the whole loop's, reading and writing
        // included: what the host adds to the effect.
        o.add("speed", speed)
            .add("render_seconds", wall)
            .add("unit_seconds", std::chrono::duration<double>(in_unit).count());
        summary << o.str() << "\n";
        return 0;
    }
    std::vector<std::string> shown;
    for (const auto& [key, text] : settings)
        shown.push_back(key + " " + text);
    summary << "rendered " << in_name << " -> " << out_name << " (" << channels << " ch, "
            << fixed(rate, 0) << " Hz, " << block << "-frame blocks"
            << (command.bypass ? ", bypassed" : "") << ")\n"
            << "  component " << loaded.entry.name << " (" << identity << ")\n";
    if (preset_used) summary << "  preset    " << *preset_used << "\n";
    summary << "  settings  " << joined(shown, ", ") << "\n";
    if (command.gain_db) summary << "  gain      " << signed_db(*command.gain_db) << "\n";
    if (command.tempo) summary << "  tempo     " << fixed(*command.tempo, 2) << " BPM\n";
    summary << "  duration  " << fixed(seconds, 3) << " s\n"
            << "  tail      " << fixed(static_cast<double>(tail_frames) / rate, 3) << " s\n"
            << "  input     peak " << dbfs(in_levels.peak()) << "  RMS " << dbfs(in_levels.rms())
            << "\n"
            << "  output    peak " << dbfs(out_levels.peak()) << "  RMS " << dbfs(out_levels.rms())
            << "\n";
    if (meter && meter->seen)
        summary << "  meter     " << meter->meter.name << " "
                << fixed(static_cast<double>(meter->low), 3) << " .. "
                << fixed(static_cast<double>(meter->high), 3) << "\n";
    summary << "  speed     " << fixed(speed, 0) << "x real time\n";
    return 0;
}

int run_preset_save(const std::filesystem::path& component, const std::filesystem::path& file,
                    const std::vector<std::string>& settings,
                    const std::optional<std::string>& name) {
    const LoadedComponent loaded = load_component(component);
    const Unit unit(loaded.component);
    apply_settings(unit, settings);
    // The name has to be on the unit before the unit is saved. Without one given, "warm.aupreset"
    // is named "warm", and a preset written to a pipe, which has no file name, is "untitled".
    unit.set_preset_name(
        name.value_or(is_pipe(file) ? std::string("untitled") : file.stem().string()));
    save_preset(unit, file);
    // With the preset on standard output, the line saying so goes to standard error.
    (is_pipe(file) || names_standard_output(file) ? std::cerr : std::cout)
        << "saved " << (is_pipe(file) ? std::string("standard output") : file.string()) << " ("
        << loaded.entry.name << ")\n";
    return 0;
}

// The header is printed before the component is loaded, so a preset can still be identified when
// the component is missing or does not accept it. The file is parsed once and the same object is
// restored later, which also lets the preset come from a pipe.
int run_preset_show(const std::filesystem::path& component, const std::filesystem::path& file) {
    const auto preset = read_preset(file);
    const PresetHeader header = header_of(preset.get());
    const auto code = [](const std::optional<UInt32>& c) {
        return c ? four_char_code(*c) : std::string("(missing)");
    };
    std::cout << preset_label(file) << "\n"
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
    // The values listed below are read back from the unit after the restore, so they appear as the
    // component itself words them and not as stored in the file.
    restore_preset(unit, loaded.entry, preset.get(), preset_label(file));
    std::cout << "  values (" << loaded.entry.name << ")\n";
    for (const Parameter& p : unit.parameters()) {
        if (p.is_meter()) continue;
        std::cout << "    " << parameter_key(p.name) << " = "
                  << unit.text_of_value(p.id, nullptr).value_or("?") << "\n";
    }
    return 0;
}

} // namespace qelt_host
