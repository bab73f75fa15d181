/*
 * Loads a plug-in module and calls its objects through plain function tables, passing each
 * object's pointer explicitly as the first argument. Module holds the library open between its
 * entry and exit calls, and Instance takes a component and three more interfaces from a factory
 * that Module hands out, so a Module must outlive its Instances. The two host objects go the other
 * way: static functions placed in tables, which find their record again from the pointer the
 * plug-in passes. Their reference counts can be read but never free anything, so whoever creates
 * them owns them.
 */
#pragma once
// The test host: loads the built bundle's .so the way a host does and calls
// it through our declarations; plus the host's own objects.
#include <dlfcn.h>

#include <atomic>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "vst3/interfaces.hpp"

namespace orvane::vst::test {

using namespace vst3;

// Views the id as the raw bytes that the interface calls take; it points into `u`, so `u` must
// outlive the call.
inline const char* id(const Uid& u) { return reinterpret_cast<const char*>(u.data()); }

template <class Fns>
const Fns& fns(void* object) {
  // An interface pointer leads to a pointer to its function table, hence the two steps. Nothing
  // checks that Fns fits the object. Reading any interface as FUnknownFns works because every
  // table begins with those three functions.
  return **static_cast<const Fns**>(object);
}
inline uint32 release(void* object) { return fns<FUnknownFns>(object).release(object); }
inline uint32 add_ref(void* object) { return fns<FUnknownFns>(object).addRef(object); }
// On success the caller owns one more reference in `out` and must release it.
inline tresult query(void* object, const Uid& iid, void** out) {
  return fns<FUnknownFns>(object).queryInterface(object, id(iid), out);
}

class Module {
 public:
  // RTLD_NOW resolves the symbols at once, so a missing one fails here and not in the middle of a
  // call; RTLD_LOCAL keeps the module's symbols out of later lookups by other libraries.
  explicit Module(const char* path = ORVANE_VST_MODULE) : handle_(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {
    if (handle_ == nullptr) {
      throw std::runtime_error(dlerror());
    }
    // As a Linux host does: the module's entry after loading, its exit before letting it go.
    const auto enter = entry<ModuleEntryProc>("ModuleEntry");
    // The library is closed by hand because a destructor does not run for an object whose
    // constructor throws.
    if (enter == nullptr || !enter(handle_)) {
      dlclose(handle_);
      throw std::runtime_error("ModuleEntry failed");
    }
  }
  ~Module() {
    // A missing ModuleExit is passed over, whereas a missing ModuleEntry is an error.
    if (const auto leave = entry<ModuleExitProc>("ModuleExit")) leave();
    dlclose(handle_);
  }
  // A copy would call ModuleExit and dlclose a second time on the same handle.
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  template <class Fn>
  Fn entry(const char* name) const {
    // Null when the module exports no such name; the cast does not check that Fn matches the
    // exported function.
    return reinterpret_cast<Fn>(dlsym(handle_, name));
  }
  // A new factory (one reference, the caller's).
  void* factory() const { return entry<GetFactoryProc>("GetPluginFactory")(); }

 private:
  void* handle_;
};

// A plug-in object made through a fresh factory, as a host makes one: its
// IComponent and its IEditController, IAudioProcessor and IMidiMapping.
struct Instance {
  // Four references, each owned here and released separately, even if they lead to the same
  // object.
  void* component = nullptr;
  void* processor = nullptr;
  void* controller = nullptr;
  void* mapping = nullptr;

  explicit Instance(const Module& module) {
    void* factory = module.factory();
    const auto& f = fns<IPluginFactoryFns>(factory);
    if (f.createInstance(factory, id(class_uid()), id(IComponent_iid), &component) != kResultOk) {
      throw std::runtime_error("createInstance failed");
    }
    // The component holds its own reference, so the factory is no longer needed.
    release(factory);
    query(component, IAudioProcessor_iid, &processor);
    query(component, IEditController_iid, &controller);
    query(component, IMidiMapping_iid, &mapping);
  }
  ~Instance() {
    // Goes in reverse order of acquiring, the component last; interfaces that were not obtained
    // are skipped.
    for (void* p : {mapping, controller, processor, component}) {
      if (p != nullptr) {
        release(p);
      }
    }
  }
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  // Each table goes with its own pointer: c() with component, a() with processor, e() with
  // controller, m() with mapping. Passing another one would give the function the wrong object.
  const IComponentFns& c() const { return fns<IComponentFns>(component); }
  const IAudioProcessorFns& a() const { return fns<IAudioProcessorFns>(processor); }
  const IEditControllerFns& e() const { return fns<IEditControllerFns>(controller); }
  const IMidiMappingFns& m() const { return fns<IMidiMappingFns>(mapping); }

  // Must equal the id under which the factory offers the class, or createInstance fails.
  static Uid class_uid() { return uid(0x4599A0D9, 0x9D684FD6, 0x8D512813, 0xDE558CC3); }
};

// The host's IHostApplication, with a name of its choosing.
struct HostApplication {
  // Must stay the first field: the record's address is handed out as the interface pointer, and
  // self() casts it straight back.
  const IHostApplicationFns* table;
  std::u16string name;
  bool answers_name = true;
  std::atomic<int> count{1};

  static HostApplication* self(void* p) { return static_cast<HostApplication*>(p); }
  static tresult qi(void* p, const char* iid, void** obj) {
    // Ids are compared as 16 raw bytes; they are not strings and may contain zeros.
    if (std::memcmp(iid, id(IHostApplication_iid), 16) == 0 || std::memcmp(iid, id(FUnknown_iid), 16) == 0) {
      ++self(p)->count;
      *obj = p;
      return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
  }
  static uint32 add(void* p) { return static_cast<uint32>(++self(p)->count); }
  static uint32 drop(void* p) { return static_cast<uint32>(--self(p)->count); }
  static tresult get_name(void* p, char16* out) {
    if (!self(p)->answers_name) {
      return kResultFalse;
    }
    // Clears all 128 characters first, so a name of 4 characters is followed by 124 zeros. The
    // size comes from String128 because `out` is only a pointer here.
    std::memset(out, 0, sizeof(String128));
    std::memcpy(out, self(p)->name.data(), std::min<std::size_t>(self(p)->name.size(), 128) * sizeof(char16));
    return kResultOk;
  }
  static tresult create(void*, char*, char*, void**) { return kNotImplemented; }
  static constexpr IHostApplicationFns fns_table{{&qi, &add, &drop}, &get_name, &create};

  explicit HostApplication(std::u16string n) : table(&fns_table), name(std::move(n)) {}
};

// The host's component handler, recording every call in order.
struct ComponentHandler {
  // Two interfaces in one record, each with its own table pointer. A pointer to the first is the
  // record's address, while one to the second lies further in, so the functions must know which
  // one they were given.
  const IComponentHandlerFns* table;
  const IComponentHandler2Fns* table2;
  bool offers_second = true;
  std::atomic<int> count{1};
  std::vector<std::string> calls;

  static ComponentHandler* from1(void* p) { return reinterpret_cast<ComponentHandler*>(p); }
  static ComponentHandler* from2(void* p) {
    // Steps back from the table2 field to the start of the record; with from1 the record would be
    // read from the wrong place.
    return reinterpret_cast<ComponentHandler*>(static_cast<char*>(p) - offsetof(ComponentHandler, table2));
  }
  template <int Slot>
  static ComponentHandler* from(void* p) {
    // Slot is fixed in each table, so one body serves both interfaces, with a shared count.
    return Slot == 1 ? from1(p) : from2(p);
  }
  template <int Slot>
  static tresult qi(void* p, const char* iid, void** obj) {
    ComponentHandler* h = from<Slot>(p);
    // FUnknown is answered with the first table from either interface, so comparing FUnknown
    // pointers shows that both are one object.
    if (std::memcmp(iid, id(IComponentHandler_iid), 16) == 0 || std::memcmp(iid, id(FUnknown_iid), 16) == 0) {
      ++h->count;
      *obj = &h->table;
      return kResultOk;
    }
    // Clearing offers_second makes this a host without the second interface.
    if (h->offers_second && std::memcmp(iid, id(IComponentHandler2_iid), 16) == 0) {
      ++h->count;
      *obj = &h->table2;
      return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
  }
  template <int Slot>
  static uint32 add(void* p) {
    return static_cast<uint32>(++from<Slot>(p)->count);
  }
  template <int Slot>
  static uint32 drop(void* p) {
    return static_cast<uint32>(--from<Slot>(p)->count);
  }
  static tresult begin(void* p, ParamID i) { return note(p, "begin " + std::to_string(i)); }
  static tresult perform(void* p, ParamID i, ParamValue v) {
    // std::to_string prints six decimals, so parameter 7 set to 0.5 is recorded as "perform 7
    // 0.500000".
    return note(p, "perform " + std::to_string(i) + " " + std::to_string(v));
  }
  static tresult end(void* p, ParamID i) { return note(p, "end " + std::to_string(i)); }
  static tresult restart(void* p, int32 f) { return note(p, "restart " + std::to_string(f)); }
  static tresult note(void* p, std::string s) {
    // Uses from1, so only functions of the first table may call it; dirty, in the second, finds
    // the record itself.
    from1(p)->calls.push_back(std::move(s));
    return kResultOk;
  }
  static tresult dirty(void* p, TBool s) {
    from2(p)->calls.push_back("dirty " + std::to_string(s));
    return kResultOk;
  }
  // This and group answer success but add nothing to `calls`.
  static tresult open(void*, FIDString) { return kResultOk; }
  static tresult group(void*) { return kResultOk; }
  static constexpr IComponentHandlerFns fns1{{&qi<1>, &add<1>, &drop<1>}, &begin, &perform, &end, &restart};
  static constexpr IComponentHandler2Fns fns2{{&qi<2>, &add<2>, &drop<2>}, &dirty, &open, &group, &group};

  ComponentHandler() : table(&fns1), table2(&fns2) {}
  void* pointer() { return &table; }
};

}  // namespace orvane::vst::test
