"""Research software reads each model's LSL stream with its units: mne-lsl's
StreamLSL, over the same liblsl as the application, sees the EEG channels in
microvolts and every other channel with the unit its model's table gives."""

import os

import pytest

from headsets import CHANNELS, KR28, PEXA, TOLVAR
from quenza_app import LIBLSL
from screens import attach, detach, wait_attached


def stream_lsl():
    """mne-lsl, imported once the suite has pointed MNE_LSL_LIB and LSLAPICFG at the suite's liblsl."""
    from mne_lsl.lsl.load_liblsl import lib
    from mne_lsl.stream import StreamLSL
    assert os.path.realpath(lib._name) == os.path.realpath(LIBLSL), f"mne-lsl loaded {lib._name}, not {LIBLSL}"
    return StreamLSL


def mne_units(table_unit):
    """The (unit, multiplier) mne-lsl makes of a table unit on a channel it reads as EEG: volts, scaled by
    10^-6 for microvolts; a unit it has no scale for leaves the multiplier at 10^0."""
    from mne._fiff.constants import FIFF
    return FIFF.FIFF_UNIT_V, FIFF.FIFF_UNITM_MU if table_unit == "microvolts" else FIFF.FIFF_UNITM_NONE


@pytest.mark.parametrize("address", [KR28, TOLVAR, PEXA], ids=["KR28", "Tolvar", "Pexa"])
def test_mne_lsl_reads_eeg_in_microvolts_and_the_other_units_as_tabled(launch, address):
    app = launch(devices=[address], flags=None if address == KR28 else {"tolvar": True})
    attach(app, address)
    wait_attached(app)
    stream = stream_lsl()(bufsize=2, source_id=address)
    stream.connect(timeout=20)
    try:
        channels = CHANNELS[address]
        # None for a stream whose channels carry no unit.
        units = stream.sinfo.get_channel_units()
        print(f"mne-lsl reads {stream.name!r}:")
        for name, kind, unit, mne in zip(stream.ch_names, stream.get_channel_types(), units or [None] * len(channels),
                                         stream.get_channel_units()):
            print(f"  {name:22s} {kind:5s} {unit!s:12s} {mne}")
        assert stream.ch_names == [label for label, _, _ in channels]
        assert stream.get_channel_units()[0] == mne_units("microvolts"), "EEG read as volts"
        assert units == [unit for _, unit, _ in channels]
        assert stream.sinfo.get_channel_types() == [kind for _, _, kind in channels]
        assert stream.get_channel_units() == [mne_units(unit) for _, unit, _ in channels]
    finally:
        stream.disconnect()
    detach(app)
