// SPDX-License-Identifier: MIT
// `scope --connect` in a build without the stream subscriber (ZeroMQ).
#include "scope_stream.h"

namespace korvex::scope {

std::unique_ptr<ScopeSource> Scope_Stream_Make(const std::string&, int, double, const ViewSettings&,
                                               std::string* error) {
    *error = "this korvex was built without the stream subscriber (ZeroMQ); run the scope on the "
             "publishing host instead (korvex scope with the acquisition's options)";
    return nullptr;
}

}  // namespace korvex::scope
