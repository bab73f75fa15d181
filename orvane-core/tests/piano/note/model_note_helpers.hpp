#pragma once
// What the piano note tests and their threads tests share: parameters from a
// list, the three note options, and a note compared field by field.
#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>

#include "frame/params.hpp"
#include "piano/model/model.hpp"

namespace {

namespace om = orvane_core::piano::model;
using orvane_core::Params;

Params with(std::initializer_list<std::pair<const char*, double>> values) {
  Params p;
  for (const auto& [name, v] : values) EXPECT_TRUE(p.set(name, v).has_value()) << name;
  return p;
}

constexpr om::NoteOptions kDraft{24, 2, 0}, kRegular{24, 2, 1}, kFinal{160, 3, 1};

bool same(const om::NoteSpec& a, const om::NoteSpec& b) {
  return a.partials == b.partials && a.strands == b.strands && a.sources == b.sources && a.noise == b.noise &&
         a.noise_hz == b.noise_hz && a.noise_time == b.noise_time && a.residual_left == b.residual_left &&
         a.residual_right == b.residual_right && a.fade_in == b.fade_in && a.onset == b.onset &&
         a.knock_amp == b.knock_amp && a.knock_time == b.knock_time && a.bloom == b.bloom &&
         a.bloom_time == b.bloom_time && a.bloom_tau == b.bloom_tau && a.pan == b.pan && a.damper == b.damper;
}

}  // namespace
