// The functions LV2 hands out: thin trampolines that recover the instance and call one member.
#include "qelt_lv2/descriptor.hpp"

#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <cstring>
#include <limits>
#include <memory>

namespace qelt_lv2::detail {
namespace {

Instance& instance_of(LV2_Handle handle) noexcept {
    return *static_cast<Instance*>(handle);
}

LV2_URID_Map* find_map(const LV2_Feature* const* features) noexcept {
    if (features == nullptr) return nullptr;
    for (const LV2_Feature* const* f = features; *f != nullptr; ++f)
        if (std::strcmp((*f)->URI, LV2_URID__map) == 0)
            return static_cast<LV2_URID_Map*>((*f)->data);
    return nullptr;
}

LV2_State_Status save(LV2_Handle handle, LV2_State_Store_Function store, LV2_State_Handle,
                      std::uint32_t, const LV2_Feature* const*) noexcept {
    if (handle == nullptr || store == nullptr) return LV2_STATE_ERR_UNKNOWN;
    return Instance::save();
}

LV2_State_Status restore(LV2_Handle handle, LV2_State_Retrieve_Function retrieve,
                         LV2_State_Handle retrieve_handle, std::uint32_t,
                         const LV2_Feature* const*) noexcept {
    if (handle == nullptr || retrieve == nullptr) return LV2_STATE_ERR_UNKNOWN;
    return instance_of(handle).restore(retrieve, retrieve_handle);
}

constexpr LV2_State_Interface state_interface{&save, &restore};

} // namespace

LV2_Handle instantiate(std::unique_ptr<qelt_core::Inner> inner, const Variant& variant,
                       bool transport, const char* state_key, double sample_rate,
                       const LV2_Feature* const* features) noexcept {
    // The plug-in computes in single precision: a rate no float holds, or none, is refused.
    if (!(sample_rate > 0.0 &&
          sample_rate <= static_cast<double>(std::numeric_limits<float>::max())))
        return nullptr;
    if (variant.channels == 0 || variant.channels > max_channels) return nullptr;
    // A plug-in that cannot prepare is an instantiation that failed, which hosts know how to
    // report.
    try {
        auto instance = std::make_unique<Instance>(std::move(inner), variant.channels, transport,
                                                   static_cast<float>(sample_rate),
                                                   find_map(features), state_key);
        if (!instance->activate()) return nullptr;
        return instance.release();
    } catch (...) {
        return nullptr;
    }
}

void connect_port(LV2_Handle handle, std::uint32_t port, void* data) noexcept {
    instance_of(handle).connect(port, data);
}

void activate(LV2_Handle handle) noexcept {
    (void)instance_of(handle).activate();
}

void run(LV2_Handle handle, std::uint32_t frames) noexcept {
    instance_of(handle).run(frames);
}

// Nothing to undo: activate prepares afresh, and state must survive until then.
void deactivate(LV2_Handle) noexcept {}

void cleanup(LV2_Handle handle) noexcept {
    delete static_cast<Instance*>(handle);
}

const void* extension_data(const char* uri) noexcept {
    if (uri != nullptr && std::strcmp(uri, LV2_STATE__interface) == 0) return &state_interface;
    return nullptr;
}

} // namespace qelt_lv2::detail
