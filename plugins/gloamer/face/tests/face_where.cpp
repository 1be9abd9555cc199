// For the scripts that drive the face in a real host: where a control of Gloamer's face sits in
// a window of the given size, in device pixels. Usage: gloamer-face-where WIDTH HEIGHT PARAM_ID
#include "gloamer/face.hpp"

#include <qelt_ui/lv2_ui.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

struct Nobody final : qelt_ui::Controller {
    void write(const qelt_ui::Port&, float) override {}
    void touch(const qelt_ui::Port&, bool) override {}
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: gloamer-face-where WIDTH HEIGHT PARAM_ID\n");
        return 2;
    }
    const auto ports = qelt_ui::control_ports(Gloamer::table, 2);
    Nobody nobody;
    gloamer::Face face(Gloamer::table, ports, nobody);
    face.resize({std::strtod(argv[1], nullptr), std::strtod(argv[2], nullptr)});
    for (std::uint32_t i = 0; i < Gloamer::table.size(); ++i) {
        if (Gloamer::table[i].id != std::string_view(argv[3])) continue;
        const qelt_ui::Widget* w = face.widget_for(i);
        if (w == nullptr || w->hidden) break;
        const qelt_ui::Point c = w->bounds.centre();
        std::printf("%ld %ld %g\n", std::lround(c.x * face.zoom()), std::lround(c.y * face.zoom()),
                    face.zoom());
        return 0;
    }
    std::fprintf(stderr, "gloamer-face-where: no control %s\n", argv[3]);
    return 1;
}
