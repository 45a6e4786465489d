// SPDX-License-Identifier: MIT
#include "platform/sim/sim_unit.h"

#include <string>

namespace korvex::sim {

SimUnit::SimUnit(std::int32_t handle_number, std::uint8_t id_byte)
    : handle(handle_number), model(id_byte) {
    const std::string path = "sim:" + std::to_string(handle_number);
    name.assign(path.begin(), path.end());
}

void SimUnit::Unplug() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        plugged = false;
    }
    gone_.notify_all();
}

bool SimUnit::Plugged() const {
    std::lock_guard<std::mutex> lock(mutex);
    return plugged;
}

bool SimUnit::Wait_Present_Until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mutex);
    return !gone_.wait_until(lock, deadline, [this] { return !plugged; });
}

}  // namespace korvex::sim
