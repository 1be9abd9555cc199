// The property table: what a host reads and sets, what it must be refused, and the listeners
// it registers.
#include "rig.hpp"
#include "validate.hpp"

#include "../status.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace qelt_host {
namespace {

// Asks a component for its properties as a host does and compares the answers with a table of
// expected sizes, writability and contents. read_row interprets each table row: it asks for the
// size first, lets the row prepare the buffer, gets the value, releases the object that comes with
// it and then runs the row's check. Refusals work the other way round, with calls that must fail,
// each made on a new Unit. Heard records what property listeners are told, and the last test
// compares its running totals after each change.
enum class Writable { yes, no, either };

// What a get needs in its buffer beforehand; the object returned stays alive through the get.
using Request = CfRef<CFTypeRef> (*)(std::byte* buffer, AudioUnitParameterID first_id);
// The CoreFoundation object a get hands to the caller, who releases it.
using Owned = CFTypeRef (*)(const std::byte* buffer);
// What is wrong with the value a get wrote; empty when nothing is.
using Check = std::string (*)(const std::byte* buffer);

// Copies the bytes out, so the buffer needs no particular alignment for T. T must be trivially
// copyable, and the buffer must hold at least sizeof(T) bytes; read_row compares the size with the
// row before a reader runs.
template <class T>
T read_as(const std::byte* buffer) {
    T value{};
    std::memcpy(&value, buffer, sizeof value);
    return value;
}

// The unit reads the parameter id from the buffer and writes the text into the last field, which
// starts as null. The value pointer is null too, and since the request holds no object there is
// nothing to keep alive.
CfRef<CFTypeRef> string_from_value_request(std::byte* buffer, AudioUnitParameterID first_id) {
    const AudioUnitParameterStringFromValue request{first_id, nullptr, nullptr};
    std::memcpy(buffer, &request, sizeof request);
    return {};
}

// The buffer holds only a bare pointer to the string. release() moves ownership into the returned
// reference, which read_row keeps until it ends; if `text` kept it, the string would be gone
// before the get. The row has no `owned` function for the same reason: this string belongs to the
// caller already, and a second release would be one too many.
CfRef<CFTypeRef> value_from_string_request(std::byte* buffer, AudioUnitParameterID first_id) {
    auto text = cf_string("0");
    const AudioUnitParameterValueFromString request{first_id, text.get(), 0.0f};
    std::memcpy(buffer, &request, sizeof request);
    return CfRef<CFTypeRef>(text.release());
}

// Asks for the name at full length. The name field starts as null and is filled by the unit, so
// there is no object to keep alive.
CfRef<CFTypeRef> id_name_request(std::byte* buffer, AudioUnitParameterID first_id) {
    const AudioUnitParameterNameInfo request{first_id, kAudioUnitParameterName_Full, nullptr};
    std::memcpy(buffer, &request, sizeof request);
    return {};
}

// The whole value is a single reference to a property list, which the caller has to release.
CFTypeRef class_info_owned(const std::byte* buffer) {
    return read_as<CFPropertyListRef>(buffer);
}
// The record is a number and a name; the name is the part that needs releasing.
CFTypeRef preset_name_owned(const std::byte* buffer) {
    return read_as<AUPreset>(buffer).presetName;
}
CFTypeRef value_string_owned(const std::byte* buffer) {
    return read_as<AudioUnitParameterStringFromValue>(buffer).outString;
}
// The record also carries the id and the length that were asked for, but only the name is an
// object.
CFTypeRef id_name_owned(const std::byte* buffer) {
    return read_as<AudioUnitParameterNameInfo>(buffer).outName;
}

// Zero is refused here, unlike in seconds_check, because a rate divides time into frames. The
// finite test stops infinity, which is above 0.
std::string rate_check(const std::byte* buffer) {
    const auto value = read_as<Float64>(buffer);
    return std::isfinite(value) && value > 0.0 ? "" : "value " + std::to_string(value);
}
// Zero passes, as an effect without delay or tail reports exactly that.
std::string seconds_check(const std::byte* buffer) {
    const auto value = read_as<Float64>(buffer);
    return std::isfinite(value) && value >= 0.0 ? "" : "value " + std::to_string(value);
}
// Looks at the sample type, the layout, the channel count and the rate. The byte and packet sizes
// in the record are not compared.
std::string format_check(const std::byte* buffer) {
    const auto f = read_as<AudioStreamBasicDescription>(buffer);
    const bool ok = f.mFormatID == kAudioFormatLinearPCM && f.mBitsPerChannel == 32 &&
                    (f.mFormatFlags & kAudioFormatFlagIsFloat) != 0 &&
                    (f.mFormatFlags & kAudioFormatFlagIsNonInterleaved) != 0 &&
                    f.mChannelsPerFrame >= 1 && f.mSampleRate > 0.0;
    return ok ? "" : "not canonical 32-bit float non-interleaved";
}
std::string frames_check(const std::byte* buffer) {
    return read_as<UInt32>(buffer) >= 1 ? "" : "0 frames";
}

// One property in one scope, so a property that exists for input and output has two rows. The
// trailing fields have defaults and a row may leave them out, but the order of the fields is the
// order of the table's columns.
struct Row {
    AudioUnitPropertyID id;
    const char* name;
    AudioUnitScope scope;
    UInt32 size; // 0: variable, a multiple of 4
    // `either` means that both answers are accepted, and read_row then makes no comparison.
    Writable writable;
    Request request = nullptr;
    Owned owned = nullptr;
    Check check = nullptr;
    // A refusal the get may answer instead: the text "0" need not be a value of every
    // parameter, but the row still has to answer.
    OSStatus also_answers = noErr;
};

constexpr AudioUnitScope kGlobal = kAudioUnitScope_Global;
constexpr AudioUnitScope kIn = kAudioUnitScope_Input;
constexpr AudioUnitScope kOut = kAudioUnitScope_Output;
constexpr Writable kYes = Writable::yes;
constexpr Writable kNo = Writable::no;
constexpr Writable kEither = Writable::either;

// What every effect answers, the published size of each record, what a get needs, hands over
// and must write.
// clang-format off
const std::array<Row, 22> kRows{{
    // id                                            name                          scope    size writable request                     owned               check
    {kAudioUnitProperty_ClassInfo,                   "ClassInfo",                  kGlobal, 8,  kYes,    nullptr,                    class_info_owned,   nullptr},
    {kAudioUnitProperty_SampleRate,                  "SampleRate (input)",         kIn,     8,  kYes,    nullptr,                    nullptr,            rate_check},
    {kAudioUnitProperty_SampleRate,                  "SampleRate (output)",        kOut,    8,  kYes,    nullptr,                    nullptr,            rate_check},
    {kAudioUnitProperty_ParameterList,               "ParameterList",              kGlobal, 0,  kNo,     nullptr,                    nullptr,            nullptr},
    {kAudioUnitProperty_StreamFormat,                "StreamFormat (input)",       kIn,     40, kYes,    nullptr,                    nullptr,            format_check},
    {kAudioUnitProperty_StreamFormat,                "StreamFormat (output)",      kOut,    40, kYes,    nullptr,                    nullptr,            format_check},
    {kAudioUnitProperty_ElementCount,                "ElementCount (input)",       kIn,     4,  kEither, nullptr,                    nullptr,            nullptr},
    {kAudioUnitProperty_ElementCount,                "ElementCount (output)",      kOut,    4,  kEither, nullptr,                    nullptr,            nullptr},
    {kAudioUnitProperty_Latency,                     "Latency",                    kGlobal, 8,  kNo,     nullptr,                    nullptr,            seconds_check},
    {kAudioUnitProperty_SupportedNumChannels,        "SupportedNumChannels",       kGlobal, 0,  kNo,     nullptr,                    nullptr,            nullptr},
    {kAudioUnitProperty_MaximumFramesPerSlice,       "MaximumFramesPerSlice",      kGlobal, 4,  kYes,    nullptr,                    nullptr,            frames_check},
    {kAudioUnitProperty_TailTime,                    "TailTime",                   kGlobal, 8,  kEither, nullptr,                    nullptr,            seconds_check},
    {kAudioUnitProperty_BypassEffect,                "BypassEffect",               kGlobal, 4,  kYes,    nullptr,                    nullptr,            nullptr},
    {kAudioUnitProperty_LastRenderError,             "LastRenderError",            kGlobal, 4,  kEither, nullptr,                    nullptr,            nullptr},
    {kAudioUnitProperty_SetRenderCallback,           "SetRenderCallback",          kIn,     16, kYes,    nullptr,                    nullptr,            nullptr},
    {kAudioUnitProperty_MakeConnection,              "MakeConnection",             kIn,     16, kYes,    nullptr,                    nullptr,            nullptr},
    {kAudioUnitProperty_HostCallbacks,               "HostCallbacks",              kGlobal, 40, kYes,    nullptr,                    nullptr,            nullptr},
    {kAudioUnitProperty_InPlaceProcessing,           "InPlaceProcessing",          kGlobal, 4,  kEither, nullptr,                    nullptr,            nullptr},
    {kAudioUnitProperty_PresentPreset,               "PresentPreset",              kGlobal, 16, kYes,    nullptr,                    preset_name_owned,  nullptr},
    {kAudioUnitProperty_ParameterStringFromValue,    "ParameterStringFromValue",   kGlobal, 24, kNo,     string_from_value_request,  value_string_owned, nullptr},
    {kAudioUnitProperty_ParameterValueFromString,    "ParameterValueFromString",   kGlobal, 24, kNo,     value_from_string_request,  nullptr,            nullptr, kAudioUnitErr_InvalidPropertyValue},
    {kAudioUnitProperty_ParameterIDName,             "ParameterIDName",            kGlobal, 16, kNo,     id_name_request,            id_name_owned,      nullptr},
}};
// clang-format on

// Gets a row's value the way a host does and releases whatever CF object comes with it.
std::string read_row(const Unit& unit, const Row& row, AudioUnitParameterID first_id) {
    UInt32 size = 0;
    Boolean writable = 0;
    // The size answered here decides how large the buffer is and what the later get must report.
    OSStatus status = AudioUnitGetPropertyInfo(unit.get(), row.id, row.scope, 0, &size, &writable);
    if (status != noErr) return "info " + status_text(status);
    // A fixed row must match exactly. A variable one only has to be a multiple of 4: three
    // parameter ids take 12 bytes, and an empty list with 0 bytes passes as well.
    if (row.size != 0 ? size != row.size : size % 4 != 0)
        return "size " + std::to_string(size) +
               (row.size != 0 ? ", published " + std::to_string(row.size) : "");
    if ((row.writable == Writable::yes && writable == 0) ||
        (row.writable == Writable::no && writable != 0))
        return writable != 0 ? "writable" : "not writable";

    // At least 8 bytes, so there is a real buffer even for an empty value. The requests copy whole
    // records of 16 or 24 bytes into it, which fits only because the size has already been
    // compared with the row.
    std::vector<std::byte> buffer(std::max<UInt32>(size, 8));
    // Must stay in scope until the get is over, since the buffer may hold a pointer to this
    // object.
    const CfRef<CFTypeRef> kept =
        row.request ? row.request(buffer.data(), first_id) : CfRef<CFTypeRef>();
    // A separate variable, because the get overwrites it with the number of bytes it wrote and
    // `size` is still needed for the comparison.
    UInt32 io = size;
    status = AudioUnitGetProperty(unit.get(), row.id, row.scope, 0,
                                  size == 0 ? nullptr : buffer.data(), &io);
    // Has to come before the general error return. also_answers is noErr in most rows, so without
    // the first condition every successful get would end here and skip the checks below.
    if (status != noErr && status == row.also_answers) return "";
    if (status != noErr) return "get " + status_text(status);
    if (io != size) return "get answered " + std::to_string(io) + " bytes";
    // CFRelease must not be given null, hence the test. The object is released before the row's
    // check runs, so a row that has both functions must not follow the reference in its check; no
    // row in the table has both.
    if (row.owned)
        if (const CFTypeRef owned = row.owned(buffer.data()); owned != nullptr) CFRelease(owned);
    return row.check ? row.check(buffer.data()) : "";
}

// A call that has to fail, with the codes it may fail with. The call gets a Unit nobody has used
// before and returns the status to be judged.
struct Refusal {
    const char* what;
    std::function<OSStatus(const Unit&)> call;
    std::vector<OSStatus> expected; // empty: any refusal
};

// The memory of one listener. Its address is passed as user data on registration and comes back as
// `ref`, so one static function can serve several listeners and keep their calls apart.
struct Heard {
    std::vector<std::array<UInt32, 3>> calls; // (id, scope, element)
    AudioUnit unit = nullptr;
    bool wrong_unit = false;
    static void proc(void* ref, AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope scope,
                     AudioUnitElement element) {
        auto& heard = *static_cast<Heard*>(ref);
        if (unit != heard.unit) heard.wrong_unit = true;
        // Repeated calls are kept, not merged, because the tests count them.
        heard.calls.push_back({id, scope, element});
    }
};

} // namespace

void check_properties(const Subject& subject, Report& report) {
    const AudioComponent component = subject.component.component;
    // Falls back to id 0 when there are no parameters, since the first element of an empty list
    // must not be read.
    const AudioUnitParameterID first_id = subject.parameters.empty() ? 0 : subject.parameters[0].id;

    report.run("property table answers (" + std::to_string(kRows.size()) + " properties)", [&] {
        Findings problems;
        // Goes through the whole table twice, before and after initialising, because the answers
        // must hold in both states. Each pass has its own unit.
        for (const bool initialised : {false, true}) {
            const Unit unit(component);
            if (initialised) unit.configure(48000.0, subject.channels, 512);
            for (const Row& row : kRows)
                if (const std::string problem = read_row(unit, row, first_id); !problem.empty())
                    problems.add(std::string(row.name) + ": " + problem +
                                 (initialised ? " (initialised)" : ""));
        }
        // Not part of the table because the element here is the parameter's id, while read_row
        // asks for element 0.
        for (const Parameter& p : subject.parameters) {
            const Unit unit(component);
            AudioUnitParameterInfo info{};
            const OSStatus status = unit.get_property(kAudioUnitProperty_ParameterInfo,
                                                      kAudioUnitScope_Global, p.id, info);
            // On success the name must be released, but only if the flag says that the caller owns
            // it. Releasing it without the flag would take away a reference the unit still counts
            // on.
            if (status != noErr)
                problems.add("ParameterInfo " + std::to_string(p.id) + ": " + status_text(status));
            else if ((info.flags & kAudioUnitParameterFlag_CFNameRelease) != 0 &&
                     info.cfNameString != nullptr)
                CFRelease(info.cfNameString);
        }
        return problems.outcome("sizes, writability and values as published");
    });

    const UInt32 ch = subject.channels;
    // In each entry, everything but the one thing under test should be valid, so that the code
    // shows why the unit refused. An empty list of codes at the end accepts any refusal.
    const std::vector<Refusal> refusals{
        {"unknown property (info)",
         [](const Unit& u) {
             UInt32 size = 0;
             return AudioUnitGetPropertyInfo(u.get(), 1000, kAudioUnitScope_Global, 0, &size,
                                             nullptr);
         },
         {kAudioUnitErr_InvalidProperty}},
        {"unknown property (get)",
         [](const Unit& u) {
             UInt32 value = 0;
             return u.get_property(1000, kAudioUnitScope_Global, 0, value);
         },
         {kAudioUnitErr_InvalidProperty}},
        {"unknown property (set)",
         [](const Unit& u) { return u.set_property(1000, kAudioUnitScope_Global, 0, UInt32{1}); },
         {kAudioUnitErr_InvalidProperty}},
        {"set of read-only Latency",
         [](const Unit& u) {
             // A Float64 has the right size for this property and half a second is a plausible
             // value, so being read-only is the reason left to refuse.
             return u.set_property(kAudioUnitProperty_Latency, kAudioUnitScope_Global, 0,
                                   Float64{0.5});
         },
         {kAudioUnitErr_PropertyNotWritable}},
        {"global property in the input scope",
         [](const Unit& u) {
             // The property exists, only not in this scope, so the answer must name the scope and
             // not call the property unknown.
             UInt32 frames = 0;
             return u.get_property(kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Input,
                                   0, frames);
         },
         {kAudioUnitErr_InvalidScope}},
        {"stream format of element 1",
         [](const Unit& u) {
             // The scope and the property are valid; an effect with a single output bus has
             // element 0 and nothing after it.
             AudioStreamBasicDescription f{};
             return u.get_property(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 1, f);
         },
         {kAudioUnitErr_InvalidElement}},
        {"get with a null size pointer",
         [](const Unit& u) {
             // The data pointer is valid, which leaves the missing size as the thing to refuse.
             Float64 rate = 0;
             return AudioUnitGetProperty(u.get(), kAudioUnitProperty_SampleRate,
                                         kAudioUnitScope_Output, 0, &rate, nullptr);
         },
         {kAudio_ParamError}},
        {"get into a buffer too small, nothing written past it",
         [](const Unit& u) -> OSStatus {
             // The property needs 8 bytes and the call offers 4. The array is larger than both, so
             // a unit that writes the full value changes bytes 4 to 7, where the loop can see it,
             // without leaving the array.
             std::array<unsigned char, 16> bytes{};
             bytes.fill(0xA5);
             UInt32 size = 4;
             const OSStatus status =
                 AudioUnitGetProperty(u.get(), kAudioUnitProperty_SampleRate,
                                      kAudioUnitScope_Output, 0, bytes.data(), &size);
             // The refusal has no list of codes, so any error passes and noErr is the one result
             // that fails. Returning it here makes an overrun fail even if the unit reported an
             // error.
             for (std::size_t i = 4; i < bytes.size(); ++i)
                 if (bytes[i] != 0xA5) return noErr; // an overrun counts as accepting
             return status;
         },
         {}},
        {"set with the wrong size",
         [](const Unit& u) {
             // BypassEffect takes 4 bytes and this sends 8. The content would be acceptable, so
             // the size must be what is refused.
             const std::uint64_t value = 1;
             return AudioUnitSetProperty(u.get(), kAudioUnitProperty_BypassEffect,
                                         kAudioUnitScope_Global, 0, &value, sizeof value);
         },
         {kAudioUnitErr_InvalidPropertyValue}},
        {"set with null data",
         [](const Unit& u) {
             // The size is right this time and only the pointer is missing.
             return AudioUnitSetProperty(u.get(), kAudioUnitProperty_BypassEffect,
                                         kAudioUnitScope_Global, 0, nullptr, 4);
         },
         {kAudioUnitErr_InvalidPropertyValue}},
        {"16-bit integer interleaved stream format",
         [ch](const Unit& u) {
             AudioStreamBasicDescription f = float_format(48000.0, ch);
             // Assigning the flags also drops the float and non-interleaved bits set by
             // float_format. Interleaved frames hold all channels, so two channels of 2 bytes make
             // 4 bytes per frame.
             f.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
             f.mBitsPerChannel = 16;
             f.mBytesPerFrame = f.mBytesPerPacket = 2 * ch;
             return u.set_property(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, f);
         },
         {kAudioUnitErr_FormatNotSupported}},
        {"zero and NaN sample rates",
         [](const Unit& u) -> OSStatus {
             // Three rates share one case. The first one accepted returns noErr and fails it; if
             // all are refused, the code after the loop stands for the three, whose own codes are
             // not compared.
             for (const Float64 rate : {0.0, std::numeric_limits<double>::quiet_NaN(), -48000.0})
                 if (u.set_property(kAudioUnitProperty_SampleRate, kAudioUnitScope_Output, 0,
                                    rate) == noErr)
                     return noErr;
             return kAudioUnitErr_InvalidPropertyValue;
         },
         {}},
        {"ParameterInfo of an id not in the list",
         [&](const Unit& u) {
             // Starts far up and counts on until no parameter has the id. With ids 0 to 9 the
             // first candidate is already free.
             AudioUnitParameterID unused = 0x7FFFFF00;
             while (std::any_of(subject.parameters.begin(), subject.parameters.end(),
                                [&](const Parameter& p) { return p.id == unused; }))
                 ++unused;
             AudioUnitParameterInfo info{};
             return u.get_property(kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Global, unused,
                                   info);
         },
         {kAudioUnitErr_InvalidParameter}},
        {"format change while initialised",
         [ch](const Unit& u) {
             // The unit has to be initialised first, as the same change may be allowed before
             // that. 44.1 kHz differs from the configured rate, so the call asks for a real
             // change.
             u.configure(48000.0, ch, 512);
             return u.set_property(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0,
                                   float_format(44100.0, ch));
         },
         {kAudioUnitErr_Initialized}},
    };
    report.run("property refusals (" + std::to_string(refusals.size()) + " cases)", [&] {
        Findings problems;
        for (const Refusal& r : refusals) {
            // A new unit for each case, because some cases change it: the format case leaves its
            // unit initialised, which would alter the answers of later ones.
            const Unit unit(component);
            const OSStatus status = r.call(unit);
            // With codes listed the status must be one of them, so a refusal for another reason
            // also fails.
            const bool ok = r.expected.empty() ? status != noErr
                                               : std::find(r.expected.begin(), r.expected.end(),
                                                           status) != r.expected.end();
            if (!ok)
                problems.add(std::string(r.what) + ": " +
                             (status == noErr ? "accepted" : status_text(status)));
        }
        return problems.outcome("each with its published code");
    });

    report.run("listeners called for the changes they registered", [&] {
        const Unit unit(component);
        Heard bypass{{}, unit.get()};
        Heard format{{}, unit.get()};
        check(AudioUnitAddPropertyListener(unit.get(), kAudioUnitProperty_BypassEffect,
                                           &Heard::proc, &bypass),
              "AudioUnitAddPropertyListener");
        check(AudioUnitAddPropertyListener(unit.get(), kAudioUnitProperty_StreamFormat,
                                           &Heard::proc, &format),
              "AudioUnitAddPropertyListener");
        Findings problems;
        // `calls` is the total since registration, not the number since the last step. That is why
        // the bypass listener is still expected to show 1 after later changes.
        const auto expect = [&](const char* what, const Heard& heard, std::size_t calls) {
            if (heard.calls.size() != calls)
                problems.add(std::string(what) + ": " + std::to_string(heard.calls.size()) +
                             " calls, wanted " + std::to_string(calls));
        };
        check(unit.set_property(kAudioUnitProperty_BypassEffect, kAudioUnitScope_Global, 0,
                                UInt32{1}),
              "setting BypassEffect");
        expect("bypass set", bypass, 1);
        expect("bypass set, format listener", format, 0);
        // The call is looked at only if there was one; a missing call has already been reported by
        // the count above.
        if (!bypass.calls.empty() &&
            bypass.calls[0] !=
                std::array<UInt32, 3>{kAudioUnitProperty_BypassEffect, kAudioUnitScope_Global, 0})
            problems.add("bypass listener told another address");
        check(unit.set_property(kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0,
                                UInt32{1024}),
              "setting MaximumFramesPerSlice");
        // Changing a property nobody registered for must leave the total at 1.
        expect("unregistered change", bypass, 1);
        check(unit.set_property(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0,
                                float_format(96000.0, subject.channels)),
              "setting the output format");
        if (format.calls.empty()) problems.add("format set: format listener not called");
        // One change of format may be announced more than once, so the number is not fixed. It is
        // kept as the baseline for the refused change that follows.
        const std::size_t heard = format.calls.size();
        (void)unit.set_property(kAudioUnitProperty_SampleRate, kAudioUnitScope_Output, 0,
                                Float64{0.0});
        expect("refused set", format, heard);
        // Names the same property, function and user data as the registration. The user data tells
        // this listener from others that share the function.
        check(AudioUnitRemovePropertyListenerWithUserData(
                  unit.get(), kAudioUnitProperty_BypassEffect, &Heard::proc, &bypass),
              "AudioUnitRemovePropertyListenerWithUserData");
        // Goes from 1 back to 0, so it is a real change, and a listener still registered would
        // raise the total to 2.
        check(unit.set_property(kAudioUnitProperty_BypassEffect, kAudioUnitScope_Global, 0,
                                UInt32{0}),
              "setting BypassEffect");
        expect("after removal", bypass, 1);
        // Asked last, so that it covers the calls of every step above.
        if (bypass.wrong_unit || format.wrong_unit) problems.add("a listener got another unit");
        return problems.outcome("registered ids only, right address, none after removal");
    });
}

} // namespace qelt_host
