// SPDX-License-Identifier: MIT
// A csv recording cut short, made whole: what follows its last line break
// (a torn row) cut, and the keys known only at the end written after the
// last row, as the writer's End writes them.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <system_error>

#include "recovery_formats.h"

namespace korvex::tool {
namespace {

using recording::MetadataField;

// What a pass over the file finds.
struct CsvContent {
    uint64_t size = 0;
    uint64_t whole = 0;  // bytes through the last line break
    int64_t rows = 0;
    int64_t trigger_row = -1;
    bool header_seen = false;
    std::size_t trigger_column = 0;
    std::vector<std::string> header_keys;  // comment lines before the header row
    std::set<std::string> trailing_keys;   // after it
};

// Field `column` of a row whose first fields are plain numbers.
std::string Field_At(const std::string& line, std::size_t column) {
    std::size_t start = 0;
    for (std::size_t k = 0; k < column && start != std::string::npos; ++k) {
        start = line.find(',', start);
        if (start != std::string::npos) ++start;
    }
    if (start == std::string::npos) return {};
    return line.substr(start, line.find(',', start) - start);
}

void Line_Take(const std::string& line, CsvContent* content) {
    if (line.rfind("# ", 0) == 0) {
        const std::string key = line.substr(2, line.find(": ") - 2);
        if (content->header_seen) content->trailing_keys.insert(key);
        else content->header_keys.push_back(key);
        return;
    }
    if (!content->header_seen) {
        // scan,time_s,trigger,... or scan,trigger,...
        content->header_seen = true;
        content->trigger_column = Field_At(line, 1) == "trigger" ? 1 : 2;
        return;
    }
    if (!content->trailing_keys.empty()) return;
    if (Field_At(line, content->trigger_column) == "1") content->trigger_row = content->rows;
    ++content->rows;
}

bool Csv_Read(const std::filesystem::path& path, CsvContent* content, std::string* error) {
    std::FILE* file = File_Open(path, "rb");
    if (file == nullptr) {
        *error = "cannot open " + path.string() + ": " + std::strerror(errno);
        return false;
    }
    std::vector<char> buffer(1 << 20);
    std::string line;
    std::size_t got = 0;
    while ((got = std::fread(buffer.data(), 1, buffer.size(), file)) > 0) {
        for (std::size_t i = 0; i < got; ++i) {
            if (buffer[i] != '\n') {
                line += buffer[i];
                continue;
            }
            Line_Take(line, content);
            line.clear();
            content->whole = content->size + i + 1;
        }
        content->size += got;
    }
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) *error = "cannot read " + path.string();
    return !failed;
}

// The keys the writer's End would have written. Without `fields` only what
// the rows tell, and that the file was not closed.
std::string Final_Lines(const CsvContent& content, const std::vector<MetadataField>* fields) {
    std::vector<MetadataField> own;
    if (fields == nullptr) {
        own = {{"trigger_index", content.trigger_row >= 0
                                     ? recording::MetadataValue{content.trigger_row}
                                     : recording::MetadataValue{}},
               {"scans", content.rows},
               {"interrupted", true},
               {"interrupted_by", std::string(recording::INTERRUPTED_BY_NOT_CLOSED)}};
    }
    std::string text;
    for (const MetadataField& field : fields != nullptr ? *fields : own) {
        if (!recording::Metadata_Key_Is_Final(field.key)) continue;
        const bool known =
            fields != nullptr || std::find(content.header_keys.begin(), content.header_keys.end(),
                                           field.key) != content.header_keys.end();
        if (!known) continue;
        const auto value =
            field.key == "scans" ? recording::MetadataValue{content.rows} : field.value;
        text += "# " + field.key + ": " + recording::Json_Text(value) + "\n";
    }
    return text;
}

// True when every key the header left for the end came after the rows.
bool Closed(const CsvContent& content) {
    for (const std::string& key : content.header_keys) {
        if (recording::Metadata_Key_Is_Final(key) && content.trailing_keys.count(key) == 0)
            return false;
    }
    return true;
}

bool Text_Append(const std::filesystem::path& path, uint64_t size, const std::string& text,
                 std::string* error) {
    std::FILE* file = File_Open(path, "ab");
    bool ok = file != nullptr && std::fwrite(text.data(), 1, text.size(), file) == text.size();
    ok = ok && std::fflush(file) == 0;
    const int error_number = errno;
    if (file != nullptr) ok = std::fclose(file) == 0 && ok;
    if (ok) return true;
    *error = "cannot write the metadata to " + path.string() + ": " + std::strerror(error_number);
    std::error_code ignored;
    std::filesystem::resize_file(path, size, ignored);  // no torn comment line
    return false;
}

}  // namespace

bool Csv_Partial_Finish(const std::filesystem::path& partial,
                        const std::vector<MetadataField>* fields, RecoveredRecording* result,
                        std::string* error) {
    CsvContent content;
    if (!Csv_Read(partial, &content, error)) return false;
    result->scans = content.rows;
    result->bytes_dropped = static_cast<int64_t>(content.size - content.whole);
    result->has_metadata = !content.header_keys.empty();
    std::error_code ec;
    if (result->bytes_dropped > 0) std::filesystem::resize_file(partial, content.whole, ec);
    if (ec) {
        *error = "cannot cut the torn last row of " + partial.string() + ": " + ec.message();
        return false;
    }
    if (!result->has_metadata || (fields == nullptr && Closed(content))) return true;
    return Text_Append(partial, content.whole, Final_Lines(content, fields), error);
}

}  // namespace korvex::tool
