/*
 * Fills the caller's VST3 factory and class records from the fields of one PluginInfo. Text goes
 * through the bounded copies, which take their limit from the destination array and cut whatever
 * does not fit, so an overlong name is shortened instead of running into the next field.
 */
#include <cstring>

#include "framework/wrapper/plugin.hpp"
#include "framework/wrapper/strings.hpp"

namespace quillory::framework {

void PluginInfo::create_factory_info(vst3::PFactoryInfo& info) const {
    std::memset(&info, 0, sizeof info);
    strlcpy8(info.vendor, vendor);
    strlcpy8(info.url, url);
    strlcpy8(info.email, email);
    info.flags = vst3::PFactoryInfo::kUnicode;
}

void PluginInfo::create_class_info(vst3::PClassInfo& info) const {
    std::memset(&info, 0, sizeof info);
    // The id is raw bytes without a terminator. The length is that of the destination, so class_id
    // must hold at least as many bytes.
    std::memcpy(info.cid, class_id.data(), sizeof info.cid);
    info.cardinality = vst3::PClassInfo::kManyInstances;
    strlcpy8(info.category, vst3::kVstAudioEffectClass);
    strlcpy8(info.name, name);
}

void PluginInfo::create_class_info_2(vst3::PClassInfo2& info) const {
    std::memset(&info, 0, sizeof info);
    std::memcpy(info.cid, class_id.data(), sizeof info.cid);
    info.cardinality = vst3::PClassInfo::kManyInstances;
    strlcpy8(info.category, vst3::kVstAudioEffectClass);
    strlcpy8(info.name, name);
    info.classFlags = kClassFlags;
    strlcpy8(info.subCategories, subcategories);
    strlcpy8(info.vendor, vendor);
    strlcpy8(info.version, version);
    strlcpy8(info.sdkVersion, kSdkVersion);
}

void PluginInfo::create_class_info_unicode(vst3::PClassInfoW& info) const {
    std::memset(&info, 0, sizeof info);
    std::memcpy(info.cid, class_id.data(), sizeof info.cid);
    info.cardinality = vst3::PClassInfo::kManyInstances;
    strlcpy8(info.category, vst3::kVstAudioEffectClass);
    // u16strlcpy writes nothing for text with a zero character; the memset above makes such a
    // field read as empty.
    u16strlcpy(info.name, name);
    info.classFlags = kClassFlags;
    strlcpy8(info.subCategories, subcategories);
    u16strlcpy(info.vendor, vendor);
    u16strlcpy(info.version, version);
    u16strlcpy(info.sdkVersion, kSdkVersion);
}

} // namespace quillory::framework
