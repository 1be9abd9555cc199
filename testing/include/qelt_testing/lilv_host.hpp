// A small LV2 host on lilv, the loader real hosts use: it finds the bundle by its path,
// instantiates a plug-in with the shared URID map and connects its ports by symbol.
#pragma once

#include "qelt_testing/urid_map.hpp"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/state/state.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace lilv_host {

// A lilv world that knows exactly one bundle, loaded by its path.
class World {
public:
    explicit World(const std::string& bundle_dir) : world_(lilv_world_new()) {
        LilvNode* bundle = lilv_new_file_uri(world_, nullptr, (bundle_dir + "/").c_str());
        lilv_world_load_bundle(world_, bundle);
        lilv_node_free(bundle);
    }
    ~World() { lilv_world_free(world_); }
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    [[nodiscard]] LilvWorld* get() const { return world_; }

    // The plug-in of that URI, or null.
    [[nodiscard]] const LilvPlugin* plugin(const std::string& uri) const {
        LilvNode* node = lilv_new_uri(world_, uri.c_str());
        const LilvPlugin* found = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world_), node);
        lilv_node_free(node);
        return found;
    }

    // An owned node; freed with the returned handle.
    [[nodiscard]] std::unique_ptr<LilvNode, void (*)(LilvNode*)> uri(const char* text) const {
        return {lilv_new_uri(world_, text), &lilv_node_free};
    }

private:
    LilvWorld* world_;
};

// One instance with its control values and audio buffers; ports are connected by symbol.
class Instance {
public:
    Instance(const World& world, const LilvPlugin* plugin, double rate, qelt_testing::UridMap& map)
        : world_(world), plugin_(plugin), map_(map),
          instance_(lilv_plugin_instantiate(plugin, rate, map.features())),
          controls_(lilv_plugin_get_num_ports(plugin), 0.0f) {
        if (instance_ == nullptr) throw std::runtime_error("instantiate failed");
        // Every control port at its default, as hosts start.
        std::vector<float> defaults(controls_.size(), 0.0f);
        lilv_plugin_get_port_ranges_float(plugin, nullptr, nullptr, defaults.data());
        for (std::uint32_t i = 0; i < controls_.size(); ++i) {
            controls_[i] = defaults[i];
            if (is_control(i)) lilv_instance_connect_port(instance_, i, &controls_[i]);
        }
    }
    ~Instance() {
        if (active_) lilv_instance_deactivate(instance_);
        lilv_instance_free(instance_);
    }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    [[nodiscard]] std::uint32_t index(const char* symbol) const {
        LilvNode* node = lilv_new_string(world_.get(), symbol);
        const LilvPort* port = lilv_plugin_get_port_by_symbol(plugin_, node);
        lilv_node_free(node);
        if (port == nullptr) throw std::runtime_error(std::string("no port ") + symbol);
        return lilv_port_get_index(plugin_, port);
    }
    [[nodiscard]] bool is_control(std::uint32_t index) const {
        auto control = world_.uri(LV2_CORE__ControlPort);
        return lilv_port_is_a(plugin_, lilv_plugin_get_port_by_index(plugin_, index),
                              control.get());
    }
    float& control(const char* symbol) { return controls_[index(symbol)]; }
    void connect(const char* symbol, float* data) {
        lilv_instance_connect_port(instance_, index(symbol), data);
    }
    void activate() {
        lilv_instance_activate(instance_);
        active_ = true;
    }
    void run(std::uint32_t frames) { lilv_instance_run(instance_, frames); }

    // The plug-in's own state interface, as lilv hands it out.
    [[nodiscard]] const LV2_State_Interface* state_interface() const {
        return static_cast<const LV2_State_Interface*>(
            lilv_instance_get_extension_data(instance_, LV2_STATE__interface));
    }

    // The whole state through lilv's state API: port values and the plug-in's properties.
    [[nodiscard]] LilvState* save_state() {
        return lilv_state_new_from_instance(plugin_, instance_, map_.map_data(), nullptr, nullptr,
                                            nullptr, nullptr, &port_value, this, 0,
                                            map_.features());
    }
    void restore_state(const LilvState* state) {
        lilv_state_restore(state, instance_, &set_port_value, this, 0, map_.features());
    }

    [[nodiscard]] LilvInstance* get() const { return instance_; }
    [[nodiscard]] qelt_testing::UridMap& urids() const { return map_; }

private:
    static const void* port_value(const char* symbol, void* self, std::uint32_t* size,
                                  std::uint32_t* type) {
        auto& me = *static_cast<Instance*>(self);
        const std::uint32_t i = me.index(symbol);
        *size = sizeof(float);
        *type = me.map_.map(LV2_ATOM__Float);
        return &me.controls_[i];
    }
    static void set_port_value(const char* symbol, void* self, const void* value,
                               std::uint32_t size, std::uint32_t type) {
        auto& me = *static_cast<Instance*>(self);
        if (size != sizeof(float) || type != me.map_.map(LV2_ATOM__Float)) {
            ADD_FAILURE() << "port " << symbol << " restored with an unexpected type";
            return;
        }
        // A preset that serves several plug-ins names ports this one lacks: hosts skip them.
        LilvNode* node = lilv_new_string(me.world_.get(), symbol);
        const LilvPort* port = lilv_plugin_get_port_by_symbol(me.plugin_, node);
        lilv_node_free(node);
        if (port == nullptr) return;
        me.controls_[lilv_port_get_index(me.plugin_, port)] = *static_cast<const float*>(value);
    }

    const World& world_;
    const LilvPlugin* plugin_;
    qelt_testing::UridMap& map_;
    LilvInstance* instance_;
    std::vector<float> controls_;
    bool active_ = false;
};

} // namespace lilv_host
