// qelt-host: render audio through a component, show it, keep presets, validate it.
#include "commands.hpp"
#include "demo.hpp"
#include "module_files.hpp"
#include "safe_file.hpp"
#include "status.hpp"
#include "text_format.hpp"
#include "validate/validate.hpp"

// GCC 12 reports a null dereference inside CLI11's inlined string handling that cannot happen.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnull-dereference"
#include <CLI/CLI.hpp>
#pragma GCC diagnostic pop

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <optional>
#include <string_view>

#ifndef QELT_HOST_VERSION
// Used when the build defines no version; --version then prints "qelt-host unknown".
#define QELT_HOST_VERSION "unknown"
#endif

namespace fs = std::filesystem;
using namespace qelt_host;

namespace {

// A mistyped command is named, with the ones there are, before CLI11 would call it an
// unexpected argument. The names are CLI11's own subcommands.
std::optional<std::string> unknown_command(const CLI::App& app, int argc, char** argv) {
    // Follows the command words down CLI11's tree, one level per match. "preset save x" matches
    // twice and stops at save, which has no subcommands, so x is left as a positional. "preset
    // foo" stops at foo and answers "unknown command 'preset foo'; preset commands: save, show".
    const CLI::App* level = &app;
    std::string path;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // The value after --component is a word without a dash and would be taken for a command,
        // so both are stepped over. The form --component=X is one argument and falls under the
        // dash test below.
        if (arg == "--component") {
            ++i;
            continue;
        }
        if (arg.substr(0, 1) == "-") continue;
        // The filter that accepts everything matters: without one, CLI11 returns only the
        // subcommands already parsed, and nothing has been parsed yet.
        const auto subcommands = level->get_subcommands([](const CLI::App*) { return true; });
        if (subcommands.empty()) break;
        std::vector<std::string> names;
        const CLI::App* found = nullptr;
        for (const CLI::App* sub : subcommands) {
            names.push_back(sub->get_name());
            if (sub->get_name() == arg) found = sub;
        }
        const std::string prefix = path.empty() ? "" : path + " ";
        if (found == nullptr)
            return "unknown command '" + prefix + std::string(arg) + "'; " + prefix +
                   "commands: " + joined(names, ", ");
        path = prefix + found->get_name();
        level = found;
    }
    // Also the result when no command was given at all; require_subcommand reports that during the
    // parse.
    return std::nullopt;
}

// Returns 2, the status main also gives an ArgumentError, so callers can return this call
// directly. With "preset save" as the command the hint reads "see qelt-host preset save --help".
int usage(const std::string& what, const std::string& command) {
    std::cerr << "qelt-host: " << what << " (see qelt-host "
              << (command.empty() ? "" : command + " ") << "--help)\n";
    return 2;
}

// One --set per assignment, so that a positional argument after it stays positional.
CLI::Option* add_settings(CLI::App* command, std::vector<std::string>& settings) {
    // take_all lets --set be repeated, each one adding its single value to the vector.
    return command->add_option("--set", settings, "NAME=VALUE, e.g. max_freq=2.5kHz (repeatable)")
        ->expected(1)
        ->allow_extra_args(false)
        ->take_all();
}

// A number as people type it on a command line: decimal, whole, nothing after it. CLI11 alone
// reads "" as 0 and "0x10" as 16.
double decimal(const std::string& option, const std::string& text, const std::string& wanted) {
    // Builds the exception for the callers below to throw. The range in `wanted` is message text
    // only; nothing in this function compares the value with it.
    const auto refused = [&] { return ArgumentError(option + " '" + text + "': give " + wanted); };
    // Keeps out forms strtod would accept: leading blanks, hexadecimal, "inf" and "nan". "1e3"
    // passes and gives 1000.
    if (text.empty() || text.find_first_not_of("+-.0123456789eE") != std::string::npos)
        throw refused();
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so an old ERANGE would
    // refuse a good number.
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    // The end pointer catches text that passes the character test but is not one number: "1.2.3"
    // stops after "1.2". "1e999" is caught by ERANGE.
    if (end != text.c_str() + text.size() || errno == ERANGE || !std::isfinite(value))
        throw refused();
    return value;
}

// Digits only, so a sign is refused; stoul alone would take "-1" and wrap it.
unsigned whole(const std::string& option, const std::string& text, const std::string& wanted) {
    // Nine digits reach 999999999 at most, which fits 32 bits, so neither stoul nor the cast can
    // overflow.
    if (text.empty() || text.size() > 9 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        throw ArgumentError(option + " '" + text + "': give " + wanted);
    return static_cast<unsigned>(std::stoul(text));
}

} // namespace

// Declares the command line, parses it, runs the one chosen command and passes its status through
// printed(). The variables bound to options are filled during app.parse, so they have to stay
// alive until then, and the lambdas below read them afterwards.
int main(int argc, char** argv) {
    // Comes first, ahead of any command that could begin writing a file.
    guard_unfinished_files();
    CLI::App app{"qelt-host: an offline host for Audio Unit components"};
    app.require_subcommand(1);
    // Lets a subcommand hand options it does not know to its parent, so --component may also
    // follow the command word. Subcommands inherit this setting when they are created, so it must
    // come before the first add_subcommand.
    app.fallthrough();
    app.set_version_flag("--version", std::string("qelt-host ") + QELT_HOST_VERSION);
    std::string component_option;
    app.add_option("--component", component_option,
                   "the component: a path (its library with Info.plist beside it, or a "
                   ".component bundle) or TYPE:SUBTYPE:MANUFACTURER found in "
                   "QELT_COMPONENT_PATH and the install folder (default: the component this "
                   "build names)");

    std::string info_component;
    bool info_json = false;
    auto* info = app.add_subcommand("info", "show a component's identity and parameters");
    info->add_option("COMPONENT", info_component, "the component to show");
    info->add_flag("--json", info_json, "one JSON object");

    RenderCommand render;
    std::string preset_file;
    std::string type;
    // Kept as text so that decimal() and whole() judge the numbers instead of CLI11's looser
    // conversion.
    std::string tail, block = "512", tempo, gain;
    auto* render_cmd = app.add_subcommand("render", "render an audio file through the component");
    render_cmd
        ->add_option("IN", render.input,
                     "WAV, AIFF or FLAC, 1 to 64 channels; - reads standard input")
        ->required();
    render_cmd
        ->add_option("OUT", render.output,
                     "the type follows the extension (.wav, .aif, .aiff, .flac); - writes to "
                     "standard output")
        ->required();
    add_settings(render_cmd, render.settings);
    render_cmd->add_option("--preset", preset_file, "restore this .aupreset first");
    // default_str only affects the help text; the default in force is the initial value of block,
    // and the two must be changed together.
    render_cmd->add_option("--block", block, "frames per render call (1 to 1048576)")
        ->default_str("512");
    render_cmd->add_option("--type", type, "the output's type: wav, aiff or flac");
    // The option pointers are kept so that run can tell an option that was given from one that was
    // not.
    auto* tail_option = render_cmd->add_option("--tail", tail,
                                               "seconds rendered after the input ends, 0 to "
                                               "3600 (default: the component's tail time)");
    auto* tempo_option = render_cmd->add_option(
        "--tempo", tempo,
        "BPM: tell the component a transport playing from the start at this tempo, in 4/4");
    auto* gain_option = render_cmd->add_option(
        "--gain", gain, "DB: a gain applied after the component, -96 to +48 dB (e.g. -3)");
    auto* no_tail = render_cmd->add_flag("--no-tail", render.no_tail, "stop at the input's length");
    // Giving both --tail and --no-tail becomes a parse error.
    tail_option->excludes(no_tail);
    render_cmd->add_flag("--bypass", render.bypass, "render with the effect bypassed");
    render_cmd->add_flag("--float", render.as_float, "write 32-bit float samples");
    render_cmd->add_flag("--json", render.json, "the summary as one JSON object");

    auto* preset = app.add_subcommand("preset", "save or show a preset (.aupreset)");
    preset->require_subcommand(1);
    std::string save_file;
    std::vector<std::string> save_settings;
    std::string save_name;
    auto* save = preset->add_subcommand("save", "write the component's state as a preset");
    save->add_option("FILE", save_file, "the .aupreset to write; - writes standard output")
        ->required();
    add_settings(save, save_settings);
    save->add_option("--name", save_name, "the preset's name (default: the file's name)");
    std::string show_file;
    auto* show = preset->add_subcommand("show", "show what a preset holds (XML or binary)");
    show->add_option("FILE", show_file, "the .aupreset to read; - reads standard input")
        ->required();

    // Holds either one name in the first slot, a path or a joined identity, or the three codes in
    // separate slots.
    std::array<std::string, 3> validate_component;
    ValidateOptions validate_options;
    auto* validate = app.add_subcommand("validate", "check a component as a strict host does");
    validate->add_option("COMPONENT", validate_component[0],
                         "a path, or TYPE SUBTYPE MANUFACTURER as auval takes them (aufx Glmr "
                         "Qelt, or aufx:Glmr:Qelt)");
    validate->add_option("SUBTYPE", validate_component[1], "with TYPE and MANUFACTURER");
    validate->add_option("MANUFACTURER", validate_component[2], "with TYPE and SUBTYPE");
    validate->add_flag("--json", validate_options.json,
                       "the report as one JSON object: the component, every check and the result");
    validate->add_option("--junit", validate_options.junit, "also write a JUnit XML report here");

    DemoCommand demo;
    auto* demo_cmd = app.add_subcommand("demo", "render the built-in riff, write dry.wav, "
                                                "wet.wav and a spectrogram wah.png");
    demo_cmd->add_option("IN", demo.input, "render this file instead of the built-in riff");
    demo_cmd->add_option("--out", demo.out_dir, "the folder to write into")
        ->default_val("out/demo");
    add_settings(demo_cmd, demo.settings);

    // What was printed is part of the result: a summary or a help text lost to a full disk is a
    // failure.
    const auto printed = [](int status) {
        // Cleared so that a nonzero value after the flush belongs to the flush. If the stream had
        // failed earlier, errno may stay 0 and the message then gives no reason.
        errno = 0;
        std::cout.flush();
        if (std::cout) return status;
        std::cerr << "qelt-host: standard output: cannot write"
                  << (errno != 0 ? ": " + write_failure(errno) : std::string()) << "\n";
        // Lost output turns success into 1, but a command that already failed keeps its own
        // status.
        return status == 0 ? 1 : status;
    };

    if (const auto unknown = unknown_command(app, argc, argv)) return usage(*unknown, "");
    try {
        // Help and version requests arrive as exceptions derived from ParseError, so their
        // handlers stand before the general one, which would report them as mistakes with status
        // 2. Their text goes to standard output, hence the pass through printed().
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return printed(app.exit(e));
    } catch (const CLI::CallForAllHelp& e) {
        return printed(app.exit(e));
    } catch (const CLI::CallForVersion& e) {
        return printed(app.exit(e));
    } catch (const CLI::ParseError& e) {
        std::string command;
        // Without a filter this lists only the subcommands that were parsed, so the loop rebuilds
        // the words typed so far, such as "preset save", for the help hint.
        for (const auto* sub : app.get_subcommands()) {
            command = sub->get_name();
            for (const auto* inner : sub->get_subcommands())
                command += " " + inner->get_name();
        }
        std::string what = e.what();
        if (what.empty()) what = "a command is required";
        return usage(what, command);
    }

    // The component named in the command's own arguments wins, then --component, then the build's
    // default. Commands without such an argument pass an empty string. With none of the three, the
    // ArgumentError ends in status 2.
    const auto component_for = [&](const std::string& positional) {
        if (!positional.empty()) return find_component(positional);
        if (!component_option.empty()) return find_component(component_option);
        if (auto built = default_component()) return *built;
        throw ArgumentError("no component given, and this build names no default one; give "
                            "--component PATH or TYPE:SUBTYPE:MANUFACTURER");
    };

    // Wrapped in a lambda so that every command's result and exceptions meet in the one try block
    // below. A CLI11 subcommand tests true when it was parsed.
    const auto run = [&]() -> int {
        if (*info) return run_info(component_for(info_component), info_json);
        if (*render_cmd) {
            if (!preset_file.empty()) render.preset = preset_file;
            if (!type.empty()) render.type = type;
            render.block = whole("--block", block, "1 to 1048576 frames");
            // Tests presence, not value: "--tail 0" sets a tail of zero, while leaving it out
            // keeps the component's own tail time.
            if (*tail_option) render.tail = decimal("--tail", tail, "0 to 3600 seconds");
            if (*tempo_option) render.tempo = decimal("--tempo", tempo, "1 to 999 BPM");
            if (*gain_option) {
                // "-3", "-3dB" or "-3 dB", as a value of a dB parameter is written.
                std::string number = gain;
                // Strips the unit, then the blanks before it: "-3 dB" becomes "-3 " and then "-3".
                // A bare "dB" leaves an empty string, which decimal() refuses.
                if (lower(number).ends_with("db")) number.resize(number.size() - 2);
                while (!number.empty() && number.back() == ' ')
                    number.pop_back();
                render.gain_db = decimal("--gain", number, "-96 to 48 dB");
            }
            return run_render(component_for(""), render);
        }
        if (*save)
            return run_preset_save(component_for(""), save_file, save_settings,
                                   save_name.empty() ? std::nullopt
                                                     : std::optional<std::string>(save_name));
        if (*show) return run_preset_show(component_for(""), show_file);
        if (*validate) {
            // Two words are neither a path nor a full identity. One word passes as it is, and
            // three are joined below into the TYPE:SUBTYPE:MANUFACTURER form, for instance
            // aufx:Glmr:Qelt. With no words the name stays empty and component_for falls back to
            // --component or the default.
            if (!validate_component[1].empty() && validate_component[2].empty())
                return usage("validate: give a path, or a type, subtype and manufacturer",
                             "validate");
            std::string named = validate_component[0];
            if (!validate_component[1].empty())
                named += ":" + validate_component[1] + ":" + validate_component[2];
            return run_validate(component_for(named), std::cout, validate_options);
        }
        if (*demo_cmd) return run_demo(component_for(""), demo);
        return 1;
    };

    // Errors in what was asked for end with 2, other exceptions with 1; the ArgumentError handler
    // has to stay first to keep them apart.
    int status = 1;
    try {
        status = run();
    } catch (const ArgumentError& e) {
        std::cerr << "qelt-host: " << e.what() << "\n";
        status = 2;
    } catch (const std::exception& e) {
        std::cerr << "qelt-host: " << e.what() << "\n";
        status = 1;
    }
    return printed(status);
}
