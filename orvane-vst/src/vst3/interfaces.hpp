#pragma once
// Our own declarations of the VST3 binary interface as it stands on Linux:
// every interface is a pointer to a table of plain functions taking the
// interface pointer first (the three FUnknown methods, then those of the
// interfaces it extends, then its own, in the published order); records are
// plain structs in natural alignment. Identifiers are 16 bytes in the plain
// byte order (the four 32-bit words big-endian), result codes take their
// non-Windows values.
#include <array>
#include <cstdint>

namespace orvane::vst3 {

using int16 = std::int16_t;
using int32 = std::int32_t;
using int64 = std::int64_t;
using uint32 = std::uint32_t;
using uint64 = std::uint64_t;
using tresult = std::int32_t;
using TBool = std::uint8_t;
using char16 = char16_t;
using TUID = char[16];
using FIDString = const char*;
using ParamID = std::uint32_t;
using ParamValue = double;
using SpeakerArrangement = std::uint64_t;
using String128 = char16[128];

inline constexpr tresult kNoInterface = -1;
inline constexpr tresult kResultOk = 0;
inline constexpr tresult kResultTrue = 0;
inline constexpr tresult kResultFalse = 1;
inline constexpr tresult kInvalidArgument = 2;
inline constexpr tresult kNotImplemented = 3;

using Uid = std::array<std::uint8_t, 16>;

// An identifier from its four 32-bit words, each written big-endian.
constexpr Uid uid(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  Uid out{};
  const std::uint32_t words[4] = {a, b, c, d};
  for (int w = 0; w < 4; ++w) {
    for (int k = 0; k < 4; ++k) {
      out[static_cast<std::size_t>(w * 4 + k)] = static_cast<std::uint8_t>(words[w] >> (24 - 8 * k));
    }
  }
  return out;
}

inline constexpr Uid FUnknown_iid = uid(0x00000000, 0x00000000, 0xC0000000, 0x00000046);
inline constexpr Uid IPluginBase_iid = uid(0x22888DDB, 0x156E45AE, 0x8358B348, 0x08190625);
inline constexpr Uid IPluginFactory_iid = uid(0x7A4D811C, 0x52114A1F, 0xAED9D2EE, 0x0B43BF9F);
inline constexpr Uid IPluginFactory2_iid = uid(0x0007B650, 0xF24B4C0B, 0xA464EDB9, 0xF00B2ABB);
inline constexpr Uid IPluginFactory3_iid = uid(0x4555A2AB, 0xC1234E57, 0x9B122910, 0x36878931);
inline constexpr Uid IComponent_iid = uid(0xE831FF31, 0xF2D54301, 0x928EBBEE, 0x25697802);
inline constexpr Uid IAudioProcessor_iid = uid(0x42043F99, 0xB7DA453C, 0xA569E79D, 0x9AAEC33D);
inline constexpr Uid IProcessContextRequirements_iid = uid(0x2A654303, 0xEF764E3D, 0x95B5FE83, 0x730EF6D0);
inline constexpr Uid IEditController_iid = uid(0xDCD7BBE3, 0x7742448D, 0xA874AACC, 0x979C759E);
inline constexpr Uid IMidiMapping_iid = uid(0xDF0FF9F7, 0x49B74669, 0xB63AB732, 0x7ADBF5E5);
inline constexpr Uid IPlugView_iid = uid(0x5BC32507, 0xD06049EA, 0xA6151B52, 0x2B755B29);
inline constexpr Uid IHostApplication_iid = uid(0x58E595CC, 0xDB2D4969, 0x8B6AAF8C, 0x36A664E5);
inline constexpr Uid IComponentHandler_iid = uid(0x93A0BEA3, 0x0BD045DB, 0x8E890B0C, 0xC1E46AC6);
inline constexpr Uid IComponentHandler2_iid = uid(0xF040B4B3, 0xA36045EC, 0xABCDC045, 0xB4D5A2CC);
inline constexpr Uid IBStream_iid = uid(0xC3BF6EA2, 0x30994752, 0x9B6BF990, 0x1EE33E9B);

// Every interface pointer points at the address of its function table.
template <class Fns>
struct Interface {
  const Fns* fns;
};

struct FUnknownFns {
  tresult (*queryInterface)(void* self, const char* iid, void** obj);
  uint32 (*addRef)(void* self);
  uint32 (*release)(void* self);
};

// Factory records.
inline constexpr int32 kManyInstances = 0x7FFFFFFF;
inline constexpr int32 kUnicode = 16;

struct PFactoryInfo {
  char vendor[64];
  char url[256];
  char email[128];
  int32 flags;
};

struct PClassInfo {
  TUID cid;
  int32 cardinality;
  char category[32];
  char name[64];
};

struct PClassInfo2 {
  TUID cid;
  int32 cardinality;
  char category[32];
  char name[64];
  uint32 classFlags;
  char subCategories[128];
  char vendor[64];
  char version[64];
  char sdkVersion[64];
};

struct PClassInfoW {
  TUID cid;
  int32 cardinality;
  char category[32];
  char16 name[64];
  uint32 classFlags;
  char subCategories[128];
  char16 vendor[64];
  char16 version[64];
  char16 sdkVersion[64];
};

struct IPluginFactoryFns {
  FUnknownFns unknown;
  tresult (*getFactoryInfo)(void* self, PFactoryInfo* info);
  int32 (*countClasses)(void* self);
  tresult (*getClassInfo)(void* self, int32 index, PClassInfo* info);
  tresult (*createInstance)(void* self, FIDString cid, FIDString iid, void** obj);
};
struct IPluginFactory2Fns {
  IPluginFactoryFns factory;
  tresult (*getClassInfo2)(void* self, int32 index, PClassInfo2* info);
};
struct IPluginFactory3Fns {
  IPluginFactory2Fns factory2;
  tresult (*getClassInfoUnicode)(void* self, int32 index, PClassInfoW* info);
  tresult (*setHostContext)(void* self, void* context);
};

// Buses and processing set-up.
using MediaType = int32;
using BusDirection = int32;
inline constexpr MediaType kAudio = 0;
inline constexpr MediaType kEvent = 1;
inline constexpr BusDirection kInput = 0;
inline constexpr BusDirection kOutput = 1;
inline constexpr int32 kMain = 0;
inline constexpr uint32 kDefaultActive = 1;
inline constexpr SpeakerArrangement kStereo = 3;
inline constexpr int32 kSample32 = 0;
inline constexpr int32 kSample64 = 1;
inline constexpr uint32 kInfiniteTail = 0xFFFFFFFFu;

struct BusInfo {
  MediaType mediaType;
  BusDirection direction;
  int32 channelCount;
  String128 name;
  int32 busType;
  uint32 flags;
};

struct RoutingInfo {
  MediaType mediaType;
  int32 busIndex;
  int32 channel;
};

struct ProcessSetup {
  int32 processMode;
  int32 symbolicSampleSize;
  int32 maxSamplesPerBlock;
  double sampleRate;
};

struct ProcessData;  // the process call comes with the audio path

struct IPluginBaseFns {
  FUnknownFns unknown;
  tresult (*initialize)(void* self, void* context);
  tresult (*terminate)(void* self);
};

struct IComponentFns {
  IPluginBaseFns base;
  tresult (*getControllerClassId)(void* self, char* classId);
  tresult (*setIoMode)(void* self, int32 mode);
  int32 (*getBusCount)(void* self, MediaType type, BusDirection dir);
  tresult (*getBusInfo)(void* self, MediaType type, BusDirection dir, int32 index, BusInfo* bus);
  tresult (*getRoutingInfo)(void* self, RoutingInfo* in, RoutingInfo* out);
  tresult (*activateBus)(void* self, MediaType type, BusDirection dir, int32 index, TBool state);
  tresult (*setActive)(void* self, TBool state);
  tresult (*setState)(void* self, void* stream);
  tresult (*getState)(void* self, void* stream);
};

struct IAudioProcessorFns {
  FUnknownFns unknown;
  tresult (*setBusArrangements)(void* self, SpeakerArrangement* inputs, int32 numIns, SpeakerArrangement* outputs,
                                int32 numOuts);
  tresult (*getBusArrangement)(void* self, BusDirection dir, int32 index, SpeakerArrangement* arr);
  tresult (*canProcessSampleSize)(void* self, int32 symbolicSampleSize);
  uint32 (*getLatencySamples)(void* self);
  tresult (*setupProcessing)(void* self, ProcessSetup* setup);
  tresult (*setProcessing)(void* self, TBool state);
  tresult (*process)(void* self, ProcessData* data);
  uint32 (*getTailSamples)(void* self);
};

struct IProcessContextRequirementsFns {
  FUnknownFns unknown;
  uint32 (*getProcessContextRequirements)(void* self);
};

// Parameters.
inline constexpr int32 kCanAutomate = 1;
inline constexpr int32 kIsHidden = 1 << 4;
inline constexpr int32 kRootUnitId = 0;
inline constexpr int16 kPitchBend = 129;

struct ParameterInfo {
  ParamID id;
  String128 title;
  String128 shortTitle;
  String128 units;
  int32 stepCount;
  ParamValue defaultNormalizedValue;
  int32 unitId;
  int32 flags;
};

struct IEditControllerFns {
  IPluginBaseFns base;
  tresult (*setComponentState)(void* self, void* stream);
  tresult (*setState)(void* self, void* stream);
  tresult (*getState)(void* self, void* stream);
  int32 (*getParameterCount)(void* self);
  tresult (*getParameterInfo)(void* self, int32 index, ParameterInfo* info);
  tresult (*getParamStringByValue)(void* self, ParamID id, ParamValue value, char16* string);
  tresult (*getParamValueByString)(void* self, ParamID id, char16* string, ParamValue* value);
  ParamValue (*normalizedParamToPlain)(void* self, ParamID id, ParamValue value);
  ParamValue (*plainParamToNormalized)(void* self, ParamID id, ParamValue value);
  ParamValue (*getParamNormalized)(void* self, ParamID id);
  tresult (*setParamNormalized)(void* self, ParamID id, ParamValue value);
  tresult (*setComponentHandler)(void* self, void* handler);
  void* (*createView)(void* self, FIDString name);
};

struct IMidiMappingFns {
  FUnknownFns unknown;
  tresult (*getMidiControllerAssignment)(void* self, int32 busIndex, int16 channel, int16 controller, ParamID* id);
};

// The host's side.
struct IHostApplicationFns {
  FUnknownFns unknown;
  tresult (*getName)(void* self, char16* name);
  tresult (*createInstance)(void* self, char* cid, char* iid, void** obj);
};

struct IComponentHandlerFns {
  FUnknownFns unknown;
  tresult (*beginEdit)(void* self, ParamID id);
  tresult (*performEdit)(void* self, ParamID id, ParamValue value);
  tresult (*endEdit)(void* self, ParamID id);
  tresult (*restartComponent)(void* self, int32 flags);
};

struct IComponentHandler2Fns {
  FUnknownFns unknown;
  tresult (*setDirty)(void* self, TBool state);
  tresult (*requestOpenEditor)(void* self, FIDString name);
  tresult (*startGroupEdit)(void* self);
  tresult (*finishGroupEdit)(void* self);
};

// The module's entry points.
using GetFactoryProc = void* (*)();
using ModuleEntryProc = bool (*)(void*);
using ModuleExitProc = bool (*)();

}  // namespace orvane::vst3
