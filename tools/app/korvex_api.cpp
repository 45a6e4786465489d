// SPDX-License-Identifier: MIT
#include "korvex_api.h"

#include <system_error>
#include <vector>

namespace korvex::tool {
namespace {

// The loaded library stays loaded for the rest of the process.
SharedLibrary g_library;

// Stores the symbol's address in *out and returns whether it was found. A non-null missing makes
// the function a required one, as its name is then collected for the error; null makes it
// optional. The cast is unchecked, so the member's type must match the export.
template <typename Function>
bool Look_Up(const SharedLibrary& library, const char* name, Function* out,
             std::vector<std::string>* missing) {
    *out = reinterpret_cast<Function>(library.Symbol(name));
    if (*out == nullptr && missing != nullptr) missing->push_back(name);
    return *out != nullptr;
}

// Binds in three groups: required functions, optional ones and the simulator's controls. On
// failure api may already hold some pointers and must not be used; its path and sim are then still
// as the caller passed them.
bool Functions_Bind(const SharedLibrary& library, KorvexApi* api, std::string* error) {
    std::vector<std::string> missing;
    Look_Up(library, "Korvex_Device_Open", &api->Device_Open, &missing);
    Look_Up(library, "Korvex_Device_Close", &api->Device_Close, &missing);
    Look_Up(library, "Korvex_Memory_Clear", &api->Memory_Clear, &missing);
    Look_Up(library, "Korvex_Pio_Write", &api->Pio_Write, &missing);
    Look_Up(library, "Korvex_Pio_Read", &api->Pio_Read, &missing);
    Look_Up(library, "Korvex_Single_Sample", &api->Single_Sample, &missing);
    Look_Up(library, "Korvex_Sample_Start", &api->Sample_Start, &missing);
    Look_Up(library, "Korvex_Status_Read", &api->Status_Read, &missing);
    Look_Up(library, "Korvex_Memory_Read", &api->Memory_Read, &missing);
    Look_Up(library, "Korvex_Sampling_Stop", &api->Sampling_Stop, &missing);
    Look_Up(library, "Korvex_Sampling_Trigger", &api->Sampling_Trigger, &missing);
    Look_Up(library, "Korvex_Status_Text", &api->Status_Text, &missing);
    // Tested after all the required lookups, so that one error lists every missing name.
    if (!missing.empty()) {
        *error = library.Path().string() + " lacks";
        for (const auto& name : missing) *error += " " + name;
        return false;
    }

    // These are null when the library lacks them, so callers must test each before the call, as
    // Unit_Identity_Fill does.
    Look_Up(library, "Korvex_Version", &api->Version, nullptr);
    Look_Up(library, "Korvex_Calibration_Get", &api->Calibration_Get, nullptr);
    Look_Up(library, "Korvex_Calibration_Block_Get", &api->Calibration_Block_Get, nullptr);
    Look_Up(library, "Korvex_Interface_Name_Get", &api->Interface_Name_Get, nullptr);
    Look_Up(library, "Korvex_Settings_Check", &api->Settings_Check, nullptr);
    Look_Up(library, "Korvex_Trace_Set", &api->Trace_Set, nullptr);
    Look_Up(library, "Korvex_Scans_Wait", &api->Scans_Wait, nullptr);

    // The simulator's controls come as a set: all of them or none.
    KorvexApi::Sim sim;
    bool all = Look_Up(library, "KorvexSim_Units_Remove_All", &sim.Units_Remove_All, nullptr);
    // The lookup stands to the left of && so that it runs even after a miss; one miss keeps all
    // false to the end.
    all = Look_Up(library, "KorvexSim_Unit_Add", &sim.Unit_Add, nullptr) && all;
    all = Look_Up(library, "KorvexSim_Unit_Signal_Set", &sim.Unit_Signal_Set, nullptr) && all;
    all = Look_Up(library, "KorvexSim_Unit_Raw_Set", &sim.Unit_Raw_Set, nullptr) && all;
    all = Look_Up(library, "KorvexSim_Unit_Counter_Set", &sim.Unit_Counter_Set, nullptr) && all;
    all = Look_Up(library, "KorvexSim_Unit_Pio_Input_Set", &sim.Unit_Pio_Input_Set, nullptr) && all;
    all =
        Look_Up(library, "KorvexSim_Unit_Clock_Rate_Set", &sim.Unit_Clock_Rate_Set, nullptr) && all;
    all = Look_Up(library, "KorvexSim_Unit_Trigger_Pulse", &sim.Unit_Trigger_Pulse, nullptr) && all;
    all = Look_Up(library, "KorvexSim_Unit_Trigger_Train", &sim.Unit_Trigger_Train, nullptr) && all;
    all = Look_Up(library, "KorvexSim_Bus_Timing_Set", &sim.Bus_Timing_Set, nullptr) && all;
    all = Look_Up(library, "KorvexSim_Unit_Calibration_Get", &sim.Unit_Calibration_Get, nullptr) &&
          all;
    all = Look_Up(library, "KorvexSim_Unit_Calibration_Set", &sim.Unit_Calibration_Set, nullptr) &&
          all;
    // The four lookups from here on do not count towards all: a simulator without them is still
    // accepted, with those pointers null.
    Look_Up(library, "KorvexSim_Unit_Line_Set", &sim.Unit_Line_Set, nullptr);
    Look_Up(library, "KorvexSim_Line_Clock_Rate_Set", &sim.Line_Clock_Rate_Set, nullptr);
    Look_Up(library, "KorvexSim_Line_Trigger_Train", &sim.Line_Trigger_Train, nullptr);
    Look_Up(library, "KorvexSim_Unit_Sample_Memory_Set", &sim.Unit_Sample_Memory_Set, nullptr);
    // Copied only when complete; otherwise api->sim stays as it was, without a partial set.
    if (all) api->sim = sim;
    api->path = library.Path();
    return true;
}

}  // namespace

// Takes the function pointer rather than a KorvexApi and accepts a null one: status 7 then reads
// "unknown status (status 7)", as it does when the library returns no text.
std::string Status_Describe(decltype(&Korvex_Status_Text) status_text, uint16_t status) {
    const char* text = status_text != nullptr ? status_text(status) : nullptr;
    return std::string(text != nullptr ? text : "unknown status") + " (status " +
           std::to_string(status) + ")";
}

std::string KorvexApi::Describe(uint16_t status) const {
    return Status_Describe(Status_Text, status);
}

bool Api_Load(LibraryKind kind, const std::string& explicit_path, KorvexApi* api,
              std::string* error) {
    std::vector<std::filesystem::path> candidates;
    // An explicit path is the sole candidate, so a wrong one fails instead of falling back to the
    // usual places.
    if (!explicit_path.empty()) {
        candidates.push_back(explicit_path);
    } else {
        candidates = Library_Candidates(kind);
    }
    std::string tried;
    for (const auto& candidate : candidates) {
        // A bare name goes to the system's library search; a path that does
        // not exist needs no loader to say so.
        std::error_code ec;
        // The error_code form does not throw; a path that cannot be examined gives false and is
        // listed as no such file.
        if (candidate.has_parent_path() && !std::filesystem::exists(candidate, ec)) {
            tried += "\n  " + candidate.string() + ": no such file";
            continue;
        }
        std::string why;
        if (!g_library.Load(candidate, &why)) {
            tried += "\n  " + candidate.string() + ": " + why;
            continue;
        }
        // The search ends at the first library that loads: if it lacks a required function, that
        // error is returned and later candidates are not tried.
        return Functions_Bind(g_library, api, error);
    }
    *error = "tried:" + tried;
    return false;
}

}  // namespace korvex::tool
