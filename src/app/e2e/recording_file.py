"""Reads a recording as a user's tools would (Python's csv module, pandas) and
checks it row by row against the replayed frames."""

import csv

import pandas

from headsets import expected_sample
from lsl_reader import CSV_COUNTER

KR28_HEADER = (["BluetoothTimestamp", "EpochTimestamp", "CSVCumulativeCounter", "LSLCumulativeCounter",
                "HWCounter", "Ref", "DRL"] + [f"Ch{n}RawEEG" for n in range(1, 13)])


def read_rows(path):
    with open(path, newline="") as source:
        rows = list(csv.reader(source))
    frame = pandas.read_csv(path)
    assert len(frame) == len(rows) - 1, "pandas and the csv module read different row counts"
    return rows[0], rows[1:], frame


def check_kr28_rows(path):
    """One row per replayed frame, in order, each holding that frame's values;
    answers (first frame, number of rows)."""
    with open(path, "rb") as source:
        assert source.read(1), f"{path} is empty"
    header, rows, frame = read_rows(path)
    assert header[:len(KR28_HEADER)] == KR28_HEADER, header
    assert rows, f"{path} holds no rows"
    with open(path, "rb") as source:
        assert source.read().endswith(b"\n"), "the last row is cut short"
    first = int(float(rows[0][5]))
    for k, row in enumerate(rows):
        number = first + k
        assert len(row) == len(header), f"row {k} has {len(row)} fields"
        assert int(row[2]) == k, f"row {k}: CSV counter {row[2]}"
        # The replay writes the frame number into Ref; the row's float text
        # keeps six digits, so past 999999 only the counter byte is exact.
        assert int(row[4]) == number % 256 and abs(float(row[5]) - number) <= 1e-5 * number, \
            f"row {k}: frame {row[4]}/{row[5]}, expected {number} (a frame lost or doubled)"
        wanted = expected_sample(number)[:12]
        got = [float(v) for v in row[7:19]]
        assert all(abs(g - w) <= 5e-4 + 1e-6 * abs(w) for g, w in zip(got, wanted)), f"row {k}: {got} != {wanted}"
    assert list(frame["CSVCumulativeCounter"]) == list(range(len(rows)))
    return first, len(rows)


def check_against_stream(samples, first, rows):
    """The LSL samples of the recorded frames carry the recording's counter, and
    every sample the outlet sent from the first recorded frame on is a row."""
    frames = [int(s[12]) for s in samples]
    assert first in frames, f"the outlet never sent frame {first}"
    at = frames.index(first)
    recorded = samples[at:at + rows]
    assert [int(s[12]) for s in recorded] == list(range(first, first + rows)), "a received packet is not in the file"
    assert [int(s[CSV_COUNTER]) for s in recorded] == list(range(rows))
    return samples[at + rows:]
