/*
 * Turns finished render facts into JSON text and leaves writing it to the caller. The render
 * report is built as a tree whose insertion order becomes the member order, while the load report
 * is appended piece by piece to one string, so its punctuation and key order rest on the literals
 * alone.
 */
#include "console/render_report.hpp"

#include <nlohmann/json.hpp>

#include "console/json_text.hpp"

namespace orvane::console {

std::string report_text(const Report& r) {
  using Json = nlohmann::ordered_json;
  Json j = Json::object();
  j["input"] = r.input;
  j["output"] = r.output;
  j["preset"] = r.preset;
  j["quality"] = r.quality;
  j["sample_rate"] = r.sample_rate;
  Json params = Json::array();
  // Each parameter becomes a two-element array, which keeps the vector's order and any repeated
  // name.
  for (const auto& [name, value] : r.params) params.push_back(Json::array({name, value}));
  j["params"] = std::move(params);
  Json stats = Json::object();
  stats["notes"] = r.notes;
  stats["oscillators"] = r.oscillators;
  stats["duration_seconds"] = r.duration_seconds;
  stats["peak_dbfs"] = r.peak_dbfs;
  j["stats"] = std::move(stats);
  j["render_seconds"] = r.render_seconds;
  j["realtime_factor"] = r.realtime_factor;
  // Both branches are wrapped in Json because a double and nullptr share no common type.
  j["normalized_gain_db"] = r.normalized_gain_db ? Json(*r.normalized_gain_db) : Json(nullptr);
  if (r.vary) {
    Json vary = Json::object();
    vary["strength"] = r.vary->strength;
    vary["seed"] = r.vary->seed;
    vary["trim_db"] = r.vary->trim_db;
    j["vary"] = std::move(vary);
  }
  j["warnings"] = r.warnings;
  return json_pretty(j);
}

std::string load_report_text(std::span<const orvane_core::mix::BlockCost> blocks, double rate) {
  // Written out by hand: a long render has hundreds of thousands of blocks.
  std::string out = "{\"block_seconds\":" + json_number(1024.0 / rate) + ",\"blocks\":[";
  bool first = true;
  for (const auto& b : blocks) {
    // The comma goes before every block but the first, so no blocks gives a valid empty array.
    if (!first) out += ',';
    first = false;
    out += "{\"load\":";
    out += json_number(static_cast<double>(b.load));
    out += ",\"note_ons\":";
    out += std::to_string(b.note_ons);
    out += ",\"voices\":";
    out += std::to_string(b.voices);
    out += '}';
  }
  out += "]}";
  return out;
}

}  // namespace orvane::console
