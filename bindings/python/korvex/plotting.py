# SPDX-License-Identifier: MIT
"""A quick look at an acquisition with matplotlib (imported only here)."""

from typing import TYPE_CHECKING, Any, List, Optional, Sequence, Tuple, Union

import numpy as np
import numpy.typing as npt

from .recording import Recording

if TYPE_CHECKING:
    from pathlib import Path

    from matplotlib.axes import Axes
    from matplotlib.figure import Figure

CODE_LIMITS = (-50, 4145)


def plot(data: Union[Recording, npt.ArrayLike], path: "Union[str, Path, None]" = None, *,
         trigger_index: Optional[int] = None, labels: Optional[Sequence[Any]] = None,
         title: Optional[str] = None, ax: "Optional[Axes]" = None,
         figsize: Tuple[float, float] = (9, 4.5), dpi: float = 100,
         volts: Optional[bool] = None) -> "Figure":
    """Draws one trace per list position and marks the triggering scan.

    A korvex.Recording is drawn in volts against seconds from the triggering
    scan where it knows them (its range table, its internal clock and
    trigger), each trace named by its channel and range ("ch4 (±1.25 V)");
    otherwise in codes, or against the scan number. `volts`: None as
    known, False for codes, True insists (ValueError without them). An
    array of codes (positions, scans) is drawn in codes against the scan
    number, with the trigger at `trigger_index`, which also overrides a
    recording's own.

    Draws into `ax` when given, otherwise into a new figure (made without
    pyplot, so no display is needed). Saves the figure to `path` when given
    (PNG for a .png name). Returns the matplotlib Figure.
    """
    recording = data if isinstance(data, Recording) else None
    if recording is not None:
        if trigger_index is None:
            trigger_index = recording.trigger_index
        codes = recording.codes
    else:
        codes = np.atleast_2d(np.asarray(data))
    if codes.ndim != 2:
        raise ValueError(f"codes must be 2-dimensional (positions, scans), not {codes.shape}")
    values, limits, unit = _values(recording, codes, volts)
    times = recording.times if recording is not None else None
    if ax is None:
        from matplotlib.figure import Figure

        figure = Figure(figsize=figsize, dpi=dpi, layout="constrained")
        ax = figure.subplots()
    else:
        figure = ax.figure
    if labels is None:
        labels = _labels(recording, codes.shape[0])
    if times is not None:
        x: npt.NDArray[Any] = times
        ax.set_xlabel("time from the trigger (s)")
    else:
        x = np.arange(codes.shape[1])
        ax.set_xlabel("scan")
    for row, label in zip(values, labels):
        ax.plot(x, row, linewidth=1, label=str(label))
    if trigger_index is not None and 0 <= trigger_index < codes.shape[1]:
        ax.axvline(x[trigger_index], color="black", linestyle="--", linewidth=1, label="trigger")
    ax.set_ylabel(unit)
    if codes.shape[1] > 1:
        ax.set_xlim(x[0], x[-1])
    ax.set_ylim(*limits)
    ax.grid(True, alpha=0.3)
    # Beside the axes, where it hides no trace.
    ax.legend(loc="upper left", bbox_to_anchor=(1.01, 1.0), fontsize="small")
    if title:
        ax.set_title(title)
    if path is not None:
        figure.savefig(path)
    return figure


def _values(recording: Optional[Recording], codes: npt.NDArray[Any], volts: Optional[bool]
            ) -> Tuple[npt.NDArray[Any], Tuple[float, float], str]:
    """What to draw, the vertical limits and the axis name."""
    known = recording is not None and recording.has_volts
    if volts and not known:
        raise ValueError("volts=True, but no volts are known for these codes")
    if recording is None or volts is False or not known:
        return codes, CODE_LIMITS, "code"
    drawn = recording.volts
    assert drawn is not None
    # The ranges' spans, so that a trace shows where it lies in its range;
    # the values' own extent for volts that came without them.
    ends = (recording.metadata["volts_at_code_0"], recording.metadata["volts_at_code_4095"])
    spans = np.array(ends if None not in ends else [drawn.min(), drawn.max()], dtype=np.float64)
    low, high = float(spans.min()), float(spans.max())
    margin = max(high - low, 1e-9) * 0.01
    return drawn, (low - margin, high + margin), "volts (V)"


def _labels(recording: Optional[Recording], positions: int) -> List[str]:
    """ "ch4 (±1.25 V)" per position as the recording knows them, else
    "position k"."""
    metadata = recording.metadata if recording is not None else {}
    channels = metadata.get("channels") or [None] * positions
    ranges = metadata.get("ranges") or [None] * positions
    names = metadata.get("range_names") or [None] * positions
    labels = []
    for k in range(positions):
        if k >= len(channels) or channels[k] is None:
            labels.append(f"position {k}")
            continue
        label = f"ch{channels[k]}"
        if k < len(names) and names[k] is not None:
            label += f" ({names[k]})"
        elif k < len(ranges) and ranges[k] is not None:
            label += f" (range {ranges[k]})"
        labels.append(label)
    return labels
