// The LV2 entry for any effect type: what a bundle's exported lv2_descriptor calls.
#pragma once

#include "qelt_core/identity.hpp"
#include "qelt_core/plugin.hpp"
#include "qelt_lv2/instance.hpp"
#include "qelt_lv2/ports.hpp"

#include <lv2/core/lv2.h>

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string_view>

namespace qelt_lv2 {

// One LV2 plug-in of a bundle: the effect at one fixed channel count, under its own URI.
struct Variant {
    const char* uri;        // hosts store it in sessions: it must never change
    const char* name;       // doap:name
    std::uint32_t channels; // audio inputs = audio outputs = channel slices, 1..64
};

// What the bundle's binary needs at run time; the Turtle is written from the same record.
struct Bundle {
    std::span<const Variant> variants;
    const char* state_key; // the state property that carries the blob, shared by every variant
};

// A plug-in that declares what it is (`static constexpr qelt_core::Identity identity`).
template <class P>
concept Identified = requires {
    { P::identity } -> std::convertible_to<const qelt_core::Identity&>;
};

namespace detail {

// [host thread] Everything but the construction of P, which is the only typed step.
LV2_Handle instantiate(std::unique_ptr<qelt_core::Inner> inner, const Variant& variant,
                       bool transport, const char* state_key, double sample_rate,
                       const LV2_Feature* const* features) noexcept;

void connect_port(LV2_Handle handle, std::uint32_t port, void* data) noexcept;
void activate(LV2_Handle handle) noexcept;
void run(LV2_Handle handle, std::uint32_t frames) noexcept;
void deactivate(LV2_Handle handle) noexcept;
void cleanup(LV2_Handle handle) noexcept;
const void* extension_data(const char* uri) noexcept;

template <qelt_core::Plugin P, const Bundle& B>
struct Entry {
    static constexpr std::size_t count = B.variants.size();

    static LV2_Handle instantiate(const LV2_Descriptor* descriptor, double sample_rate, const char*,
                                  const LV2_Feature* const* features) noexcept {
        const auto& all = descriptors();
        for (std::size_t i = 0; i < count; ++i) {
            if (descriptor != &all[i]) continue;
            // An error in P's constant tables is not caught: it stops the program, as in
            // every adapter.
            return detail::instantiate(std::make_unique<qelt_core::PluginInner<P>>(), B.variants[i],
                                       wants_transport<P>, B.state_key, sample_rate, features);
        }
        return nullptr;
    }

    static const std::array<LV2_Descriptor, count>& descriptors() noexcept {
        static const std::array<LV2_Descriptor, count> table = [] {
            std::array<LV2_Descriptor, count> made{};
            for (std::size_t i = 0; i < count; ++i)
                made[i] = {B.variants[i].uri, &Entry::instantiate,    &detail::connect_port,
                           &detail::activate, &detail::run,           &detail::deactivate,
                           &detail::cleanup,  &detail::extension_data};
            return made;
        }();
        return table;
    }
};

// An identity's text as the C string LV2 hands hosts: its characters and the terminating zero
// that follows a literal. Used only in constant initialisers, where a text without one fails
// to compile.
constexpr const char* c_string(std::string_view text) {
    if (text.data()[text.size()] != '\0') throw std::logic_error("not a literal");
    return text.data();
}

// The bundle of an identified plug-in: its LV2 variants, and the state key under its project.
template <class P>
struct BundleOf {
    static constexpr const qelt_core::Identity& identity = P::identity;
    static constexpr std::size_t count = identity.lv2_variants.size();
    static constexpr std::array<Variant, count> variants = [] {
        std::array<Variant, count> made{};
        for (std::size_t i = 0; i < count; ++i) {
            const qelt_core::Lv2Variant& v = identity.lv2_variants[i];
            made[i] = {c_string(v.uri), c_string(v.name), v.channels};
        }
        return made;
    }();
    // "<project>:state": sessions saved by every release hold their state under this key.
    static constexpr std::array<char, identity.lv2_uri.size() + sizeof ":state"> state_key = [] {
        constexpr std::string_view suffix = ":state";
        std::array<char, identity.lv2_uri.size() + sizeof ":state"> made{};
        std::size_t n = 0;
        for (const char ch : identity.lv2_uri)
            made[n++] = ch;
        for (const char ch : suffix)
            made[n++] = ch;
        return made;
    }();
    static constexpr Bundle bundle{.variants = variants, .state_key = state_key.data()};
};

} // namespace detail

// [discovery, any thread] The index-th plug-in of the bundle, null past the last.
template <qelt_core::Plugin P, const Bundle& B>
const LV2_Descriptor* descriptor(std::uint32_t index) noexcept {
    const auto& all = detail::Entry<P, B>::descriptors();
    return index < all.size() ? &all[index] : nullptr;
}

// [discovery, any thread] The same for a plug-in whose identity names its variants.
template <qelt_core::Plugin P>
requires Identified<P>
const LV2_Descriptor* descriptor(std::uint32_t index) noexcept {
    return descriptor<P, detail::BundleOf<P>::bundle>(index);
}

} // namespace qelt_lv2
