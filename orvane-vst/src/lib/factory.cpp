/*
 * Makes the factory object through which a host finds and creates the one plug-in class.
 * new_factory fills three slots with function tables, each extending the one before, and Frame's
 * query later picks a slot by interface identifier. The class calls describe the same class in
 * three record layouts, and create_instance passes a matching request on to make_plugin. Most
 * answers are constants, so those functions ignore their self pointer.
 */
#include "factory.hpp"

#include <array>
#include <cstring>
#include <new>

#include "frame.hpp"
#include "plugin.hpp"
#include "text16.hpp"

namespace orvane::vst {
namespace {

using namespace vst3;

constexpr const char* category = "Audio Module Class";
constexpr const char* name = "Cantiva";
constexpr const char* sub_categories = "Instrument";
constexpr const char* vendor = "Tarvo Works";
constexpr const char* version = "1.0.0";
constexpr const char* sdk_version = "VST 3.8.0";
#ifndef ORVANE_VST_URL
#define ORVANE_VST_URL ""
#endif
#ifndef ORVANE_VST_EMAIL
#define ORVANE_VST_EMAIL ""
#endif

// FUnknown and IPluginFactory share slot 0, since that table begins with the FUnknown functions;
// asking for IPluginFactory3 yields the address of slots[2].
struct Factory : Frame<Factory, 3> {
  static constexpr std::array<std::pair<Uid, std::size_t>, 4> answers{{
      {FUnknown_iid, 0},
      {IPluginFactory_iid, 0},
      {IPluginFactory2_iid, 1},
      {IPluginFactory3_iid, 2},
  }};
};

template <class Info>
void fill_common(Info* info) {
  std::memcpy(info->cid, class_id.data(), 16);
  info->cardinality = kManyInstances;
  fill8(info->category, sizeof info->category, category);
}

tresult get_factory_info(void*, PFactoryInfo* info) {
  if (info == nullptr) {
    return kInvalidArgument;
  }
  fill8(info->vendor, sizeof info->vendor, vendor);
  fill8(info->url, sizeof info->url, ORVANE_VST_URL);
  fill8(info->email, sizeof info->email, ORVANE_VST_EMAIL);
  info->flags = kUnicode;
  return kResultOk;
}

int32 count_classes(void*) { return 1; }

tresult get_class_info(void*, int32 index, PClassInfo* info) {
  if (index != 0 || info == nullptr) {
    return kInvalidArgument;
  }
  fill_common(info);
  fill8(info->name, sizeof info->name, name);
  return kResultOk;
}

tresult get_class_info2(void*, int32 index, PClassInfo2* info) {
  if (index != 0 || info == nullptr) {
    return kInvalidArgument;
  }
  fill_common(info);
  fill8(info->name, sizeof info->name, name);
  info->classFlags = 0;
  fill8(info->subCategories, sizeof info->subCategories, sub_categories);
  fill8(info->vendor, sizeof info->vendor, vendor);
  fill8(info->version, sizeof info->version, version);
  fill8(info->sdkVersion, sizeof info->sdkVersion, sdk_version);
  return kResultOk;
}

tresult get_class_info_unicode(void*, int32 index, PClassInfoW* info) {
  if (index != 0 || info == nullptr) {
    return kInvalidArgument;
  }
  fill_common(info);
  // The wide fields are measured in 16-bit units, not bytes: sizeof would give twice that.
  fill16(info->name, std::size(info->name), name);
  info->classFlags = 0;
  fill8(info->subCategories, sizeof info->subCategories, sub_categories);
  fill16(info->vendor, std::size(info->vendor), vendor);
  fill16(info->version, std::size(info->version), version);
  fill16(info->sdkVersion, std::size(info->sdkVersion), sdk_version);
  return kResultOk;
}

tresult set_host_context(void*, void*) { return kResultOk; }

tresult create_instance(void*, FIDString cid, FIDString iid, void** obj) {
  // The class ID is 16 raw bytes, not a text with an end mark, so it is compared with memcmp, and
  // the null checks must come first.
  if (cid == nullptr || iid == nullptr || obj == nullptr || std::memcmp(cid, class_id.data(), 16) != 0) {
    return kInvalidArgument;
  }
  return make_plugin(iid, obj);
}

// K must be the slot the table is stored in: the reference-count functions step back K pointers
// from self, so a table put in another slot would compute a wrong object address.
template <std::size_t K>
constexpr IPluginFactoryFns factory_fns{unknown_at<Factory, K>, &get_factory_info, &count_classes, &get_class_info,
                                        &create_instance};
template <std::size_t K>
constexpr IPluginFactory2Fns factory2_fns{factory_fns<K>, &get_class_info2};
constexpr IPluginFactory3Fns factory3_fns{factory2_fns<2>, &get_class_info_unicode, &set_host_context};

}  // namespace

void* new_factory() {
  auto* f = new (std::nothrow) Factory;
  if (f == nullptr) {
    return nullptr;
  }
  f->slots[0] = &factory_fns<0>;
  f->slots[1] = &factory2_fns<1>;
  f->slots[2] = &factory3_fns;
  return f->slot(0);
}

}  // namespace orvane::vst
