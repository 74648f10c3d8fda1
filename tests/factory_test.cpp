// The factory and the instance object as a host sees them through the
// plug-in file's exports.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "framework/vst3/vst3.hpp"
#include "tools/quillory-host/module.hpp"

namespace {

using namespace quillory;
using namespace quillory::host;

// Checks the plug-in file's factory, and the objects it creates, through the raw interface calls a
// host makes. One module is loaded for the whole suite and its factory is shared between tests, so
// every reference a test takes on it must be given back. Tests about lifetimes or counts therefore
// make a factory or an instance of their own. Output is prepared with values the callee has to
// overwrite, a byte fill in records and a non-null dummy in pointers, so that a zero found
// afterwards was really written.
const vst3::Uid kEffectId = vst3::make_uid_from_text("OlvnQuilloryFX01");
const vst3::Uid kInstrumentId = vst3::make_uid_from_text("OlvnQuilloryIN01");

// The module is static because the suite hooks load it once before the first test and unload it
// after the last. factory() lends a bare pointer to the module's own factory and must not be
// released by the caller, while factory3() returns a ComPtr that owns the reference its query
// took.
class Factory : public testing::Test {
  protected:
    static void SetUpTestSuite() { module_ = new Module(QUILLORY_BUNDLE); }
    static void TearDownTestSuite() { delete module_; }
    vst3::IPluginFactory* factory() { return module_->factory().get(); }
    ComPtr<vst3::IPluginFactory3> factory3() {
        return module_->factory().query<vst3::IPluginFactory3>();
    }
    static Module* module_;
};
Module* Factory::module_ = nullptr;

// Turns a fixed-size UTF-16 field into a string so that comparisons go by value, which
// EXPECT_STREQ does not offer for char16_t. It reads up to the first zero unit, so the field must
// be terminated.
std::u16string field16(const char16_t* text) {
    return std::u16string(text);
}

TEST_F(Factory, ListsTwoClassesAndRefusesOtherIndexes) {
    EXPECT_EQ(factory()->countClasses(), 2);
    auto f3 = factory3();
    ASSERT_TRUE(f3);
    // With two classes the valid indexes are 0 and 1. 2 is the first one past the end, and -1
    // would pass a check that only compares against the upper bound.
    for (const vst3::int32 index : {2, -1, 1000}) {
        vst3::PClassInfo info{};
        vst3::PClassInfo2 info2{};
        vst3::PClassInfoW infow{};
        EXPECT_EQ(f3->getClassInfo(index, &info), vst3::kInvalidArgument) << index;
        EXPECT_EQ(f3->getClassInfo2(index, &info2), vst3::kInvalidArgument) << index;
        EXPECT_EQ(f3->getClassInfoUnicode(index, &infow), vst3::kInvalidArgument) << index;
    }
    // Index 0 is valid, so the null record is the only possible reason for these refusals.
    EXPECT_EQ(f3->getClassInfo(0, nullptr), vst3::kInvalidArgument);
    EXPECT_EQ(f3->getClassInfo2(0, nullptr), vst3::kInvalidArgument);
    EXPECT_EQ(f3->getClassInfoUnicode(0, nullptr), vst3::kInvalidArgument);
    EXPECT_EQ(f3->getFactoryInfo(nullptr), vst3::kInvalidArgument);
}

TEST_F(Factory, DescribesBothClassesInEveryRecordFlavour) {
    // The rows also fix the order of the classes: the effect is index 0 and the instrument index
    // 1.
    const struct {
        vst3::int32 index;
        const vst3::Uid& id;
        const char* name;
        const char16_t* name16;
        const char* subcategories;
    } cases[] = {{0, kEffectId, "Quillory (Audio)", u"Quillory (Audio)", "Fx"},
                 {1, kInstrumentId, "Quillory (Midi)", u"Quillory (Midi)", "Instrument"}};
    auto f3 = factory3();
    for (const auto& c : cases) {
        vst3::PClassInfo info;
        // The fill leaves no byte zero. The longest name has 16 characters, so a zero in byte 63
        // shows that the whole field was cleared and not just terminated.
        std::memset(&info, 0xAB, sizeof info);
        ASSERT_EQ(f3->getClassInfo(c.index, &info), vst3::kResultOk);
        EXPECT_EQ(std::memcmp(info.cid, c.id.data(), 16), 0);
        EXPECT_EQ(info.cardinality, 0x7FFFFFFF);
        EXPECT_STREQ(info.category, "Audio Module Class");
        EXPECT_STREQ(info.name, c.name);
        EXPECT_EQ(info.name[63], 0) << "the rest of the record is zeroed";

        vst3::PClassInfo2 info2;
        std::memset(&info2, 0xAB, sizeof info2);
        ASSERT_EQ(f3->getClassInfo2(c.index, &info2), vst3::kResultOk);
        EXPECT_EQ(info2.classFlags, 2u);
        EXPECT_STREQ(info2.subCategories, c.subcategories);
        EXPECT_STREQ(info2.vendor, "Olvenmark");
        EXPECT_STREQ(info2.version, "0.6.3");
        EXPECT_STREQ(info2.sdkVersion, "VST 3.6.14");
        EXPECT_EQ(info2.sdkVersion[63], 0);

        vst3::PClassInfoW infow;
        std::memset(&infow, 0xAB, sizeof infow);
        ASSERT_EQ(f3->getClassInfoUnicode(c.index, &infow), vst3::kResultOk);
        EXPECT_EQ(std::memcmp(infow.cid, c.id.data(), 16), 0);
        EXPECT_EQ(field16(infow.name), c.name16);
        EXPECT_EQ(infow.name[std::char_traits<char16_t>::length(c.name16)], u'\0');
        EXPECT_EQ(infow.classFlags, 2u);
        EXPECT_STREQ(infow.subCategories, c.subcategories);
        EXPECT_EQ(field16(infow.vendor), u"Olvenmark");
        EXPECT_EQ(field16(infow.version), u"0.6.3");
        EXPECT_EQ(field16(infow.sdkVersion), u"VST 3.6.14");
        EXPECT_EQ(infow.sdkVersion[63], u'\0');
    }
    vst3::PClassInfoW infow{};
    ASSERT_EQ(f3->getClassInfoUnicode(0, &infow), vst3::kResultOk);
    // "Quillory (Audio)" is 8 letters, a space and 7 more characters, which makes 16 units.
    EXPECT_EQ(field16(infow.name).size(), 16u);
}

TEST_F(Factory, InfoNamesTheVendorWithUnicodeFlag) {
    vst3::PFactoryInfo info;
    std::memset(&info, 0xAB, sizeof info);
    ASSERT_EQ(factory()->getFactoryInfo(&info), vst3::kResultOk);
    EXPECT_STREQ(info.vendor, "Olvenmark");
    EXPECT_STREQ(info.url, "");
    EXPECT_STREQ(info.email, "");
    EXPECT_EQ(info.url[255], 0);
    // 16 is the Unicode flag, 1 << 4. The equality also requires that no other flag is set.
    EXPECT_EQ(info.flags, 16);
}

TEST_F(Factory, AnswersOnlyTheFactoryInterfaces) {
    for (const vst3::Uid* iid : {&vst3::FUnknown::iid, &vst3::IPluginFactory::iid,
                                 &vst3::IPluginFactory2::iid, &vst3::IPluginFactory3::iid}) {
        void* obj = nullptr;
        ASSERT_EQ(factory()->queryInterface(iid->data(), &obj), vst3::kResultOk) << to_hex(*iid);
        ASSERT_NE(obj, nullptr);
        // A successful query adds a reference. Without this release the shared factory's count
        // would grow with each pass and the factory would outlive its owner.
        static_cast<vst3::FUnknown*>(obj)->release();
    }
    // The dummy address is never dereferenced. It only shows that a refused query sets the out
    // pointer to null.
    void* obj = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory()->queryInterface(vst3::IComponent::iid.data(), &obj), vst3::kNoInterface);
    EXPECT_EQ(obj, nullptr);
    EXPECT_EQ(factory()->queryInterface(nullptr, &obj), vst3::kInvalidArgument);
    EXPECT_EQ(factory()->queryInterface(vst3::IPluginFactory::iid.data(), nullptr),
              vst3::kInvalidArgument);
    EXPECT_EQ(factory3()->setHostContext(nullptr), vst3::kResultOk);
}

TEST_F(Factory, EveryCallGivesAnIndependentFactory) {
    ComPtr<vst3::IPluginFactory> first = module_->new_factory();
    ComPtr<vst3::IPluginFactory> second = module_->new_factory();
    ASSERT_TRUE(first && second);
    EXPECT_NE(first.get(), second.get());
    EXPECT_NE(first.get(), factory());
    // The counts are separate: a new factory holds exactly the caller's reference.
    EXPECT_EQ(first->addRef(), 2u);
    EXPECT_EQ(first->release(), 1u);
    // Drops the last reference to the first factory. The second must still answer, which it could
    // not if the two shared state that died with the first.
    first.reset();
    EXPECT_EQ(second->countClasses(), 2);
    vst3::PFactoryInfo info{};
    EXPECT_EQ(second->getFactoryInfo(&info), vst3::kResultOk);
}

TEST_F(Factory, InstanceInterfacesShareOneCount) {
    void* obj = nullptr;
    ASSERT_EQ(
        factory()->createInstance(kInstrumentId.data(), vst3::IAudioProcessor::iid.data(), &obj),
        vst3::kResultOk);
    ASSERT_NE(obj, nullptr);
    auto* processor = static_cast<vst3::IAudioProcessor*>(obj);
    void* controller = nullptr;
    ASSERT_EQ(processor->queryInterface(vst3::IEditController::iid.data(), &controller),
              vst3::kResultOk);
    ASSERT_NE(controller, nullptr);
    // Raised to 2 by the query: one more reference makes 3 through any interface.
    EXPECT_EQ(static_cast<vst3::IEditController*>(controller)->addRef(), 3u);
    // The count falls from 3 to 2 and then to 1, whichever interface releases. The one reference
    // left keeps both pointers usable below.
    EXPECT_EQ(processor->release(), 2u);
    EXPECT_EQ(static_cast<vst3::IEditController*>(controller)->release(), 1u);

    // Every interface of the table reaches the same object.
    auto* any = static_cast<vst3::IEditController*>(controller);
    void* identity = nullptr;
    // This query raises the count to 2. Each pass of the next loop goes up to 4 and back to 2.
    ASSERT_EQ(any->queryInterface(vst3::FUnknown::iid.data(), &identity), vst3::kResultOk);
    for (const vst3::Uid* iid : {&vst3::IPluginBase::iid, &vst3::IComponent::iid,
                                 &vst3::IEditController::iid, &vst3::IAudioProcessor::iid,
                                 &vst3::IMidiMapping::iid, &vst3::INoteExpressionController::iid,
                                 &vst3::IProcessContextRequirements::iid, &vst3::IUnitInfo::iid}) {
        void* through = nullptr;
        ASSERT_EQ(any->queryInterface(iid->data(), &through), vst3::kResultOk) << to_hex(*iid);
        void* back = nullptr;
        ASSERT_EQ(static_cast<vst3::FUnknown*>(through)->queryInterface(vst3::FUnknown::iid.data(),
                                                                        &back),
                  vst3::kResultOk);
        // Interface pointers of one object may differ in address, so identity is compared through
        // FUnknown, which must give the same pointer from everywhere.
        EXPECT_EQ(back, identity) << to_hex(*iid);
        static_cast<vst3::FUnknown*>(back)->release();
        static_cast<vst3::FUnknown*>(through)->release();
    }
    for (const vst3::Uid* iid : {&vst3::IConnectionPoint::iid, &vst3::IPlugView::iid,
                                 &vst3::IEditController2::iid, &vst3::IPluginFactory::iid}) {
        void* none = reinterpret_cast<void*>(1);
        EXPECT_EQ(any->queryInterface(iid->data(), &none), vst3::kNoInterface) << to_hex(*iid);
        EXPECT_EQ(none, nullptr);
    }
    // The refused queries added no reference, so the count goes from 2 to 1 here and to 0 on the
    // next line, which ends the object.
    EXPECT_EQ(static_cast<vst3::FUnknown*>(identity)->release(), 1u);
    EXPECT_EQ(any->release(), 0u);
}

TEST_F(Factory, CreateInstanceRefusesUnknownInterfacesAndClasses) {
    // For a known class an unsupported interface clears the out pointer, unlike the unknown class
    // below, which leaves it alone.
    for (const vst3::Uid* cid : {&kEffectId, &kInstrumentId}) {
        void* obj = reinterpret_cast<void*>(1);
        EXPECT_EQ(factory()->createInstance(cid->data(), vst3::IPlugView::iid.data(), &obj),
                  vst3::kInvalidArgument);
        EXPECT_EQ(obj, nullptr);
    }
    const vst3::Uid unknown = vst3::make_uid_from_text("OlvnQuilloryXX01");
    void* obj = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory()->createInstance(unknown.data(), vst3::IComponent::iid.data(), &obj),
              vst3::kInvalidArgument);
    EXPECT_EQ(obj, reinterpret_cast<void*>(1))
        << "the out pointer stays untouched for an unknown class";
    EXPECT_EQ(factory()->createInstance(nullptr, vst3::IComponent::iid.data(), &obj),
              vst3::kInvalidArgument);
    EXPECT_EQ(factory()->createInstance(kEffectId.data(), nullptr, &obj), vst3::kInvalidArgument);
    EXPECT_EQ(factory()->createInstance(kEffectId.data(), vst3::IComponent::iid.data(), nullptr),
              vst3::kInvalidArgument);
}

TEST_F(Factory, InstancesOutliveTheirFactory) {
    ComPtr<vst3::IPluginFactory> own = module_->new_factory();
    void* obj = nullptr;
    ASSERT_EQ(own->createInstance(kEffectId.data(), vst3::IComponent::iid.data(), &obj),
              vst3::kResultOk);
    // The factory goes before the component is first used, so the component cannot depend on it
    // for initialize, bus queries or terminate.
    own.reset();
    // adopt takes over the reference createInstance returned, so the component is released at the
    // end of the test, after terminate.
    auto component = ComPtr<vst3::IComponent>::adopt(static_cast<vst3::IComponent*>(obj));
    EXPECT_EQ(component->initialize(nullptr), vst3::kResultOk);
    EXPECT_EQ(component->getBusCount(vst3::kAudio, vst3::kInput), 1);
    EXPECT_EQ(component->terminate(), vst3::kResultOk);
}

} // namespace
