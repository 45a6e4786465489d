# SPDX-License-Identifier: MIT
"""Finding and loading libkorvex / libkorvex_sim, with every export declared.

Where a library is looked for, in this order:

1. the path (or file name) passed as ``library=``;
2. the environment variable KORVEX_LIBRARY (KORVEX_SIM_LIBRARY for the
   simulated library), a path or a file name;
3. an installed package (a wheel): the libraries it carries, next to this
   module;
4. a source checkout (this package at <root>/bindings/python/korvex): the
   libraries as CMake builds them in <root>/build*/ (platform/sim/,
   platform/libusb/, bin/ on Windows), never copies elsewhere in those
   folders (such as tests' scratch folders) or next to this module;
5. the system's library search path (LD_LIBRARY_PATH, the ldconfig cache,
   PATH on Windows).

An explicit choice (1 or 2) that does not load is an error at once; the other
places are tried in turn. When none loads, LibraryNotFoundError lists every
place looked at and why it did not do.
"""

import ctypes
import os
import sys
import threading
from pathlib import Path
from typing import Any, Callable, Dict, FrozenSet, List, Optional, Tuple, Union

from .calibration import KorvexCalibration
from .errors import LibraryNotFoundError
from .settings import SamplingSettings

_u8, _i8, _u16, _i16, _i32, _u32, _i64, _u64 = (
    ctypes.c_uint8, ctypes.c_int8, ctypes.c_uint16, ctypes.c_int16,
    ctypes.c_int32, ctypes.c_uint32, ctypes.c_int64, ctypes.c_uint64)
_P = ctypes.POINTER

# name: (restype, argtypes) of the exports of korvex.h.
KORVEX_EXPORTS: Dict[str, Tuple[Any, List[Any]]] = {
    "Korvex_Device_Open": (_u16, [_u16]),
    "Korvex_Device_Close": (None, [_u16]),
    "Korvex_Memory_Clear": (_u16, [_i16]),
    "Korvex_Pio_Write": (_u16, [_i16, _u8]),
    "Korvex_Pio_Read": (_u16, [_i16, _P(_u8)]),
    "Korvex_Single_Sample": (_u16, [_i16, _u8, _u8, _P(_i16)]),
    "Korvex_Sample_Start": (_u16, [_i16, _P(SamplingSettings)]),
    "Korvex_Status_Read": (_u16, [_i16, _P(_u8), _P(_u8), _P(_i32)]),
    "Korvex_Memory_Read": (_u16, [_i16, _P(_i16), _P(_i32)]),
    "Korvex_Sampling_Stop": (_u16, [_i16]),
    "Korvex_Sampling_Trigger": (_u16, [_i16]),
    "Korvex_Status_Text": (ctypes.c_char_p, [_u16]),
    "Korvex_Version": (ctypes.c_char_p, []),
    "Korvex_Calibration_Get": (_u16, [_i16, _P(KorvexCalibration)]),
    "Korvex_Calibration_Block_Get": (_u16, [_i16, _P(_u8)]),
    "Korvex_Interface_Name_Get": (_u16, [_i16, _P(ctypes.c_char), _i32]),
    "Korvex_Settings_Check": (_u16, [_P(SamplingSettings), _P(_u16), _P(ctypes.c_char), _i32]),
    # The hook is a ctypes CFUNCTYPE (korvex.tracing), or None.
    "Korvex_Trace_Set": (_u16, [ctypes.c_void_p, ctypes.c_void_p]),
}

# Exports that a library may lack (an older build): declared when present,
# and the package falls back to what it did before them when not.
KORVEX_OPTIONAL_EXPORTS: Dict[str, Tuple[Any, List[Any]]] = {
    # Returns once the rings hold min_scans scans, the acquisition has
    # ended, or timeout_ms has passed; *count is the scans ready then.
    "Korvex_Scans_Wait": (_i32, [_i32, _u32, _u32, _P(_u32)]),
}

# The simulated units' control functions of korvex_sim.h.
KORVEX_SIM_EXPORTS: Dict[str, Tuple[Any, List[Any]]] = {
    "KorvexSim_Reset": (None, []),
    "KorvexSim_Units_Remove_All": (None, []),
    "KorvexSim_Unit_Add": (_i32, [_u8]),
    "KorvexSim_Units_Present": (_i32, []),
    "KorvexSim_Unit_Path_Set": (_i32, [_i32, ctypes.c_char_p]),
    "KorvexSim_Unit_Path_Fail": (_i32, [_i32, _i32]),
    "KorvexSim_Unit_Open_Fail": (_i32, [_i32, _i32]),
    "KorvexSim_Unit_Id_Set": (_i32, [_i32, _u8]),
    "KorvexSim_Unit_Unplug": (_i32, [_i32]),
    "KorvexSim_Unit_Calibration_Set": (_i32, [_i32, _P(_u8), _u32]),
    "KorvexSim_Unit_Calibration_Get": (_i32, [_i32, _P(_u8)]),
    "KorvexSim_Unit_Signal_Set": (_i32, [_i32, _u8, _i32, ctypes.c_double, ctypes.c_double,
                                         ctypes.c_double]),
    "KorvexSim_Unit_Raw_Set": (_i32, [_i32, _u8, _u16]),
    "KorvexSim_Unit_Counter_Set": (_i32, [_i32, _i32]),
    "KorvexSim_Unit_Pio_Input_Set": (_i32, [_i32, _u8]),
    "KorvexSim_Unit_Pio_Output_Get": (_i32, [_i32, _P(_u8)]),
    "KorvexSim_Unit_Clock_Rate_Set": (_i32, [_i32, ctypes.c_double]),
    "KorvexSim_Unit_Clock_Tick": (_i32, [_i32, _u32]),
    "KorvexSim_Unit_Trigger_Level_Set": (_i32, [_i32, _i32]),
    "KorvexSim_Unit_Trigger_Pulse": (_i32, [_i32, _u64, _u64]),
    "KorvexSim_Unit_Trigger_Train": (_i32, [_i32, _u64, _u64, _u64]),
    "KorvexSim_Unit_Scans_Taken": (_i64, [_i32]),
    "KorvexSim_Unit_Sampling": (_i32, [_i32]),
    "KorvexSim_Unit_Sample_Memory_Set": (_i32, [_i32, _u32]),
    "KorvexSim_Unit_Line_Set": (_i32, [_i32, _i32]),
    "KorvexSim_Line_Clock_Rate_Set": (_i32, [_i32, ctypes.c_double]),
    "KorvexSim_Line_Clock_Tick": (_i32, [_i32, _u32]),
    "KorvexSim_Line_Edges": (_i64, [_i32]),
    "KorvexSim_Line_Trigger_Level_Set": (_i32, [_i32, _i32]),
    "KorvexSim_Line_Trigger_Train": (_i32, [_i32, _u64, _u64, _u64]),
    "KorvexSim_Unit_Status_Junk_Set": (_i32, [_i32, _u8, _u8]),
    "KorvexSim_Bus_Timing_Set": (None, [_u32, _u32]),
    "KorvexSim_Unit_Fault_Set": (_i32, [_i32, _i32, _u32, _i32, _u32, _i32]),
    "KorvexSim_Unit_Requests": (_i64, [_i32, _i32]),
    "KorvexSim_Unit_Last_Request": (_i32, [_i32, _P(_u8), _u32]),
    "KorvexSim_Unit_Handles_Open": (_i32, [_i32]),
    "KorvexSim_Unit_Replies_Queued": (_i32, [_i32]),
    "KorvexSim_Unit_Cpu_Ns": (_i64, [_i32]),
}

ENVIRONMENT = {False: "KORVEX_LIBRARY", True: "KORVEX_SIM_LIBRARY"}
PACKAGE_DIR = Path(__file__).resolve().parent


class Library:
    """One loaded libkorvex or libkorvex_sim: ``path``, ``simulated`` and
    ``dll``, the ctypes library with every export declared."""

    def __init__(self, dll: Any, path: str, simulated: bool,
                 optional: FrozenSet[str] = frozenset()) -> None:
        self.dll = dll
        self.path = path
        self.simulated = simulated
        self._optional = optional

    def has(self, name: str) -> bool:
        """Whether the library has the optional export `name` (one of
        KORVEX_OPTIONAL_EXPORTS); the others are always there."""
        return name in self._optional

    @property
    def version(self) -> str:
        """The library's version, "MAJOR.MINOR.PATCH" (Korvex_Version)."""
        return self.dll.Korvex_Version().decode("ascii", "replace")

    def status_text(self, code: int) -> str:
        """The library's own text for a status code."""
        text = self.dll.Korvex_Status_Text(code)
        return text.decode("utf-8", "replace") if text is not None else ""

    def __repr__(self) -> str:
        kind = "simulated " if self.simulated else ""
        return f"<korvex {kind}library {self.path}>"


def base_name(simulated: bool) -> str:
    return "korvex_sim" if simulated else "korvex"


def file_names(simulated: bool) -> List[str]:
    """File names the library has on this platform, preferred first."""
    name = base_name(simulated)
    if sys.platform == "win32":
        return [f"{name}.dll", f"lib{name}.dll"]
    if sys.platform == "darwin":
        return [f"lib{name}.dylib"]
    return [f"lib{name}.so", f"lib{name}.so.0"]


def _declare(dll: Any, simulated: bool) -> FrozenSet[str]:
    """Sets restype and argtypes of every export; AttributeError names the
    first one missing. Returns the optional exports present."""
    tables = [KORVEX_EXPORTS] + ([KORVEX_SIM_EXPORTS] if simulated else [])
    for table in tables:
        for name, (restype, argtypes) in table.items():
            function = getattr(dll, name)
            function.restype = restype
            function.argtypes = argtypes
    present = set()
    for name, (restype, argtypes) in KORVEX_OPTIONAL_EXPORTS.items():
        function = getattr(dll, name, None)
        if function is not None:
            function.restype = restype
            function.argtypes = argtypes
            present.add(name)
    return frozenset(present)


def _try_load(target: Union[str, Path], simulated: bool
              ) -> Tuple[Optional[Library], str]:
    """(Library, "") or (None, reason)."""
    try:
        dll = ctypes.CDLL(str(target))
    except OSError as error:
        return None, f"did not load ({error})"
    try:
        optional = _declare(dll, simulated)
    except AttributeError as error:
        return None, f"loaded, but an export is missing ({error})"
    path = getattr(dll, "_name", str(target))
    library = Library(dll, str(path), simulated, optional)
    with _hooks_lock:
        hooks = list(_load_hooks)
    for hook in hooks:
        hook(library)
    return library, ""


# Where a CMake build folder puts each library, relative to the folder.
BUILD_OUTPUT_DIRS: Dict[bool, List[str]] = {
    False: ["platform/libusb", "platform/windows", "bin"],
    True: ["platform/sim", "bin"],
}


def source_root() -> Optional[Path]:
    """The checkout this package lies in, or None for an installed package."""
    root = PACKAGE_DIR.parent.parent.parent
    if (root / "include" / "korvex.h").is_file() and (root / "bindings" / "python") == PACKAGE_DIR.parent:
        return root
    return None


def _source_tree_candidates(simulated: bool
                            ) -> Tuple[List[Path], List[Tuple[str, str]], Optional[Path]]:
    """Built libraries in the CMake build folders of a source checkout, the
    lead folder build/ first, then the most recently built."""
    root = source_root()
    if root is None:
        return [], [], None
    names = file_names(simulated)
    found: List[Path] = []
    skipped: List[Tuple[str, str]] = []
    for build in sorted(root.glob("build*")):
        if not (build / "CMakeCache.txt").is_file():
            continue
        if _sanitized(build):
            # A sanitizer runtime cannot be loaded into a running interpreter.
            skipped.append((f"{build}/", "sanitizer build, skipped"))
            continue
        for folder in BUILD_OUTPUT_DIRS[simulated]:
            found.extend(p for name in names if (p := build / folder / name).is_file())
    depth = len(root.parts)
    found.sort(key=lambda p: (p.parts[depth] != "build", -p.stat().st_mtime))
    return found, skipped, root


def _sanitized(build: Path) -> bool:
    try:
        cache = (build / "CMakeCache.txt").read_text(errors="replace")
    except OSError:
        return False
    for line in cache.splitlines():
        if line.startswith("KORVEX_SANITIZE:"):
            return line.partition("=")[2].strip() != ""
    return False


def _load_explicit(target: Union[str, Path], simulated: bool, where: str) -> Library:
    library, reason = _try_load(_expand(target), simulated)
    if library is None:
        raise LibraryNotFoundError(f"lib{base_name(simulated)}", [(where, reason)])
    return library


def _expand(target: Union[str, Path]) -> str:
    target = os.path.expanduser(str(target))
    # A bare file name goes to the system search; anything with a folder in
    # it is a path, made absolute so that dlopen does not search for it.
    if os.path.dirname(target):
        return os.path.abspath(target)
    return target


def find(simulated: bool = False, library: Optional[Union[str, Path]] = None) -> Library:
    """Loads the library (see the module's text for where it looks)."""
    if library is not None:
        return _load_explicit(library, simulated, f"library={str(library)!r}")
    variable = ENVIRONMENT[simulated]
    if os.environ.get(variable):
        value = os.environ[variable]
        return _load_explicit(value, simulated, f"${variable}={value!r}")

    places: List[Tuple[str, str]] = [(f"${variable}", "not set")]
    names = file_names(simulated)
    # In a checkout only what the build folders hold counts: a copy left next
    # to the module would shadow every later build.
    beside = [] if source_root() is not None else sorted(
        p for name in names for p in PACKAGE_DIR.glob(name + "*") if p.is_file())
    for candidate in beside:
        loaded, reason = _try_load(candidate, simulated)
        if loaded is not None:
            return loaded
        places.append((str(candidate), reason))
    if not beside and source_root() is None:
        places.append((f"{PACKAGE_DIR}/{names[0]}*", "no such file"))

    candidates, skipped, root = _source_tree_candidates(simulated)
    places.extend(skipped)
    for candidate in candidates:
        loaded, reason = _try_load(candidate, simulated)
        if loaded is not None:
            return loaded
        places.append((str(candidate), reason))
    if root is not None and not candidates:
        places.append((f"{root}/build*/", "no built library"))

    for name in names:
        loaded, reason = _try_load(_system_search(name), simulated)
        if loaded is not None:
            return loaded
        places.append((f"system library path ({name})", reason))
    raise LibraryNotFoundError(f"lib{base_name(simulated)}", places)


def _system_search(name: str) -> Union[str, Path]:
    """What the system's search would load for a bare name. Windows' loader,
    as ctypes calls it, no longer looks in PATH, so there the first folder
    of PATH holding the file gives its path; elsewhere the loader searches."""
    if sys.platform != "win32":
        return name
    for folder in os.environ.get("PATH", "").split(os.pathsep):
        if folder and (candidate := Path(folder) / name).is_file():
            return candidate
    return name


_lock = threading.Lock()
_defaults: Dict[bool, Library] = {}

# Functions called with every Library loaded (korvex.tracing attaches its
# hook this way).
_hooks_lock = threading.Lock()
_load_hooks: List[Callable[[Library], None]] = []


def on_load(hook: Callable[[Library], None]) -> None:
    with _hooks_lock:
        _load_hooks.append(hook)


def loaded() -> List[Library]:
    """The libraries loaded as defaults so far."""
    with _lock:
        return list(_defaults.values())


def load(simulated: bool = False, library: Optional[Union[str, Path]] = None) -> Library:
    """The library to use: `library` when given, otherwise the one found
    first (and kept for later calls). The first simulated library loaded is
    also the one that korvex.sim controls."""
    with _lock:
        if library is None:
            if simulated not in _defaults:
                _defaults[simulated] = find(simulated)
            return _defaults[simulated]
        loaded = find(simulated, library)
        _defaults.setdefault(simulated, loaded)
        return loaded


def any_loaded() -> Library:
    """A library for what needs no unit: one already loaded (the hardware
    one first), else the hardware library, else the simulated one."""
    with _lock:
        for simulated in (False, True):
            if simulated in _defaults:
                return _defaults[simulated]
    try:
        return load(False)
    except LibraryNotFoundError:
        return load(True)
