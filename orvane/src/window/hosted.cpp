#include "window/hosted.hpp"

#include <variant>
#include <vector>

#include "base/numtext.hpp"
#include "plugin/state_text.hpp"
#include "window/start.hpp"

namespace orvane::window {

namespace {

// The render-ahead the hosted app asks for: the host sets its own pace, so
// this is only how far ahead live inputs stamp their events.
constexpr double kHostedDelay = 0.01;

}  // namespace

std::expected<std::pair<Hosted, player::HostRender>, std::string> Hosted::create(std::uint32_t rate,
                                                                                 std::optional<std::string_view> text,
                                                                                 const std::filesystem::path& home) {
  return create(rate, text, home, live::Platform::machine());
}

std::expected<std::pair<Hosted, player::HostRender>, std::string> Hosted::create(
    std::uint32_t rate, std::optional<std::string_view> text, const std::filesystem::path& home,
    live::Platform platform, const std::function<void(live::App&)>& before_take) {
  // 1-3. The windowed program's own options from a fixed line: the delay
  // asked and the OSC server off.
  const std::vector<std::string> line = {"--delay", orvane_core::short_number(kHostedDelay), "--osc-in", "0"};
  auto parsed = live_args_from(line, "Cantiva");
  if (auto* exit = std::get_if<cli::Exit>(&parsed)) return std::unexpected(exit->err.empty() ? exit->out : exit->err);
  live::LiveArgs args = std::move(std::get<live::LiveArgs>(parsed));
  args.host = live::HostSetting{rate};
  args.home_folder = home;
  // 4.
  auto app = live::App::create(std::move(args), std::move(platform));
  if (!app) return std::unexpected(app.error());
  // 5. The host side leaves the player once.
  if (before_take) before_take(*app);
  auto host = app->player.take_host();
  if (!host) return std::unexpected(std::string("the player has no host side"));
  // 6.
  if (text)
    if (auto refused = plugin::load_piano_text(*app, *text)) return std::unexpected(std::move(*refused));
  // 7. The shape follows the sliders layout, read after the starting text.
  const std::uint8_t shape = app->output_kind == live::kHost ? app->sliders : 3;
  auto gui = std::make_unique<Gui>(std::move(*app));
  return std::pair<Hosted, player::HostRender>{Hosted(std::move(gui), shape), std::move(*host)};
}

std::optional<std::string> Hosted::load(std::string_view text) { return plugin::load_piano_text(gui_->app, text); }

std::string Hosted::piano() const { return plugin::piano_text(gui_->app); }

std::pair<float, float> Hosted::sheet() const {
  return {1600.0f, gui_->app.output_kind == live::kHost ? 938.0f : 992.0f};
}

void Hosted::host_said(std::optional<std::string> line) { gui_->app.host_line = std::move(line); }

std::uint8_t Hosted::set_shape(std::uint8_t shape) {
  shape_ = shape == 0 ? 1 : (shape > 3 ? 3 : shape);
  return shape_;
}

}  // namespace orvane::window
