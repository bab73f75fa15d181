#include <string>

#include "live/app.hpp"

namespace orvane::live {

void App::say(std::string_view text) {
  if (!status.empty()) status += ' ';
  status += text;
}

App::~App() {
  // Workers may still use what the other fields hold (the player's queues
  // among them): every one ends before any field goes.
  auto kept = std::move(workers);
  for (auto& worker : kept)
    if (worker.thread.joinable()) worker.thread.join();
}

}  // namespace orvane::live
