/*
 * Lets GoogleTest show OSC values as readable text: it finds PrintTo by argument-dependent lookup,
 * so the overloads must stay in the types' own namespace, and the one for messages prints its
 * arguments through the other.
 */
#pragma once
// Arguments and messages as GoogleTest prints them in a failure.
#include <ostream>

#include "osc/wire.hpp"

namespace orvane::osc {

inline void PrintTo(const Arg& a, std::ostream* os) {
  switch (a.kind) {
    case Arg::Kind::Int:
      *os << "Int " << a.i;
      break;
    case Arg::Kind::Float:
      *os << "Float " << a.f;
      break;
    case Arg::Kind::Str:
      *os << "Str \"" << a.s << '"';
      break;
    case Arg::Kind::Other:
      *os << "Other";
      break;
  }
}

inline void PrintTo(const Message& m, std::ostream* os) {
  *os << m.address;
  if (m.time) *os << " @" << *m.time;
  for (const Arg& a : m.args) {
    *os << ", ";
    PrintTo(a, os);
  }
}

}  // namespace orvane::osc
