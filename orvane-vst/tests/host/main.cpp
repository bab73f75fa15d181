// orvane-vst-host: a small command-line host on our own declarations, for
// looking at the built module by hand and from tests.
//   orvane-vst-host list [--module PATH]
// lists the class, the buses and the parameters as a host reads them.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "host/module.hpp"
#include "lib/text16.hpp"

namespace {

using namespace orvane::vst::test;

std::string hex_of(const char* id) {
  std::string out;
  for (int i = 0; i < 16; ++i) {
    char two[3];
    std::snprintf(two, sizeof two, "%02X", static_cast<unsigned char>(id[i]));
    out += two;
  }
  return out;
}

int list(const Module& module) {
  void* factory = module.factory();
  void* second = nullptr;
  if (query(factory, IPluginFactory2_iid, &second) != kResultOk) {
    std::fprintf(stderr, "orvane-vst-host: the factory answers no IPluginFactory2\n");
    release(factory);
    return 1;
  }
  const auto& f = fns<IPluginFactory2Fns>(second);
  PFactoryInfo fi{};
  f.factory.getFactoryInfo(second, &fi);
  std::printf("factory \"%s\", %d class(es)\n", fi.vendor, f.factory.countClasses(second));
  PClassInfo2 info{};
  f.getClassInfo2(second, 0, &info);
  std::printf("class %s \"%s\" by \"%s\", %s, %s, version %s, %s\n", hex_of(info.cid).c_str(), info.name, info.vendor,
              info.category, info.subCategories, info.version, info.sdkVersion);
  release(second);
  release(factory);

  Instance p(module);
  p.c().base.initialize(p.component, nullptr);
  for (MediaType type : {kAudio, kEvent}) {
    for (BusDirection dir : {kInput, kOutput}) {
      for (int32 k = 0; k < p.c().getBusCount(p.component, type, dir); ++k) {
        BusInfo bus{};
        p.c().getBusInfo(p.component, type, dir, k, &bus);
        std::printf("bus %s %s \"%s\", %d channels\n", type == kAudio ? "audio" : "event",
                    dir == kInput ? "input" : "output", orvane::vst::utf8_of(bus.name, 128).c_str(), bus.channelCount);
      }
    }
  }
  for (int32 k = 0; k < p.e().getParameterCount(p.controller); ++k) {
    ParameterInfo param{};
    p.e().getParameterInfo(p.controller, k, &param);
    std::printf("parameter %u \"%s\", default %g, %d steps, %s, reads %g\n", param.id,
                orvane::vst::utf8_of(param.title, 128).c_str(), param.defaultNormalizedValue, param.stepCount,
                (param.flags & kIsHidden) != 0      ? "hidden"
                : (param.flags & kCanAutomate) != 0 ? "automatable"
                                                   : "plain",
                p.e().getParamNormalized(p.controller, param.id));
  }
  p.c().base.terminate(p.component);
  return 0;
}

int usage() {
  std::fprintf(stderr, "usage: orvane-vst-host list [--module PATH]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.empty()) return usage();
  std::string module_path = ORVANE_VST_MODULE;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--module" && i + 1 < args.size()) {
      module_path = args[++i];
    } else {
      return usage();
    }
  }
  try {
    Module module(module_path.c_str());
    if (args[0] == "list") return list(module);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "orvane-vst-host: %s\n", e.what());
    return 1;
  }
  return usage();
}
