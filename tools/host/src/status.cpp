/*
 * Turns a numeric status into text and into an exception. CallError builds its message through
 * status_text, which looks the code up in a constant table and falls back to the bare number.
 */
#include "status.hpp"

#include <AudioToolbox/AudioToolbox.h>

#include <array>
#include <utility>

namespace qelt_host {
namespace {

// The size is written out, so it has to change with the list: too small does not compile, and too
// large adds entries that pair code 0 with an empty name.
constexpr std::array<std::pair<OSStatus, std::string_view>, 18> kNames{{
    {kAudio_ParamError, "kAudio_ParamError"},
    {kAudio_UnimplementedError, "kAudio_UnimplementedError"},
    {kAudioUnitErr_InvalidProperty, "kAudioUnitErr_InvalidProperty"},
    {kAudioUnitErr_InvalidParameter, "kAudioUnitErr_InvalidParameter"},
    {kAudioUnitErr_InvalidElement, "kAudioUnitErr_InvalidElement"},
    {kAudioUnitErr_NoConnection, "kAudioUnitErr_NoConnection"},
    {kAudioUnitErr_FailedInitialization, "kAudioUnitErr_FailedInitialization"},
    {kAudioUnitErr_TooManyFramesToProcess, "kAudioUnitErr_TooManyFramesToProcess"},
    {kAudioUnitErr_FormatNotSupported, "kAudioUnitErr_FormatNotSupported"},
    {kAudioUnitErr_Uninitialized, "kAudioUnitErr_Uninitialized"},
    {kAudioUnitErr_InvalidScope, "kAudioUnitErr_InvalidScope"},
    {kAudioUnitErr_PropertyNotWritable, "kAudioUnitErr_PropertyNotWritable"},
    {kAudioUnitErr_CannotDoInCurrentContext, "kAudioUnitErr_CannotDoInCurrentContext"},
    {kAudioUnitErr_InvalidPropertyValue, "kAudioUnitErr_InvalidPropertyValue"},
    {kAudioUnitErr_PropertyNotInUse, "kAudioUnitErr_PropertyNotInUse"},
    {kAudioUnitErr_Initialized, "kAudioUnitErr_Initialized"},
    {kAudioUnitErr_InvalidOfflineRender, "kAudioUnitErr_InvalidOfflineRender"},
    {kAudioUnitErr_Unauthorized, "kAudioUnitErr_Unauthorized"},
}};

} // namespace

std::string status_text(OSStatus status) {
    std::string text = std::to_string(status);
    for (const auto& [code, name] : kNames)
        if (code == status) return text + " " + std::string(name);
    return text;
}

// The message reads like "setting the input stream format failed: -10868
// kAudioUnitErr_FormatNotSupported". The code is also kept as a number, so that a handler need not
// parse the text.
CallError::CallError(std::string_view call, OSStatus status)
    : std::runtime_error(std::string(call) + " failed: " + status_text(status)), status_(status) {}

} // namespace qelt_host
