// The LV2 race on real audio: every plug-in named on the command line, loaded through lilv as
// hosts load it, runs the bench's plucked riff (the process race's) in blocks of each size,
// each control at its default. All of them live in this one process and take turns within
// every round, the order shuffled, so that they meet the same moment of a shared machine.
// Prints, as JSON, each round's seconds per frame of every plug-in at every block size;
// bench/lv2race.py picks the plug-ins and turns the rounds into medians and ratios.
//
// Usage: gloamer-lv2race --frames N --rounds N --blocks 64,512,4096 URI [--port INDEX=VALUE]...
//   --port sets a control input of the plug-in named before it (a wah's mode, say).
#include "qelt_testing/signal.hpp"
#include "qelt_testing/urid_map.hpp"

#include <qelt_core/flush_to_zero.hpp>

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr double rate = 48000.0;
constexpr std::uint32_t max_block = 4096;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "gloamer-lv2race: %s\n", what.c_str());
    std::exit(1);
}

const qelt_testing::Channels& riff() {
    static const qelt_testing::Channels signal =
        qelt_testing::plucked_notes(2, 2 * 48000, static_cast<float>(rate));
    return signal;
}

// What a host hands every plug-in: URIDs, and the block lengths it will see.
class Features {
public:
    Features() {
        const LV2_URID int_type = map_.map(LV2_ATOM__Int);
        options_[0] = {LV2_OPTIONS_INSTANCE, 0,        map_.map(LV2_BUF_SIZE__minBlockLength),
                       sizeof(std::int32_t), int_type, &min_};
        options_[1] = {LV2_OPTIONS_INSTANCE, 0,        map_.map(LV2_BUF_SIZE__maxBlockLength),
                       sizeof(std::int32_t), int_type, &max_};
        options_[2] = {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr};
        const LV2_Feature* const* urid = map_.features();
        list_ = {urid[0], urid[1], &options_feature_, &bounded_, nullptr};
    }
    const LV2_Feature* const* list() const { return list_.data(); }
    LV2_URID map(const char* uri) { return map_.map(uri); }

private:
    qelt_testing::UridMap map_;
    std::int32_t min_ = 1;
    std::int32_t max_ = static_cast<std::int32_t>(max_block);
    LV2_Options_Option options_[3]{};
    LV2_Feature options_feature_{LV2_OPTIONS__options, options_};
    LV2_Feature bounded_{LV2_BUF_SIZE__boundedBlockLength, nullptr};
    std::vector<const LV2_Feature*> list_;
};

// One plug-in, instantiated, every port connected, activated.
class Racer {
public:
    using Settings = std::vector<std::pair<std::uint32_t, float>>;

    Racer(LilvWorld* world, const LilvPlugin* plugin, Features& features,
          const Settings& settings) {
        instance_ = lilv_plugin_instantiate(plugin, rate, features.list());
        if (instance_ == nullptr) fail(std::string("cannot instantiate ") + uri(plugin));
        LilvNode* audio = lilv_new_uri(world, LV2_CORE__AudioPort);
        LilvNode* control = lilv_new_uri(world, LV2_CORE__ControlPort);
        LilvNode* input = lilv_new_uri(world, LV2_CORE__InputPort);
        LilvNode* atom = lilv_new_uri(world, LV2_ATOM__AtomPort);
        const std::uint32_t ports = lilv_plugin_get_num_ports(plugin);
        std::vector<float> defaults(ports, 0.0f);
        lilv_plugin_get_port_ranges_float(plugin, nullptr, nullptr, defaults.data());
        controls_.assign(ports, 0.0f);
        // An empty sequence for every atom input; room for every atom output.
        atoms_.assign(ports, {});
        const LV2_URID sequence = features.map(LV2_ATOM__Sequence);
        chunk_ = features.map(LV2_ATOM__Chunk);
        const LV2_URID chunk = chunk_;
        for (std::uint32_t p = 0; p < ports; ++p) {
            const LilvPort* port = lilv_plugin_get_port_by_index(plugin, p);
            const bool in = lilv_port_is_a(plugin, port, input);
            if (lilv_port_is_a(plugin, port, audio)) {
                auto& list = in ? inputs_ : outputs_;
                buffers_.emplace_back(max_block, 0.0f);
                list.push_back(buffers_.back().data());
                lilv_instance_connect_port(instance_, p, buffers_.back().data());
            } else if (lilv_port_is_a(plugin, port, control)) {
                controls_[p] = std::isnan(defaults[p]) ? 0.0f : defaults[p];
                lilv_instance_connect_port(instance_, p, &controls_[p]);
            } else if (lilv_port_is_a(plugin, port, atom)) {
                auto& room = atoms_[p];
                room.assign(1024, 0);
                auto* header = reinterpret_cast<LV2_Atom_Sequence*>(room.data());
                header->atom.type = in ? sequence : chunk;
                header->atom.size = in ? sizeof(LV2_Atom_Sequence_Body) : capacity(room);
                if (!in) atom_outputs_.push_back(p);
                lilv_instance_connect_port(instance_, p, room.data());
            } else {
                lilv_instance_connect_port(instance_, p, nullptr);
            }
        }
        for (const auto& [index, value] : settings) {
            if (index >= ports) fail(std::string("no port ") + std::to_string(index));
            controls_[index] = value;
        }
        lilv_node_free(atom);
        lilv_node_free(input);
        lilv_node_free(control);
        lilv_node_free(audio);
        if (inputs_.empty() || outputs_.empty())
            fail(std::string("no audio in or out: ") + uri(plugin));
        lilv_instance_activate(instance_);
    }
    Racer(const Racer&) = delete;
    Racer& operator=(const Racer&) = delete;
    ~Racer() {
        lilv_instance_deactivate(instance_);
        lilv_instance_free(instance_);
    }

    // `frames` frames of the riff in blocks of `block`; the seconds that the runs took. The
    // input is copied in untimed, as a host's buffers would be filled before the run.
    double race(std::uint32_t block, std::uint64_t frames) {
        double seconds = 0.0;
        for (std::uint64_t done = 0; done < frames; done += block) {
            const auto& source = riff();
            if (cursor_ + block > source[0].size()) cursor_ = 0;
            for (std::size_t c = 0; c < inputs_.size(); ++c)
                std::copy_n(source[c % source.size()].begin() +
                                static_cast<std::ptrdiff_t>(cursor_),
                            block, inputs_[c]);
            cursor_ += block;
            // Flush-to-zero on for every run, as on a host's render thread, set outside the
            // timing: a plug-in may put back at the end of its run a control word it saved
            // earlier, which would leave the next one to run into denormals.
            const qelt_core::FlushToZero flush_to_zero;
            const auto start = std::chrono::steady_clock::now();
            lilv_instance_run(instance_, block);
            const auto stop = std::chrono::steady_clock::now();
            seconds += std::chrono::duration<double>(stop - start).count();
            // Every atom output has its whole room again, as a host gives it before each run.
            for (const std::size_t p : atom_outputs_) {
                auto* header = reinterpret_cast<LV2_Atom*>(atoms_[p].data());
                header->type = chunk_;
                header->size = capacity(atoms_[p]);
            }
        }
        return seconds;
    }

private:
    static std::uint32_t capacity(const std::vector<std::uint64_t>& room) {
        return static_cast<std::uint32_t>(room.size() * sizeof(std::uint64_t) - sizeof(LV2_Atom));
    }
    static const char* uri(const LilvPlugin* plugin) {
        return lilv_node_as_uri(lilv_plugin_get_uri(plugin));
    }

    LilvInstance* instance_ = nullptr;
    std::vector<std::vector<float>> buffers_;
    std::vector<float*> inputs_;
    std::vector<float*> outputs_;
    std::vector<float> controls_;
    std::vector<std::vector<std::uint64_t>> atoms_;
    std::vector<std::size_t> atom_outputs_;
    LV2_URID chunk_ = 0;
    std::size_t cursor_ = 0;
};

std::vector<std::uint32_t> parse_blocks(const char* text) {
    std::vector<std::uint32_t> blocks;
    for (const char* p = text; *p != '\0';) {
        char* end = nullptr;
        const unsigned long b = std::strtoul(p, &end, 10);
        if (end == p || b == 0 || b > max_block) fail(std::string("bad --blocks ") + text);
        blocks.push_back(static_cast<std::uint32_t>(b));
        p = *end == ',' ? end + 1 : end;
    }
    return blocks;
}

} // namespace

int main(int argc, char** argv) {
    std::uint64_t frames = 480000;
    int rounds = 9;
    std::vector<std::uint32_t> blocks{64, 512, 4096};
    std::vector<std::string> uris;
    std::vector<Racer::Settings> settings;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool has_value = i + 1 < argc;
        if (a == "--frames" && has_value)
            frames = std::strtoull(argv[++i], nullptr, 10);
        else if (a == "--rounds" && has_value)
            rounds = std::atoi(argv[++i]);
        else if (a == "--blocks" && has_value)
            blocks = parse_blocks(argv[++i]);
        else if (a == "--port" && has_value && !uris.empty()) {
            const std::string v = argv[++i];
            const std::size_t equals = v.find('=');
            if (equals == std::string::npos) fail("bad --port " + v);
            settings.back().emplace_back(
                static_cast<std::uint32_t>(std::strtoul(v.c_str(), nullptr, 10)),
                std::strtof(v.c_str() + equals + 1, nullptr));
        } else if (a.starts_with("--"))
            fail("unknown option " + a);
        else {
            uris.push_back(a);
            settings.emplace_back();
        }
    }
    if (uris.empty() || frames == 0 || rounds <= 0) fail("usage: see the source's head");

    // Every plug-in as a render thread runs it: flush-to-zero on, from its instantiation.
    const qelt_core::FlushToZero flush_to_zero;
    LilvWorld* world = lilv_world_new();
    lilv_world_load_all(world);
    const LilvPlugins* all = lilv_world_get_all_plugins(world);
    Features features;
    std::vector<std::unique_ptr<Racer>> racers;
    for (std::size_t k = 0; k < uris.size(); ++k) {
        const std::string& u = uris[k];
        LilvNode* node = lilv_new_uri(world, u.c_str());
        const LilvPlugin* plugin = lilv_plugins_get_by_uri(all, node);
        lilv_node_free(node);
        if (plugin == nullptr) fail("no plug-in " + u);
        racers.push_back(std::make_unique<Racer>(world, plugin, features, settings[k]));
    }

    // A first pass warms every plug-in up, untimed.
    for (auto& r : racers)
        for (const std::uint32_t b : blocks)
            (void)r->race(b, 16384);
    std::mt19937 shuffle(13);
    std::vector<std::size_t> order(racers.size());
    // seconds[racer][block][round]
    std::vector<std::vector<std::vector<double>>> seconds(
        racers.size(), std::vector<std::vector<double>>(blocks.size()));
    for (int round = 0; round < rounds; ++round)
        for (std::size_t b = 0; b < blocks.size(); ++b) {
            for (std::size_t i = 0; i < order.size(); ++i)
                order[i] = i;
            std::shuffle(order.begin(), order.end(), shuffle);
            for (const std::size_t r : order)
                seconds[r][b].push_back(racers[r]->race(blocks[b], frames));
        }

    std::printf("{\"frames\": %llu, \"rounds\": %d, \"blocks\": [",
                static_cast<unsigned long long>(frames), rounds);
    for (std::size_t b = 0; b < blocks.size(); ++b)
        std::printf("%s%u", b ? ", " : "", blocks[b]);
    std::printf("], \"seconds\": {");
    for (std::size_t r = 0; r < racers.size(); ++r) {
        std::printf("%s\n \"%s\": [", r ? "," : "", uris[r].c_str());
        for (std::size_t b = 0; b < blocks.size(); ++b) {
            std::printf("%s[", b ? ", " : "");
            for (std::size_t k = 0; k < seconds[r][b].size(); ++k)
                std::printf("%s%.9g", k ? ", " : "", seconds[r][b][k]);
            std::printf("]");
        }
        std::printf("]");
    }
    std::printf("}}\n");
    racers.clear();
    lilv_world_free(world);
    return 0;
}
