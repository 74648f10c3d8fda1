// Host application, connection points and the messages they carry.
#pragma once

#include "framework/vst3/funknown.hpp"

namespace quillory::vst3 {

// Lets the component and the controller talk through the host without knowing each other's
// classes. A sender obtains an IMessage from IHostApplication::createInstance, gives it an id,
// fills its attribute list and passes it to notify on the connection point it was given through
// connect. The attributes are typed values looked up by id. The constants at the end are bare
// interface ids to compare with.
class IAttributeList : public FUnknown {
  public:
    static constexpr Uid iid = make_uid(0x1E5F0AEB, 0xCC7F4533, 0xA2544011, 0x38AD5EE4);
    virtual tresult setInt(AttrID id, int64 value) = 0;
    virtual tresult getInt(AttrID id, int64* value) = 0;
    virtual tresult setFloat(AttrID id, double value) = 0;
    virtual tresult getFloat(AttrID id, double* value) = 0;
    virtual tresult setString(AttrID id, const TChar* string) = 0;
    // The size is in bytes, not characters: a buffer of 128 TChar units has to be passed as 256.
    virtual tresult getString(AttrID id, TChar* string, uint32 size_in_bytes) = 0;
    virtual tresult setBinary(AttrID id, const void* data, uint32 size_in_bytes) = 0;
    // Unlike getString, this takes no buffer to fill: it hands back a pointer to the data together
    // with its size in bytes.
    virtual tresult getBinary(AttrID id, const void** data, uint32* size_in_bytes) = 0;
};

class IMessage : public FUnknown {
  public:
    static constexpr Uid iid = make_uid(0x936F033B, 0xC6C047DB, 0xBB0882F8, 0x13C1E613);
    virtual FIDString getMessageID() = 0;
    virtual void setMessageID(FIDString id) = 0;
    virtual IAttributeList* getAttributes() = 0;
};

class IConnectionPoint : public FUnknown {
  public:
    static constexpr Uid iid = make_uid(0x70A4156F, 0x6E6E4026, 0x989148BF, 0xAA60D8D1);
    virtual tresult connect(IConnectionPoint* other) = 0;
    virtual tresult disconnect(IConnectionPoint* other) = 0;
    virtual tresult notify(IMessage* message) = 0;
};

// The context the host passes to IPluginBase::initialize.
class IHostApplication : public FUnknown {
  public:
    static constexpr Uid iid = make_uid(0x58E595CC, 0xDB2D4969, 0x8B6AAF8C, 0x36A664E5);
    // No size is passed, so the caller must provide the full 128 units, which is 256 bytes.
    virtual tresult getName(TChar* name) = 0; // a 128-unit buffer
    // Creates a host object, e.g. an IMessage (cid and iid both IMessage's id).
    virtual tresult createInstance(char* cid, char* iid, void** obj) = 0;
};

// Ids of host and plug-in interfaces that this program only recognises.
inline constexpr Uid kIUnitHandlerIid = make_uid(0x4B5147F8, 0x4654486B, 0x8DAB30BA, 0x163A3C56);
// These ids stand alone because no interface class is declared here that could hold them as its
// iid. Nothing can be called through them; they serve to tell which interface a query asks for.
inline constexpr Uid kIUnitHandler2Iid = make_uid(0xF89F8CDF, 0x699E4BA5, 0x96AAC9A4, 0x81452B01);
inline constexpr Uid kIComponentHandlerBusActivationIid =
    make_uid(0x067D02C1, 0x5B4E274D, 0xA92D90FD, 0x6EAF7240);
inline constexpr Uid kIPlugInterfaceSupportIid =
    make_uid(0x4FB58B9E, 0x9EAA4E0F, 0xAB361C1C, 0xCCB56FEA);
inline constexpr Uid kIMidiLearnIid = make_uid(0x6B2449CC, 0x419740B5, 0xAB3C79DA, 0xC5FE5C86);
inline constexpr Uid kIParameterFinderIid =
    make_uid(0x0F618302, 0x215D4587, 0xA512073C, 0x77B9D383);
inline constexpr Uid kIKeyswitchControllerIid =
    make_uid(0x1F2F76D3, 0xBFFB4B96, 0xB99527A5, 0x5EBCCEF4);
inline constexpr Uid kIPrefetchableSupportIid =
    make_uid(0x8AE54FDA, 0xE93046B9, 0xA28555BC, 0xDC98E21E);
inline constexpr Uid kIAudioPresentationLatencyIid =
    make_uid(0x309ECE78, 0xEB7D4FAE, 0x8B2225D9, 0x09FD08B6);
inline constexpr Uid kIProgressIid = make_uid(0x00C9DC5B, 0x9D904254, 0x91A388C8, 0xB4E91B69);

} // namespace quillory::vst3
