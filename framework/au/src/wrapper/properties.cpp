// The property table, the three host operations that consult it first, and the rows whose
// content is the instance's own configuration (connection, rate, frames, bypass, callbacks).
#include "property_rows.hpp"
#include "wrapper/wrapper.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

namespace qelt_au {
namespace {

// ---- Access rules: the checks run in order and the first failure decides -----------------

using Rule = OSStatus (*)(const Instance&, AudioUnitScope, AudioUnitElement);

// Scope is tested before element, so an address wrong in both answers InvalidScope. Rows with this
// rule can count on element 0 of the global scope in their getter and setter.
OSStatus global(const Instance&, AudioUnitScope scope, AudioUnitElement element) {
    if (scope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
    if (element != 0) return kAudioUnitErr_InvalidElement;
    return noErr;
}

// An instrument has no input side, so its input scope is refused as a missing element.
OSStatus input_or_output(const Instance& self, AudioUnitScope scope, AudioUnitElement element) {
    // Global scope is refused here too: the caller has to name a side, even for a value such as
    // the sample rate that both sides share.
    if (scope != kAudioUnitScope_Input && scope != kAudioUnitScope_Output)
        return kAudioUnitErr_InvalidScope;
    if (element != 0) return kAudioUnitErr_InvalidElement;
    if (self.is_instrument && scope == kAudioUnitScope_Input) return kAudioUnitErr_InvalidElement;
    return noErr;
}

// On an instrument no address passes: output and global scope fail the first test, and input scope
// fails one of the other two. The getters and setters of rows with this rule therefore never run
// for an instrument.
OSStatus input_only(const Instance& self, AudioUnitScope scope, AudioUnitElement element) {
    if (scope != kAudioUnitScope_Input) return kAudioUnitErr_InvalidScope;
    if (element != 0) return kAudioUnitErr_InvalidElement;
    if (self.is_instrument) return kAudioUnitErr_InvalidElement;
    return noErr;
}

// The element is a parameter id.
OSStatus parameter_element(const Instance& self, AudioUnitScope scope, AudioUnitElement element) {
    if (scope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
    // Unlike the other rules, a nonzero element is normal here. An id that decode() does not
    // recognise gives InvalidParameter, not InvalidElement.
    if (!self.decode(element)) return kAudioUnitErr_InvalidParameter;
    return noErr;
}

// parameter_element runs first and has to stay first: it proves that decode(element) yields a
// value, which the next test dereferences without checking again. A known parameter of another
// kind gets InvalidProperty, because the id is right and it is the property that does not apply.
OSStatus choice_element(const Instance& self, AudioUnitScope scope, AudioUnitElement element) {
    if (const OSStatus refused = parameter_element(self, scope, element); refused != noErr)
        return refused;
    if (self.params.at(self.decode(element)->index).info().kind != qelt_core::ParamKind::Choice)
        return kAudioUnitErr_InvalidProperty;
    return noErr;
}

// ParameterList: every address is taken; the size tells the scopes apart.
OSStatus any_address(const Instance&, AudioUnitScope, AudioUnitElement) {
    // Because nothing is refused, the row's sizer and getter must cope with any scope and element
    // a host passes in.
    return noErr;
}

// ElementCount: the element is never examined.
OSStatus known_scope(const Instance&, AudioUnitScope scope, AudioUnitElement) {
    if (scope != kAudioUnitScope_Global && scope != kAudioUnitScope_Input &&
        scope != kAudioUnitScope_Output)
        return kAudioUnitErr_InvalidScope;
    // The element stays unchecked, so element 7 of the input scope gets the same answer from this
    // rule as element 0.
    return noErr;
}

// Wraps a fixed record size in the Sizer signature, so that it can stand in the same table column
// as sizes worked out from the instance, such as parameter_list_size. Both arguments are ignored.
template <class T>
UInt32 size_of(const Instance&, AudioUnitScope) {
    return sizeof(T);
}

// ---- Change notifications of a successful set ---------------------------------------------

using Announce = void (*)(Instance&, const Address&, const SetOutcome&);

// For properties that affect nothing but themselves: the announcement carries the same id, scope
// and element that the host set.
void as_passed(Instance& self, const Address& at, const SetOutcome&) {
    self.notify(at.id, at.scope, at.element);
}

// One rate serves both sides, and each side's format carries it.
void rate_and_formats(Instance& self, const Address&, const SetOutcome&) {
    // Both scopes are announced whichever one was addressed. Setting the rate on the output scope
    // sends all four notifications, even when the new rate equals the old one.
    self.notify(kAudioUnitProperty_SampleRate, kAudioUnitScope_Input, 0);
    self.notify(kAudioUnitProperty_SampleRate, kAudioUnitScope_Output, 0);
    self.notify(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0);
    self.notify(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0);
}

// The parameter list's length follows the output channel count.
void formats_then_list(Instance& self, const Address&, const SetOutcome& outcome) {
    // The set addressed one scope, but listeners on both are told. The list comes last and only if
    // the setter flagged it.
    self.notify(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0);
    self.notify(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0);
    if (outcome.parameter_list_changed)
        self.notify(kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0);
}

// ---- Rows whose content is the instance's configuration -----------------------------------

OSStatus get_connection(Instance& self, const Address&, void* data, UInt32&) {
    // Starting from zeros gives a null source unit when nothing is connected or lock() gives no
    // access. The destination input number is not filled in, so it reads 0, which is also the only
    // input element the rule lets through.
    AudioUnitConnection out{};
    if (auto held = self.connection.lock(); held && held->has_value()) {
        out.sourceAudioUnit = (*held)->source;
        out.sourceOutputNumber = (*held)->output;
    }
    to_bytes(data, out);
    return noErr;
}

// An upstream unit replaces the input callback; a null one leaves the callback alone.
SetOutcome set_connection(Instance& self, const Address&, const void* data) {
    // The record's destination input number is not read: the target is the address, whose element
    // input_only has already checked to be 0.
    const auto in = from_bytes<AudioUnitConnection>(data);
    const bool present = in.sourceAudioUnit != nullptr;
    self.connection.edit([&](std::optional<Connection>& connection) {
        if (present)
            connection = Connection{in.sourceAudioUnit, in.sourceOutputNumber};
        else
            connection.reset();
    });
    // One lock at a time: the connection's was released above. A render call in between takes
    // the new unit, which goes before a callback.
    if (present)
        self.render_callback.edit([](std::optional<RenderInput>& callback) { callback.reset(); });
    // A default SetOutcome means success, so set_property goes on to announce the change, also
    // when a null unit cleared a slot that was already empty.
    return {};
}

// Reports the callback slot alone. After set_connection has stored a unit, this returns a null
// procedure, because that set emptied the slot.
OSStatus get_render_callback(Instance& self, const Address&, void* data, UInt32&) {
    AURenderCallbackStruct out{};
    if (auto held = self.render_callback.lock(); held && held->has_value()) {
        out.inputProc = (*held)->proc;
        out.inputProcRefCon = (*held)->ref;
    }
    to_bytes(data, out);
    return noErr;
}

// An input callback replaces the upstream unit; a null one leaves the connection alone.
SetOutcome set_render_callback(Instance& self, const Address&, const void* data) {
    // Mirrors set_connection with the slots in the opposite order. That is why neither setter may
    // hold one lock while taking the other: two concurrent calls could then each wait for the lock
    // the other holds.
    const auto in = from_bytes<AURenderCallbackStruct>(data);
    const bool present = in.inputProc != nullptr;
    self.render_callback.edit([&](std::optional<RenderInput>& callback) {
        if (present)
            callback = RenderInput{in.inputProc, in.inputProcRefCon};
        else
            callback.reset();
    });
    // Until this second edit is done, the new callback and the old connection are both stored.
    // With a null procedure the step is skipped, so clearing the callback does not cut off a
    // connected unit.
    if (present)
        self.connection.edit([](std::optional<Connection>& connection) { connection.reset(); });
    return {};
}

OSStatus get_host_callbacks(Instance& self, const Address&, void* data, UInt32&) {
    HostCallbackInfo out{};
    // Two things are tested: that lock() gave access, and that the slot holds a table. If either
    // fails the host reads an all-zero record.
    if (auto held = self.host_callbacks.lock(); held && held->has_value()) out = **held;
    to_bytes(data, out);
    return noErr;
}

// Only the beat-and-tempo and transport procedures are ever called, so a table without
// either of them is no table.
SetOutcome set_host_callbacks(Instance& self, const Address&, const void* data) {
    // The record is kept or dropped as a whole. With one of the two procedures present, the other
    // fields are stored as well and read back unchanged; with neither, even the host's user data
    // is dropped and a later get returns zeros.
    const auto in = from_bytes<HostCallbackInfo>(data);
    self.host_callbacks.edit([&](std::optional<HostCallbackInfo>& callbacks) {
        if (in.beatAndTempoProc != nullptr || in.transportStateProc != nullptr)
            callbacks = in;
        else
            callbacks.reset();
    });
    return {};
}

// The scope is not consulted: input and output report the same stored rate.
OSStatus get_sample_rate(Instance& self, const Address&, void* data, UInt32&) {
    to_bytes<Float64>(data, self.sample_rate);
    return noErr;
}

SetOutcome set_sample_rate(Instance& self, const Address&, const void* data) {
    // The rate is fixed while the instance is initialized, so a host must uninitialize before
    // changing it. All refusals come before the assignment, which keeps the Setter promise that a
    // refusal changes nothing.
    if (self.initialized.load(std::memory_order_acquire)) return {kAudioUnitErr_Initialized};
    const auto rate = from_bytes<Float64>(data);
    // Refuses NaN, both infinities, zero and negative rates. There is no other lower or upper
    // bound, which is why seconds() has to cope with tiny rates.
    if (!std::isfinite(rate) || !(rate > 0.0)) return {kAudioUnitErr_InvalidPropertyValue};
    self.sample_rate = rate;
    return {};
}

// Frames in seconds at the stream rate. The rate may be as small as the smallest denormal,
// and a count taken at another rate (the tail before the first prepare) then overflows:
// the longest finite time stands for it, as no host can use infinity.
Float64 seconds(std::uint32_t frames, Float64 rate) noexcept {
    // For example, 512 frames at 48000 give about 0.0107 s. At a rate of 5e-324 the division
    // overflows to infinity and fmin returns the largest finite double, about 1.8e308.
    return std::fmin(static_cast<Float64>(frames) / rate, std::numeric_limits<Float64>::max());
}

// The shell counts latency in frames, and the conversion is made on each read. The same frame
// count therefore reads as half the time once the rate is doubled.
OSStatus get_latency(Instance& self, const Address&, void* data, UInt32&) {
    to_bytes<Float64>(data, seconds(self.shell.latency(), self.sample_rate));
    return noErr;
}

OSStatus get_tail_time(Instance& self, const Address&, void* data, UInt32&) {
    to_bytes<Float64>(data, seconds(self.shell.tail(), self.sample_rate));
    return noErr;
}

OSStatus get_max_frames(Instance& self, const Address&, void* data, UInt32&) {
    to_bytes<UInt32>(data, self.max_frames);
    return noErr;
}

// 1,048,576 frames, close to 22 seconds at 48 kHz. The limit itself is accepted.
constexpr UInt32 kMostFramesPerSlice = 1u << 20;

SetOutcome set_max_frames(Instance& self, const Address&, const void* data) {
    if (self.initialized.load(std::memory_order_acquire)) return {kAudioUnitErr_Initialized};
    const auto frames = from_bytes<UInt32>(data);
    // 0 and 1,048,577 are refused, 1 and 1,048,576 pass. The value is unsigned, so a host's
    // negative number arrives as a huge one and fails the upper bound.
    if (frames < 1 || frames > kMostFramesPerSlice) return {kAudioUnitErr_InvalidPropertyValue};
    self.max_frames = frames;
    return {};
}

OSStatus get_bypass(Instance& self, const Address&, void* data, UInt32&) {
    // Always reads as 0 or 1, whatever nonzero number the host wrote. Relaxed order is enough
    // because the flag publishes no other data.
    to_bytes<UInt32>(data, self.bypass.load(std::memory_order_relaxed) ? 1 : 0);
    return noErr;
}

// Allowed while the instance is initialized, unlike the rate and the maximum frames: the flag is
// atomic and is switched in a single store.
SetOutcome set_bypass(Instance& self, const Address&, const void* data) {
    self.bypass.store(from_bytes<UInt32>(data) != 0, std::memory_order_relaxed);
    return {};
}

// Reading does not clear the error; the same status is returned until something stores another.
OSStatus get_last_render_error(Instance& self, const Address&, void* data, UInt32&) {
    to_bytes<OSStatus>(data, self.last_render_error.load(std::memory_order_relaxed));
    return noErr;
}

SetOutcome set_last_render_error(Instance& self, const Address&, const void* data) {
    // Any status is taken as it is, so a host can write noErr to reset the stored error.
    self.last_render_error.store(from_bytes<OSStatus>(data), std::memory_order_relaxed);
    return {};
}

// An effect processes in place; an instrument has no input to process in place.
OSStatus get_in_place(Instance& self, const Address&, void* data, UInt32&) {
    // The row is writable, but its setter is accept_any: a host that writes 0 to an effect still
    // reads 1 afterwards.
    to_bytes<UInt32>(data, self.is_instrument ? 0 : 1);
    return noErr;
}

// ShouldAllocateBuffer: the instance always keeps buffers to lend.
OSStatus get_one(Instance&, const Address&, void* data, UInt32&) {
    to_bytes<UInt32>(data, 1);
    return noErr;
}

// Taken and ignored: the answer never depends on what the host asks for.
SetOutcome accept_any(Instance&, const Address&, const void*) {
    // Success is reported, so the row's notification is still sent although nothing changed. The
    // data is not looked at here, but set_property has already required a non-null pointer and the
    // exact size.
    return {};
}

// ---- The table -----------------------------------------------------------------------------

struct Row {
    // The search key. find_row stops at the first match, so a second row with the same id would
    // never be reached.
    AudioUnitPropertyID id;
    // Runs before the other functions of the row, which may rely on what it checked.
    Rule rule;
    // A set must match this size exactly; a get needs a buffer of at least this size.
    Sizer size;
    // Checked by set_property before it calls the setter, which is what keeps the null pointers of
    // read-only rows from being called.
    bool writable;
    Getter get;
    Setter set;        // null exactly when not writable
    Announce notifies; // null exactly when not writable
};

// Hosts compute these sizes from the published records.
static_assert(sizeof(CFPropertyListRef) == 8 && sizeof(AudioUnitConnection) == 16);
// These hold for 64-bit layouts. If a record's size drifted, set_property would refuse hosts that
// pass the published size, since it compares for equality.
static_assert(sizeof(AudioUnitParameterInfo) == 104 && sizeof(AudioStreamBasicDescription) == 40);
static_assert(sizeof(AURenderCallbackStruct) == 16 && sizeof(HostCallbackInfo) == 40);
// Padding counts: a 4-byte preset number, 4 bytes of padding and an 8-byte string reference make
// the 16 bytes of AUPreset.
static_assert(sizeof(AudioUnitParameterStringFromValue) == 24 && sizeof(AUPreset) == 16);
static_assert(sizeof(AudioUnitParameterNameInfo) == 16);
static_assert(sizeof(AudioUnitParameterValueFromString) == 24);

// clang-format off
constexpr Row kTable[] = {
//   property id                                  access rule        size                                         writable get                     set                    notifies
    {kAudioUnitProperty_ClassInfo,                global,            size_of<CFPropertyListRef>,                  true,  get_class_info,         set_class_info,        as_passed},
    {kAudioUnitProperty_MakeConnection,           input_only,        size_of<AudioUnitConnection>,                true,  get_connection,         set_connection,        as_passed},
    {kAudioUnitProperty_SampleRate,               input_or_output,   size_of<Float64>,                            true,  get_sample_rate,        set_sample_rate,       rate_and_formats},
    {kAudioUnitProperty_ParameterList,            any_address,       parameter_list_size,                         false, get_parameter_list,     nullptr,               nullptr},
    {kAudioUnitProperty_ParameterInfo,            parameter_element, size_of<AudioUnitParameterInfo>,             false, get_parameter_info,     nullptr,               nullptr},
    {kAudioUnitProperty_StreamFormat,             input_or_output,   size_of<AudioStreamBasicDescription>,        true,  get_stream_format,      set_stream_format,     formats_then_list},
    {kAudioUnitProperty_ElementCount,             known_scope,       size_of<UInt32>,                             false, get_element_count,      nullptr,               nullptr},
    {kAudioUnitProperty_Latency,                  global,            size_of<Float64>,                            false, get_latency,            nullptr,               nullptr},
    {kAudioUnitProperty_SupportedNumChannels,     global,            supported_channels_size,                     false, get_supported_channels, nullptr,               nullptr},
    {kAudioUnitProperty_MaximumFramesPerSlice,    global,            size_of<UInt32>,                             true,  get_max_frames,         set_max_frames,        as_passed},
    {kAudioUnitProperty_ParameterValueStrings,    choice_element,    size_of<CFArrayRef>,                         false, get_value_strings,      nullptr,               nullptr},
    {kAudioUnitProperty_TailTime,                 global,            size_of<Float64>,                            false, get_tail_time,          nullptr,               nullptr},
    {kAudioUnitProperty_BypassEffect,             global,            size_of<UInt32>,                             true,  get_bypass,             set_bypass,            as_passed},
    {kAudioUnitProperty_LastRenderError,          global,            size_of<OSStatus>,                           true,  get_last_render_error,  set_last_render_error, as_passed},
    {kAudioUnitProperty_SetRenderCallback,        input_only,        size_of<AURenderCallbackStruct>,             true,  get_render_callback,    set_render_callback,   as_passed},
    {kAudioUnitProperty_HostCallbacks,            global,            size_of<HostCallbackInfo>,                   true,  get_host_callbacks,     set_host_callbacks,    as_passed},
    {kAudioUnitProperty_InPlaceProcessing,        global,            size_of<UInt32>,                             true,  get_in_place,           accept_any,            as_passed},
    {kAudioUnitProperty_ParameterStringFromValue, global,            size_of<AudioUnitParameterStringFromValue>,  false, get_string_from_value,  nullptr,               nullptr},
    {kAudioUnitProperty_ParameterIDName,          global,            size_of<AudioUnitParameterNameInfo>,         false, get_id_name,            nullptr,               nullptr},
    {kAudioUnitProperty_PresentPreset,            global,            size_of<AUPreset>,                           true,  get_present_preset,     set_present_preset,    as_passed},
    {kAudioUnitProperty_ParameterValueFromString, global,            size_of<AudioUnitParameterValueFromString>,  false, get_value_from_string,  nullptr,               nullptr},
    {kAudioUnitProperty_ShouldAllocateBuffer,     input_or_output,   size_of<UInt32>,                             true,  get_one,                accept_any,            as_passed},
};
// clang-format on

const Row* find_row(AudioUnitPropertyID id) noexcept {
    // The projection compares each row's id member. For an array the iterator is a plain pointer,
    // so a miss is the end pointer and is turned into null.
    const auto* row = std::ranges::find(kTable, id, &Row::id);
    return row == std::end(kTable) ? nullptr : row;
}

// The gate that info, get and set share, so all three refuse an address with the same status. The
// result holds either that status or the size and writability.
PropertyAnswer answer(const Instance& self, const Row* row, AudioUnitScope scope,
                      AudioUnitElement element) {
    if (row == nullptr) return OSStatus{kAudioUnitErr_InvalidProperty};
    // The rule must pass before the sizer runs, since a Sizer is defined only for an address its
    // rule accepted.
    if (const OSStatus refused = row->rule(self, scope, element); refused != noErr) return refused;
    return PropertyAccess{row->size(self, scope), row->writable};
}

} // namespace

PropertyAnswer property_info(const Instance& self, AudioUnitPropertyID id, AudioUnitScope scope,
                             AudioUnitElement element) {
    return answer(self, find_row(id), scope, element);
}

// Turns the variant of property_info into the host's status and out parameters. Either pointer may
// be null if the host does not want that value, and on a refusal neither is written.
OSStatus get_property_info(Instance& self, AudioUnitPropertyID id, AudioUnitScope scope,
                           AudioUnitElement element, UInt32* out_size,
                           Boolean* out_writable) noexcept {
    const PropertyAnswer found = property_info(self, id, scope, element);
    if (const auto* refused = std::get_if<OSStatus>(&found)) return *refused;
    const auto& access = std::get<PropertyAccess>(found);
    if (out_size != nullptr) *out_size = access.size;
    if (out_writable != nullptr) *out_writable = access.writable ? 1 : 0;
    return noErr;
}

OSStatus get_property(Instance& self, AudioUnitPropertyID id, AudioUnitScope scope,
                      AudioUnitElement element, void* out_data, UInt32* io_size) noexcept {
    // Tested before the lookup, so a null size pointer gives ParamError even for an unknown
    // property.
    if (io_size == nullptr) return kAudio_ParamError;
    // The row is looked up here and not through property_info because its getter is needed below.
    // A null row becomes InvalidProperty in answer(), so past the refusal check it is not null.
    const Row* row = find_row(id);
    const PropertyAnswer found = answer(self, row, scope, element);
    if (const auto* refused = std::get_if<OSStatus>(&found)) return *refused;
    UInt32 size = std::get<PropertyAccess>(found).size;
    // The getter is not called for a size query, so no object is created that the host would have
    // to release.
    if (out_data == nullptr) { // a size query, whatever size came in
        *io_size = size;
        return noErr;
    }
    // A larger buffer is fine: for an 8-byte rate, 16 passes and comes back as 8, while 4 is
    // refused and left as it was.
    if (*io_size < size) return kAudioUnitErr_InvalidPropertyValue;
    // The getter works on the local size, which it may lower. The host's copy is updated only
    // after success, so a refusal leaves it untouched.
    if (const OSStatus refused = row->get(self, {id, scope, element}, out_data, size);
        refused != noErr)
        return refused;
    *io_size = size;
    return noErr;
}

// The checks run from address to writability to data, so a read-only property at a wrong address
// reports the address error.
OSStatus set_property(Instance& self, AudioUnitPropertyID id, AudioUnitScope scope,
                      AudioUnitElement element, const void* in_data, UInt32 size) noexcept {
    const Row* row = find_row(id);
    const PropertyAnswer found = answer(self, row, scope, element);
    if (const auto* refused = std::get_if<OSStatus>(&found)) return *refused;
    const auto& access = std::get<PropertyAccess>(found);
    if (!access.writable) return kAudioUnitErr_PropertyNotWritable;
    // Stricter than a get: a buffer that is too large is refused as well, because setters read
    // exactly the row's size and are not told the host's. Null data is no way to clear a property.
    if (in_data == nullptr || size != access.size) return kAudioUnitErr_InvalidPropertyValue;
    const Address at{id, scope, element};
    const SetOutcome outcome = row->set(self, at, in_data);
    // A refused set returns before the notification, so listeners hear only of sets that
    // succeeded.
    if (outcome.status != noErr) return outcome.status;
    // Every lock the set took is released by now: listeners may call back in.
    row->notifies(self, at, outcome);
    return noErr;
}

} // namespace qelt_au
