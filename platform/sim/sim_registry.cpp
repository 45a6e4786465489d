// SPDX-License-Identifier: MIT
#include "platform/sim/sim_registry.h"

#include <new>

namespace korvex::sim {

Registry& Registry::Get() {
    // Built in static storage and never destroyed (see the header).
    alignas(Registry) static unsigned char storage[sizeof(Registry)];
    static Registry* const registry = new (storage) Registry();
    return *registry;
}

Registry::Registry() {
    Defaults_Add();
    Lines_Renew();
}

void Registry::Lines_Renew() {
    for (auto& line : lines_) line = std::make_shared<SharedLine>();
}

std::shared_ptr<SharedLine> Registry::Line(std::int32_t number) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (number < 1 || number > LINES) return nullptr;
    return lines_[static_cast<std::size_t>(number - 1)];
}

void Registry::Defaults_Add() {
    for (std::uint8_t id = 0; id < 2; ++id)
        units_.push_back(std::make_shared<SimUnit>(static_cast<std::int32_t>(units_.size()), id));
}

void Registry::Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& unit : units_) unit->Unplug();
    units_.clear();
    Defaults_Add();
    Lines_Renew();
    bus_.Defaults_Set();
}

void Registry::Remove_All() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& unit : units_) unit->Unplug();
    units_.clear();
    Lines_Renew();
}

std::int32_t Registry::Add(std::uint8_t id_byte) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto handle = static_cast<std::int32_t>(units_.size());
    units_.push_back(std::make_shared<SimUnit>(handle, id_byte));
    return handle;
}

std::shared_ptr<SimUnit> Registry::Find(std::int32_t handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (handle < 0 || static_cast<std::size_t>(handle) >= units_.size()) return nullptr;
    return units_[static_cast<std::size_t>(handle)];
}

std::vector<std::shared_ptr<SimUnit>> Registry::Plugged() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::shared_ptr<SimUnit>> plugged;
    plugged.reserve(units_.size());
    for (const auto& unit : units_)
        if (unit->Plugged()) plugged.push_back(unit);
    return plugged;
}

}  // namespace korvex::sim
