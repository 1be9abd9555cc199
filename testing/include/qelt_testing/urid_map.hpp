// The URID map and unmap features a host hands a plug-in. Plug-ins call them when they are
// instantiated and for state, never in run, so the map may allocate.
#pragma once

#include <lv2/core/lv2.h>
#include <lv2/urid/urid.h>

#include <map>
#include <string>
#include <vector>

namespace qelt_testing {

class UridMap {
public:
    UridMap() {
        map_feature_ = {LV2_URID__map, &map_};
        unmap_feature_ = {LV2_URID__unmap, &unmap_};
    }
    UridMap(const UridMap&) = delete;
    UridMap& operator=(const UridMap&) = delete;

    LV2_URID map(const char* uri) {
        auto [it, added] = ids_.try_emplace(uri, static_cast<LV2_URID>(ids_.size() + 1));
        if (added) uris_.push_back(it->first);
        return it->second;
    }
    [[nodiscard]] const char* unmap(LV2_URID id) const {
        return id >= 1 && id <= uris_.size() ? uris_[id - 1].c_str() : nullptr;
    }
    LV2_URID_Map* map_data() { return &map_; }
    LV2_URID_Unmap* unmap_data() { return &unmap_; }
    // The null-terminated feature list a host hands to instantiate.
    const LV2_Feature* const* features() { return features_; }

private:
    static LV2_URID map_uri(LV2_URID_Map_Handle self, const char* uri) {
        return static_cast<UridMap*>(self)->map(uri);
    }
    static const char* unmap_uri(LV2_URID_Unmap_Handle self, LV2_URID id) {
        return static_cast<UridMap*>(self)->unmap(id);
    }

    std::map<std::string, LV2_URID> ids_;
    std::vector<std::string> uris_;
    LV2_URID_Map map_{this, &map_uri};
    LV2_URID_Unmap unmap_{this, &unmap_uri};
    LV2_Feature map_feature_{};
    LV2_Feature unmap_feature_{};
    const LV2_Feature* features_[3] = {&map_feature_, &unmap_feature_, nullptr};
};

} // namespace qelt_testing
