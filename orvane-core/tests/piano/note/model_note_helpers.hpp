#pragma once
// What the piano note tests and their threads tests share: parameters from a
// list and the three note options.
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

}  // namespace
