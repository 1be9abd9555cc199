// The bundle binary's one export: the function every LV2 host looks up by this name
// (LV2_SYMBOL_EXPORT gives it C linkage and default visibility).
#include "bundle.hpp"
#include "gloamer/gloamer.hpp"

#include <qelt_lv2/descriptor.hpp>

#include <lv2/core/lv2.h>

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    return qelt_lv2::descriptor<Gloamer, gloamer_lv2::bundle>(index);
}
