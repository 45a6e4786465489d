// SPDX-License-Identifier: MIT
#include "parse_error.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "console.h"
#include "exit_codes.h"

namespace korvex::tool {
namespace {

// Edits (insertions, deletions, substitutions) that turn `a` into `b`.
std::size_t Edit_Distance(const std::string& a, const std::string& b) {
    // One row of the edit table is enough: when pass i starts, row[j] holds the cost of turning
    // the first i - 1 characters of `a` into the first j of `b`. It starts as j insertions from an
    // empty `a`.
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // Saved before the overwrite, since it is the diagonal of the next column. "lst"
            // against "list" ends at 1, the one insertion.
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

bool Spelt(const std::vector<std::string>& arguments, const std::string& name) {
    for (const std::string& argument : arguments) {
        // The "=" keeps --interval from matching a typed --interval-us, while --interval=5 still
        // counts.
        if (argument == name || argument.rfind(name + "=", 0) == 0) return true;
    }
    return false;
}

// CLI11 names an option by its first long name; the user may have typed
// another of its names, which the message then says instead.
std::string Spelling_Restore(std::string text, const CLI::App& app,
                             const std::vector<std::string>& arguments) {
    // Without a filter get_subcommands gives the commands that were parsed, so only options that
    // could have been typed here are searched.
    std::vector<const CLI::App*> scopes{&app};
    for (const CLI::App* command : app.get_subcommands()) scopes.push_back(command);
    for (const CLI::App* scope : scopes) {
        for (const CLI::Option* option : scope->get_options()) {
            const std::vector<std::string>& names = option->get_lnames();
            if (names.size() < 2) continue;
            const std::string shown = "--" + names.front();
            const std::size_t at = text.find(shown);
            // Leave the name alone when the message does not show it or the user did type it.
            if (at == std::string::npos || Spelt(arguments, shown)) continue;
            for (std::size_t i = 1; i < names.size(); ++i) {
                if (!Spelt(arguments, "--" + names[i])) continue;
                text.replace(at, shown.size(), "--" + names[i]);
                return text;
            }
        }
    }
    return text;
}

}  // namespace

// A word where the command should stand is named as the command it is not.
int Parse_Error_Report(CLI::App& app, const CLI::ParseError& e,
                       const std::vector<std::string>& arguments) {
    if (e.get_exit_code() == 0) return app.exit(e) == 0 ? EXIT_OK : EXIT_USAGE;  // --help
    std::vector<std::string> names;
    // An empty group is how CLI11 hides a command; hidden ones are neither listed nor suggested.
    const auto shown = [](CLI::App* command) { return !command->get_group().empty(); };
    for (const CLI::App* command : app.get_subcommands(shown)) names.push_back(command->get_name());
    std::string listed;
    for (const auto& name : names) listed += (listed.empty() ? "" : ", ") + name;

    const std::vector<CLI::App*> given = app.get_subcommands();
    const std::vector<std::string> rest = app.remaining();
    // A leftover that starts with '-' is an option, not a mistyped command, and falls through to
    // CLI11's own message below.
    if (given.empty() && (rest.empty() || rest.front().rfind('-', 0) != 0)) {
        if (rest.empty()) {
            Console_Error("no command given; the commands are " + listed);
        } else {
            std::string text = "unknown command '" + rest.front() + "'; the commands are " + listed;
            const auto nearest =
                std::min_element(names.begin(), names.end(), [&](auto& a, auto& b) {
                    return Edit_Distance(rest.front(), a) < Edit_Distance(rest.front(), b);
                });
            // Two edits at most: "aquire" is one from "acquire" and gets the hint, while a word
            // unlike any command gets only the list. The end test covers an empty list of names.
            if (nearest != names.end() && Edit_Distance(rest.front(), *nearest) <= 2) {
                text += " (did you mean '" + *nearest + "'?)";
            }
            Console_Error(text);
        }
        Console_Note("'korvex --help' shows what each does");
        return EXIT_USAGE;
    }
    std::string text = Spelling_Restore(e.what(), app, arguments);
    // The text follows "error: ", so a capital that opens an ordinary word is lowered. A second
    // character that is not lower case, as in an acronym or "--name", leaves the text as it is.
    if (text.size() > 1 && std::islower(static_cast<unsigned char>(text[1]))) {
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    }
    Console_Error(text);
    Console_Note("'korvex " + (given.empty() ? std::string() : given.front()->get_name() + " ") +
                 "--help' lists the options");
    return EXIT_USAGE;
}

}  // namespace korvex::tool
