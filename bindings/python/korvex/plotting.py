# SPDX-License-Identifier: MIT
"""A quick look at acquired codes with matplotlib (imported only here)."""

import numpy as np


def plot(codes, path=None, *, trigger_index=None, labels=None, title=None, ax=None,
         figsize=(9, 4.5), dpi=100):
    """Draws one trace per list position (row of `codes`) against the scan
    number, codes on the vertical axis, and marks the triggering scan at
    `trigger_index` (for an acquisition: its pretrigger_count; a
    korvex.Recording gives its own).

    Draws into `ax` when given, otherwise into a new figure (made without
    pyplot, so no display is needed). Saves the figure to `path` when given
    (PNG for a .png name). Returns the matplotlib Figure.
    """
    if trigger_index is None:
        trigger_index = getattr(codes, "trigger_index", None)
    codes = np.atleast_2d(np.asarray(codes))
    if codes.ndim != 2:
        raise ValueError(f"codes must be 2-dimensional (positions, scans), not {codes.shape}")
    if ax is None:
        from matplotlib.figure import Figure

        figure = Figure(figsize=figsize, dpi=dpi, layout="constrained")
        ax = figure.subplots()
    else:
        figure = ax.figure
    if labels is None:
        labels = [f"position {k}" for k in range(codes.shape[0])]
    scans = np.arange(codes.shape[1])
    for row, label in zip(codes, labels):
        ax.plot(scans, row, linewidth=1, label=str(label))
    if trigger_index is not None:
        ax.axvline(trigger_index, color="black", linestyle="--", linewidth=1, label="trigger")
    ax.set_xlabel("scan")
    ax.set_ylabel("code")
    ax.set_xlim(0, max(codes.shape[1] - 1, 1))
    ax.set_ylim(-50, 4145)
    ax.grid(True, alpha=0.3)
    # Beside the axes, where it hides no trace.
    ax.legend(loc="upper left", bbox_to_anchor=(1.01, 1.0), fontsize="small")
    if title:
        ax.set_title(title)
    if path is not None:
        figure.savefig(path)
    return figure
