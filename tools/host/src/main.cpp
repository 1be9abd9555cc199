// qelt-host: render audio through a component, show it, keep presets, validate it.
#include "commands.hpp"
#include "demo.hpp"
#include "module_files.hpp"
#include "status.hpp"
#include "validate/validate.hpp"

// GCC 12 reports a null dereference inside CLI11's inlined string handling that cannot happen.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnull-dereference"
#include <CLI/CLI.hpp>
#pragma GCC diagnostic pop

#include <exception>
#include <iostream>

namespace fs = std::filesystem;
using namespace qelt_host;

int main(int argc, char** argv) {
    CLI::App app{"qelt-host: an offline host for Audio Unit components"};
    app.require_subcommand(1);
    app.fallthrough();
    std::string component_option;
    app.add_option("--component", component_option,
                   "the component: its library with Info.plist beside it, or a .component bundle "
                   "(default: the Gloamer this project builds)");

    std::string info_component;
    auto* info = app.add_subcommand("info", "show a component's identity and parameters");
    info->add_option("COMPONENT", info_component, "the component to show");

    RenderCommand render;
    std::string preset_file;
    auto* render_cmd = app.add_subcommand("render", "render an audio file through the component");
    render_cmd->add_option("IN", render.input, "WAV, AIFF or FLAC, 1 to 64 channels")->required();
    render_cmd->add_option("OUT", render.output, "written in the input's format")->required();
    render_cmd->add_option("--set", render.settings, "NAME=VALUE, e.g. release=250ms")->take_all();
    render_cmd->add_option("--preset", preset_file, "restore this .aupreset first");
    render_cmd->add_option("--block", render.block, "frames per render call")->default_val(512);
    render_cmd->add_flag("--bypass", render.bypass, "render with the effect bypassed");
    render_cmd->add_flag("--float", render.as_float, "write 32-bit float samples");

    auto* preset = app.add_subcommand("preset", "save or show a preset (.aupreset)");
    preset->require_subcommand(1);
    std::string save_file;
    std::vector<std::string> save_settings;
    std::string save_name;
    auto* save = preset->add_subcommand("save", "write the component's state as a preset");
    save->add_option("FILE", save_file, "the .aupreset to write")->required();
    save->add_option("--set", save_settings, "NAME=VALUE")->take_all();
    save->add_option("--name", save_name, "the preset's name (default: the file's name)");
    std::string show_file;
    auto* show = preset->add_subcommand("show", "show what a preset holds");
    show->add_option("FILE", show_file, "the .aupreset to read")->required();

    std::string validate_component;
    auto* validate = app.add_subcommand("validate", "check a component as a strict host does");
    validate->add_option("COMPONENT", validate_component, "the component to check");

    DemoCommand demo;
    auto* demo_cmd = app.add_subcommand("demo", "render the built-in riff, write dry.wav, "
                                                "wet.wav and a spectrogram wah.png");
    demo_cmd->add_option("IN", demo.input, "render this file instead of the built-in riff");
    demo_cmd->add_option("--out", demo.out_dir, "the folder to write into")
        ->default_val("out/demo");
    demo_cmd->add_option("--set", demo.settings, "NAME=VALUE")->take_all();

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e);
    }

    const auto component_for = [&](const std::string& positional) {
        if (!positional.empty()) return fs::path(positional);
        if (!component_option.empty()) return fs::path(component_option);
        return default_component();
    };

    try {
        if (*info) return run_info(component_for(info_component));
        if (*render_cmd) {
            if (!preset_file.empty()) render.preset = preset_file;
            return run_render(component_for(""), render);
        }
        if (*save)
            return run_preset_save(component_for(""), save_file, save_settings,
                                   save_name.empty() ? std::nullopt
                                                     : std::optional<std::string>(save_name));
        if (*show) return run_preset_show(component_for(""), show_file);
        if (*validate) return run_validate(component_for(validate_component), std::cout);
        if (*demo_cmd) return run_demo(component_for(""), demo);
    } catch (const std::exception& e) {
        std::cerr << "qelt-host: " << e.what() << "\n";
        return 1;
    }
    return 1;
}
