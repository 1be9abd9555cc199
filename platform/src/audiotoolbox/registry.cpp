// The host-side component registry and instance creation. Components stay registered for the
// life of the process.
#include "component.hpp"

#include <algorithm>
#include <mutex>
#include <set>
#include <vector>

namespace {

// Keeps the process-wide list of audio components and the set of open instances. Registration
// appends a component, searches walk the list in that order, and AudioComponentInstanceNew turns a
// found component into a handle by running its factory and Open. AudioComponentInstanceDispose
// takes the handle out of the set, closes the plug-in and frees the record. The one mutex guards
// both containers and is released before plug-in code runs.
struct Registry {
    std::mutex mutex;
    // Holds pointers, not values, so a component handle stays valid when the vector grows.
    std::vector<OpaqueAudioComponent*> components;
    // Holds handles whose Open succeeded and which have not been disposed.
    std::set<ComponentInstanceRecord*> instances;
};

// Never destroyed: hosts may dispose instances from static destructors.
Registry& registry() {
    // Built on first use, so components may also register from static constructors, whatever order
    // those run in.
    static auto* r = new Registry;
    return *r;
}

// A zero type, subtype or manufacturer in want accepts any value, and a null want accepts every
// searchable component.
bool matches(const AudioComponentDescription& have, const AudioComponentDescription* want) {
    const bool unsearchable = (have.componentFlags & kAudioComponentFlag_Unsearchable) != 0;
    if (want == nullptr) return !unsearchable;
    if (want->componentType != 0 && want->componentType != have.componentType) return false;
    if (want->componentSubType != 0 && want->componentSubType != have.componentSubType)
        return false;
    if (want->componentManufacturer != 0 &&
        want->componentManufacturer != have.componentManufacturer)
        return false;
    // Only bits in the mask are compared. With mask 3 and wanted flags 1, a component with flags 5
    // passes (1 equals 1) and one with flags 2 fails. A zero mask ignores the flags.
    const UInt32 mask = want->componentFlagsMask;
    if ((have.componentFlags & mask) != (want->componentFlags & mask)) return false;
    // An unsearchable component is found only by a caller that names all three codes; a single
    // wildcard hides it.
    const bool exact =
        want->componentType != 0 && want->componentSubType != 0 && want->componentManufacturer != 0;
    return !unsearchable || exact;
}

// Gives an empty string for a null name, an object that is not a string, or a failed conversion.
std::string utf8_of(CFStringRef name) {
    if (name == nullptr || CFGetTypeID(name) != CFStringGetTypeID()) return {};
    if (const char* ptr = CFStringGetCStringPtr(name, kCFStringEncodingUTF8)) return ptr;
    // Room for the longest possible encoding plus the terminating zero.
    const CFIndex size =
        CFStringGetMaximumSizeForEncoding(CFStringGetLength(name), kCFStringEncodingUTF8) + 1;
    std::string text(static_cast<std::size_t>(size), '\0');
    if (!CFStringGetCString(name, text.data(), size, kCFStringEncodingUTF8)) return {};
    // Cuts the worst-case buffer down to the text: a buffer of 10 holding "abc" becomes 3 long.
    text.resize(std::char_traits<char>::length(text.c_str()));
    return text;
}

// Call with r.mutex held. It compares pointers without following them, so an unknown handle can be
// tested too.
bool registered(Registry& r, AudioComponent component) {
    return std::find(r.components.begin(), r.components.end(), component) != r.components.end();
}

} // namespace

AudioComponent AudioComponentRegister(const AudioComponentDescription* inDesc, CFStringRef inName,
                                      UInt32 inVersion, AudioComponentFactoryFunction inFactory) {
    if (inDesc == nullptr || inFactory == nullptr) return nullptr;
    // Built before the lock is taken, which keeps the string conversion outside it. Duplicates are
    // not looked for: registering one description twice gives two components.
    auto* component = new OpaqueAudioComponent{*inDesc, utf8_of(inName), inVersion, inFactory};
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.components.push_back(component);
    return component;
}

// Start with null, then pass the previous result. If A and C of A, B, C match, null gives A, A
// gives C and C gives null. An unregistered inComponent ends the walk.
AudioComponent AudioComponentFindNext(AudioComponent inComponent,
                                      const AudioComponentDescription* inDesc) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.components.begin();
    if (inComponent != nullptr) {
        it = std::find(r.components.begin(), r.components.end(), inComponent);
        if (it == r.components.end()) return nullptr;
        ++it;
    }
    for (; it != r.components.end(); ++it)
        if (matches((*it)->desc, inDesc)) return *it;
    return nullptr;
}

UInt32 AudioComponentCount(const AudioComponentDescription* inDesc) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    return static_cast<UInt32>(std::count_if(
        r.components.begin(), r.components.end(),
        [inDesc](const OpaqueAudioComponent* c) { return matches(c->desc, inDesc); }));
}

// The caller owns the new string and must release it.
OSStatus AudioComponentCopyName(AudioComponent inComponent, CFStringRef* outName) {
    if (inComponent == nullptr || outName == nullptr) return kAudio_ParamError;
    const std::string& name = inComponent->name;
    *outName =
        CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(name.data()),
                                static_cast<CFIndex>(name.size()), kCFStringEncodingUTF8, false);
    return *outName != nullptr ? noErr : kAudio_MemFullError;
}

OSStatus AudioComponentGetDescription(AudioComponent inComponent,
                                      AudioComponentDescription* outDesc) {
    if (inComponent == nullptr || outDesc == nullptr) return kAudio_ParamError;
    *outDesc = inComponent->desc;
    return noErr;
}

OSStatus AudioComponentGetVersion(AudioComponent inComponent, UInt32* outVersion) {
    if (inComponent == nullptr || outVersion == nullptr) return kAudio_ParamError;
    *outVersion = inComponent->version;
    return noErr;
}

OSStatus AudioComponentInstanceNew(AudioComponent inComponent,
                                   AudioComponentInstance* outInstance) {
    if (outInstance == nullptr) return kAudio_ParamError;
    *outInstance = nullptr;
    Registry& r = registry();
    {
        std::lock_guard lock(r.mutex);
        if (inComponent == nullptr || !registered(r, inComponent)) return kAudio_ParamError;
    }
    // The factory and Open run with no lock held: they may use the registry themselves.
    AudioComponentPlugInInterface* plugin = inComponent->factory(&inComponent->desc);
    if (plugin == nullptr) return kAudioUnitErr_FailedInitialization;
    // Made before Open because Open receives it as the instance handle.
    auto* record = new ComponentInstanceRecord{plugin, inComponent};
    const OSStatus opened = plugin->Open != nullptr ? plugin->Open(plugin, record) : noErr;
    if (opened != noErr) {
        // Close runs even though Open failed, so the plug-in can give back what the factory made.
        // The record was never entered in the set and is simply deleted.
        if (plugin->Close != nullptr) plugin->Close(plugin);
        delete record;
        return opened;
    }
    {
        std::lock_guard lock(r.mutex);
        r.instances.insert(record);
    }
    *outInstance = record;
    return noErr;
}

OSStatus AudioComponentInstanceDispose(AudioComponentInstance inInstance) {
    if (inInstance == nullptr) return badComponentInstance;
    Registry& r = registry();
    {
        // Only handles this registry made and has not disposed yet: a second dispose is refused
        // rather than freeing twice.
        std::lock_guard lock(r.mutex);
        // Erasing also claims the handle: of two threads disposing the same one, only one gets
        // past this line.
        if (r.instances.erase(inInstance) == 0) return badComponentInstance;
    }
    AudioComponentPlugInInterface* plugin = inInstance->plugin;
    const OSStatus closed = plugin->Close != nullptr ? plugin->Close(plugin) : noErr;
    // Freed after Close, since the plug-in was given this pointer in Open and may still use it
    // there. It is freed whatever Close returns.
    delete inInstance;
    return closed;
}

AudioComponent AudioComponentInstanceGetComponent(AudioComponentInstance inInstance) {
    return inInstance != nullptr ? inInstance->component : nullptr;
}

// Applies the same Lookup tests as dispatch, so true means that a call with this selector reaches
// a method.
Boolean AudioComponentInstanceCanDo(AudioComponentInstance inInstance, SInt16 inSelectorID) {
    if (inInstance == nullptr || inInstance->plugin->Lookup == nullptr) return false;
    return inInstance->plugin->Lookup(inSelectorID) != nullptr;
}
