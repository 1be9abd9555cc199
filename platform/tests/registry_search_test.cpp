// Searching the component registry as hosts do: by subtype or manufacturer alone, resuming after
// a component, the unsearchable one only by its exact description, and pointers the registry
// never handed out.
#include <AudioToolbox/AudioToolbox.h>

#include <gtest/gtest.h>

namespace {

constexpr OSType kMaker = 0x4D6B7231;  // 'Mkr1'
constexpr OSType kOther = 0x4D6B7232;  // 'Mkr2'
constexpr OSType kFirst = 0x73756231;  // 'sub1'
constexpr OSType kSecond = 0x73756232; // 'sub2'
constexpr OSType kHidden = 0x73756233; // 'sub3'

struct Unit {
    AudioComponentPlugInInterface plugin;
};

OSStatus open_unit(void*, AudioComponentInstance) {
    return noErr;
}
OSStatus close_unit(void* self) {
    delete static_cast<Unit*>(self);
    return noErr;
}
AudioComponentMethod lookup(SInt16) {
    return nullptr;
}
AudioComponentPlugInInterface* factory(const AudioComponentDescription*) {
    return &(new Unit{{open_unit, close_unit, lookup, nullptr}})->plugin;
}

AudioComponentDescription description(OSType type, OSType subtype, OSType maker, UInt32 flags = 0) {
    return {type, subtype, maker, flags, 0};
}

struct Registered {
    AudioComponent first, second, hidden;
};

const Registered& registered() {
    static const Registered r = [] {
        const auto a = description(kAudioUnitType_Effect, kFirst, kMaker);
        const auto b = description(kAudioUnitType_Effect, kSecond, kMaker);
        const auto c =
            description(kAudioUnitType_Effect, kHidden, kMaker, kAudioComponentFlag_Unsearchable);
        return Registered{AudioComponentRegister(&a, CFSTR("Mkr: First"), 1, factory),
                          AudioComponentRegister(&b, CFSTR("Mkr: Second"), 1, factory),
                          AudioComponentRegister(&c, CFSTR("Mkr: Hidden"), 1, factory)};
    }();
    return r;
}

TEST(RegistrySearch, FindsTheFirstMatchAndCountsEveryMatch) {
    const Registered& r = registered();
    struct Case {
        const char* what;
        AudioComponentDescription want;
        AudioComponent first;
        UInt32 count;
    };
    const Case cases[] = {
        {"by subtype", description(0, kSecond, 0), r.second, 1},
        {"by subtype and type", description(kAudioUnitType_Effect, kFirst, 0), r.first, 1},
        {"by manufacturer", description(0, 0, kMaker), r.first, 2},
        {"another manufacturer", description(kAudioUnitType_Effect, kSecond, kOther), nullptr, 0},
        {"another type", description(kAudioUnitType_MusicDevice, kSecond, kMaker), nullptr, 0},
        {"exact, hidden", description(kAudioUnitType_Effect, kHidden, kMaker), r.hidden, 1},
        {"no type, hidden", description(0, kHidden, kMaker), nullptr, 0},
        {"no subtype, hidden", description(kAudioUnitType_Effect, 0, kMaker), r.first, 2},
        {"no maker, hidden", description(kAudioUnitType_Effect, kHidden, 0), nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(AudioComponentFindNext(nullptr, &c.want), c.first);
        EXPECT_EQ(AudioComponentCount(&c.want), c.count);
    }
    // No description: every searchable component, the hidden one left out.
    EXPECT_EQ(AudioComponentFindNext(nullptr, nullptr), r.first);
    EXPECT_EQ(AudioComponentFindNext(r.second, nullptr), nullptr);
    EXPECT_EQ(AudioComponentCount(nullptr), 2u);
}

TEST(RegistrySearch, ResumesAfterTheGivenComponentOnly) {
    const Registered& r = registered();
    const auto by_maker = description(0, 0, kMaker);
    EXPECT_EQ(AudioComponentFindNext(r.first, &by_maker), r.second);
    EXPECT_EQ(AudioComponentFindNext(r.second, &by_maker), nullptr);
    const auto exact = description(kAudioUnitType_Effect, kHidden, kMaker);
    EXPECT_EQ(AudioComponentFindNext(r.first, &exact), r.hidden);
    EXPECT_EQ(AudioComponentFindNext(r.hidden, &exact), nullptr);
}

TEST(RegistrySearch, APointerNeverRegisteredFindsAndOpensNothing) {
    const Registered& r = registered();
    int not_a_component = 0;
    const auto stranger = reinterpret_cast<AudioComponent>(&not_a_component);
    const auto by_maker = description(0, 0, kMaker);
    EXPECT_EQ(AudioComponentFindNext(stranger, &by_maker), nullptr);
    EXPECT_EQ(AudioComponentFindNext(stranger, nullptr), nullptr);

    AudioComponentInstance instance = reinterpret_cast<AudioComponentInstance>(&not_a_component);
    EXPECT_EQ(AudioComponentInstanceNew(stranger, &instance), kAudio_ParamError);
    EXPECT_EQ(instance, nullptr);
    // The registered ones open, and a handle never made is refused on dispose.
    ASSERT_EQ(AudioComponentInstanceNew(r.hidden, &instance), noErr);
    EXPECT_EQ(AudioComponentInstanceGetComponent(instance), r.hidden);
    EXPECT_EQ(
        AudioComponentInstanceDispose(reinterpret_cast<AudioComponentInstance>(&not_a_component)),
        badComponentInstance);
    EXPECT_EQ(AudioComponentInstanceDispose(instance), noErr);
}

} // namespace
