// The declarations must match the binary interface on Linux x86-64 byte for
// byte: struct sizes and field offsets, interface id bytes and vtable slots.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "framework/vst3/vst3.hpp"

namespace {

using namespace quillory::vst3;

// Guards the interface declarations against edits that would still compile but break calls and
// data shared with a host. Sizes, alignments, offsets and constants are checked with
// static_assert, so a mismatch stops the build before a test can run. Id bytes and vtable slots
// are checked at run time, the slots by decoding member function pointers in slot_of. A change to
// a field, its type or a method's position should be expected to show up here. Both macros leave
// off the last semicolon, which the place of use supplies.
#define EXPECT_LAYOUT(T, size, align)                                                              \
    static_assert(sizeof(T) == (size), #T " size");                                                \
    static_assert(alignof(T) == (align), #T " alignment")
// The adjacent literals join into a message such as "BusInfo.name", which names the field that
// moved.
#define EXPECT_OFFSET(T, field, offset) static_assert(offsetof(T, field) == (offset), #T "." #field)

// The three texts take 64 + 256 + 128 = 448 bytes, which is where flags starts; its 4 bytes make
// 452. The int32 sets the alignment to 4.
EXPECT_LAYOUT(PFactoryInfo, 452, 4);
EXPECT_OFFSET(PFactoryInfo, url, 64);
EXPECT_OFFSET(PFactoryInfo, email, 320);
EXPECT_OFFSET(PFactoryInfo, flags, 448);
EXPECT_LAYOUT(PClassInfo, 116, 4);
EXPECT_OFFSET(PClassInfo, cardinality, 16);
EXPECT_OFFSET(PClassInfo, category, 20);
EXPECT_OFFSET(PClassInfo, name, 52);
// Shares its first 116 bytes with PClassInfo, then adds classFlags at 116, 128 bytes of
// subcategories and three texts of 64 bytes: 120 + 128 + 192 = 440.
EXPECT_LAYOUT(PClassInfo2, 440, 4);
EXPECT_OFFSET(PClassInfo2, classFlags, 116);
EXPECT_OFFSET(PClassInfo2, subCategories, 120);
EXPECT_OFFSET(PClassInfo2, vendor, 248);
EXPECT_OFFSET(PClassInfo2, version, 312);
EXPECT_OFFSET(PClassInfo2, sdkVersion, 376);
// Names here use 16-bit characters, so 64 units take 128 bytes and classFlags moves from 116 to
// 180. subCategories stays 8-bit, so it still spans 128 bytes, from 184 to 312.
EXPECT_LAYOUT(PClassInfoW, 696, 4);
EXPECT_OFFSET(PClassInfoW, name, 52);
EXPECT_OFFSET(PClassInfoW, classFlags, 180);
EXPECT_OFFSET(PClassInfoW, subCategories, 184);
EXPECT_OFFSET(PClassInfoW, vendor, 312);
EXPECT_OFFSET(PClassInfoW, version, 440);
EXPECT_OFFSET(PClassInfoW, sdkVersion, 568);

// name holds 128 units of 2 bytes: it starts after three 32-bit fields at 12 and ends at 268,
// where busType follows.
EXPECT_LAYOUT(BusInfo, 276, 4);
EXPECT_OFFSET(BusInfo, name, 12);
EXPECT_OFFSET(BusInfo, busType, 268);
EXPECT_OFFSET(BusInfo, flags, 272);
EXPECT_LAYOUT(RoutingInfo, 12, 4);
EXPECT_LAYOUT(ParameterInfo, 792, 8);
// shortTitle and units lie 256 bytes apart, the size of one 128-unit text.
EXPECT_OFFSET(ParameterInfo, shortTitle, 260);
EXPECT_OFFSET(ParameterInfo, units, 516);
EXPECT_OFFSET(ParameterInfo, stepCount, 772);
EXPECT_OFFSET(ParameterInfo, defaultNormalizedValue, 776);
EXPECT_OFFSET(ParameterInfo, unitId, 784);
EXPECT_OFFSET(ParameterInfo, flags, 788);
EXPECT_LAYOUT(UnitInfo, 268, 4);
EXPECT_OFFSET(UnitInfo, programListId, 264);
EXPECT_LAYOUT(ProgramListInfo, 264, 4);
EXPECT_OFFSET(ProgramListInfo, programCount, 260);

// The three int32 fields end at 12, and 4 bytes of padding bring the double sampleRate to 16.
EXPECT_LAYOUT(ProcessSetup, 24, 8);
EXPECT_OFFSET(ProcessSetup, sampleRate, 16);
EXPECT_LAYOUT(AudioBusBuffers, 24, 8);
EXPECT_OFFSET(AudioBusBuffers, silenceFlags, 8);
EXPECT_OFFSET(AudioBusBuffers, channelBuffers32, 16);
// Five int32 fields end at 20 and are padded to 24; seven pointers of 8 bytes follow, giving 24 +
// 56 = 80.
EXPECT_LAYOUT(ProcessData, 80, 8);
EXPECT_OFFSET(ProcessData, inputs, 24);
EXPECT_OFFSET(ProcessData, outputs, 32);
EXPECT_OFFSET(ProcessData, inputParameterChanges, 40);
EXPECT_OFFSET(ProcessData, outputParameterChanges, 48);
EXPECT_OFFSET(ProcessData, inputEvents, 56);
EXPECT_OFFSET(ProcessData, outputEvents, 64);
EXPECT_OFFSET(ProcessData, processContext, 72);
EXPECT_LAYOUT(FrameRate, 8, 4);
EXPECT_LAYOUT(Chord, 4, 2);
// samplesToNextClock ends at 108, and the struct is padded to 112 so that its 8-byte members stay
// aligned in an array.
EXPECT_LAYOUT(ProcessContext, 112, 8);
EXPECT_OFFSET(ProcessContext, sampleRate, 8);
EXPECT_OFFSET(ProcessContext, continousTimeSamples, 32);
EXPECT_OFFSET(ProcessContext, tempo, 72);
EXPECT_OFFSET(ProcessContext, timeSigNumerator, 80);
EXPECT_OFFSET(ProcessContext, chord, 88);
EXPECT_OFFSET(ProcessContext, smpteOffsetSubframes, 92);
EXPECT_OFFSET(ProcessContext, frameRate, 96);
EXPECT_OFFSET(ProcessContext, samplesToNextClock, 104);

EXPECT_LAYOUT(NoteOnEvent, 20, 4);
EXPECT_LAYOUT(NoteOffEvent, 16, 4);
EXPECT_OFFSET(NoteOffEvent, tuning, 12);
EXPECT_LAYOUT(DataEvent, 16, 8);
EXPECT_LAYOUT(PolyPressureEvent, 12, 4);
EXPECT_LAYOUT(NoteExpressionValueEvent, 16, 8);
EXPECT_LAYOUT(NoteExpressionIntValueEvent, 16, 8);
EXPECT_LAYOUT(NoteExpressionTextEvent, 24, 8);
EXPECT_OFFSET(NoteExpressionTextEvent, text, 16);
// Three int16 fields and textLen fill exactly 8 bytes, so the pointer follows without padding.
// ScaleEvent has one int16 less and gets 2 bytes of padding instead, which is why both are 16
// bytes.
EXPECT_LAYOUT(ChordEvent, 16, 8);
EXPECT_LAYOUT(ScaleEvent, 16, 8);
EXPECT_OFFSET(ScaleEvent, text, 8);
EXPECT_LAYOUT(LegacyMIDICCOutEvent, 4, 1);
EXPECT_LAYOUT(Event, 48, 8);
EXPECT_OFFSET(Event, ppqPosition, 8);
EXPECT_OFFSET(Event, flags, 16);
EXPECT_OFFSET(Event, type, 18);
// Two union members are checked at the same offset: one with 4-byte and one with 8-byte alignment,
// both starting at 24.
EXPECT_OFFSET(Event, noteOn, 24);
EXPECT_OFFSET(Event, noteExpressionText, 24);

EXPECT_LAYOUT(NoteExpressionValueDescription, 32, 8);
EXPECT_LAYOUT(NoteExpressionTypeInfo, 816, 8);
EXPECT_OFFSET(NoteExpressionTypeInfo, unitId, 772);
// The description takes the 32 bytes from 776 to 808, right up to associatedParameterId.
EXPECT_OFFSET(NoteExpressionTypeInfo, valueDesc, 776);
EXPECT_OFFSET(NoteExpressionTypeInfo, associatedParameterId, 808);
EXPECT_OFFSET(NoteExpressionTypeInfo, flags, 812);
EXPECT_LAYOUT(ViewRect, 16, 4);

// Samples key codes at several points of the list; F13 to F24 spans 65 to 76, which is exactly
// twelve codes.
static_assert(KEY_F12 == 51 && KEY_NUMLOCK == 52 && KEY_EQUALS == 57 && KEY_F13 == 65 &&
              KEY_F24 == 76 && KEY_SUPER == 77);
static_assert(speaker_arr::kMono == 0x80000 && speaker_arr::kStereo == 0x3);
// Success is 0 and kResultFalse is 1, so a result tested as a bool would read backwards. These
// values cross the binary interface and can't be renumbered.
static_assert(kNoInterface == -1 && kResultOk == 0 && kResultFalse == 1 && kInvalidArgument == 2);

// The first word, 0xE831FF31, must be stored as E8 31 FF 31. Copying the integer straight from
// memory on little-endian x86-64 would give 31 FF 31 E8, and no host would recognise the id.
TEST(InterfaceIds, AreTheWordsMostSignificantByteFirst) {
    const unsigned char expected[16] = {0xE8, 0x31, 0xFF, 0x31, 0xF2, 0xD5, 0x43, 0x01,
                                        0x92, 0x8E, 0xBB, 0xEE, 0x25, 0x69, 0x78, 0x02};
    EXPECT_EQ(std::memcmp(IComponent::iid.data(), expected, 16), 0);
    EXPECT_TRUE(IComponent::iid.matches(expected));
    // A null id must yield false and not be read.
    EXPECT_FALSE(IComponent::iid.matches(nullptr));
    EXPECT_FALSE(IComponent::iid.matches(IAudioProcessor::iid.data()));
}

// The Itanium ABI encodes a pointer to a virtual member function as one plus
// the byte offset of its slot in the vtable.
template <typename Member> std::ptrdiff_t slot_of(Member member) {
    // Only the first 8 bytes are copied. Under this ABI a member function pointer has two words,
    // and the second is an adjustment to the object pointer that isn't needed here. memcpy is used
    // because such a pointer can't be cast to an integer.
    std::ptrdiff_t raw = 0;
    static_assert(sizeof(member) >= sizeof(raw));
    std::memcpy(&raw, &member, sizeof(raw));
    // For FUnknown::release the raw value is 17, and (17 - 1) / 8 = 2, its third slot. This holds
    // for virtual methods only; for others the first word is a code address.
    return (raw - 1) / 8;
}

// Expected slots count from 0 and include inherited methods: FUnknown fills 0 to 2, so an
// interface derived directly from it starts at 3. IPluginFactory adds four methods, which puts
// getClassInfo2 at 7. Inserting a method ahead of a listed one raises its slot and fails that row.
TEST(InterfaceSlots, FollowTheBinaryOrder) {
    struct Case {
        const char* name;
        std::ptrdiff_t slot;
        std::ptrdiff_t expected;
    };
    const Case cases[] = {
        {"FUnknown::release", slot_of(&FUnknown::release), 2},
        {"IPluginFactory::createInstance", slot_of(&IPluginFactory::createInstance), 6},
        {"IPluginFactory2::getClassInfo2", slot_of(&IPluginFactory2::getClassInfo2), 7},
        {"IPluginFactory3::setHostContext", slot_of(&IPluginFactory3::setHostContext), 9},
        {"IComponent::getControllerClassId", slot_of(&IComponent::getControllerClassId), 5},
        {"IComponent::getState", slot_of(&IComponent::getState), 13},
        {"IAudioProcessor::process", slot_of(&IAudioProcessor::process), 9},
        {"IAudioProcessor::getTailSamples", slot_of(&IAudioProcessor::getTailSamples), 10},
        {"IProcessContextRequirements::get",
         slot_of(&IProcessContextRequirements::getProcessContextRequirements), 3},
        {"IEditController::setComponentState", slot_of(&IEditController::setComponentState), 5},
        {"IEditController::createView", slot_of(&IEditController::createView), 17},
        {"IEditController2::openAboutBox", slot_of(&IEditController2::openAboutBox), 5},
        {"IUnitInfo::setUnitProgramData", slot_of(&IUnitInfo::setUnitProgramData), 14},
        {"IMidiMapping::getMidiControllerAssignment",
         slot_of(&IMidiMapping::getMidiControllerAssignment), 3},
        {"INoteExpressionController::getNoteExpressionValueByString",
         slot_of(&INoteExpressionController::getNoteExpressionValueByString), 6},
        {"IComponentHandler::restartComponent", slot_of(&IComponentHandler::restartComponent), 6},
        {"IComponentHandler2::finishGroupEdit", slot_of(&IComponentHandler2::finishGroupEdit), 6},
        {"IConnectionPoint::notify", slot_of(&IConnectionPoint::notify), 5},
        {"IMessage::getAttributes", slot_of(&IMessage::getAttributes), 5},
        {"IAttributeList::getBinary", slot_of(&IAttributeList::getBinary), 10},
        {"IHostApplication::createInstance", slot_of(&IHostApplication::createInstance), 4},
        {"IBStream::tell", slot_of(&IBStream::tell), 6},
        {"IParameterChanges::addParameterData", slot_of(&IParameterChanges::addParameterData), 5},
        {"IParamValueQueue::addPoint", slot_of(&IParamValueQueue::addPoint), 6},
        {"IEventList::addEvent", slot_of(&IEventList::addEvent), 5},
        {"IPlugView::checkSizeConstraint", slot_of(&IPlugView::checkSizeConstraint), 14},
        {"IPlugView::setFrame", slot_of(&IPlugView::setFrame), 12},
        {"IPlugFrame::resizeView", slot_of(&IPlugFrame::resizeView), 3},
        {"IPlugViewContentScaleSupport::setContentScaleFactor",
         slot_of(&IPlugViewContentScaleSupport::setContentScaleFactor), 3},
        {"IRunLoop::unregisterTimer", slot_of(&linux_ui::IRunLoop::unregisterTimer), 6},
        {"IEventHandler::onFDIsSet", slot_of(&linux_ui::IEventHandler::onFDIsSet), 3},
        {"ITimerHandler::onTimer", slot_of(&linux_ui::ITimerHandler::onTimer), 3},
    };
    // EXPECT_EQ lets the loop go on after a mismatch, so one run reports every wrong slot, each
    // with its method name.
    for (const Case& c : cases) EXPECT_EQ(c.slot, c.expected) << c.name;
}

} // namespace
