// A pass-through effect whose parameter texts are not plain ASCII words: choice names with "/"
// and commas in them, a unit and value texts in a symbol of two bytes, a name with an accent.
// For what the host shows and reads of such texts.
#include <qelt_au/factory.hpp>
#include <qelt_core/plugin.hpp>

#include <array>
#include <string_view>

namespace {

constexpr std::array<std::string_view, 3> kNotes{"1/2", "1/4 dotted", "1/8 triplet"};
constexpr std::array<std::string_view, 2> kMoods{"Slow, dark", "Fast | bright"};

constexpr std::array<qelt_core::ParamInfo, 4> kTable{{
    {.id = "note",
     .name = "Note",
     .choices = kNotes,
     .max = 2.0f,
     .kind = qelt_core::ParamKind::Choice},
    {.id = "angle", .name = "Angle", .unit = "\u00B0", .max = 360.0f, .default_value = 90.0f},
    {.id = "mood",
     .name = "Mood",
     .choices = kMoods,
     .max = 1.0f,
     .kind = qelt_core::ParamKind::Choice},
    {.id = "depth", .name = "D\u00E9part", .unit = "%", .max = 100.0f, .default_value = 50.0f},
}};

class Labelled {
public:
    Labelled() : params_(qelt_core::ParamSet::with_channels(kTable, 64)) {}
    static qelt_core::Layout layout() {
        return {{{"Main", qelt_core::Range{1, 64}}}, {{"Main", qelt_core::MatchInput{}}}};
    }
    qelt_core::ParamSet params() const { return params_; }
    void prepare(const qelt_core::Config&) {}
    void process(qelt_core::Slices, const qelt_core::Transport&) {}

private:
    qelt_core::ParamSet params_;
};

} // namespace

extern "C" __attribute__((visibility("default"))) AudioComponentPlugInInterface*
LabelledFactory(const AudioComponentDescription* desc) {
    return qelt_au::factory<Labelled>(desc);
}
