/*
 * Measures how deep a property list nests and how many values it expands to, working on the raw
 * bytes. plist_refusal picks the binary or the XML scan by the leading mark, and either one
 * returns a reason as soon as a bound is passed. An empty result also covers malformed bytes,
 * which are left for the parser to judge. The XML scan keeps a running depth, while the binary
 * scan walks a graph of objects and adds up totals from the leaves.
 */
#include "plist_scan.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace qelt_host {
namespace {

std::string too_deep(const PlistBounds& bounds) {
    return "containers nested deeper than " + std::to_string(bounds.depth) + " levels";
}

std::string too_many(const PlistBounds& bounds) {
    return "more than " + std::to_string(bounds.objects) + " values once expanded";
}

// XML: every <array> and <dict> opens a level, every element is a value. Comments, CDATA and
// declarations are passed over; anything malformed is left to libplist to refuse.
std::optional<std::string> scan_xml(std::string_view text, const PlistBounds& bounds) {
    std::size_t depth = 0, objects = 0;
    for (std::size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at)) {
        const std::string_view rest = text.substr(at);
        // Gives the position after the end mark, or the end of the text when the mark is missing;
        // the next find then fails and the loop ends.
        const auto skip_past = [&](std::string_view end) {
            const auto found = text.find(end, at);
            return found == std::string_view::npos ? text.size() : found + end.size();
        };
        if (rest.starts_with("<!--")) {
            at = skip_past("-->");
            continue;
        }
        if (rest.starts_with("<![CDATA[")) {
            at = skip_past("]]>");
            continue;
        }
        const auto close = text.find('>', at);
        if (close == std::string_view::npos) break;
        // The tag without its brackets. A self-closed dict reads "dict/", so empty is true and the
        // name is cut to "dict"; a closing one reads "/dict", so the name starts one character
        // later.
        const std::string_view tag = text.substr(at + 1, close - at - 1);
        at = close + 1;
        if (tag.empty() || tag.front() == '?' || tag.front() == '!') continue;
        const bool closing = tag.front() == '/';
        const bool empty = tag.back() == '/';
        std::string_view name = tag.substr(closing ? 1 : 0);
        name = name.substr(0, std::min(name.find_first_of(" \t\r\n/"), name.size()));
        const bool container = name == "array" || name == "dict";
        if (closing) {
            // A stray closing tag at depth 0 is ignored, since the unsigned depth would wrap to a
            // huge number.
            if (container && depth > 0) --depth;
            continue;
        }
        if (name == "plist") continue;
        if (++objects > bounds.objects) return too_many(bounds);
        // A self-closed container counts as a value but opens no level, as no closing tag will
        // lower the depth again. An array with a self-closed dict and a string inside gives 3
        // values and depth 1.
        if (container && !empty && ++depth > bounds.depth) return too_deep(bounds);
    }
    return std::nullopt;
}

// Binary: the trailer's offset table gives each object; arrays, sets and dictionaries refer to
// others by index, and may share them. Expanded size and depth are summed bottom-up over the
// graph, each object once, with an explicit stack; a reference back into the path is a loop.
class BinaryScan {
public:
    BinaryScan(std::string_view bytes, const PlistBounds& bounds)
        : bytes_(bytes), bounds_(bounds) {}

    std::optional<std::string> run() {
        if (bytes_.size() < 8 + 32) return std::nullopt;
        const std::size_t trailer = bytes_.size() - 32;
        offset_size_ = byte(trailer + 6);
        ref_size_ = byte(trailer + 7);
        const std::uint64_t count = number(trailer + 8, 8);
        const std::uint64_t top = number(trailer + 16, 8);
        table_ = number(trailer + 24, 8);
        // The order matters: offset_size_ is known to be non-zero before the division, and table_
        // to lie before the trailer before the subtraction. Dividing avoids the overflow that
        // count times entry size could give, and count being at most the file's length bounds the
        // vectors below.
        if (offset_size_ < 1 || offset_size_ > 8 || ref_size_ < 1 || ref_size_ > 8 || count == 0 ||
            count > bytes_.size() || top >= count || table_ >= trailer ||
            (trailer - table_) / offset_size_ < count)
            return std::nullopt; // libplist refuses it
        count_ = static_cast<std::size_t>(count);
        expanded_.assign(count_, 0);
        depth_.assign(count_, 0);
        state_.assign(count_, kUnseen);
        return walk(static_cast<std::size_t>(top));
    }

private:
    // kOpen marks an object on the current path, kDone one whose totals are final. The difference
    // tells a loop from a shared reference.
    enum State : std::uint8_t { kUnseen, kOpen, kDone };
    struct Frame {
        std::size_t object;
        std::size_t next = 0;                // the next child to visit
        std::size_t first = 0, children = 0; // where its references start, and how many
    };

    std::uint8_t byte(std::size_t at) const { return static_cast<std::uint8_t>(bytes_[at]); }
    std::uint64_t number(std::size_t at, std::size_t size) const {
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < size; ++i)
            value = (value << 8) | byte(at + i);
        return value;
    }

    // Where an object's references start and how many there are; none for a scalar, nothing
    // for an object that does not fit the file (libplist refuses it).
    bool children_of(std::size_t object, std::size_t& first, std::size_t& children) const {
        const std::uint64_t offset =
            number(static_cast<std::size_t>(table_) + object * offset_size_, offset_size_);
        if (offset >= bytes_.size() - 32) return false;
        auto at = static_cast<std::size_t>(offset);
        const std::uint8_t marker = byte(at);
        const unsigned kind = marker >> 4;
        children = 0;
        first = 0;
        if (kind != 0xA && kind != 0xB && kind != 0xC && kind != 0xD) return true;
        std::uint64_t n = marker & 0x0F;
        ++at;
        // A low half of 15 means the count did not fit there. For the bytes AF 10 14, size is 1 <<
        // 0 = 1 and n is 0x14 = 20, so the references start 3 bytes after the marker.
        if (n == 0x0F) {
            // The count follows as an integer object: 0x1N, then 2^N bytes.
            if (at >= bytes_.size() || (byte(at) >> 4) != 0x1) return false;
            const std::size_t size = std::size_t{1} << (byte(at) & 0x0F);
            if (size > 8 || at + 1 + size > bytes_.size()) return false;
            n = number(at + 1, size);
            at += 1 + size;
        }
        const std::uint64_t refs = kind == 0xD ? n * 2 : n;
        // n is tested on its own first, which rules out that doubling it wrapped before refs is
        // compared with the room left.
        if (n > bytes_.size() || refs * ref_size_ > bytes_.size() - at) return false;
        first = at;
        children = static_cast<std::size_t>(refs);
        return true;
    }

    // Goes depth-first with path as the stack and adds an object's totals to its parent once it is
    // finished. If object 0 lists object 1 twice, and object 1 lists the scalar object 2 twice,
    // object 2 counts 1, object 1 counts 1 + 1 + 1 = 3 and object 0 counts 1 + 3 + 3 = 7, with
    // depths 0, 1 and 2.
    std::optional<std::string> walk(std::size_t top) {
        std::vector<Frame> path;
        const auto open = [&](std::size_t object) -> bool {
            Frame frame{object};
            if (!children_of(object, frame.first, frame.children)) return false;
            state_[object] = kOpen;
            expanded_[object] = 1;
            depth_[object] = frame.children > 0 ? 1 : 0;
            path.push_back(frame);
            return true;
        };
        if (!open(top)) return std::nullopt;
        while (!path.empty()) {
            // This reference dies when path grows or shrinks, so the object number is copied
            // before pop_back, next is advanced before open, and frame is not used after either.
            Frame& frame = path.back();
            if (frame.next == frame.children) {
                state_[frame.object] = kDone;
                const std::size_t done = frame.object;
                path.pop_back();
                if (!path.empty()) {
                    const std::size_t parent = path.back().object;
                    expanded_[parent] =
                        std::min(expanded_[parent] + expanded_[done], bounds_.objects + 1);
                    const bool container = path.back().children > 0;
                    if (container) depth_[parent] = std::max(depth_[parent], depth_[done] + 1);
                    if (expanded_[parent] > bounds_.objects) return too_many(bounds_);
                    if (depth_[parent] > bounds_.depth) return too_deep(bounds_);
                }
                continue;
            }
            const std::uint64_t child = number(frame.first + frame.next * ref_size_, ref_size_);
            ++frame.next;
            if (child >= count_) return std::nullopt;
            const auto c = static_cast<std::size_t>(child);
            if (state_[c] == kOpen) return std::string("an array or dictionary inside itself");
            // A finished child is not walked again; its stored totals are added once more, so a
            // shared reference costs one step however much it expands to.
            if (state_[c] == kDone) {
                const std::size_t parent = frame.object;
                expanded_[parent] = std::min(expanded_[parent] + expanded_[c], bounds_.objects + 1);
                depth_[parent] = std::max(depth_[parent], depth_[c] + 1);
                if (expanded_[parent] > bounds_.objects) return too_many(bounds_);
                if (depth_[parent] > bounds_.depth) return too_deep(bounds_);
                continue;
            }
            // Tested before going down, which keeps path itself short; depth_ is settled on the
            // way back up.
            if (path.size() > bounds_.depth) return too_deep(bounds_);
            if (!open(c)) return std::nullopt;
        }
        return std::nullopt;
    }

    std::string_view bytes_;
    PlistBounds bounds_;
    std::size_t offset_size_ = 0, ref_size_ = 0, count_ = 0;
    std::uint64_t table_ = 0;
    // Indexed by object number: the values an object expands to, itself included, and the levels
    // of non-empty containers from it downwards.
    std::vector<std::size_t> expanded_, depth_;
    std::vector<std::uint8_t> state_;
};

} // namespace

std::optional<std::string> plist_refusal(std::string_view bytes, const PlistBounds& bounds) {
    if (bytes.starts_with("bplist00")) return BinaryScan(bytes, bounds).run();
    return scan_xml(bytes, bounds);
}

} // namespace qelt_host
