/* SPDX-License-Identifier: MIT */
// The library's exported functions, looked up at run time. The tool calls the
// library only through this table, exactly as a third-party application can.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "korvex.h"
#include "korvex_sim.h"
#include "library_loader.h"

namespace korvex::tool {

struct KorvexApi {
    decltype(&Korvex_Device_Open) Device_Open = nullptr;
    decltype(&Korvex_Device_Close) Device_Close = nullptr;
    decltype(&Korvex_Memory_Clear) Memory_Clear = nullptr;
    decltype(&Korvex_Pio_Write) Pio_Write = nullptr;
    decltype(&Korvex_Pio_Read) Pio_Read = nullptr;
    decltype(&Korvex_Single_Sample) Single_Sample = nullptr;
    decltype(&Korvex_Sample_Start) Sample_Start = nullptr;
    decltype(&Korvex_Status_Read) Status_Read = nullptr;
    decltype(&Korvex_Memory_Read) Memory_Read = nullptr;
    decltype(&Korvex_Sampling_Stop) Sampling_Stop = nullptr;
    decltype(&Korvex_Sampling_Trigger) Sampling_Trigger = nullptr;
    decltype(&Korvex_Status_Text) Status_Text = nullptr;

    // Identity and diagnostics: looked up, not required, so that the tool
    // still runs against a library built before they existed (nullptr then).
    decltype(&Korvex_Version) Version = nullptr;
    decltype(&Korvex_Calibration_Get) Calibration_Get = nullptr;
    decltype(&Korvex_Calibration_Block_Get) Calibration_Block_Get = nullptr;
    decltype(&Korvex_Interface_Name_Get) Interface_Name_Get = nullptr;
    decltype(&Korvex_Settings_Check) Settings_Check = nullptr;
    decltype(&Korvex_Trace_Set) Trace_Set = nullptr;
    decltype(&Korvex_Scans_Wait) Scans_Wait = nullptr;

    // The simulator's controls: present only in libkorvex_sim, else nullptr.
    struct Sim {
        decltype(&KorvexSim_Units_Remove_All) Units_Remove_All = nullptr;
        decltype(&KorvexSim_Unit_Add) Unit_Add = nullptr;
        decltype(&KorvexSim_Unit_Signal_Set) Unit_Signal_Set = nullptr;
        decltype(&KorvexSim_Unit_Raw_Set) Unit_Raw_Set = nullptr;
        decltype(&KorvexSim_Unit_Counter_Set) Unit_Counter_Set = nullptr;
        decltype(&KorvexSim_Unit_Pio_Input_Set) Unit_Pio_Input_Set = nullptr;
        decltype(&KorvexSim_Unit_Clock_Rate_Set) Unit_Clock_Rate_Set = nullptr;
        decltype(&KorvexSim_Unit_Trigger_Pulse) Unit_Trigger_Pulse = nullptr;
        decltype(&KorvexSim_Unit_Trigger_Train) Unit_Trigger_Train = nullptr;
        decltype(&KorvexSim_Bus_Timing_Set) Bus_Timing_Set = nullptr;
        decltype(&KorvexSim_Unit_Calibration_Get) Unit_Calibration_Get = nullptr;
        decltype(&KorvexSim_Unit_Calibration_Set) Unit_Calibration_Set = nullptr;
        // The shared lines and the memory size: looked up, not required
        // (nullptr in a simulator without them).
        decltype(&KorvexSim_Unit_Line_Set) Unit_Line_Set = nullptr;
        decltype(&KorvexSim_Line_Clock_Rate_Set) Line_Clock_Rate_Set = nullptr;
        decltype(&KorvexSim_Line_Trigger_Train) Line_Trigger_Train = nullptr;
        decltype(&KorvexSim_Unit_Sample_Memory_Set) Unit_Sample_Memory_Set = nullptr;
    };
    std::optional<Sim> sim;

    std::filesystem::path path;  // the library file that was loaded

    // "<text> (status N)": every status the tool reports carries its text.
    std::string Describe(uint16_t status) const;
};

// "<text> (status N)" with the library's Korvex_Status_Text (may be null).
std::string Status_Describe(decltype(&Korvex_Status_Text) status_text, uint16_t status);

// Loads the library named by `explicit_path`, or else the first of the
// candidates of `kind` that loads, and looks up its functions. On failure
// returns false with a description in `error` of every place tried.
bool Api_Load(LibraryKind kind, const std::string& explicit_path, KorvexApi* api,
              std::string* error);

}  // namespace korvex::tool
