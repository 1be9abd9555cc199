#include "qelt_ui/turtle.hpp"

#include "qelt_ui/lv2_ui.hpp"

namespace qelt_ui {

std::string ui_ttl(const qelt_core::Identity& identity,
                   std::span<const qelt_core::ParamInfo> params) {
    std::string out = "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                      "@prefix opts: <http://lv2plug.in/ns/ext/options#> .\n"
                      "@prefix ui: <http://lv2plug.in/ns/extensions/ui#> .\n"
                      "@prefix urid: <http://lv2plug.in/ns/ext/urid#> .\n\n";
    out += "<" + ui_uri(identity) + ">\n\ta ui:X11UI ;\n";
    // Without idle calls the window would never draw.
    out += "\tlv2:requiredFeature ui:idleInterface ;\n";
    out += "\tlv2:optionalFeature ui:parent , ui:resize , ui:touch , opts:options , urid:map ;\n";
    // The show interface serves hosts that give no parent window (jalv's console).
    out += "\tlv2:extensionData ui:idleInterface , ui:resize , ui:showInterface";
    // The meters move the face: every plug-in sends them. A port's symbol is its id.
    for (const qelt_core::Lv2Variant& v : identity.lv2_variants) {
        for (const qelt_core::ParamInfo& p : params) {
            if (p.kind != qelt_core::ParamKind::Meter) continue;
            out += " ;\n\tui:portNotification [\n\t\tui:plugin <" + std::string(v.uri) +
                   "> ;\n\t\tlv2:symbol \"" + std::string(p.id) +
                   "\" ;\n\t\tui:notifyType ui:floatProtocol\n\t]";
        }
    }
    out += " .\n";
    return out;
}

} // namespace qelt_ui
