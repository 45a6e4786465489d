// SPDX-License-Identifier: MIT
#include "config.h"

#include <toml++/toml.h>

#include <cstdlib>
#include <system_error>

namespace korvex::ranges {
namespace {

std::optional<std::filesystem::path> Variable_Path(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::filesystem::path(value);
}

}  // namespace

std::optional<std::filesystem::path> Config_File_Path() {
    if (auto path = Variable_Path("KORVEX_CONFIG")) return path;
#if defined(_WIN32)
    if (auto appdata = Variable_Path("APPDATA")) return *appdata / "korvex" / "config.toml";
#else
    if (auto xdg = Variable_Path("XDG_CONFIG_HOME")) return *xdg / "korvex" / "config.toml";
    if (auto home = Variable_Path("HOME")) return *home / ".config" / "korvex" / "config.toml";
#endif
    return std::nullopt;
}

bool Config_Unit_Table(const std::filesystem::path& config, int unit_id,
                       std::optional<std::filesystem::path>* table, std::string* error) {
    table->reset();
    std::error_code ec;
    if (!std::filesystem::exists(config, ec)) return true;
    toml::table root;
    try {
        root = toml::parse_file(config.string());
    } catch (const toml::parse_error& e) {
        *error = config.string() + ": line " + std::to_string(e.source().begin.line) + ": " +
                 std::string(e.description());
        return false;
    }
    const std::string key = std::to_string(unit_id);
    const toml::node_view entry = root["units"][key]["ranges"];
    if (!entry) return true;
    const auto* name = entry.as_string();
    if (name == nullptr) {
        *error = config.string() + ": line " + std::to_string(entry.node()->source().begin.line) +
                 ": units." + key + ".ranges must be the path of a range table, as a string";
        return false;
    }
    const std::string& text = name->get();  // UTF-8, as TOML is
    std::filesystem::path path(std::u8string(text.begin(), text.end()));
    if (path.is_relative()) path = config.parent_path() / path;
    *table = path;
    return true;
}

}  // namespace korvex::ranges
