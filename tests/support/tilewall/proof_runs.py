"""A tile's own record of what it showed, for the proof-of-play reports.

Each VSync that brings a picture extends the tile's current run of unchanged pictures or, when
the picture differs, starts a new one; a run's start and end are UTC times of day. A
requestProof is answered with the tile's recent runs (oldest first, at most RUNS), each with the
tile's own hash of its picture (tilewall/hashes.py), unless the test set canned entries
("proof_entries", tilewall/telemetry.py), which then win.

Fault on demand, the value "proof_fault", for the runs that start while it is set:
"wrong_hash" (their reported hash has its low bit flipped) or "none" (the tile keeps no record of
them, so it never reports them). Runs started before or after keep their true reports.
"""
import collections
import datetime

from . import hashes
from . import picture as pictures
from . import protocol as P
from . import telemetry

RUNS = 8
VALUES = ("proof_fault",)


class Run:
    __slots__ = ("pixels", "picture", "start", "end", "hash", "fault")

    def __init__(self, picture, now, fault):
        self.picture = picture
        self.pixels = bytes(picture.pixels)
        self.start = now
        self.end = now
        self.hash = None
        self.fault = fault


def reset_state(tile):
    tile.proof_runs = collections.deque(maxlen=RUNS)
    tile.proof_fault = None


def set_value(tile, key, value):
    setattr(tile, key, value)


def _time_of_day(moment):
    fraction = int(moment.microsecond / 1e6 * 0xFFFFFF) & 0xFFFFFF
    return [moment.hour, moment.minute, moment.second, fraction]


def on_vsync(tile, header, data):
    shown = tile.frames_shown
    replies = tile.on_vsync(header, data)
    if tile.frames_shown != shown and tile.picture is not None:
        now = datetime.datetime.now(datetime.timezone.utc)
        runs = tile.proof_runs
        if runs and runs[-1].pixels == bytes(tile.picture.pixels):
            runs[-1].end = now
        else:
            # The tile's picture is updated in place: keep a copy of what this run shows.
            shown_now = tile.picture
            picture = pictures.Picture(shown_now.format, shown_now.width, shown_now.height)
            picture.pixels[:] = shown_now.pixels
            runs.append(Run(picture, now, tile.proof_fault))
    return replies


def on_request_proof(tile, header, data):
    if tile.proof_entries:
        return telemetry.on_request_proof(tile, header, data)
    entries = []
    for run in tile.proof_runs:
        if run.fault == "none":
            continue
        if run.hash is None:
            run.hash = hashes.tile_hash(run.picture)
        if run.hash is None:
            continue
        h = run.hash ^ 1 if run.fault == "wrong_hash" else run.hash
        entries.append({"start": _time_of_day(run.start), "end": _time_of_day(run.end), "state": 1,
                        "hash": h, "repeats": 3})
    saved = tile.proof_entries
    tile.proof_entries = entries
    try:
        return telemetry.on_request_proof(tile, header, data)
    finally:
        tile.proof_entries = saved


HANDLERS = {
    P.VSYNC: on_vsync,
    P.REQUEST_PROOF: on_request_proof,
}
