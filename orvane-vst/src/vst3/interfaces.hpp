/*
 * Lets C++ code call, and be called through, VST3 interfaces without base classes or virtual
 * functions. A call reads the table address from the interface pointer, picks a function by its
 * position and passes the same pointer back as self. A table that extends another holds the whole
 * parent table as its first member, so code that knows just the parent can use it unchanged.
 * Moving to an unrelated interface goes through queryInterface with one of the identifiers below.
 * Interfaces passed as arguments or held in records travel as void*, so the receiver must cast to
 * the right table type. Position and size are the contract: reordering a table or record compiles
 * but breaks calls at run time, except where the assertions near the end catch it.
 */
#pragma once
// Our own declarations of the VST3 binary interface as it stands on Linux:
// every interface is a pointer to a table of plain functions taking the
// interface pointer first (the three FUnknown methods, then those of the
// interfaces it extends, then its own, in the published order); records are
// plain structs in natural alignment. Identifiers are 16 bytes in the plain
// byte order (the four 32-bit words big-endian), result codes take their
// non-Windows values.
#include <array>
#include <cstddef>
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

// Success is zero, so a result must be compared with kResultOk or kResultTrue: used as a C++
// condition, a "true" answer reads as false, and kResultFalse (1) reads as true.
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
      // The shift brings the wanted byte to the bottom and the cast drops everything above it. For
      // a = 0x22888DDB, k = 0 to 3 shifts by 24, 16, 8 and 0 and stores 22, 88, 8D, DB in out[0]
      // to out[3]; word b then starts at out[4].
      out[static_cast<std::size_t>(w * 4 + k)] = static_cast<std::uint8_t>(words[w] >> (24 - 8 * k));
    }
  }
  return out;
}

// Compare identifiers over all 16 bytes, as memcmp does, not as C strings: this one begins with
// eight zero bytes, so a string comparison would stop at once.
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
inline constexpr Uid IEventList_iid = uid(0x3A2C4214, 0x346349FE, 0xB2C4F397, 0xB9695A44);
inline constexpr Uid IParameterChanges_iid = uid(0xA4779663, 0x0BB64A56, 0xB44384A8, 0x466FEB9D);
inline constexpr Uid IParamValueQueue_iid = uid(0x01263A18, 0xED074F6F, 0x98C9D356, 0x4686F9BA);
inline constexpr Uid IPlugFrame_iid = uid(0x367FAF01, 0xAFA94693, 0x8D4DA2A0, 0xED0882A3);
inline constexpr Uid IRunLoop_iid = uid(0x18C35366, 0x97764F1A, 0x9C5B8385, 0x7A871389);
inline constexpr Uid IEventHandler_iid = uid(0x561E65C9, 0x13A0496F, 0x813A2C35, 0x654D7983);
inline constexpr Uid ITimerHandler_iid = uid(0x10BDD94F, 0x41424774, 0x821FAD8F, 0xECA72CA9);

// Every interface pointer points at the address of its function table.
template <class Fns>
struct Interface {
  // Has to sit at offset 0, since callers read the table address from the first bytes of the
  // interface. An object offering several unrelated interfaces needs one such pointer for each,
  // and a function's self is then the address of the one it was called through, not necessarily
  // the start of the object.
  const Fns* fns;
};

struct FUnknownFns {
  // A successful query hands out a counted reference in obj, which the caller must give back with
  // release.
  tresult (*queryInterface)(void* self, const char* iid, void** obj);
  uint32 (*addRef)(void* self);
  uint32 (*release)(void* self);
};

// Factory records.
inline constexpr int32 kManyInstances = 0x7FFFFFFF;
// A single bit (1 << 4) of PFactoryInfo::flags, to be combined with other flags by OR.
inline constexpr int32 kUnicode = 16;

// Texts are stored in place, so each must fit its array with the terminating zero: at most 63
// bytes for the vendor, for example.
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

// Begins with the same four members as PClassInfo, in the same places. Those take 16 + 4 + 32 + 64
// = 116 bytes, the flags reach 120, and the remaining texts end at 440, with no padding.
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

// The category and subCategories texts stay 8-bit here; the other four texts have 16-bit units, so
// their 64 entries take 128 bytes each.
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
  // Both identifiers are raw 16-byte values in spite of the string type. They may contain zero
  // bytes and have no terminator, so they must not be measured or copied as strings.
  tresult (*createInstance)(void* self, FIDString cid, FIDString iid, void** obj);
};
struct IPluginFactory2Fns {
  IPluginFactoryFns factory;
  tresult (*getClassInfo2)(void* self, int32 index, PClassInfo2* info);
};
// Since each factory table starts with the one before it, a single table of this type can answer
// for all three factory identifiers. The inherited functions fill slots 0 to 7, so
// getClassInfoUnicode is slot 8.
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
// One bit stands for each speaker: left (1) and right (2) make 3, and the number of set bits is
// the channel count.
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

// Three 32-bit members end at byte 12, so four bytes of padding bring sampleRate to 16 and the
// record to 24 bytes. maxSamplesPerBlock is the upper limit for ProcessData::numSamples, which
// makes this the point at which to size buffers.
struct ProcessSetup {
  int32 processMode;
  int32 symbolicSampleSize;
  int32 maxSamplesPerBlock;
  double sampleRate;
};

// The process call: the host's buffers, its events and its parameter changes.
using Sample32 = float;
using Sample64 = double;

struct AudioBusBuffers {
  int32 numChannels;
  uint64 silenceFlags;
  // Nothing in this record tells which pointer is valid; ProcessData::symbolicSampleSize does.
  // Either way the first index is the channel and the second the sample.
  union {
    Sample32** channelBuffers32;
    Sample64** channelBuffers64;
  };
};

inline constexpr std::uint16_t kNoteOnEvent = 0;
inline constexpr std::uint16_t kNoteOffEvent = 1;

struct NoteOnEvent {
  int16 channel;
  int16 pitch;
  float tuning;
  float velocity;
  int32 length;
  int32 noteId;
};

// The order differs from NoteOnEvent: velocity is at byte 4 here but at byte 8 there, where tuning
// comes first. Reading the wrong union member would therefore take a tuning for a velocity.
struct NoteOffEvent {
  int16 channel;
  int16 pitch;
  float velocity;
  int32 noteId;
  float tuning;
};

// One event; the union's largest members (not read here) are 24 bytes of
// two words and a pointer.
struct Event {
  int32 busIndex;
  int32 sampleOffset;
  double ppqPosition;
  std::uint16_t flags;
  // Check this before touching the union, since it alone tells which member was written.
  std::uint16_t type;
  union {
    NoteOnEvent noteOn;
    NoteOffEvent noteOff;
    // Sets the layout as well as the size. Its 8-byte alignment moves the union from byte 20 to 24
    // and its 24 bytes bring the record to 48; without it the record would be 40 bytes, and a
    // getEvent that writes a full event would run past the caller's variable.
    std::array<std::uint64_t, 3> other;
  };
};

struct IEventListFns {
  FUnknownFns unknown;
  int32 (*getEventCount)(void* self);
  tresult (*getEvent)(void* self, int32 index, Event* e);
  tresult (*addEvent)(void* self, Event* e);
};

// Holds one parameter's changes within a block: sample offsets count from the block's start and
// values are normalized, 0 to 1.
struct IParamValueQueueFns {
  FUnknownFns unknown;
  ParamID (*getParameterId)(void* self);
  int32 (*getPointCount)(void* self);
  tresult (*getPoint)(void* self, int32 index, int32* sampleOffset, ParamValue* value);
  tresult (*addPoint)(void* self, int32 sampleOffset, ParamValue value, int32* index);
};

struct IParameterChangesFns {
  FUnknownFns unknown;
  int32 (*getParameterCount)(void* self);
  // Returns an IParamValueQueue interface, for an index below getParameterCount.
  void* (*getParameterData)(void* self, int32 index);
  void* (*addParameterData)(void* self, const ParamID* id, int32* index);
};

// Five 32-bit counts end at byte 20 and padding brings the first pointer to 24; seven pointers
// then make 80 bytes. The event, parameter-change and context pointers may be null, and a host may
// call with numSamples 0 just to deliver parameter changes, so check before use.
struct ProcessData {
  int32 processMode;
  int32 symbolicSampleSize;
  int32 numSamples;
  int32 numInputs;
  int32 numOutputs;
  AudioBusBuffers* inputs;
  AudioBusBuffers* outputs;
  void* inputParameterChanges;   // IParameterChanges
  void* outputParameterChanges;  // IParameterChanges
  void* inputEvents;             // IEventList
  void* outputEvents;            // IEventList
  void* processContext;
};

struct IPluginBaseFns {
  FUnknownFns unknown;
  tresult (*initialize)(void* self, void* context);
  tresult (*terminate)(void* self);
};

struct IComponentFns {
  IPluginBaseFns base;
  // Writes 16 raw bytes to classId, with no terminator.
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

// Extends FUnknown and not IComponent, so a host gets it from the component by queryInterface. The
// usual order is setupProcessing while inactive, then IComponent's setActive, then setProcessing,
// then process for each block.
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
// Lies past the MIDI controller numbers, which end at 127, so that pitch bend can be asked for
// through getMidiControllerAssignment like a controller.
inline constexpr int16 kPitchBend = 129;

struct ParameterInfo {
  ParamID id;
  String128 title;
  String128 shortTitle;
  String128 units;
  // Counts steps, not states: 0 is continuous, 1 is a switch with two states, and n gives n + 1
  // states.
  int32 stepCount;
  ParamValue defaultNormalizedValue;
  int32 unitId;
  int32 flags;
};

struct IEditControllerFns {
  IPluginBaseFns base;
  // Receives the component's saved state so that the controller can match it; setState and
  // getState below carry the controller's own data instead.
  tresult (*setComponentState)(void* self, void* stream);
  tresult (*setState)(void* self, void* stream);
  tresult (*getState)(void* self, void* stream);
  int32 (*getParameterCount)(void* self);
  tresult (*getParameterInfo)(void* self, int32 index, ParameterInfo* info);
  // The caller provides a String128, so the text must fit 128 units with its terminator.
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

// An edit made in the editor is reported as beginEdit, any number of performEdit calls with
// normalized values, then endEdit, all with the same id.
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

// The host's stream of the component's state.
inline constexpr int32 kIBSeekSet = 0;
inline constexpr int32 kIBSeekCur = 1;
inline constexpr int32 kIBSeekEnd = 2;

struct IBStreamFns {
  FUnknownFns unknown;
  // May deliver fewer bytes than asked for, so go by numBytesRead and read on until the data is
  // complete or nothing more comes.
  tresult (*read)(void* self, void* buffer, int32 numBytes, int32* numBytesRead);
  tresult (*write)(void* self, void* buffer, int32 numBytes, int32* numBytesWritten);
  tresult (*seek)(void* self, int64 pos, int32 mode, int64* result);
  tresult (*tell)(void* self, int64* pos);
};

// The editor: the view the host embeds, the host's frame around it, and on
// Linux the host's run loop that feeds the view its timers and file events.
inline constexpr const char* kPlatformTypeX11EmbedWindowID = "X11EmbedWindowID";

// Holds edges, not a size: left 10 and right 810 mean a width of 800.
struct ViewRect {
  int32 left;
  int32 top;
  int32 right;
  int32 bottom;
};

struct IPlugViewFns {
  FUnknownFns unknown;
  tresult (*isPlatformTypeSupported)(void* self, FIDString type);
  // For the X11 type, parent is a window id carried in the pointer's bits, not an address to read
  // through.
  tresult (*attached)(void* self, void* parent, FIDString type);
  tresult (*removed)(void* self);
  tresult (*onWheel)(void* self, float distance);
  tresult (*onKeyDown)(void* self, char16 key, int16 keyCode, int16 modifiers);
  tresult (*onKeyUp)(void* self, char16 key, int16 keyCode, int16 modifiers);
  tresult (*getSize)(void* self, ViewRect* size);
  tresult (*onSize)(void* self, ViewRect* newSize);
  tresult (*onFocus)(void* self, TBool state);
  tresult (*setFrame)(void* self, void* frame);
  tresult (*canResize)(void* self);
  // Adjusts the proposed rectangle in place to a size that the view accepts.
  tresult (*checkSizeConstraint)(void* self, ViewRect* rect);
};

struct IPlugFrameFns {
  FUnknownFns unknown;
  // Lets the view ask for a new size; the host answers by calling the view's onSize.
  tresult (*resizeView)(void* self, void* view, ViewRect* newSize);
};

using FileDescriptor = int;
using TimerInterval = uint64;

struct IEventHandlerFns {
  FUnknownFns unknown;
  void (*onFDIsSet)(void* self, FileDescriptor fd);
};

struct ITimerHandlerFns {
  FUnknownFns unknown;
  void (*onTimer)(void* self);
};

// Obtained from the host's frame by queryInterface. The handlers are the plug-in's own objects,
// called back by the host, so each must be unregistered, with the same pointer, before it is
// freed.
struct IRunLoopFns {
  FUnknownFns unknown;
  tresult (*registerEventHandler)(void* self, void* handler, FileDescriptor fd);
  tresult (*unregisterEventHandler)(void* self, void* handler);
  tresult (*registerTimer)(void* self, void* handler, TimerInterval milliseconds);
  tresult (*unregisterTimer)(void* self, void* handler);
};

// The records' sizes on x86-64 Linux, as hosts lay them out.
static_assert(sizeof(Event) == 48 && offsetof(Event, type) == 18 && offsetof(Event, noteOn) == 24);
static_assert(sizeof(AudioBusBuffers) == 24 && offsetof(AudioBusBuffers, channelBuffers32) == 16);
static_assert(sizeof(ProcessData) == 80 && offsetof(ProcessData, inputs) == 24);
static_assert(sizeof(ProcessSetup) == 24 && sizeof(ParameterInfo) == 792);
static_assert(sizeof(PClassInfo2) == 440 && sizeof(PClassInfoW) == 696);

// The module's entry points.
using GetFactoryProc = void* (*)();
using ModuleEntryProc = bool (*)(void*);
using ModuleExitProc = bool (*)();

}  // namespace orvane::vst3
