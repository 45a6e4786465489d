/* SPDX-License-Identifier: MIT */
// The page's files, built into the tool (web/ at build time), so the scope
// serves the page it was built with from wherever the tool is installed.
#pragma once

#include <span>
#include <string_view>

namespace korvex::scope {

struct WebAsset {
    std::string_view path;          // as requested, e.g. "/vendor/uPlot.min.css"
    std::string_view content_type;  // e.g. "text/css; charset=utf-8"
    std::string_view body;
};

std::span<const WebAsset> Web_Assets();

}  // namespace korvex::scope
