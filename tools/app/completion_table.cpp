// SPDX-License-Identifier: MIT
#include "completion_table.h"

#include <cstdio>
#include <vector>

namespace korvex::tool {
namespace {

// Walks the CLI11 definitions and writes them as text lines: first the commands, then the global
// options, then each command's own options. Options_Write emits one line per named option and asks
// Option_Kind for its kind, which in turn uses Choices. Shown is the filter for both commands and
// options: an empty group name, CLI11's mark for hidden, keeps an entry out.
bool Shown(const std::string& group) { return !group.empty(); }

// CLI11 appends a member check's set to the type name: "TEXT:{csv,bin}".
std::vector<std::string> Choices(const std::string& type_name) {
    const auto open = type_name.find('{');
    const auto close = type_name.find('}', open);
    if (open == std::string::npos || close == std::string::npos) return {};
    std::vector<std::string> choices;
    std::string word;
    // "{csv, bin}" gives csv and bin: blanks are dropped, and the last word is pushed after the
    // loop because no comma follows it.
    for (const char c : type_name.substr(open + 1, close - open - 1)) {
        if (c == ',') {
            if (!word.empty()) choices.push_back(word);
            word.clear();
        } else if (c != ' ') {
            word += c;
        }
    }
    if (!word.empty()) choices.push_back(word);
    return choices;
}

// The order of the tests sets the precedence: a --unit option with a fixed set of values is
// reported as choices, not as units.
std::string Option_Kind(const CLI::Option& option) {
    if (option.get_expected_max() == 0) return "flag";
    const std::vector<std::string> choices = Choices(option.get_type_name());
    if (!choices.empty()) {
        std::string kind = "choices";
        for (const auto& choice : choices) kind += " " + choice;
        return kind;
    }
    const std::vector<std::string>& long_names = option.get_lnames();
    for (const auto& name : long_names) {
        if (name == "unit") return "units";
    }
    // Cuts the type name at its first colon, so "FILE:X" counts as FILE; without a colon, find
    // gives npos and the whole name is kept.
    const std::string type = option.get_type_name().substr(0, option.get_type_name().find(':'));
    if (type == "FILE" || type == "PATH") return "file";
    return "value";
}

void Options_Write(const CLI::App& scope, const std::string& scope_name, std::string* table) {
    const auto shown = [](const CLI::Option* option) { return Shown(option->get_group()); };
    for (const CLI::Option* option : scope.get_options(shown)) {
        std::string names;
        for (const auto& name : option->get_snames()) names += (names.empty() ? "-" : ",-") + name;
        for (const auto& name : option->get_lnames()) {
            names += (names.empty() ? "--" : ",--") + name;
        }
        if (names.empty()) continue;  // a positional argument
        table->append("option ").append(scope_name).append(" ").append(names);
        table->append(" ").append(Option_Kind(*option)).append("\n");
    }
}

}  // namespace

std::string Completion_Table(const CLI::App& app) {
    const auto shown = [](const CLI::App* command) { return Shown(command->get_group()); };
    const std::vector<const CLI::App*> commands = app.get_subcommands(shown);
    std::string table;
    for (const CLI::App* command : commands) {
        table.append("command ").append(command->get_name()).append(" ");
        table.append(command->get_description()).append("\n");
    }
    Options_Write(app, "-", &table);
    for (const CLI::App* command : commands) Options_Write(*command, command->get_name(), &table);
    return table;
}

// The callback keeps a reference to app, so app must still exist when the line is parsed;
// CLI::Success leaves the parse as an exception. The empty group also keeps this flag out of its
// own table.
void Completion_Table_Flag_Add(CLI::App& app) {
    app.add_flag_callback(
           "--completion-table",
           [&app] {
               std::fputs(Completion_Table(app).c_str(), stdout);
               throw CLI::Success();
           },
           "Print the command line's commands and options for shell completion")
        ->group("");
}

}  // namespace korvex::tool
