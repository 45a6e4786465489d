// SPDX-License-Identifier: MIT
#include "npy_header.h"

#include <cstdint>
#include <cstdlib>

namespace korvex::tool {
namespace {

// Formats the dtype and shape of an npy file as a header of fixed size, and parses such a header
// back into the same values. The dict is padded to one length whatever the shape, so a later
// header can overwrite an earlier one without moving the samples behind it. The reader accepts the
// layout the builder writes, not npy headers in general.
constexpr std::size_t PREAMBLE = 10;  // magic, version, header length
const std::string MAGIC = "\x93NUMPY\x01";

// The number after `key` in `text`, as in "'shape': (12, 4)".
bool Number_After(const std::string& text, const std::string& key, long long* value) {
    const std::size_t at = text.find(key);
    if (at == std::string::npos) return false;
    const char* start = text.c_str() + at + key.size();
    char* end = nullptr;
    *value = std::strtoll(start, &end, 10);
    return end != start && *value >= 0;
}

}  // namespace

std::string Npy_Header(bool volts, int64_t rows, int positions) {
    std::string dict = std::string("{'descr': '") + (volts ? "<f8" : "<i2") +
                       "', 'fortran_order': False, 'shape': (" + std::to_string(rows) + ", " +
                       std::to_string(positions) + "), }";
    // Padding to 117 characters plus the newline gives a dict of 118. The longest row and position
    // counts bring the text to under 90, so resize pads and does not cut.
    dict.resize(NPY_HEADER_BYTES - PREAMBLE - 1, ' ');
    dict += '\n';
    std::string header = MAGIC;
    // Appended on its own because a string built from a literal would end at the zero byte.
    header += '\x00';
    header += static_cast<char>(dict.size() & 0xFF);
    header += static_cast<char>(dict.size() >> 8);
    return header + dict;
}

bool Npy_Header_Read(const std::string& header, bool* volts, int64_t* rows, int* positions) {
    if (header.size() < NPY_HEADER_BYTES || header.compare(0, MAGIC.size(), MAGIC) != 0 ||
        header[7] != '\x00' ||
        static_cast<unsigned char>(header[8]) != NPY_HEADER_BYTES - PREAMBLE ||
        header[9] != '\x00') {
        return false;
    }
    const std::string dict = header.substr(PREAMBLE, NPY_HEADER_BYTES - PREAMBLE);
    const bool f8 = dict.find("'descr': '<f8'") != std::string::npos;
    if (!f8 && dict.find("'descr': '<i2'") == std::string::npos) return false;
    long long scans = 0;
    long long columns = 0;
    if (dict.find("'fortran_order': False") == std::string::npos ||
        !Number_After(dict, "'shape': (", &scans) ||
        !Number_After(dict, "'shape': (" + std::to_string(scans) + ", ", &columns) ||
        columns == 0 || columns > INT32_MAX) {
        return false;
    }
    *volts = f8;
    *rows = scans;
    *positions = static_cast<int>(columns);
    return true;
}

}  // namespace korvex::tool
